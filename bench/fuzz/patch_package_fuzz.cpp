// Fuzzing harness for patch packages (ReadPatchPackage, ExtractPatchTransform, ReadDatabaseStream): mutated .msp
// files in a scratch machine, read as MsiApplyPatchW reads them. Seed: a patch built at start from two wixl
// packages (wixl, msibuild and gcab must be installed).
// Usage: patch_package_fuzz [--seconds N] [--seed N] [--crash-file PATH]
#include "bench/fuzz/mutation_loop.h"
#include "platform/installer/patch_package.h"
#include "testing/patch_builder.h"
#include "platform/win32/host_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Writes a one-file package source into its own folder and has wixl compile it to p.msi there.
// Both calls get the same product code, version and component, so the two packages differ in the
// readme's content, which is what the patch has to carry. True means the shell command ended with
// status 0.
bool BuildSeedPackage(const std::filesystem::path& dir, const std::string& name, const std::string& readme)
{
    std::filesystem::create_directories(dir / name);
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before wixl reads them.
    std::ofstream(dir / name / "readme.txt") << readme;
    std::ofstream(dir / name / "p.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{0F0F0F0F-0000-4000-8000-000000000001}\" Name=\"Fuzz\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Kovo\""
        " UpgradeCode=\"{0F0F0F0F-0000-4000-8000-000000000002}\">\n  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"d.cab\" EmbedCab=\"yes\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"INSTALLDIR\" Name=\"Fuzz\">\n"
        "   <Component Id=\"c\" Guid=\"{0F0F0F0F-0000-4000-8000-000000000003}\"><File Id=\"readme\" Name=\"readme.txt\" Source=\"readme.txt\"/></Component>\n"
        "  </Directory></Directory>\n  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"c\"/></Feature>\n </Product>\n</Wix>\n";
    // The source names readme.txt and p.wxs relatively, hence the cd; a failed cd skips wixl and
    // also gives a nonzero status.
    return std::system(("cd '" + (dir / name).string() + "' && wixl -o p.msi p.wxs").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = kovo_fuzz::ParseLoopOptions(argc, argv);
    // The process id keeps runs going on at the same time out of each other's folders.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("patch-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "machine" / "drive_c" / "Temp");
    // The final 1 replaces a root already set in the environment, so the C: paths below belong to
    // this scratch machine.
    setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    // The seed patch is built on the host drive beside the machine, which the machine may change only with its
    // owner's leave.
    std::ofstream(dir / "machine" / "drives") << "Z+=/\n";
    if (!BuildSeedPackage(dir, "base", "one\n") || !BuildSeedPackage(dir, "updated", "two, longer\n")) {
        std::fprintf(stderr, "patch_package_fuzz: wixl failed\n");
        return 2;
    }
    std::filesystem::path seedPatch = dir / "seed.msp";
    // The key "readme" is the File Id in the package source, and the second GUID is the product
    // code both packages share. An empty answer means success.
    std::string problem = patch_builder::BuildPatchPackage(dir / "parts", seedPatch, dir / "base" / "p.msi", dir / "updated" / "p.msi",
                                                           "{0F0F0F0F-0000-4000-8000-00000000000A}",
                                                           "{0F0F0F0F-0000-4000-8000-000000000001}",
                                                           {{"readme", dir / "updated" / "readme.txt"}});
    if (!problem.empty()) {
        std::fprintf(stderr, "patch_package_fuzz: %s\n", problem.c_str());
        return 2;
    }
    std::vector<kovo_fuzz::Bytes> seeds{kovo_fuzz::ReadBytes(seedPatch.string())};
    // The host's name for C:\input.msp: the loop writes here and the readers open the same file by
    // its Windows path.
    std::filesystem::path input = dir / "machine" / "drive_c" / "input.msp";
    std::map<UINT, unsigned long> outcomes;
    kovo_fuzz::RunMutationLoop("patch_package_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& bytes) {
        kovo_fuzz::WriteBytes(input.string(), bytes);
        msi_service::PatchPackage patch;
        UINT answer = msi_service::ReadPatchPackage(L"C:\\input.msp", patch);
        // Counted before the early return, so refused inputs appear in the summary too.
        ++outcomes[answer];
        if (answer != ERROR_SUCCESS)
            return;
        // These names come from the mutated patch itself. Each extraction targets the same t.mst,
        // and its result is ignored because only the reading matters here.
        for (const auto& name : patch.transforms)
            msi_service::ExtractPatchTransform(L"C:\\input.msp", name, L"C:\\Temp\\t.mst");
        std::vector<char> cabinet;
        msi_service::ReadDatabaseStream(L"C:\\input.msp", L"patch.cab", cabinet);
    });
    for (const auto& [answer, count] : outcomes)
        std::printf("  answer %u: %lu inputs\n", answer, count);
    std::filesystem::remove_all(dir);
    return 0;
}
