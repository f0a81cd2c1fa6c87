// The distribution's load on 10 parts with 2,000 features and 20,000 components: the parts read from the
// configuration and the thirteen initialisation steps (costing walk with tree and component cost table, feature
// check, dependencies, install level and the rest), against the installer service stand-in opening the same merged package and running its own costing actions.
// Both must see the same features and components before the CPU times are compared; the target is 2x.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "msi/InstallerError.h"
#include "config/ConfigInfo.h"
#include "engine/DiskCost.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/command_line.h"
#include "testing/pe_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kParts = 10;
constexpr int kFeaturesPerPart = 200;    // a part root and 199 features under it
constexpr int kComponentsPerFeature = 10;
constexpr int kRounds = 3;
constexpr double kTarget = 2.0;

bool LoadBenchShell(const std::string& command) { return std::system(command.c_str()) == 0; }

double LoadBenchCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string LoadBenchCode(int kind, int number)
{
    char code[40];
    std::snprintf(code, sizeof code, "{FC%06d-0000-4000-8000-%012d}", kind, number);
    return code;
}

// One wixl package with one file, as every part and the merged package start.
bool BuildWixlPackage(const std::filesystem::path& dir, const std::string& name, const std::string& productCode)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / (name + ".wxs")) <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"" << productCode << "\" Name=\"" << name << "\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"" << LoadBenchCode(9, 0) << "\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"b.cab\" EmbedCab=\"yes\"/>\n"
        "  <Property Id=\"OrlaBuilderVersion\" Value=\"5.2.0\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n"
        "   <Component Id=\"Seed\" Guid=\"" << LoadBenchCode(8, 0) << "\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Seed\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    return LoadBenchShell("cd '" + dir.string() + "' && wixl -o '" + name + ".msi' '" + name + ".wxs' >/dev/null");
}

// The merged package: every part's features under its root, ten components each, all with engine costs.
bool BuildMergedPackage(const std::filesystem::path& dir)
{
    if (!BuildWixlPackage(dir, "merged", LoadBenchCode(7, 0)))
        return false;
    std::ofstream features(dir / "Feature.idt", std::ios::binary);
    std::ofstream products(dir / "QVFeatureProduct.idt", std::ios::binary);
    std::ofstream components(dir / "Component.idt", std::ios::binary);
    std::ofstream links(dir / "FeatureComponents.idt", std::ios::binary);
    std::ofstream costs(dir / "QVComponentCost.idt", std::ios::binary);
    std::ofstream summary(dir / "QVSummaryProduct.idt", std::ios::binary);
    std::ofstream media(dir / "QVMediaProduct.idt", std::ios::binary);
    media << "ProductCode\tVolumeLabel\r\ns38\ts72\r\nQVMediaProduct\tProductCode\tVolumeLabel\r\n";
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\nSeed\t\tSeed\t\t1\t1\t\t0\r\n";
    products << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n";
    components << "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                  "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n"
               << "Seed\t" << LoadBenchCode(8, 0) << "\tINSTALLDIR\t0\t\tseed\r\n";
    links << "Feature_\tComponent_\r\ns38\ts72\r\nFeatureComponents\tFeature_\tComponent_\r\nSeed\tSeed\r\n";
    costs << "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles\r\ns72\tI4\tI4\tI4\r\nQVComponentCost\tComponent_\r\n"
          << "Seed\t1\t0\t1\r\n";
    summary << "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\t"
               "MSISize\tRollBackCostIn4KB\tNumberFiles\r\n"
               "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\r\nQVSummaryProduct\tProductCode\r\n";
    int component = 0;
    for (int p = 0; p < kParts; ++p) {
        const std::string code = LoadBenchCode(1, p);
        summary << code << "\t" << LoadBenchCode(2, p) << "\tIntel;1033\t1.0.0\tPart " << p << "\t" << LoadBenchCode(3, p)
                << "\t" << p << "\t4096\t10\t10\r\n";
        media << code << "\tDISK1\r\n";
        const std::string root = "p" + std::to_string(p);
        for (int f = 0; f < kFeaturesPerPart; ++f) {
            const std::string key = f == 0 ? root : root + "f" + std::to_string(f);
            features << key << "\t" << (f == 0 ? "" : root) << "\tFeature " << f << "\t\t" << (f % 50) + 1 << "\t"
                     << 1 + f % 4 << "\t\t0\r\n";
            products << key << "\t" << code << "\r\n";
            for (int c = 0; c < kComponentsPerFeature; ++c, ++component) {
                const std::string name = "c" + std::to_string(component);
                components << name << "\t" << LoadBenchCode(4, component) << "\tINSTALLDIR\t0\t\t\r\n";
                links << key << "\t" << name << "\r\n";
                costs << name << "\t" << 1 + component % 7 << "\t" << component % 3 * 100 << "\t" << 1 + component % 2
                      << "\r\n";
            }
        }
    }
    for (auto* stream : {&features, &products, &components, &links, &costs, &summary, &media})
        stream->close();
    return LoadBenchShell("cd '" + dir.string() +
                          "' && msibuild merged.msi -i Feature.idt -i QVFeatureProduct.idt -i Component.idt "
                          "-i FeatureComponents.idt -i QVComponentCost.idt -i QVSummaryProduct.idt -i QVMediaProduct.idt");
}

bool BuildDistribution(const std::filesystem::path& dist, const std::filesystem::path& work)
{
    std::filesystem::create_directories(dist);
    std::string ini =
        "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
        "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n"
        "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
        "[Installation Types]\nTypical\n[Typical]\nLevel=3\n[Merged]\nPath=merged.msi\n[Parts]\n";
    std::string sections;
    for (int p = 0; p < kParts; ++p) {
        const std::string name = "part" + std::to_string(p);
        if (!BuildWixlPackage(work, name, LoadBenchCode(1, p)))
            return false;
        std::filesystem::copy_file(work / (name + ".msi"), dist / (name + ".msi"));
        ini += "Part " + std::to_string(p) + "=1\n";
        sections += "[Part " + std::to_string(p) + "]\nPath=" + name + ".msi\nProductCode=" + LoadBenchCode(1, p) +
                    "\nProductId=Part" + std::to_string(p) + "\n";
    }
    if (!BuildMergedPackage(work))
        return false;
    std::filesystem::copy_file(work / "merged.msi", dist / "merged.msi");
    try {
        kovo_testing::BuildPeDll(dist, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Load Bench\"\nEND\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "distribution_load_bench: %s\n", error.what());
        return false;
    }
    std::ofstream(dist / "post.exe") << "x";
    std::ofstream(dist / "setup.ini") << ini << sections;
    return true;
}

struct LoadFigures {
    double seconds = 1e30;
    long features = -1;
    long components = -1;
};

LoadFigures RunOurLoad()
{
    LoadFigures figures;
    win32::SetProcessCommandLine(L"setup.exe /q");
    COrlaInstallerApp app;
    app.ParseCommandLine(app.GetCmdLine());
    CConfigInfo config;
    try {
        config.PrePopulateInfo(L"C:\\dist", L"setup.ini");
        config.PopulateDebugInfo();
        config.LoadLanguageResource();
        config.PopulateDotNetInfo();
        config.PopulateStartupInfo();
        config.Populate();
        CDistribution distribution(config);
        config.AttachDistribution(&distribution);
        const double start = LoadBenchCpuSeconds();
        distribution.PopulateFromIniInfo(config, nullptr, nullptr);
        distribution.Initialize(nullptr, nullptr);
        figures.seconds = LoadBenchCpuSeconds() - start;
        if (distribution.GetPartCount() != kParts || distribution.IsUsingInstallerCosting())
            return LoadFigures{};
        figures.features = static_cast<long>(distribution.GetFeatureTree()->GetFeatureCount());
        figures.components = static_cast<long>(distribution.GetComponentCostTable().GetCount());
        config.AttachDistribution(nullptr);
    } catch (const QVInstallerError::IInstallerError& error) {
        std::fwprintf(stderr, L"distribution_load_bench: our load failed: %ls %ls\n", error.GetMessage(),
                      error.GetDetails());
    } catch (const InstallerError& error) {
        MfcPylonString text;
        error.Describe(text);
        std::fwprintf(stderr, L"distribution_load_bench: our load failed: %ls\n", text.GetString());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "distribution_load_bench: our load failed: %s\n", error.what());
    }
    config.FreeResourceModules();
    return figures;
}

long CountRows(MSIHANDLE database, const wchar_t* query)
{
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, query, &view) != ERROR_SUCCESS || MsiViewExecute(view, 0) != ERROR_SUCCESS)
        return -1;
    long rows = 0;
    for (MSIHANDLE row = 0; MsiViewFetch(view, &row) == ERROR_SUCCESS; MsiCloseHandle(row))
        ++rows;
    MsiCloseHandle(view);
    return rows;
}

LoadFigures RunStandInCosting(const std::wstring& package)
{
    LoadFigures figures;
    const double start = LoadBenchCpuSeconds();
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(package.c_str(), &session) != ERROR_SUCCESS)
        return figures;
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"}) {
        if (MsiDoActionW(session, action) != ERROR_SUCCESS) {
            MsiCloseHandle(session);
            return figures;
        }
    }
    figures.seconds = LoadBenchCpuSeconds() - start;
    MSIHANDLE database = MsiGetActiveDatabase(session);
    figures.features = CountRows(database, L"SELECT `Feature` FROM `Feature`");
    figures.components = CountRows(database, L"SELECT `Component` FROM `Component`");
    MsiCloseHandle(database);
    MsiCloseHandle(session);
    return figures;
}

}  // namespace

int main()
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("distribution-load-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    if (!BuildDistribution(dir / "machine" / "drive_c" / "dist", dir / "work")) {
        std::fprintf(stderr, "distribution_load_bench: could not build the distribution\n");
        return 1;
    }
    LoadFigures ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        const LoadFigures mine = RunOurLoad();
        const LoadFigures theirs = RunStandInCosting(L"C:\\dist\\merged.msi");
        if (mine.features < 0 || mine.features != theirs.features || mine.components != theirs.components) {
            std::fprintf(stderr,
                         "distribution_load_bench: results differ: ours %ld features, %ld components; stand-in %ld "
                         "features, %ld components\n",
                         mine.features, mine.components, theirs.features, theirs.components);
            return 1;
        }
        ours.seconds = std::min(ours.seconds, mine.seconds);
        peer.seconds = std::min(peer.seconds, theirs.seconds);
        ours.features = mine.features;
        ours.components = mine.components;
    }
    std::printf("distribution_load_bench: %d parts, %ld features, %ld components with engine costs\n", kParts,
                ours.features, ours.components);
    std::printf("ours (parts from the configuration, the thirteen initialisation steps): %.3f s CPU\n", ours.seconds);
    std::printf("stand-in (open, CostInitialize, FileCost, CostFinalize): %.3f s CPU\n", peer.seconds);
    std::printf("ratio %.2fx (target: at most %.0fx)\n", ours.seconds / peer.seconds, kTarget);
    std::filesystem::remove_all(dir);
    return ours.seconds <= kTarget * peer.seconds ? 0 : 1;
}
