// The checking reader on a file written by hand, so that its sector chains are laid out as a writer may lay them.
#include "platform/installer/compound_file_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kNoStream = 0xFFFFFFFF;

void Put(std::string& bytes, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutEntry(std::string& sector, size_t index, const std::u16string& name, uint8_t type, uint8_t color,
              uint32_t left, uint32_t right, uint32_t child, uint32_t start, uint32_t size)
{
    const size_t at = index * 128;
    for (size_t i = 0; i < name.size(); ++i)
        Put(sector, at + 2 * i, name[i], 2);
    Put(sector, at + 64, static_cast<uint32_t>((name.size() + 1) * 2), 2);
    sector[at + 66] = static_cast<char>(type);
    sector[at + 67] = static_cast<char>(color);
    Put(sector, at + 68, left, 4);
    Put(sector, at + 72, right, 4);
    Put(sector, at + 76, child, 4);
    Put(sector, at + 116, start, 4);
    Put(sector, at + 120, size, 4);
}

// Two streams of nine 512-byte sectors each whose chains alternate (A in 2, 4, ... 18; B in 3, 5, ... 19), and a
// third in one run of ten (20 to 29): reading one stream must not pick up the other's sectors however its reads are grouped.
std::string InterleavedFile(const std::string& a, const std::string& b, const std::string& c)
{
    constexpr uint32_t kSectors = 30;  // FAT, directory, 18 alternating sectors, 10 in a run
    std::string header(512, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, sizeof signature);
    Put(header, 24, 0x3E, 2);
    Put(header, 26, 3, 2);
    Put(header, 28, 0xFFFE, 2);
    Put(header, 30, 9, 2);
    Put(header, 32, 6, 2);
    Put(header, 44, 1, 4);      // FAT sectors
    Put(header, 48, 1, 4);      // first directory sector
    Put(header, 56, 4096, 4);   // mini stream cutoff
    Put(header, 60, kEnd, 4);   // no mini FAT
    Put(header, 68, kEnd, 4);   // no DIFAT sectors
    Put(header, 76, 0, 4);      // the FAT is sector 0
    for (int i = 1; i < 109; ++i)
        Put(header, 76 + 4 * i, kFree, 4);

    std::string fat(512, '\0');
    for (uint32_t s = 0; s < 128; ++s)
        Put(fat, 4 * s, kFree, 4);
    Put(fat, 0, kFatSector, 4);
    Put(fat, 4, kEnd, 4);
    for (uint32_t s = 2; s < 20; ++s)
        Put(fat, 4 * s, s + 2 < 20 ? s + 2 : kEnd, 4);
    for (uint32_t s = 20; s < kSectors; ++s)
        Put(fat, 4 * s, s + 1 < kSectors ? s + 1 : kEnd, 4);

    std::string directory(512, '\0');
    // B at the top of the root's tree, A left of it and C right.
    PutEntry(directory, 0, u"Root Entry", 5, 1, kNoStream, kNoStream, 2, kEnd, 0);
    PutEntry(directory, 1, u"A", 2, 0, kNoStream, kNoStream, kNoStream, 2, static_cast<uint32_t>(a.size()));
    PutEntry(directory, 2, u"B", 2, 1, 1, 3, kNoStream, 3, static_cast<uint32_t>(b.size()));
    PutEntry(directory, 3, u"C", 2, 0, kNoStream, kNoStream, kNoStream, 20, static_cast<uint32_t>(c.size()));

    std::string data(static_cast<size_t>(kSectors - 2) * 512, '\0');
    for (size_t i = 0; i < a.size(); ++i)
        data[(i / 512) * 1024 + i % 512] = a[i];
    for (size_t i = 0; i < b.size(); ++i)
        data[(i / 512) * 1024 + 512 + i % 512] = b[i];
    std::memcpy(data.data() + 18 * 512, c.data(), c.size());
    return header + fat + directory + data;
}

std::string Pattern(size_t size, char first)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + static_cast<char>(i % 23));
    return bytes;
}

TEST(CompoundFileReader, StreamsInAlternatingAndContiguousSectorsReadBackWhole)
{
    const std::string a = Pattern(4500, 'a'), b = Pattern(4300, 'A'), c = Pattern(4096 + 700, '0');
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("compound-interleaved-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary) << InterleavedFile(a, b, c);

    msi_service::CompoundFileReader reader;
    std::string problem;
    ASSERT_TRUE(reader.Open(path.string(), problem)) << problem;
    EXPECT_EQ(reader.ReadStream("A"), a);
    EXPECT_EQ(reader.ReadStream("B"), b);
    EXPECT_EQ(reader.ReadStream("C"), c);
    EXPECT_EQ(reader.ReadStream("C", 4096), std::nullopt);  // over the limit asked for
    EXPECT_EQ(reader.ReadStream("D"), std::nullopt);
    std::filesystem::remove(path);
}

// A large stream is read a piece at a time (a cabinet as the decompressor asks for it): any piece equals the same
// bytes of the whole, across sector and run edges, and a piece beyond the stream's end is refused.
TEST(CompoundFileReader, PiecesOfAStreamAreItsBytesWhereverTheyFall)
{
    const std::string a = Pattern(4500, 'a'), b = Pattern(4300, 'A'), c = Pattern(4096 + 700, '0');
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("compound-pieces-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary) << InterleavedFile(a, b, c);
    msi_service::CompoundFileReader reader;
    std::string problem;
    ASSERT_TRUE(reader.Open(path.string(), problem)) << problem;

    const auto placeA = reader.PlaceOfStream("A"), placeC = reader.PlaceOfStream("C");
    ASSERT_TRUE(placeA && placeC);
    EXPECT_EQ(placeA->size, a.size());
    EXPECT_EQ(placeA->runs.size(), 9u);  // every other sector: no two follow each other
    EXPECT_EQ(placeC->runs.size(), 1u);
    EXPECT_FALSE(reader.PlaceOfStream("D").has_value());

    struct Piece {
        uint64_t offset;
        size_t length;
    };
    const Piece pieces[] = {{0, 1}, {0, 512}, {511, 2}, {500, 1100}, {1024, 512}, {4499, 1}, {4000, 500},
                            {0, 4500}, {4500, 0}, {3, 4497}};
    for (const Piece& piece : pieces) {
        std::string got(piece.length, '\0');
        EXPECT_TRUE(reader.ReadStreamPiece(*placeA, piece.offset, got.data(), piece.length)) << piece.offset;
        EXPECT_EQ(got, a.substr(piece.offset, piece.length)) << piece.offset << "+" << piece.length;
        if (piece.offset + piece.length <= c.size()) {
            EXPECT_TRUE(reader.ReadStreamPiece(*placeC, piece.offset, got.data(), piece.length));
            EXPECT_EQ(got, c.substr(piece.offset, piece.length)) << piece.offset << "+" << piece.length;
        }
    }
    char byte = 0;
    for (const Piece& beyond : std::initializer_list<Piece>{{4500, 1}, {4499, 2}, {UINT64_MAX, 1}, {1, SIZE_MAX}})
        EXPECT_FALSE(reader.ReadStreamPiece(*placeA, beyond.offset, &byte, beyond.length)) << beyond.offset;
    std::filesystem::remove(path);
}

} // namespace
