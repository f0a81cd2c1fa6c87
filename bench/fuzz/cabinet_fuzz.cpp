// Fuzzing harness for the cabinet reader (FDICopy over libgcab): mutated cabinets read from memory through the
// file callbacks, every file extracted into nothing. Seeds: cabinets gcab makes at start (stored and MSZIP).
// Every other input gets its blocks' checksums made right again, so that damage reaches the decompressors.
// Usage: cabinet_fuzz [--seconds N] [--seed N] [--crash-file PATH]
#include "bench/fuzz/mutation_loop.h"
#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/fdi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const kovo_fuzz::Bytes* input = nullptr;
long position = 0;
constexpr INT_PTR kCabinetHandle = 1;
constexpr INT_PTR kDestinationHandle = 2;

void* FuzzAlloc(ULONG cb) { return std::malloc(cb); }
void FuzzFree(void* pv) { std::free(pv); }
INT_PTR FuzzOpen(char*, int, int)
{
    position = 0;
    return kCabinetHandle;
}
UINT FuzzRead(INT_PTR, void* pv, UINT cb)
{
    const long size = static_cast<long>(input->size());
    const long count = position >= size ? 0 : std::min<long>(cb, size - position);
    if (count > 0) std::memcpy(pv, input->data() + position, static_cast<size_t>(count));
    position += count;
    return static_cast<UINT>(count);
}
UINT FuzzWrite(INT_PTR, void*, UINT cb) { return cb; }
int FuzzClose(INT_PTR) { return 0; }
LONG FuzzSeek(INT_PTR, LONG dist, int type)
{
    const long base = type == SEEK_SET ? 0 : type == SEEK_CUR ? position : static_cast<long>(input->size());
    if (base + dist < 0) return -1;
    position = base + dist;
    return static_cast<LONG>(position);
}
INT_PTR FuzzNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION)
{
    if (type == fdintCOPY_FILE) return kDestinationHandle;
    if (type == fdintCLOSE_FILE_INFO) return TRUE;
    return 0;
}

// Rewrites the checksum of every data block the directory reaches.
void FixChecksums(kovo_fuzz::Bytes& bytes)
{
    cabinet::CabinetDirectory directory;
    auto read = [&](uint32_t offset, void* buffer, uint32_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
    if (cabinet::ReadCabinetDirectory(read, directory) != cabinet::HeaderResult::Ok) return;
    for (const auto& folder : directory.folders) {
        size_t at = folder.dataOffset;
        for (unsigned block = 0; block < folder.dataBlocks; ++block) {
            const size_t data = at + 8 + directory.dataReserve;
            if (data > bytes.size()) return;
            const size_t packed = bytes[at + 4] | bytes[at + 5] << 8;
            if (packed > bytes.size() - data) return;
            const uint32_t sum =
                cabinet::CabinetChecksum(&bytes[at + 4], 4, cabinet::CabinetChecksum(&bytes[data], static_cast<uint32_t>(packed), 0));
            for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(sum >> (8 * b));
            at = data + packed;
        }
    }
}

std::vector<kovo_fuzz::Bytes> MakeSeeds()
{
    const auto dir = std::filesystem::temp_directory_path() / ("cabinet_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 31 % 977) + "\n";
    kovo_fuzz::WriteBytes((dir / "a.txt").string(), kovo_fuzz::Bytes(text.begin(), text.end()));
    kovo_fuzz::WriteBytes((dir / "b.bin").string(), kovo_fuzz::Bytes{1, 2, 3, 0, 255});
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const char* flags : {"", "-z "}) {
        const std::string command = "cd '" + dir.string() + "' && gcab -c " + flags + "s.cab a.txt b.bin";
        if (std::system(command.c_str()) == 0) seeds.push_back(kovo_fuzz::ReadBytes((dir / "s.cab").string()));
    }
    std::filesystem::remove_all(dir);
    return seeds;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const auto seeds = MakeSeeds();
    ERF erf{};
    HFDI context = FDICreate(FuzzAlloc, FuzzFree, FuzzOpen, FuzzRead, FuzzWrite, FuzzClose, FuzzSeek, cpu80386, &erf);
    std::map<int, unsigned long> outcomes;
    unsigned long round = 0;
    kovo_fuzz::RunMutationLoop("cabinet_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& mutated) {
        kovo_fuzz::Bytes bytes = mutated;
        if (++round % 2 == 0) FixChecksums(bytes);
        input = &bytes;
        char name[] = "fuzz.cab";
        char folder[] = "";
        erf = ERF{};
        FDICopy(context, name, folder, 0, FuzzNotify, nullptr, nullptr);
        ++outcomes[erf.erfOper];
    });
    for (const auto& [code, count] : outcomes) std::printf("  FDIERROR %d: %lu\n", code, count);
    FDIDestroy(context);
    return 0;
}
