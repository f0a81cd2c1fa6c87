// What a user waits for: the whole `setup /q /acceptlicenses yes` process, from start to exit, against msiextract
// run on each part package of the same distribution (whole processes too: the peer unpacks the same files and
// writes nothing else). Ours runs in a fresh machine root, the peer into a fresh folder; the sides take turns at
// going first, and both must leave the same files with the same bytes. Our log must hold no error line.
// Two distributions: the demo (2 parts, 2 files: start-up dominates) and the 8-part, 4,000-file suite.
// Targets: median wall ratio at most 1.5 on the demo and 1.2 on the suite; our peak memory at most 1.5 times the
// peer's plus 10 MB. Beside them, without a target, what a process costs before it does any work: setup refusing
// a folder without setup.ini against `msiextract --version`, so that a change of the fixed cost shows apart from
// the per-file cost.
#include "bench/bench_suite_distribution.h"
#include "bench/bench_support.h"
#include "bench/child_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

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
    double wallTarget;
    int rounds;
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
};

bool RunSetup(const fs::path& machine, const BenchDistribution& dist, SideCost& cost, std::string& failure)
{
    bench::FreshMachine(machine);
    bench::UseMachine(machine);
    const fs::path codeFile = machine / "exit-code";
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    malloc_trim(0);
    const ChildCost run = RunChild({KOVO_SETUP_BINARY, "/root", HostPathOnZ(dist.folder), "/q", "/acceptlicenses",
                                    "yes", "/log", "C:\\bench.log"},
                                   "/dev/null");
    ::unsetenv("SETUP_EXIT_CODE_FILE");
    long code = -1;
    std::ifstream(codeFile) >> code;
    if (!run.ok || code != 0) {
        failure = "setup ended with " + std::to_string(code);
        return false;
    }
    const auto errors = ErrorLines(machine / "drive_c" / "bench.log");
    if (!errors.empty()) {
        failure = "setup logged " + std::to_string(errors.size()) + " error lines, the first: " + errors.front();
        return false;
    }
    cost = {run.wallSeconds, run.cpuSeconds, run.peakKb};
    return true;
}

bool RunExtract(const fs::path& out, const BenchDistribution& dist, SideCost& cost, std::string& failure)
{
    fs::remove_all(out);
    fs::create_directories(out);
    cost = {};
    for (const std::string& package : dist.packages) {
        malloc_trim(0);
        const ChildCost run = RunChild({"msiextract", "-C", out.string(), (dist.folder / package).string()}, "/dev/null");
        if (!run.ok) {
            failure = "msiextract failed on " + package;
            return false;
        }
        cost.wall += run.wallSeconds;
        cost.cpu += run.cpuSeconds;
        cost.peakKb = std::max(cost.peakKb, run.peakKb);
    }
    return true;
}

void PrintFigures(const char* name, const std::vector<double>& values, double first)
{
    std::printf("  %-22s median %8.3f   range %8.3f .. %8.3f   first %8.3f\n", name, bench::Median(values),
                bench::Least(values), bench::Most(values), first);
}

// Runs the rounds of one distribution and prints its figures; false when a side failed, the trees differ or a
// target is missed.
bool Measure(const BenchDistribution& dist, const fs::path& scratch)
{
    std::vector<double> ourWall, peerWall, ourCpu, peerCpu, ourPeakMb, peerPeakMb, wallRatio, cpuRatio;
    const fs::path machine = scratch / (std::string(dist.name) + "-machine");
    const fs::path extracted = scratch / (std::string(dist.name) + "-extracted");
    for (int round = 0; round < dist.rounds; ++round) {
        SideCost ours, peer;
        std::string failure;
        const bool ok = round % 2 == 0
                            ? RunSetup(machine, dist, ours, failure) && RunExtract(extracted, dist, peer, failure)
                            : RunExtract(extracted, dist, peer, failure) && RunSetup(machine, dist, ours, failure);
        if (!ok) {
            std::fprintf(stderr, "setup_install_bench: %s: %s; files kept in %s\n", dist.name, failure.c_str(),
                         scratch.c_str());
            return false;
        }
        const auto ourFiles = bench::FilesUnder(machine / "drive_c" / "Program Files (x86)" / dist.installFolder);
        const auto peerFiles = bench::FilesUnder(extracted / "Program Files" / dist.installFolder);
        if (ourFiles.size() != dist.files || ourFiles != peerFiles) {
            std::fprintf(stderr, "setup_install_bench: %s: setup left %zu files, msiextract %zu, not the same; kept in %s\n",
                         dist.name, ourFiles.size(), peerFiles.size(), scratch.c_str());
            return false;
        }
        ourWall.push_back(ours.wall);
        peerWall.push_back(peer.wall);
        ourCpu.push_back(ours.cpu);
        peerCpu.push_back(peer.cpu);
        ourPeakMb.push_back(ours.peakKb / 1024.0);
        peerPeakMb.push_back(peer.peakKb / 1024.0);
        wallRatio.push_back(ours.wall / std::max(peer.wall, 1e-6));
        cpuRatio.push_back(ours.cpu / std::max(peer.cpu, 1e-6));
    }
    std::printf("%s: %zu packages, %zu files, the same bytes on both sides; %d rounds (seconds, MB)\n", dist.name,
                dist.packages.size(), dist.files, dist.rounds);
    PrintFigures("setup /q, wall", ourWall, ourWall.front());
    PrintFigures("msiextract, wall", peerWall, peerWall.front());
    PrintFigures("setup /q, cpu", ourCpu, ourCpu.front());
    PrintFigures("msiextract, cpu", peerCpu, peerCpu.front());
    PrintFigures("setup /q, peak memory", ourPeakMb, ourPeakMb.front());
    PrintFigures("msiextract, peak memory", peerPeakMb, peerPeakMb.front());
    PrintFigures("ratio, wall", wallRatio, wallRatio.front());
    PrintFigures("ratio, cpu", cpuRatio, cpuRatio.front());
    const double memoryLimitMb = kMemoryFactor * bench::Median(peerPeakMb) + kMemoryAllowanceKb / 1024;
    std::printf("  peak memory %.1f MB (target: at most %.1f MB)\n", bench::Median(ourPeakMb), memoryLimitMb);
    const bool memoryMet = bench::Median(ourPeakMb) <= memoryLimitMb;
    const bool wallMet = bench::ReportRatio(bench::Median(wallRatio), dist.wallTarget, "median of wall ratios; ") == 0;
    return memoryMet && wallMet;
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
    "  ours: the whole `setup /root Z:<dist> /q /acceptlicenses yes /log C:\\bench.log` process in a fresh machine "
    "root;\n"
    "  peer: `msiextract -C <folder> <part>.msi` for each part package, whole processes into a fresh folder.\n"
    "  work: the demo distribution (2 parts, 2 files) and an 8-part suite of 4,000 files; both sides must leave the "
    "same files and setup's log no error line.\n"
    "  targets: median wall ratio at most 1.5 (demo) and 1.2 (suite); our peak memory at most 1.5x the peer's + "
    "10 MB.\n"
    "  also, without a target: the start-up alone, setup refusing a folder without setup.ini against "
    "`msiextract --version`.\n"
    "  exits 1 when a side fails, the results differ or a target is missed.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fputs(kHelp, std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const fs::path scratch = bench::FreshScratchFolder("setup-install-bench");
    const fs::path suite = scratch / "suite";
    if (!bench::BuildSuiteDistribution(suite, scratch / "work", "setup_install_bench")) {
        std::fprintf(stderr, "setup_install_bench: could not build the suite distribution\n");
        return 1;
    }
    std::vector<std::string> suiteParts;
    for (int p = 0; p < bench::kParts; ++p)
        suiteParts.push_back("part" + std::to_string(p) + ".msi");
    const BenchDistribution distributions[] = {
        {"demo", KOVO_DEMO_DISTRIBUTION, {"parta.msi", "partb.msi"}, "Kovo Demo", 2, 1.5, 15},
        {"suite", suite, suiteParts, "Bench", static_cast<size_t>(bench::kParts * bench::kFilesPerPart), 1.2, 7},
    };
    MeasureStartUp(scratch);
    bool met = true;
    for (const BenchDistribution& dist : distributions)
        met = Measure(dist, scratch) && met;
    if (met && !std::getenv("INSTALL_BENCH_KEEP"))
        fs::remove_all(scratch);
    return met ? 0 : 1;
}
