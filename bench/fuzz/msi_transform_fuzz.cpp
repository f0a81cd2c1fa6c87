// Fuzzing harness: damaged transforms applied to a copy of a package, the copy committed and reopened and
// read whole. The seed transform is generated between two wixl packages at start.
// Run by hand under the sanitizer build: msi_transform_fuzz --seconds 300 [--seed N]
#include "bench/fuzz/msi_fuzz_support.h"

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    auto dir = ScratchRoot("msi-transform-fuzz");
    if (!BuildSeedPackage(dir, "base", "1.0.0", "") ||
        !BuildSeedPackage(dir, "changed", "1.1.0", "    <Property Id=\"BETA\" Value=\"zwei \xc3\xa4\"/>\n")) {
        std::fprintf(stderr, "msi_transform_fuzz: wixl could not build the seed packages\n");
        return 2;
    }
    MSIHANDLE base = 0, changed = 0;
    std::vector<Bytes> seeds;
    if (MsiOpenDatabaseW(WindowsPath(dir / "base.msi").c_str(), MSIDBOPEN_READONLY, &base) == ERROR_SUCCESS &&
        MsiOpenDatabaseW(WindowsPath(dir / "changed.msi").c_str(), MSIDBOPEN_READONLY, &changed) == ERROR_SUCCESS &&
        MsiDatabaseGenerateTransformW(changed, base, WindowsPath(dir / "seed.mst").c_str(), 0, 0) == ERROR_SUCCESS &&
        MsiDatabaseGenerateTransformW(base, changed, WindowsPath(dir / "back.mst").c_str(), 0, 0) == ERROR_SUCCESS) {
        seeds.push_back(ReadBytes((dir / "seed.mst").string()));
        seeds.push_back(ReadBytes((dir / "back.mst").string()));
    }
    MsiCloseHandle(base);
    MsiCloseHandle(changed);
    const auto input = dir / "input.mst", target = dir / "target.msi";
    const std::wstring inputPath = WindowsPath(input), targetPath = WindowsPath(target);
    RunMutationLoop("msi_transform_fuzz", seeds, options, [&](const Bytes& bytes) {
        WriteBytes(input.string(), bytes);
        std::filesystem::copy_file(dir / "base.msi", target, std::filesystem::copy_options::overwrite_existing);
        MSIHANDLE db = 0;
        if (MsiOpenDatabaseW(targetPath.c_str(), MSIDBOPEN_TRANSACT, &db) != ERROR_SUCCESS)
            return;
        const int everyCondition = 0x3F;
        if (MsiDatabaseApplyTransformW(db, inputPath.c_str(), everyCondition) == ERROR_SUCCESS)
            MsiDatabaseCommit(db);
        MsiCloseHandle(db);
        if (MsiOpenDatabaseW(targetPath.c_str(), MSIDBOPEN_READONLY, &db) == ERROR_SUCCESS) {
            ReadEverything(db);
            MsiCloseHandle(db);
        }
        // A transform opened as a database is refused, whatever it holds.
        if (MsiOpenDatabaseW(inputPath.c_str(), MSIDBOPEN_READONLY, &db) == ERROR_SUCCESS) {
            ReadEverything(db);
            MsiCloseHandle(db);
        }
    });
    std::filesystem::remove_all(dir);
    return 0;
}
