// Fuzzing harness for the cabinet reader (FDICopy over libgcab): mutated cabinets read from memory through the
// file callbacks, every file extracted into nothing. Seeds: cabinets gcab makes at start (stored and MSZIP).
// Every other input gets its blocks' checksums made right again, so that damage reaches the decompressors.
// Usage: cabinet_fuzz [--seconds N] [--seed N] [--crash-file PATH]
#include "bench/fuzz/cabinet_fuzz_support.h"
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

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const auto seeds = kovo_fuzz::MakeCabinetSeeds("cabinet_fuzz");
    ERF erf{};
    HFDI context = FDICreate(FuzzAlloc, FuzzFree, FuzzOpen, FuzzRead, FuzzWrite, FuzzClose, FuzzSeek, cpu80386, &erf);
    std::map<int, unsigned long> outcomes;
    unsigned long round = 0;
    kovo_fuzz::RunMutationLoop("cabinet_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& mutated) {
        kovo_fuzz::Bytes bytes = mutated;
        if (++round % 2 == 0) kovo_fuzz::FixCabinetChecksums(bytes);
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
