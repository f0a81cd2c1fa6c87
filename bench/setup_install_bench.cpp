// What a user waits for: the whole `setup /q /acceptlicenses yes` process, from start to exit, against msiextract
// run on each part package of the same distribution (whole processes too: the peer unpacks the same files and
// writes nothing else). Ours runs in a fresh machine root, the peer into a fresh folder; the sides take turns at
// going first, and both must leave the same files with the same bytes. Our log must hold no error line (layouts
// timed without `/log` are checked by one untimed run with it first).
// The layouts a user has: the demo (2 parts, 2 files: start-up dominates) as typed and with `/log`, one package of
// 4,000 files, four of 1,000, the 8-part suite of 4,000, and one package of 200 files of 1 MB that do not compress,
// of 16,000 files and of 1,000. The demo is also raced against one msiextract process given both packages, and the
// bytes setup's read calls brought in (rchar, less the package cache's copy, which the kernel makes file to file but
// counts as read) are set against the packages' sizes. Every child runs with a preloaded shim that counts and
// times its forced writes to disk (fsync, fdatasync): the log's design flushes each message, so the `/log` layout
// is judged with them taken out on both sides, and both figures are printed.
// Targets: median wall ratio at most 1.0 on the demo (1.5 against one msiextract given both packages), 1.2 at 4,000
// files and at 200 files of 1 MB, 1.1 at 16,000 and 1.15 at 1,000; bytes read at most 1.1 times the packages' sizes
// at 200 files of 1 MB and at 16,000 files (printed for every layout); our peak memory at most 1.5 times the
// peer's plus 10 MB. Beside them, without a target, what a process costs before it does any work: setup refusing a
// folder without setup.ini against `msiextract --version`, so that a change of the fixed cost shows apart from the
// per-file cost.
#include "bench/bench_suite_distribution.h"
#include "bench/bench_support.h"
#include "bench/child_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kMemoryFactor = 1.5;
constexpr double kMemoryAllowanceKb = 10 * 1024;

struct BenchDistribution {
    const char* name;
    fs::path folder;
    std::vector<std::string> packages;  // the parts' packages, as setup.ini lists them
    std::string installFolder;           // under Program Files, where both sides put the files
    size_t files;
    bool log;                            // setup runs with /log: judged with the forced syncs taken out
    double wallTarget;
    int rounds;
    double onePeerTarget = 0;  // against one msiextract process given every part package; 0 none
    double readTarget = 0;     // bytes setup read against the packages' sizes; 0 none
};

// The UTF-16 log's lines that report an error, as ASCII (other characters become '?').
std::vector<std::string> ErrorLines(const fs::path& log)
{
    std::ifstream in(log, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> errors;
    std::string line;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit == '\n') {
            if (line.find("Error") != std::string::npos)
                errors.push_back(line);
            line.clear();
        } else if (unit != '\r') {
            line += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    }
    return errors;
}

// The host path as setup names it: the host's / is drive Z:.
std::string HostPathOnZ(const fs::path& path)
{
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

struct SideCost {
    double wall = 0, cpu = 0;
    long peakKb = 0;
    long long readBytes = 0;
    int syncs = 0;
    double syncSeconds = 0;
};

// A child run under the sync-counting shim; its forced syncs are added to `cost`.
ChildCost RunCounted(const std::vector<std::string>& argv, const fs::path& syncFile, SideCost& cost)
{
    fs::remove(syncFile);
    ::setenv("SYNC_COUNT_FILE", syncFile.c_str(), 1);
    ::setenv("LD_PRELOAD", KOVO_SYNC_COUNT_SHIM, 1);
    malloc_trim(0);
    const ChildCost run = RunChild(argv, "/dev/null");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("SYNC_COUNT_FILE");
    std::ifstream lines(syncFile);
    for (double seconds = 0; lines >> seconds;) {
        ++cost.syncs;
        cost.syncSeconds += seconds;
    }
    cost.wall += run.wallSeconds;
    cost.cpu += run.cpuSeconds;
    cost.peakKb = std::max(cost.peakKb, run.peakKb);
    cost.readBytes += std::max(run.readBytes, 0LL);
    return run;
}

bool RunSetup(const fs::path& machine, const BenchDistribution& dist, bool log, SideCost& cost, std::string& failure)
{
    bench::FreshMachine(machine);
    bench::UseMachine(machine);
    const fs::path codeFile = machine.string() + "-exit-code";
    fs::remove(codeFile);
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    std::vector<std::string> argv = {KOVO_SETUP_BINARY, "/root", HostPathOnZ(dist.folder), "/q", "/acceptlicenses", "yes"};
    if (log) {
        argv.push_back("/log");
        argv.push_back("C:\\bench.log");
    }
    cost = {};
    const ChildCost run = RunCounted(argv, machine.string() + "-syncs", cost);
    ::unsetenv("SETUP_EXIT_CODE_FILE");
    long code = -1;
    std::ifstream(codeFile) >> code;
    if (!run.ok || code != 0) {
        failure = "setup ended with " + std::to_string(code);
        return false;
    }
    if (!log)
        return true;
    const auto errors = ErrorLines(machine / "drive_c" / "bench.log");
    if (!errors.empty()) {
        failure = "setup logged " + std::to_string(errors.size()) + " error lines, the first: " + errors.front();
        return false;
    }
    return true;
}

bool RunExtract(const fs::path& out, const BenchDistribution& dist, SideCost& cost, std::string& failure,
                bool oneProcess = false)
{
    fs::remove_all(out);
    fs::create_directories(out);
    cost = {};
    if (oneProcess) {
        std::vector<std::string> argv = {"msiextract", "-C", out.string()};
        for (const std::string& package : dist.packages)
            argv.push_back((dist.folder / package).string());
        if (!RunCounted(argv, out.string() + "-syncs", cost).ok) {
            failure = "msiextract failed on the packages given together";
            return false;
        }
        return true;
    }
    for (const std::string& package : dist.packages) {
        const ChildCost run =
            RunCounted({"msiextract", "-C", out.string(), (dist.folder / package).string()}, out.string() + "-syncs", cost);
        if (!run.ok) {
            failure = "msiextract failed on " + package;
            return false;
        }
    }
    return true;
}

void PrintFigures(const char* name, const std::vector<double>& values, double first)
{
    std::printf("  %-28s median %8.3f   range %8.3f .. %8.3f   first %8.3f\n", name, bench::Median(values),
                bench::Least(values), bench::Most(values), first);
}

// Both sides' trees the same, with every file of the layout.
bool SameFiles(const BenchDistribution& dist, const fs::path& machine, const fs::path& extracted, const fs::path& scratch)
{
    const auto ourFiles = bench::FilesUnder(machine / "drive_c" / "Program Files (x86)" / dist.installFolder);
    const auto peerFiles = bench::FilesUnder(extracted / "Program Files" / dist.installFolder);
    if (ourFiles.size() == dist.files && ourFiles == peerFiles)
        return true;
    std::fprintf(stderr, "setup_install_bench: %s: setup left %zu files, msiextract %zu, not the same; kept in %s\n",
                 dist.name, ourFiles.size(), peerFiles.size(), scratch.c_str());
    return false;
}

// Runs the rounds of one layout and prints its figures; false when a side failed, the trees differ or a target is
// missed.
bool Measure(const BenchDistribution& dist, const fs::path& scratch)
{
    std::vector<double> ourWall, peerWall, ourCpu, peerCpu, ourPeakMb, peerPeakMb, wallRatio, cpuRatio;
    std::vector<double> ourSyncs, ourSyncSeconds, peerSyncs, ourBareWall, peerBareWall, bareRatio;
    const fs::path machine = scratch / (std::string(dist.name) + "-machine");
    const fs::path extracted = scratch / (std::string(dist.name) + "-extracted");
    std::string failure;
    SideCost ours, peer;
    // A layout timed as a user types it is checked once with the log, untimed: the log must hold no error line.
    if (!dist.log && !(RunSetup(machine, dist, true, ours, failure) && RunExtract(extracted, dist, peer, failure))) {
        std::fprintf(stderr, "setup_install_bench: %s (check with /log): %s; files kept in %s\n", dist.name,
                     failure.c_str(), scratch.c_str());
        return false;
    }
    std::vector<double> onePeerWall, onePeerRatio, readRatio, ourReadMb, ourReadLessCacheMb;
    SideCost onePeer;
    uint64_t packageBytes = 0;
    for (const std::string& package : dist.packages)
        packageBytes += fs::file_size(dist.folder / package);
    for (int round = 0; round < dist.rounds; ++round) {
        const auto peers = [&] {
            return RunExtract(extracted, dist, peer, failure) &&
                   (dist.onePeerTarget == 0 || RunExtract(extracted, dist, onePeer, failure, true));
        };
        const bool ok = round % 2 == 0 ? RunSetup(machine, dist, dist.log, ours, failure) && peers()
                                       : peers() && RunSetup(machine, dist, dist.log, ours, failure);
        if (!ok) {
            std::fprintf(stderr, "setup_install_bench: %s: %s; files kept in %s\n", dist.name, failure.c_str(),
                         scratch.c_str());
            return false;
        }
        if (!SameFiles(dist, machine, extracted, scratch))
            return false;
        ourWall.push_back(ours.wall);
        peerWall.push_back(peer.wall);
        ourCpu.push_back(ours.cpu);
        peerCpu.push_back(peer.cpu);
        ourPeakMb.push_back(ours.peakKb / 1024.0);
        peerPeakMb.push_back(peer.peakKb / 1024.0);
        wallRatio.push_back(ours.wall / std::max(peer.wall, 1e-6));
        cpuRatio.push_back(ours.cpu / std::max(peer.cpu, 1e-6));
        ourSyncs.push_back(ours.syncs);
        peerSyncs.push_back(peer.syncs);
        ourSyncSeconds.push_back(ours.syncSeconds);
        ourBareWall.push_back(ours.wall - ours.syncSeconds);
        peerBareWall.push_back(peer.wall - peer.syncSeconds);
        bareRatio.push_back(ourBareWall.back() / std::max(peerBareWall.back(), 1e-6));
        if (dist.onePeerTarget > 0) {
            onePeerWall.push_back(onePeer.wall);
            onePeerRatio.push_back(ours.wall / std::max(onePeer.wall, 1e-6));
        }
        // The package cache's copy is made file to file in the kernel, which counts its bytes as read: they are
        // taken out (a reflink copies none).
        uint64_t cachedBytes = 0;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(machine / "drive_c" / "Windows" / "Installer", missing))
            if (entry.path().extension() == ".msi")
                cachedBytes += entry.file_size();
        ourReadMb.push_back(ours.readBytes / 1e6);
        ourReadLessCacheMb.push_back((ours.readBytes - static_cast<long long>(cachedBytes)) / 1e6);
        readRatio.push_back(static_cast<double>(ours.readBytes - static_cast<long long>(cachedBytes)) /
                            std::max<double>(packageBytes, 1));
    }
    std::printf("%s: %zu packages, %zu files, setup %s; the same bytes on both sides; %d rounds (seconds, MB)\n",
                dist.name, dist.packages.size(), dist.files, dist.log ? "with /log" : "without /log", dist.rounds);
    PrintFigures("setup /q, wall", ourWall, ourWall.front());
    PrintFigures("msiextract, wall", peerWall, peerWall.front());
    PrintFigures("setup /q, cpu", ourCpu, ourCpu.front());
    PrintFigures("msiextract, cpu", peerCpu, peerCpu.front());
    PrintFigures("setup /q, forced syncs", ourSyncs, ourSyncs.front());
    PrintFigures("setup /q, seconds in syncs", ourSyncSeconds, ourSyncSeconds.front());
    PrintFigures("msiextract, forced syncs", peerSyncs, peerSyncs.front());
    PrintFigures("setup /q, wall less syncs", ourBareWall, ourBareWall.front());
    PrintFigures("msiextract, wall less syncs", peerBareWall, peerBareWall.front());
    PrintFigures("setup /q, peak memory", ourPeakMb, ourPeakMb.front());
    PrintFigures("msiextract, peak memory", peerPeakMb, peerPeakMb.front());
    PrintFigures("ratio, wall", wallRatio, wallRatio.front());
    PrintFigures("ratio, wall less syncs", bareRatio, bareRatio.front());
    PrintFigures("ratio, cpu", cpuRatio, cpuRatio.front());
    if (dist.onePeerTarget > 0) {
        PrintFigures("msiextract given all, wall", onePeerWall, onePeerWall.front());
        PrintFigures("ratio to it, wall", onePeerRatio, onePeerRatio.front());
    }
    PrintFigures("setup /q, MB read (rchar)", ourReadMb, ourReadMb.front());
    PrintFigures("  less the cache's copy", ourReadLessCacheMb, ourReadLessCacheMb.front());
    PrintFigures("read / package sizes", readRatio, readRatio.front());
    std::printf("  packages %.1f MB\n", packageBytes / 1e6);
    const double memoryLimitMb = kMemoryFactor * bench::Median(peerPeakMb) + kMemoryAllowanceKb / 1024;
    std::printf("  peak memory %.1f MB (target: at most %.1f MB)\n", bench::Median(ourPeakMb), memoryLimitMb);
    const bool memoryMet = bench::Median(ourPeakMb) <= memoryLimitMb;
    const bool wallMet =
        dist.log ? bench::ReportRatio(bench::Median(bareRatio), dist.wallTarget,
                                      "median of wall ratios with the forced syncs taken out; ") == 0
                 : bench::ReportRatio(bench::Median(wallRatio), dist.wallTarget, "median of wall ratios; ") == 0;
    const bool oneMet = dist.onePeerTarget == 0 ||
                        bench::ReportRatio(bench::Median(onePeerRatio), dist.onePeerTarget,
                                           "median of wall ratios to one msiextract given every package; ") == 0;
    const bool readMet = dist.readTarget == 0 ||
                         bench::ReportRatio(bench::Median(readRatio), dist.readTarget,
                                            "median of bytes read against the packages' sizes; ") == 0;
    return memoryMet && wallMet && oneMet && readMet;
}

// A child run with its standard error gone too: the refused start-up reports its error there.
ChildCost RunQuietly(const std::vector<std::string>& argv)
{
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && sink >= 0)
        ::dup2(sink, 2);
    const ChildCost run = RunChild(argv, "/dev/null");
    if (saved >= 0) {
        ::dup2(saved, 2);
        ::close(saved);
    }
    if (sink >= 0)
        ::close(sink);
    return run;
}

// The fixed cost of a process, without a target: setup loads, starts and refuses a folder that holds no setup.ini
// (its libraries, its start-up and the configuration's first read), the peer only loads and prints its version.
void MeasureStartUp(const fs::path& scratch)
{
    constexpr int kRounds = 9;
    const fs::path machine = scratch / "start-up-machine";
    const fs::path empty = scratch / "start-up-empty";
    fs::create_directories(empty);
    std::vector<double> ourWall, peerWall, ourCpu, peerCpu, ourPeakMb, peerPeakMb;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                bench::FreshMachine(machine);
                bench::UseMachine(machine);
                malloc_trim(0);
                const ChildCost run = RunQuietly({KOVO_SETUP_BINARY, "/root", HostPathOnZ(empty), "/q", "/acceptlicenses", "yes"});
                ourWall.push_back(run.wallSeconds);
                ourCpu.push_back(run.cpuSeconds);
                ourPeakMb.push_back(run.peakKb / 1024.0);
            } else {
                malloc_trim(0);
                const ChildCost run = RunQuietly({"msiextract", "--version"});
                peerWall.push_back(run.wallSeconds);
                peerCpu.push_back(run.cpuSeconds);
                peerPeakMb.push_back(run.peakKb / 1024.0);
            }
        }
    }
    std::printf("start-up: setup refusing a folder without setup.ini against msiextract --version; %d rounds (no "
                "target)\n",
                kRounds);
    PrintFigures("setup, wall", ourWall, ourWall.front());
    PrintFigures("msiextract, wall", peerWall, peerWall.front());
    PrintFigures("setup, cpu", ourCpu, ourCpu.front());
    PrintFigures("msiextract, cpu", peerCpu, peerCpu.front());
    PrintFigures("setup, peak memory", ourPeakMb, ourPeakMb.front());
    PrintFigures("msiextract, peak memory", peerPeakMb, peerPeakMb.front());
}

const char kHelp[] =
    "setup_install_bench: the time a user waits for a silent install.\n"
    "  ours: the whole `setup /root Z:<dist> /q /acceptlicenses yes` process (with `/log C:\\bench.log` where "
    "named) in a fresh machine root;\n"
    "  peer: `msiextract -C <folder> <part>.msi` for each part package, whole processes into a fresh folder.\n"
    "  layouts: the demo (2 parts, 2 files) without and with /log, one package of 4,000 files, four of 1,000, and "
    "the 8-part suite of 4,000; both sides must leave the same files and setup's log no error line.\n"
    "  forced syncs (fsync, fdatasync) are counted and timed in every child by a preloaded shim; the /log layout is "
    "judged on the wall time less them, on both sides.\n"
    "  more layouts: one package of 200 files of 1 MB (incompressible), of 16,000 files and of 1,000; the demo is also "
    "raced against one msiextract process given both packages; setup's bytes read (rchar, less the package "
    "cache's file-to-file kernel copy, which rchar counts) are set against the packages' sizes.\n"
    "  targets: median wall ratio at most 1.0 (demo; 1.5 against one msiextract given both), 1.2 (4,000 files, "
    "200 files of 1 MB), 1.1 (16,000 files), 1.15 (1,000 files); bytes read at most 1.1x the packages (200x1MB, "
    "16,000; printed for all); our peak memory at most 1.5x the peer's + 10 MB.\n"
    "  also, without a target: the start-up alone, setup refusing a folder without setup.ini against "
    "`msiextract --version`.\n"
    "  `setup_install_bench LAYOUT...` runs only the layouts named (demo, demo-log, one-4000, four-1000, suite, one-200x1mb, one-16000, one-1000; start-up for the start-up alone).\n"
    "  exits 1 when a side fails, the results differ or a target is missed.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (bench::AnswersHelp(argc, argv, kHelp))
        return 0;
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    const auto wanted = [&](const char* name) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    const fs::path scratch = bench::FreshScratchFolder("setup-install-bench");
    struct Shaped {
        const char* name;
        bench::SuiteShape shape;
        double wallTarget = 1.2;
        int rounds = 5;
        double readTarget = 0;
    };
    const Shaped shapes[] = {
        {"one-4000", {1, 4000}},
        {"four-1000", {4, 1000}},
        {"suite", {}},
        {"one-200x1mb", {1, 200, 1 << 20, true}, 1.2, 7, 1.1},
        {"one-16000", {1, 16000}, 1.1, 5, 1.1},
        {"one-1000", {1, 1000}, 1.15, 9},  // a package of 0.7 MB: setup's own files weigh more than the reads
    };
    std::vector<BenchDistribution> layouts;
    if (wanted("demo"))
        layouts.push_back({"demo", KOVO_DEMO_DISTRIBUTION, {"parta.msi", "partb.msi"}, "Kovo Demo", 2, false, 1.0, 15, 1.5});
    if (wanted("demo-log"))
        layouts.push_back({"demo-log", KOVO_DEMO_DISTRIBUTION, {"parta.msi", "partb.msi"}, "Kovo Demo", 2, true, 1.3, 15});
    for (const Shaped& shaped : shapes) {
        if (!wanted(shaped.name))
            continue;
        const fs::path folder = scratch / shaped.name;
        if (!bench::BuildSuiteDistribution(folder, scratch / (std::string(shaped.name) + "-work"), "setup_install_bench",
                                           shaped.shape)) {
            std::fprintf(stderr, "setup_install_bench: could not build the %s distribution\n", shaped.name);
            return 1;
        }
        std::vector<std::string> parts;
        for (int p = 0; p < shaped.shape.parts; ++p)
            parts.push_back("part" + std::to_string(p) + ".msi");
        layouts.push_back({shaped.name, folder, parts, "Bench",
                           static_cast<size_t>(shaped.shape.parts * shaped.shape.filesPerPart), false, shaped.wallTarget,
                           shaped.rounds, 0, shaped.readTarget});
    }
    const bool startUp = chosen.empty() || std::find(chosen.begin(), chosen.end(), "start-up") != chosen.end();
    if (layouts.empty() && !startUp) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    if (startUp)
        MeasureStartUp(scratch);
    bool met = true;
    for (const BenchDistribution& dist : layouts)
        met = Measure(dist, scratch) && met;
    if (met && !std::getenv("INSTALL_BENCH_KEEP"))
        fs::remove_all(scratch);
    return met ? 0 : 1;
}
