// A silent install of a distribution of 8 parts with 4,000 files in all (wixl packages built at run time, 500
// files each in ten folders, 25 registry values per part): the distribution loaded as setup loads it, then
// InstallSilent timed in a fresh machine root; beside it, in another fresh machine root, the installer stand-in's
// bare MsiInstallProductW of the same packages with the command lines the engine built, in the engine's order.
// Each side runs as its own process. Both must leave the same files with the same bytes, the same registry values
// and the same product and feature states. Target: the median of the rounds' wall-time ratios is at most 1.3.
#include "app/OrlaInstallerApp.h"
#include "bench/bench_support.h"
#include "bench/child_run.h"
#include "bench/distribution_bench_support.h"
#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "engine/InstallLoop.h"
#include "engine/Part.h"
#include "engine/PartInstallCommandLine.h"
#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/registry.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kParts = 8;
constexpr int kFilesPerPart = 500;
constexpr int kFoldersPerPart = 10;
constexpr int kRegistryValuesPerPart = 25;
constexpr int kFileBytes = 2 * 1024;
constexpr int kRounds = 7;
constexpr double kTarget = 1.3;

namespace fs = std::filesystem;

std::string InstallBenchCode(int kind, int number)
{
    char code[40];
    std::snprintf(code, sizeof code, "{DB%06d-0000-4000-8000-%012d}", kind, number);
    return code;
}

std::wstring InstallBenchWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string InstallBenchNarrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Part p: feature P<p> with 500 components of one file each under Program Files\Bench\P<p>\d0..d9.
bool BuildPartPackage(const fs::path& work, int p)
{
    const std::string name = "part" + std::to_string(p);
    const fs::path src = work / name;
    fs::create_directories(src);
    std::ostringstream wxs;
    wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           " <Product Id=\"" << InstallBenchCode(1, p) << "\" Name=\"Bench Part " << p
        << "\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Kovo\" UpgradeCode=\"" << InstallBenchCode(3, p)
        << "\">\n"
           "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "  <Media Id=\"1\" Cabinet=\"p.cab\" EmbedCab=\"yes\"/>\n"
           "  <Property Id=\"ALLUSERS\" Value=\"1\"/>\n"
           "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
           "<Directory Id=\"BENCHDIR\" Name=\"Bench\"><Directory Id=\"PARTDIR\" Name=\"P" << p << "\">\n";
    int file = 0;
    for (int d = 0; d < kFoldersPerPart; ++d) {
        wxs << "   <Directory Id=\"D" << d << "\" Name=\"d" << d << "\">\n";
        for (int i = 0; i < kFilesPerPart / kFoldersPerPart; ++i, ++file) {
            char fileName[32];
            std::snprintf(fileName, sizeof fileName, "f%03d.txt", file);
            std::ofstream(src / fileName, std::ios::binary)
                << bench::ProgramFileText(static_cast<uint32_t>((p * kFilesPerPart + file) * 7919 + 1), kFileBytes);
            wxs << "    <Component Id=\"c" << file << "\" Guid=\"" << InstallBenchCode(10 + p, file) << "\">"
                << "<File Id=\"f" << file << "\" Name=\"" << fileName << "\" Source=\"" << name << "/" << fileName
                << "\" KeyPath=\"yes\"/>";
            if (file < kRegistryValuesPerPart)
                wxs << "<RegistryValue Root=\"HKLM\" Key=\"Software\\Kovo\\Bench\\P" << p << "\" Name=\"v" << file
                    << "\" Value=\"[D" << d << "]" << fileName << "\" Type=\"string\"/>";
            wxs << "</Component>\n";
        }
        wxs << "   </Directory>\n";
    }
    wxs << "  </Directory></Directory></Directory></Directory>\n  <Feature Id=\"P" << p << "\" Level=\"1\">\n";
    for (int i = 0; i < kFilesPerPart; ++i)
        wxs << "   <ComponentRef Id=\"c" << i << "\"/>\n";
    wxs << "  </Feature>\n </Product>\n</Wix>\n";
    std::ofstream(work / (name + ".wxs")) << wxs.str();
    return bench::BuildWithWixl(work, name);
}

// The merged package: a wixl seed with the features P0..P7 tied to their parts, all on the first volume.
bool BuildMergedPackage(const fs::path& work)
{
    fs::create_directories(work / "merged");
    std::ofstream(work / "merged" / "seed.txt") << "seed\n";
    std::ofstream(work / "merged.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"" << InstallBenchCode(7, 0) << "\" Name=\"Bench Suite\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"" << InstallBenchCode(9, 0) << "\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"m.cab\" EmbedCab=\"yes\"/>\n"
        "  <Property Id=\"OrlaBuilderVersion\" Value=\"5.2.0\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Suite\">\n"
        "   <Component Id=\"Seed\" Guid=\"" << InstallBenchCode(8, 0) << "\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"merged/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Seed\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    if (!bench::BuildWithWixl(work, "merged"))
        return false;
    std::ofstream features(work / "Feature.idt", std::ios::binary);
    std::ofstream products(work / "QVFeatureProduct.idt", std::ios::binary);
    std::ofstream summary(work / "QVSummaryProduct.idt", std::ios::binary);
    std::ofstream costs(work / "QVComponentCost.idt", std::ios::binary);
    std::ofstream media(work / "QVMediaProduct.idt", std::ios::binary);
    media << "ProductCode\tVolumeLabel\r\ns38\ts72\r\nQVMediaProduct\tProductCode\tVolumeLabel\r\n";
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\n";
    products << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n";
    summary << "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\t"
               "MSISize\tRollBackCostIn4KB\tNumberFiles\r\n"
               "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\r\nQVSummaryProduct\tProductCode\r\n";
    costs << "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles\r\ns72\tI4\tI4\tI4\r\nQVComponentCost\tComponent_\r\n";
    for (int p = 0; p < kParts; ++p) {
        const std::string code = InstallBenchCode(1, p);
        features << "P" << p << "\t\tBench Part " << p << "\t\t" << 2 * (p + 1) << "\t1\t\t0\r\n";
        products << "P" << p << "\t" << code << "\r\n";
        summary << code << "\t" << InstallBenchCode(2, p) << "\tIntel;1033\t1.0.0\tBench Part " << p << "\t"
                << InstallBenchCode(3, p) << "\t\t4096\t\t" << kFilesPerPart << "\r\n";
    }
    for (auto* stream : {&features, &products, &summary, &costs, &media})
        stream->close();
    return bench::ImportTables(work, "merged.msi",
                               {"Feature.idt", "QVFeatureProduct.idt", "QVSummaryProduct.idt", "QVComponentCost.idt",
                                "QVMediaProduct.idt"});
}

// The distribution folder, copied into each fresh machine root.
bool BuildDistribution(const fs::path& dist, const fs::path& work)
{
    fs::create_directories(dist);
    for (int p = 0; p < kParts; ++p) {
        const std::string name = "part" + std::to_string(p);
        if (!BuildPartPackage(work, p))
            return false;
        fs::copy_file(work / (name + ".msi"), dist / (name + ".msi"));
    }
    if (!BuildMergedPackage(work))
        return false;
    fs::copy_file(work / "merged.msi", dist / "merged.msi");
    const std::string ini = bench::DistributionIni(kParts, "1=BENCH_CD1\n", [](int p) {
        return "Path=part" + std::to_string(p) + ".msi\nProductCode=" + InstallBenchCode(1, p) + "\n";
    });
    return bench::WriteDistributionFiles(dist, "distribution_install_bench", "Install Bench", ini);
}

void PrepareFreshMachine()
{
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
}

// The part's registry values, "name=value" joined by blanks; "no key" when its key is missing.
std::string PartRegistryValues(int p)
{
    const std::wstring path = L"Software\\Kovo\\Bench\\P" + std::to_wstring(p);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return "no key";
    std::string text;
    for (int i = 0; i < kRegistryValuesPerPart; ++i) {
        const std::wstring name = L"v" + std::to_wstring(i);
        wchar_t value[512] = {};
        DWORD bytes = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &bytes) == ERROR_SUCCESS &&
            type == REG_SZ)
            text += (i ? " " : "") + InstallBenchNarrow(name) + "=" + InstallBenchNarrow(value);
    }
    RegCloseKey(key);
    return text;
}

// What both sides must leave: each part's product state, its feature's state and its registry values.
std::string InstalledStates()
{
    std::string text;
    for (int p = 0; p < kParts; ++p) {
        const std::wstring code = InstallBenchWide(InstallBenchCode(1, p));
        const std::wstring feature = L"P" + std::to_wstring(p);
        text += InstallBenchCode(1, p) + " product " + std::to_string(MsiQueryProductStateW(code.c_str())) +
                " feature " + std::to_string(MsiQueryFeatureStateW(code.c_str(), feature.c_str())) + "\n  " +
                PartRegistryValues(p) + "\n";
    }
    return text;
}

// The engine's own services, noting the parts in the order the loop installs them.
class NotingInstallServices : public DistributionInstallServices {
public:
    using DistributionInstallServices::DistributionInstallServices;
    int InstallPart(CPart& part, int mode, const InstallUiContext& context, bool& ownReturnCode) override
    {
        installed.push_back(&part);
        return DistributionInstallServices::InstallPart(part, mode, context, ownReturnCode);
    }
    std::vector<CPart*> installed;
};

// The report of one side: "<code> <wall> <cpu>", then each package run "<package>\t<command line>", then "--",
// then the installed states.
int RunOurInstall(const std::string& report)
{
    PrepareFreshMachine();
    win32::SetProcessCommandLine(L"setup.exe /q /acceptlicenses yes /level 3");
    COrlaInstallerApp app;
    app.ParseCommandLine(app.GetCmdLine());
    CConfigInfo config;
    int code = -1;
    double wall = 0, cpu = 0;
    std::vector<std::pair<std::wstring, std::wstring>> runs;
    try {
        bench::ReadConfiguration(config);
        CDistribution distribution(config);
        config.AttachDistribution(&distribution);
        distribution.PopulateFromIniInfo(config, nullptr, nullptr);
        distribution.Initialize(nullptr, nullptr);
        distribution.SetCurrentVolume(1, L"C:\\dist");
        NotingInstallServices services(distribution);
        distribution.SetInstallLoopServices(&services);
        const double wallStart = bench::WallSeconds();
        const double cpuStart = bench::CpuSeconds();
        code = distribution.InstallSilent();
        cpu = bench::CpuSeconds() - cpuStart;
        wall = bench::WallSeconds() - wallStart;
        // Off the clock: the command-line builder gives again what the run gave each package, as nothing
        // after the part loop changes the features' states or the parts' settings.
        for (CPart* part : services.installed) {
            std::wstring package;
            part->GetPackagePath(package);
            runs.push_back({package, BuildPartCommandLine(*part).Line()});
        }
        distribution.SetInstallLoopServices(nullptr);
        config.AttachDistribution(nullptr);
    } catch (...) {
        bench::PrintCaughtError("distribution_install_bench: our install failed");
        return 2;
    }
    config.FreeResourceModules();
    std::ofstream out(report);
    out << code << " " << wall << " " << cpu << "\n";
    for (const auto& [package, line] : runs)
        out << InstallBenchNarrow(package) << "\t" << InstallBenchNarrow(line) << "\n";
    out << "--\n" << InstalledStates();
    return out ? 0 : 3;
}

// The stand-in alone: the engine's package runs from its report, in its order, with the installer's UI off.
int RunBareInstalls(const std::string& ourReport, const std::string& report)
{
    PrepareFreshMachine();
    std::ifstream in(ourReport);
    std::string line;
    std::getline(in, line);
    std::vector<std::pair<std::wstring, std::wstring>> runs;
    while (std::getline(in, line) && line != "--") {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return 2;
        runs.push_back({InstallBenchWide(line.substr(0, tab)), InstallBenchWide(line.substr(tab + 1))});
    }
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    // The engine's load asked the machine for its products before its clock started: so does this side, so that
    // opening the machine's stores is on neither clock. The machine must be fresh.
    for (int p = 0; p < kParts; ++p) {
        if (MsiQueryProductStateW(InstallBenchWide(InstallBenchCode(1, p)).c_str()) != INSTALLSTATE_UNKNOWN)
            return 2;
    }
    int merged = 0;
    const double wallStart = bench::WallSeconds();
    const double cpuStart = bench::CpuSeconds();
    for (const auto& [package, commandLine] : runs) {
        const UINT code = MsiInstallProductW(package.c_str(), commandLine.c_str());
        if (code != ERROR_SUCCESS && merged == 0)
            merged = static_cast<int>(code);
    }
    const double cpu = bench::CpuSeconds() - cpuStart;
    const double wall = bench::WallSeconds() - wallStart;
    std::ofstream out(report);
    out << merged << " " << wall << " " << cpu << "\n";
    for (const auto& [package, commandLine] : runs)
        out << InstallBenchNarrow(package) << "\t" << InstallBenchNarrow(commandLine) << "\n";
    out << "--\n" << InstalledStates();
    return out ? 0 : 3;
}

struct SideReport {
    int code = -1;
    double wall = 0, cpu = 0;
    std::string rest;  // package runs and installed states
    size_t runs = 0;
};

SideReport ReadSideReport(const fs::path& path)
{
    SideReport side;
    std::ifstream in(path);
    in >> side.code >> side.wall >> side.cpu;
    std::string line;
    std::getline(in, line);
    bool inRuns = true;
    while (std::getline(in, line)) {
        if (line == "--")
            inRuns = false;
        else if (inRuns)
            ++side.runs;
        side.rest += line + "\n";
    }
    return side;
}

// A fresh machine with the distribution in C:\dist.
fs::path FreshMachineWithDistribution(const fs::path& root, const fs::path& dist)
{
    bench::FreshMachine(root);
    fs::copy(dist, root / "drive_c" / "dist", fs::copy_options::recursive);
    return root;
}

void PrintFigures(const char* name, const std::vector<double>& values)
{
    std::printf("%-34s median %7.3f   range %7.3f .. %7.3f\n", name, bench::Median(values), bench::Least(values),
                bench::Most(values));
}

}  // namespace

int main(int argc, char** argv)
{
    // One side in this process's machine root (SETUP_MACHINE_ROOT), for the parent or for a profiler:
    // `--ours REPORT`, or `--bare OUR_REPORT REPORT`.
    if (argc == 3 && std::string(argv[1]) == "--ours")
        return RunOurInstall(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--bare")
        return RunBareInstalls(argv[2], argv[3]);

    const fs::path dir = bench::FreshScratchFolder("distribution-install-bench");
    const fs::path dist = dir / "dist";
    if (!BuildDistribution(dist, dir / "work")) {
        std::fprintf(stderr, "distribution_install_bench: could not build the distribution\n");
        return 1;
    }
    std::vector<double> ourWall, bareWall, ourCpu, bareCpu, wallRatio, cpuRatio;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path oursMachine = FreshMachineWithDistribution(dir / "ours", dist);
        const fs::path bareMachine = FreshMachineWithDistribution(dir / "bare", dist);
        const std::string ourReport = (dir / "ours.report").string();
        const std::string bareReport = (dir / "bare.report").string();
        // The sides take turns at going first; the bare side runs the command lines of the engine's last run,
        // and the comparison below shows that this run's were the same.
        auto runOurs = [&] {
            bench::UseMachine(oursMachine);
            malloc_trim(0);
            return RunChild({argv[0], "--ours", ourReport}, "/dev/null");
        };
        auto runBare = [&] {
            bench::UseMachine(bareMachine);
            malloc_trim(0);
            return RunChild({argv[0], "--bare", ourReport, bareReport}, "/dev/null");
        };
        ChildCost ours, bare;
        if (round % 2 == 0) {
            ours = runOurs();
            bare = runBare();
        } else {
            bare = runBare();
            ours = runOurs();
        }
        if (!ours.ok || !bare.ok) {
            std::fprintf(stderr, "distribution_install_bench: a side failed (ours %d, bare %d); files kept in %s\n",
                         ours.ok, bare.ok, dir.c_str());
            return 1;
        }
        const SideReport mine = ReadSideReport(ourReport);
        const SideReport theirs = ReadSideReport(bareReport);
        const auto ourFiles = bench::FilesUnder(oursMachine / "drive_c" / "Program Files (x86)" / "Bench");
        const auto bareFiles = bench::FilesUnder(bareMachine / "drive_c" / "Program Files (x86)" / "Bench");
        if (mine.code != 0 || theirs.code != 0 || mine.runs != kParts || mine.rest != theirs.rest ||
            ourFiles.size() != static_cast<size_t>(kParts * kFilesPerPart) || ourFiles != bareFiles) {
            std::fprintf(stderr,
                         "distribution_install_bench: results differ: ours returned %d after %zu package runs, %zu "
                         "files; bare installs returned %d, %zu files; files kept in %s\nours:\n%sbare:\n%s",
                         mine.code, mine.runs, ourFiles.size(), theirs.code, bareFiles.size(), dir.c_str(),
                         mine.rest.c_str(), theirs.rest.c_str());
            return 1;
        }
        ourWall.push_back(mine.wall);
        bareWall.push_back(theirs.wall);
        ourCpu.push_back(mine.cpu);
        bareCpu.push_back(theirs.cpu);
        wallRatio.push_back(mine.wall / theirs.wall);
        cpuRatio.push_back(mine.cpu / std::max(theirs.cpu, 1e-6));
        if (round == 0)
            std::printf("distribution_install_bench: %d parts, %d files (%d bytes each), %d registry values; both "
                        "sides left the same files, registry values, product and feature states.\n"
                        "The engine's package runs:\n%s",
                        kParts, kParts * kFilesPerPart, kFileBytes, kParts * kRegistryValuesPerPart,
                        mine.rest.substr(0, mine.rest.find("--\n")).c_str());
    }
    std::printf("%d rounds, seconds\n", kRounds);
    PrintFigures("ours InstallSilent, wall", ourWall);
    PrintFigures("bare MsiInstallProductW, wall", bareWall);
    PrintFigures("ours InstallSilent, cpu", ourCpu);
    PrintFigures("bare MsiInstallProductW, cpu", bareCpu);
    PrintFigures("ratio, wall", wallRatio);
    PrintFigures("ratio, cpu", cpuRatio);
    if (!std::getenv("INSTALL_BENCH_KEEP"))
        fs::remove_all(dir);
    return bench::ReportRatio(bench::Median(wallRatio), kTarget, "median of wall ratios; ");
}
