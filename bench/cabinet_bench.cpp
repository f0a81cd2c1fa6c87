// The cabinet wrapper against gcab: 2,000 files (50 MB) packed with MSZIP and unpacked again, each side a process
// of its own so that its peak memory shows. Both cabinets must hold the same files and both extractions the same
// bytes. Target: the wrapper within 1.5 times gcab's CPU time, for packing and for unpacking.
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

constexpr int kFiles = 2000;
constexpr size_t kTotalBytes = 50u << 20;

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
    uint32_t state = 12345;
    const char* words[] = {"setup ", "install ", "component ", "feature ", "registry ", "value ", "\r\n", "0x1F ",
                           "Program Files ", "cabinet "};
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes;
        const size_t size = kTotalBytes / kFiles + (i % 7) * 13;
        while (bytes.size() < size) {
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
    CabCompressor compressor;
    const std::wstring folder = win32::FromHostPath(cabinetFolder);
    if (!compressor.SetCabinetFolder(folder.c_str()) || !compressor.SetTempFolder(folder.c_str()) ||
        !compressor.Create())
        return 1;
    for (int i = 0; i < kFiles; ++i)
        if (!compressor.AddFile(win32::FromHostPath(sources / FileName(i)).c_str(), nullptr, false, tcompTYPE_MSZIP))
            return 1;
    const bool flushed = compressor.FlushCabinet();
    return compressor.Destroy() && flushed ? 0 : 1;
}

int ExtractWithWrapper(const fs::path& cabinet, const fs::path& destination)
{
    return DecompressCabinet(win32::FromHostPath(cabinet).c_str(), win32::FromHostPath(destination).c_str()) ? 0 : 1;
}

bool SameTrees(const fs::path& a, const fs::path& b)
{
    for (int i = 0; i < kFiles; ++i) {
        std::ifstream fa(a / FileName(i), std::ios::binary), fb(b / FileName(i), std::ios::binary);
        if (!fa || !fb) return false;
        if (!std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {}))
            return false;
    }
    return true;
}

std::string Listing(const fs::path& cabinet)
{
    const fs::path out = cabinet.string() + ".list";
    RunChild({"gcab", "-t", cabinet.string()}, out.string());
    std::ifstream in(out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + "\n";
    return joined;
}

void Report(const char* what, const ChildCost& ours, const ChildCost& peer)
{
    std::printf("%-10s wrapper %7.3f s cpu %7.3f s wall %8ld KB peak | gcab %7.3f s cpu %7.3f s wall %8ld KB peak | "
                "ratio %.2f\n",
                what, ours.cpuSeconds, ours.wallSeconds, ours.peakKb, peer.cpuSeconds, peer.wallSeconds, peer.peakKb,
                ours.cpuSeconds / std::max(peer.cpuSeconds, 1e-6));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--compress") return CompressWithWrapper(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--extract") return ExtractWithWrapper(argv[2], argv[3]);

    const fs::path dir = fs::temp_directory_path() / ("cabinet_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "ours" / "out");
    fs::create_directories(dir / "peer" / "out");
    MakeSources(dir / "src");
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const ChildCost oursPack = RunChild({self, "--compress", (dir / "src").string(), (dir / "ours").string()},
                                        (dir / "ours.log").string());
    std::vector<std::string> gcabPack{"gcab", "-c", "-z", "-n", (dir / "peer" / "m1.cab").string()};
    for (int i = 0; i < kFiles; ++i) gcabPack.push_back((dir / "src" / FileName(i)).string());
    const ChildCost peerPack = RunChild(gcabPack, (dir / "peer.log").string());

    const ChildCost oursUnpack = RunChild(
        {self, "--extract", (dir / "ours" / "m1.cab").string(), (dir / "ours" / "out").string()},
        (dir / "ours.log").string());
    const ChildCost peerUnpack = RunChild(
        {"gcab", "-x", "-C", (dir / "peer" / "out").string(), (dir / "peer" / "m1.cab").string()},
        (dir / "peer.log").string());

    const bool ran = oursPack.ok && peerPack.ok && oursUnpack.ok && peerUnpack.ok;
    const bool sameListing = ran && Listing(dir / "ours" / "m1.cab") == Listing(dir / "peer" / "m1.cab");
    const bool sameBytes = ran && SameTrees(dir / "src", dir / "ours" / "out") &&
                           SameTrees(dir / "src", dir / "peer" / "out");
    std::printf("%d files, %zu MB, MSZIP; cabinets %ju and %ju bytes\n", kFiles, kTotalBytes >> 20,
                ran ? static_cast<uintmax_t>(fs::file_size(dir / "ours" / "m1.cab")) : 0,
                ran ? static_cast<uintmax_t>(fs::file_size(dir / "peer" / "m1.cab")) : 0);
    Report("compress", oursPack, peerPack);
    Report("extract", oursUnpack, peerUnpack);
    std::printf("runs %s, listings %s, extracted bytes %s\n", ran ? "ok" : "FAILED", sameListing ? "same" : "DIFFER",
                sameBytes ? "same" : "DIFFER");
    fs::remove_all(dir);

    const bool fast = oursPack.cpuSeconds <= 1.5 * peerPack.cpuSeconds &&
                      oursUnpack.cpuSeconds <= 1.5 * peerUnpack.cpuSeconds;
    std::printf("target (within 1.5x): %s\n", fast ? "met" : "MISSED");
    return ran && sameListing && sameBytes && fast ? 0 : 1;
}
