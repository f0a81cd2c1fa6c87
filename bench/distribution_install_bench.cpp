// A silent install of a distribution of 8 parts with 4,000 files in all (wixl packages built at run time, 500
// files each in ten folders, 25 registry values per part): the distribution loaded as setup loads it, then
// InstallSilent timed in a fresh machine root; beside it, in another fresh machine root, the installer stand-in's
// bare MsiInstallProductW of the same packages with the command lines the engine built, in the engine's order.
// Each side runs as its own process. Both must leave the same files with the same bytes, the same registry values
// and the same product and feature states. Target: the median of the rounds' wall-time ratios is at most 1.3. The
// peer is our own stand-in: a guard against regressions, no proof against an outside peer.
#include "app/OrlaInstallerApp.h"
#include "bench/bench_support.h"
#include "bench/child_run.h"
#include "bench/bench_suite_distribution.h"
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

using bench::InstallBenchCode;
using bench::kFileBytes;
using bench::kFilesPerPart;
using bench::kParts;
using bench::kRegistryValuesPerPart;
constexpr int kRounds = 7;
constexpr double kTarget = 1.3;

namespace fs = std::filesystem;

std::wstring InstallBenchWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string InstallBenchNarrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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

const char kHelp[] =
    "A silent install of a distribution of 8 parts with 4,000 files in all (wixl packages built at run time, 500\n"
    "files each in ten folders, 25 registry values per part): the distribution loaded as setup loads it, then\n"
    "InstallSilent timed in a fresh machine root; beside it, in another fresh machine root, the installer stand-\n"
    "in's bare MsiInstallProductW of the same packages with the command lines the engine built, in the engine's\n"
    "order. Each side runs as its own process. Both must leave the same files with the same bytes, the same\n"
    "registry values and the same product and feature states. Target: the median of the rounds' wall-time ratios is\n"
    "at most 1.3.\n"
    "  the peer is our own stand-in (platform/installer), not the Windows Installer service: this benchmark guards\n"
    "  against regressions between our two layers and proves nothing against an outside peer.\n";

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    // One side in this process's machine root (SETUP_MACHINE_ROOT), for the parent or for a profiler:
    // `--ours REPORT`, or `--bare OUR_REPORT REPORT`.
    if (argc == 3 && std::string(argv[1]) == "--ours")
        return RunOurInstall(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--bare")
        return RunBareInstalls(argv[2], argv[3]);

    const fs::path dir = bench::FreshScratchFolder("distribution-install-bench");
    const fs::path dist = dir / "dist";
    if (!bench::BuildSuiteDistribution(dist, dir / "work", "distribution_install_bench")) {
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
