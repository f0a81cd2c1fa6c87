// Fuzzing harness: damaged packages opened through the installer stand-in, every table and the summary
// information read. Seeds are wixl packages (and any files named on the command line after the options).
// Run by hand under the sanitizer build: msi_open_fuzz --seconds 300 [--seed N] [seed files...]
#include "bench/fuzz/msi_fuzz_support.h"

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    auto dir = ScratchRoot("msi-open-fuzz");
    std::vector<Bytes> seeds;
    if (BuildSeedPackage(dir, "seed", "1.0.0", ""))
        seeds.push_back(ReadBytes((dir / "seed.msi").string()));
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && (i == 1 || argv[i - 1][0] != '-'))
            seeds.push_back(ReadBytes(argv[i]));
    const auto input = dir / "input.msi";
    const std::wstring path = WindowsPath(input);
    RunMutationLoop("msi_open_fuzz", seeds, options, [&](const Bytes& bytes) {
        WriteBytes(input.string(), bytes);
        MSIHANDLE db = 0;
        if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &db) == ERROR_SUCCESS) {
            ReadEverything(db);
            MsiCloseHandle(db);
        }
        // The summary information by path takes its own way in.
        MSIHANDLE summary = 0;
        if (MsiGetSummaryInformationW(0, path.c_str(), 0, &summary) == ERROR_SUCCESS)
            MsiCloseHandle(summary);
    });
    std::filesystem::remove_all(dir);
    return 0;
}
