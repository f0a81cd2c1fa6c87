// Fuzzing harness for the package cabinet reader's pass-through: mutated cabinets unpacked by CMsiDecompressor into
// memory and on into a cabinet compressor, under mapped names. Seeds: cabinets gcab makes at start (stored and
// MSZIP); every other input gets its blocks' checksums made right again.
// Usage: msi_decompressor_fuzz [--seconds N] [--seed N] [--crash-file PATH]
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "bench/fuzz/cabinet_fuzz_support.h"
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/host_path.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <unistd.h>

int main(int argc, char** argv)
{
    const auto options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const auto seeds = kovo_fuzz::MakeCabinetSeeds("msi_decompressor_fuzz");
    const auto work = std::filesystem::temp_directory_path() / ("msi_decompressor_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(work / "tmp");
    const std::wstring input = win32::FromHostPath(work / "input.cab");
    const std::wstring folder = win32::FromHostPath(work);
    const std::wstring temp = win32::FromHostPath(work / "tmp");
    const std::map<std::string, std::string> names{{"a.txt", "renamed.txt"}};
    std::map<bool, unsigned long> outcomes;
    unsigned long round = 0;
    kovo_fuzz::RunMutationLoop("msi_decompressor_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& mutated) {
        kovo_fuzz::Bytes bytes = mutated;
        if (++round % 2 == 0)
            kovo_fuzz::FixCabinetChecksums(bytes);
        kovo_fuzz::WriteBytes((work / "input.cab").string(), bytes);
        CabCompressor compressor;
        compressor.SetCabinetFolder(folder.c_str());
        compressor.SetTempFolder(temp.c_str());
        compressor.SetCabinetNameTemplate(L"passed%d.cab");
        CMsiDecompressor decompressor(&compressor, &names);
        compressor.Create();
        decompressor.Create();
        ++outcomes[decompressor.ExtractAll(input.c_str(), (folder + L"\\mem").c_str())];
        decompressor.Destroy();
        compressor.FlushCabinet();
        compressor.Destroy();
        std::filesystem::remove(work / "passed1.cab");
    });
    std::printf("  unpacked: %lu, refused: %lu\n", outcomes[true], outcomes[false]);
    std::filesystem::remove_all(work);
    return 0;
}
