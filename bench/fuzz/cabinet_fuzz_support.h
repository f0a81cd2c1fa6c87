// What the cabinet harnesses share: seed cabinets made with gcab, and block checksums made right again after a
// mutation, so that damage reaches the decompressors instead of the checksum test.
#pragma once

#include "bench/fuzz/mutation_loop.h"
#include "platform/cabinet/cabinet_header.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kovo_fuzz {

// Rewrites the checksum of every data block the directory reaches.
inline void FixCabinetChecksums(Bytes& bytes)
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

// Cabinets gcab makes of a text and a small binary file, stored and MSZIP.
inline std::vector<Bytes> MakeCabinetSeeds(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 31 % 977) + "\n";
    WriteBytes((dir / "a.txt").string(), Bytes(text.begin(), text.end()));
    WriteBytes((dir / "b.bin").string(), Bytes{1, 2, 3, 0, 255});
    // Noise that does not compress: with it a cabinet outgrows the reader's window, whose blocks are checked as the
    // copy reaches them rather than all before it.
    Bytes noise(300000);
    uint32_t x = 12345;
    for (auto& byte : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    WriteBytes((dir / "c.bin").string(), noise);
    std::vector<Bytes> seeds;
    for (const char* files : {"a.txt b.bin", "a.txt c.bin b.bin"}) {
        for (const char* flags : {"", "-z "}) {
            const std::string command = "cd '" + dir.string() + "' && gcab -c " + flags + "s.cab " + files;
            if (std::system(command.c_str()) == 0) seeds.push_back(ReadBytes((dir / "s.cab").string()));
        }
    }
    std::filesystem::remove_all(dir);
    return seeds;
}

}  // namespace kovo_fuzz
