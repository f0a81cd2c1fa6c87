// Costing a package of 2,000 features and 20,000 components: a session opened on it and the costing
// actions run through the installer service stand-in, against `msiinfo export` of the same package's
// Feature, Component and File tables, timed in the same run.
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/host_path.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kFeatures = 2000;
constexpr int kComponents = 20000;
constexpr int kFolders = 100;

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A wixl package, then its Directory, Feature, Component, FeatureComponents and File tables replaced by
// generated ones with msibuild: features nested two deep, components spread over 100 folders.
bool BuildPackage(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / "bench.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738495}\" Name=\"SessionBench\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738496}\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"{5D1D2E4F-0A1B-4C2D-8E3F-405162738497}\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    if (!Shell("cd '" + dir.string() + "' && wixl -o bench.msi bench.wxs"))
        return false;
    std::ofstream directories(dir / "Directory.idt", std::ios::binary);
    directories << "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
                   "TARGETDIR\t\tSourceDir\r\nProgramFilesFolder\tTARGETDIR\t.\r\nINSTALLDIR\tProgramFilesFolder\tBench\r\n";
    std::ofstream features(dir / "Feature.idt", std::ios::binary);
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\nMain\t\tMain\t\t1\t1\t\t0\r\n";
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n"
                  "Seed\t{5D1D2E4F-0A1B-4C2D-8E3F-405162738497}\tINSTALLDIR\t0\t\tseed\r\n";
    std::ofstream links(dir / "FeatureComponents.idt", std::ios::binary);
    links << "Feature_\tComponent_\r\ns38\ts72\r\nFeatureComponents\tFeature_\tComponent_\r\nMain\tSeed\r\n";
    std::ofstream files(dir / "File.idt", std::ios::binary);
    files << "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
             "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\nseed\tSeed\tseed.txt\t5\t\t\t512\t1\r\n";
    char line[512];
    for (int i = 0; i < kFolders; ++i) {
        std::snprintf(line, sizeof line, "dir%03d\tINSTALLDIR\tsub%03d\r\n", i, i);
        directories << line;
    }
    for (int i = 0; i < kFeatures; ++i) {
        // The first 100 hang under Main, the rest under one of them; every tenth sits above the install level.
        std::string parent = i < 100 ? "Main" : "feat" + std::to_string(10000 + i % 100).substr(1);
        std::snprintf(line, sizeof line, "feat%04d\t%s\tFeature %d\t\t%d\t%d\t\t0\r\n", i, parent.c_str(), i, i + 2, i % 10 == 0 ? 200 : 1);
        features << line;
    }
    for (int i = 0; i < kComponents; ++i) {
        std::snprintf(line, sizeof line, "comp%05d\t{5D1D2E4F-0A1B-4C2D-8E3F-%012d}\tdir%03d\t0\t\tfile%05d\r\n", i, i, i % kFolders, i);
        components << line;
        std::snprintf(line, sizeof line, "feat%04d\tcomp%05d\r\n", i % kFeatures, i);
        links << line;
        std::snprintf(line, sizeof line, "file%05d\tcomp%05d\tFILE%05d.DAT|data file number %05d.dat\t%d\t\t\t512\t%d\r\n", i, i, i, i, 1000 + i, i + 2);
        files << line;
    }
    directories.close();
    features.close();
    components.close();
    links.close();
    files.close();
    return Shell("cd '" + dir.string() + "' && msibuild bench.msi -i Directory.idt -i Feature.idt -i Component.idt"
                 " -i FeatureComponents.idt -i File.idt");
}

} // namespace

int main()
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("msi-session-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    if (!BuildPackage(dir)) {
        std::fprintf(stderr, "could not build the package\n");
        return 1;
    }
    std::string package = (dir / "bench.msi").string();
    std::wstring windowsPackage = win32::FromHostPath(package);

    auto start = std::chrono::steady_clock::now();
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(windowsPackage.c_str(), &session) != ERROR_SUCCESS) {
        std::fprintf(stderr, "could not open a session\n");
        return 1;
    }
    double opened = Seconds(start);
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize", L"InstallValidate"}) {
        if (UINT answer = MsiDoActionW(session, action); answer != ERROR_SUCCESS) {
            std::fprintf(stderr, "%ls failed: %u\n", action, answer);
            return 1;
        }
    }
    double costed = Seconds(start);
    int cost = 0;
    MsiGetFeatureCostW(session, L"Main", MSICOSTTREE_CHILDREN, INSTALLSTATE_LOCAL, &cost);
    wchar_t drive[16];
    DWORD length = 16;
    int productCost = 0, temporary = 0;
    MsiEnumComponentCostsW(session, L"", 0, INSTALLSTATE_UNKNOWN, drive, &length, &productCost, &temporary);
    double total = Seconds(start);
    MsiCloseHandle(session);

    start = std::chrono::steady_clock::now();
    bool exported = Shell("msiinfo export '" + package + "' Feature > /dev/null && msiinfo export '" + package +
                          "' Component > /dev/null && msiinfo export '" + package + "' File > /dev/null");
    double peer = Seconds(start);

    std::printf("package: %d features, %d components, %d files in %d folders\n", kFeatures + 1, kComponents + 1, kComponents + 1, kFolders + 3);
    std::printf("stand-in: open %.3f s, open + CostInitialize + FileCost + CostFinalize + InstallValidate %.3f s,"
                " with the whole tree's cost and the product's cost %.3f s (Main tree %d, product %d units of 512 bytes on %ls)\n",
                opened, costed, total, cost, productCost, drive);
    std::printf("msiinfo export Feature, Component, File: %.3f s%s\n", peer, exported ? "" : " (failed)");
    std::filesystem::remove_all(dir);
    return 0;
}
