// The cabinet wrapper against gcab: 2,000 files (50 MB) packed with MSZIP and unpacked again, and a stored
// (uncompressed) cabinet of the same files unpacked, each side a process of its own so that its peak memory shows.
// Both cabinets must hold the same files and every extraction the same bytes. Targets (medians of five rounds):
// packing within 1.5 times gcab's CPU time and twice its peak memory, each unpacking within 1.2 times its CPU time.
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "bench/child_run.h"
#include "platform/win32/host_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Measures by starting child processes: main runs this same program with --compress or --extract
// for the wrapper's side and the gcab tool for the other, and collects the cost of each run in a
// SideFigures. Every round packs, unpacks and unpacks the stored cabinet on both sides, then
// compares listings and extracted bytes outside the measured runs. Once all rounds are done,
// Report turns the figures into medians and ratios and main into an exit code. A failed run ends
// the rounds and skips the reports.
constexpr int kFiles = 2000;
constexpr size_t kTotalBytes = 50u << 20;

// The one place that names a file: sources, extracted trees and comparisons all go through it, so
// file i can be found again in any of these folders.
std::string FileName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.dat", i);
    return name;
}

// Text-like data that compresses about as well as program files do.
void MakeSources(const fs::path& dir)
{
    fs::create_directories(dir);
    // The fixed start makes every run of the benchmark pack the same bytes. The state carries on
    // from file to file, so the files differ from each other.
    uint32_t state = 12345;
    const char* words[] = {"setup ", "install ", "component ", "feature ", "registry ", "value ", "\r\n", "0x1F ",
                           "Program Files ", "cabinet "};
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes;
        // Sizes vary a little: 52,428,800 / 2,000 gives 26,214 bytes, plus 0 to 78, so the files
        // do not all end at the same offset.
        const size_t size = kTotalBytes / kFiles + (i % 7) * 13;
        while (bytes.size() < size) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on. Its lowest
            // bits repeat after short periods, so the choices below are taken from shifted, higher
            // bits.
            state = state * 1103515245u + 12345u;
            bytes += words[(state >> 16) % 10];
            if ((state >> 8) % 5 == 0) bytes += static_cast<char>('A' + (state >> 20) % 26);
        }
        bytes.resize(size);
        std::ofstream(dir / FileName(i), std::ios::binary) << bytes;
    }
}

int CompressWithWrapper(const fs::path& sources, const fs::path& cabinetFolder)
{
    // Both folders are set before Create. The cabinet's name is not given here; main picks the
    // result up as m1.cab in this folder.
    CabCompressor compressor;
    const std::wstring folder = win32::FromHostPath(cabinetFolder);
    if (!compressor.SetCabinetFolder(folder.c_str()) || !compressor.SetTempFolder(folder.c_str()) ||
        !compressor.Create())
        return 1;
    for (int i = 0; i < kFiles; ++i)
        if (!compressor.AddFile(win32::FromHostPath(sources / FileName(i)).c_str(), nullptr, false, tcompTYPE_MSZIP))
            return 1;
    // The flush result is kept so that Destroy runs even after a failed flush; success needs both.
    const bool flushed = compressor.FlushCabinet();
    return compressor.Destroy() && flushed ? 0 : 1;
}

int ExtractWithWrapper(const fs::path& cabinet, const fs::path& destination)
{
    return DecompressCabinet(win32::FromHostPath(cabinet).c_str(), win32::FromHostPath(destination).c_str()) ? 0 : 1;
}

bool SameTrees(const fs::path& a, const fs::path& b)
{
    // Goes by the expected names, not by what the folders hold. A file missing on either side
    // counts as a difference before any bytes are compared.
    for (int i = 0; i < kFiles; ++i) {
        std::ifstream fa(a / FileName(i), std::ios::binary), fb(b / FileName(i), std::ios::binary);
        if (!fa || !fb) return false;
        // With both ends given, std::equal also returns false when one file is merely a prefix of
        // the other.
        if (!std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {}))
            return false;
    }
    return true;
}

std::string Listing(const fs::path& cabinet)
{
    const fs::path out = cabinet.string() + ".list";
    // The second argument is the file that receives the child's output, which is read back below.
    RunChild({"gcab", "-t", cabinet.string()}, out.string());
    std::ifstream in(out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    // Sorted because the order of files inside a cabinet does not matter here, only which names it
    // holds.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + "\n";
    return joined;
}

// The costs of one side in one task, an entry per round in each of the three vectors. Memory is
// stored as double so that the same median and range code serves all measures.
struct SideFigures {
    std::vector<double> cpu, wall, peakKb;
    void Add(const ChildCost& run)
    {
        cpu.push_back(run.cpuSeconds);
        wall.push_back(run.wallSeconds);
        peakKb.push_back(static_cast<double>(run.peakKb));
    }
};

// Takes a copy, so sorting leaves the caller's rounds in order. It needs at least one value. With
// five the result is the third smallest; with an even number it is the upper of the two middle
// ones, not their mean.
double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "median (lowest .. highest)" of one measure, scaled by `unit`.
std::string Spread(const std::vector<double>& values, const char* format, double unit)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    // The given format is used three times, so it must take exactly one double: "%.1f" becomes
    // "%.1f (%.1f .. %.1f)". With a unit of 1024, 20,480 KB prints as 20.0.
    const std::string pattern = std::string(format) + " (" + format + " .. " + format + ")";
    std::snprintf(text, sizeof text, pattern.c_str(), MedianOf(values) / unit, *low / unit, *high / unit);
    return text;
}

std::string SideText(const SideFigures& side)
{
    return Spread(side.cpu, "%.3f", 1) + " s cpu, " + Spread(side.wall, "%.3f", 1) + " s wall, " +
           Spread(side.peakKb, "%.1f", 1024) + " MB";
}

// Prints each side's medians and ranges and the ratios of the medians; false when a target is missed.
bool Report(const char* what, const SideFigures& ours, const SideFigures& peer, double cpuTarget, double memoryTarget)
{
    // The lower bounds on the divisors keep a peer figure of zero from causing a division by zero.
    const double cpuRatio = MedianOf(ours.cpu) / std::max(MedianOf(peer.cpu), 1e-6);
    const double memoryRatio = MedianOf(ours.peakKb) / std::max(MedianOf(peer.peakKb), 1.0);
    std::printf("%s\n  wrapper %s\n  gcab    %s\n  cpu %.2fx (target %gx), memory %.2fx", what, SideText(ours).c_str(),
                SideText(peer).c_str(), cpuRatio, cpuTarget, memoryRatio);
    if (memoryTarget > 0)
        std::printf(" (target %gx)", memoryTarget);
    std::printf("\n");
    // Reaching a target exactly still meets it: 3.0 s against 2.0 s is 1.5x and passes a limit of
    // 1.5. A memory target of 0 means that memory is printed but not judged. Wall time is never
    // judged.
    return cpuRatio <= cpuTarget && (memoryTarget <= 0 || memoryRatio <= memoryTarget);
}

// This is a printf format, with %d standing for kRounds, so a literal percent sign added here must
// be doubled.
const char kHelp[] =
    "cabinet_bench: the cabinet wrapper against gcab, each side a process of its own.\n"
    "  work: 2,000 files (50 MB) packed with MSZIP, and the cabinet unpacked into an empty folder; a stored\n"
    "        (uncompressed) cabinet of the same files, made once by gcab, unpacked by both sides; %d rounds, the\n"
    "        sides taking turns at going first; both cabinets must list the same files and every extraction give\n"
    "        the same bytes.\n"
    "  targets (medians): packing within 1.5x gcab's CPU and 2x its peak memory; each unpacking within 1.2x its\n"
    "        CPU.\n"
    "  also, without a target: each side's peak memory before any work (the wrapper's process started with nothing\n"
    "        to do, `gcab --version`).\n"
    "  exits 1 when a run fails, the results differ or a target is missed.\n";

// An odd number lets MedianOf return a true middle value.
constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv)
{
    // The child modes come before any set-up, so a measured child neither creates the scratch
    // folder nor writes sources, and its cost is start-up plus the one task.
    if (argc == 4 && std::string(argv[1]) == "--compress") return CompressWithWrapper(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--extract") return ExtractWithWrapper(argv[2], argv[3]);
    if (argc == 2 && std::string(argv[1]) == "--no-work") return 0;
    if (argc > 1) {
        std::fprintf(std::string(argv[1]) == "--help" ? stdout : stderr, kHelp, kRounds);
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }

    // The wrapper writes only inside a machine (the host's folders are read-only to it): its side works on C:.
    const fs::path scratch = fs::temp_directory_path() / ("cabinet_bench_" + std::to_string(::getpid()));
    fs::create_directories(scratch / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (scratch / "machine").c_str(), 1);
    const fs::path dir = scratch / "machine" / "drive_c";
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "peer");
    // Every round unpacks into an empty folder: replacing the files of the round before costs more, and more
    // for gcab than for the wrapper.
    auto emptyFolder = [](const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    };
    MakeSources(dir / "src");
    // Resolved to the real path, because argv[0] may be relative or a bare name and could not be
    // relied on to start the children.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // -z asks gcab for MSZIP and -n leaves the folders out of the stored names, so that the files
    // unpack directly into the target folder, where SameTrees looks for them.
    std::vector<std::string> gcabPack{"gcab", "-c", "-z", "-n", (dir / "peer" / "m1.cab").string()};
    for (int i = 0; i < kFiles; ++i) gcabPack.push_back((dir / "src" / FileName(i)).string());
    // The stored cabinet both sides unpack: gcab without compression writes one.
    std::vector<std::string> gcabStore{"gcab", "-c", "-n", (dir / "stored.cab").string()};
    for (int i = 0; i < kFiles; ++i) gcabStore.push_back((dir / "src" / FileName(i)).string());
    SideFigures oursPack, peerPack, oursUnpack, peerUnpack, oursStored, peerStored;
    // The stored cabinet is made once and its cost is not kept. If this fails, no round starts and
    // main ends with 1.
    bool ran = RunChild(gcabStore, (dir / "peer.log").string()).ok, sameListing = true, sameBytes = true;
    for (int round = 0; round < kRounds && ran; ++round) {
        auto packOurs = [&] {
            const ChildCost run = RunChild({self, "--compress", (dir / "src").string(), (dir / "ours").string()},
                                           (dir / "ours.log").string());
            // After a failure the rest of the round still runs, but ran stays false and the loop
            // stops before the next one.
            ran = ran && run.ok;
            oursPack.Add(run);
        };
        auto packPeer = [&] {
            const ChildCost run = RunChild(gcabPack, (dir / "peer.log").string());
            ran = ran && run.ok;
            peerPack.Add(run);
        };
        // Unpacks the cabinet that packOurs made, so within a round it must come after it;
        // unpackPeer depends on packPeer in the same way. The folder is emptied before the child
        // starts, outside the measured time.
        auto unpackOurs = [&] {
            emptyFolder(dir / "ours" / "out");
            const ChildCost run = RunChild(
                {self, "--extract", (dir / "ours" / "m1.cab").string(), (dir / "ours" / "out").string()},
                (dir / "ours.log").string());
            ran = ran && run.ok;
            oursUnpack.Add(run);
        };
        auto unpackPeer = [&] {
            emptyFolder(dir / "peer" / "out");
            const ChildCost run = RunChild(
                {"gcab", "-x", "-C", (dir / "peer" / "out").string(), (dir / "peer" / "m1.cab").string()},
                (dir / "peer.log").string());
            ran = ran && run.ok;
            peerUnpack.Add(run);
        };
        auto storedOurs = [&] {
            emptyFolder(dir / "ours" / "stored");
            const ChildCost run =
                RunChild({self, "--extract", (dir / "stored.cab").string(), (dir / "ours" / "stored").string()},
                         (dir / "ours.log").string());
            ran = ran && run.ok;
            oursStored.Add(run);
        };
        auto storedPeer = [&] {
            emptyFolder(dir / "peer" / "stored");
            const ChildCost run = RunChild(
                {"gcab", "-x", "-C", (dir / "peer" / "stored").string(), (dir / "stored.cab").string()},
                (dir / "peer.log").string());
            ran = ran && run.ok;
            peerStored.Add(run);
        };
        // The wrapper goes first in rounds 0, 2 and 4 and gcab in 1 and 3, so that neither side
        // always gains from files the other has just brought into the cache.
        if (round % 2 == 0) {
            packOurs(), packPeer(), unpackOurs(), unpackPeer(), storedOurs(), storedPeer();
        } else {
            packPeer(), packOurs(), unpackPeer(), unpackOurs(), storedPeer(), storedOurs();
        }
        sameListing = sameListing && ran && Listing(dir / "ours" / "m1.cab") == Listing(dir / "peer" / "m1.cab");
        // All four trees are compared with the sources, not with each other, so an error common to
        // both sides would show too. The check of ran comes first and spares reading results of a
        // failed round.
        sameBytes = sameBytes && ran && SameTrees(dir / "src", dir / "ours" / "out") &&
                    SameTrees(dir / "src", dir / "peer" / "out") && SameTrees(dir / "src", dir / "ours" / "stored") &&
                    SameTrees(dir / "src", dir / "peer" / "stored");
    }
    // file_size throws for a missing file, so the sizes are asked for only when every run
    // succeeded; otherwise 0 is printed.
    std::printf("%d files, %zu MB, MSZIP and stored, %d rounds (medians, ranges); MSZIP cabinets %ju and %ju bytes\n", kFiles,
                kTotalBytes >> 20, kRounds,
                ran ? static_cast<uintmax_t>(fs::file_size(dir / "ours" / "m1.cab")) : 0,
                ran ? static_cast<uintmax_t>(fs::file_size(dir / "peer" / "m1.cab")) : 0);
    std::printf("runs %s, listings %s, extracted bytes %s\n", ran ? "ok" : "FAILED", sameListing ? "same" : "DIFFER",
                sameBytes ? "same" : "DIFFER");
    // What each side's process holds before any work (its libraries and start-up), so that a change of the
    // per-file memory shows apart from the fixed part.
    SideFigures oursIdle, peerIdle;
    for (int round = 0; round < kRounds; ++round) {
        oursIdle.Add(RunChild({self, "--no-work"}, (dir / "ours.log").string()));
        peerIdle.Add(RunChild({"gcab", "--version"}, (dir / "peer.log").string()));
    }
    std::printf("before any work: wrapper %s MB, gcab --version %s MB\n", Spread(oursIdle.peakKb, "%.1f", 1024).c_str(),
                Spread(peerIdle.peakKb, "%.1f", 1024).c_str());
    // Comes after the last use of the folder: the cabinet sizes are printed and the idle runs,
    // whose logs go there, are done.
    fs::remove_all(scratch);
    // Must stay ahead of the reports: when the stored cabinet could not be made, the figures are
    // empty and MedianOf has nothing to pick from.
    if (!ran)
        return 1;
    // Each result is stored first, so that all three reports print even when an earlier one misses
    // its target; joining the calls with && would skip the later ones.
    const bool packMet = Report("pack", oursPack, peerPack, 1.5, 2.0);
    const bool unpackMet = Report("unpack", oursUnpack, peerUnpack, 1.2, 0);
    const bool storedMet = Report("unpack stored", oursStored, peerStored, 1.2, 0);
    std::printf("targets: %s\n", packMet && unpackMet && storedMet ? "met" : "MISSED");
    return sameListing && sameBytes && packMet && unpackMet && storedMet ? 0 : 1;
}
