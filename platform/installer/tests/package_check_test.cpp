// Damaged packages are refused before libmsi sees them: one changed byte in each structure the check
// reads gives ERROR_INSTALL_PACKAGE_INVALID and a machine-log line naming the fault.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/compound_file.h"
#include "platform/installer/transform_format.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using msi_test::Handle;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so OpenDamaged can measure the machine
// log even when no log exists yet.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads four bytes, lowest first: 1E 00 00 00 gives 30. The step through unsigned char keeps a
// byte such as 0xFE from being sign-extended over the higher bits. Nothing checks the range, so at
// + 4 must not pass the end of the string.
uint32_t U32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Where the structures of a version-3 compound file lie (512-byte sectors, one allocation-table sector).
struct Layout {
    std::string bytes;
    // The header fills the first 512 bytes, hence the plus one: sector 0 starts at byte 512 and
    // sector 3 at byte 2048.
    size_t Sector(uint32_t n) const { return (static_cast<size_t>(n) + 1) * 512; }
    // The header word at 0x4C names the first allocation-table sector, and no other is consulted.
    // One sector holds 512 / 4 = 128 entries, so n must stay below 128; a larger package would
    // need more of the table followed here.
    size_t FatEntry(uint32_t n) const { return Sector(U32(bytes, 0x4C)) + 4 * n; }
    uint32_t Fat(uint32_t n) const { return U32(bytes, FatEntry(n)); }
    // The same scheme for mini sectors: the word at 0x3C names the first sector of the mini
    // allocation table, and n must again lie in its first 128 entries.
    size_t MiniFatEntry(uint32_t n) const { return Sector(U32(bytes, 0x3C)) + 4 * n; }
    uint32_t MiniFat(uint32_t n) const { return U32(bytes, MiniFatEntry(n)); }
    // Finds the byte offset of a directory entry. Entries take 128 bytes, four to a sector, and
    // the directory's sectors are linked through the allocation table. Entry 6 is one hop from the
    // first directory sector and 2 * 128 = 256 bytes into it.
    size_t Entry(uint32_t index) const
    {
        uint32_t sector = U32(bytes, 0x30);
        for (uint32_t i = 0; i < index / 4; ++i)
            sector = Fat(sector);
        return Sector(sector) + 128 * (index % 4);
    }
    // Counts slots, unused ones included, so the answer is a multiple of four. The walk ends at
    // 0xFFFFFFFE, the end-of-chain mark, and would not end on a looping chain; it is meant for the
    // undamaged bytes.
    uint32_t EntryCount() const
    {
        uint32_t count = 0;
        for (uint32_t sector = U32(bytes, 0x30); sector != 0xFFFFFFFE; sector = Fat(sector))
            count += 4;
        return count;
    }
    // Reads the low 32 bits of the size field, which are enough for a version-3 file.
    uint64_t Size(uint32_t index) const { return U32(bytes, Entry(index) + 0x78); }
    // The byte at 0x42 is the entry's type; 2 marks a stream, which leaves out the root, storages
    // and unused slots.
    bool IsStream(uint32_t index) const { return static_cast<unsigned char>(bytes[Entry(index) + 0x42]) == 2; }
};

class PackageCheck : public ::testing::Test {
protected:
    // Builds one good package and keeps its bytes in layout_. The tests damage copies of them, so
    // the offsets computed from layout_ stay valid throughout a test.
    void SetUp() override
    {
        // A file of 20,000 random bytes makes the cabinet stream big enough for whole sectors.
        std::mt19937 rng(7);
        std::string noise(20000, '\0');
        // The fixed seed gives the same bytes on each run, and random bytes hardly compress, so
        // the cabinet stays well above the 4096 bytes below which a stream goes into the mini
        // stream.
        for (char& c : noise)
            c = static_cast<char>(rng());
        kovo_testing::PackageSpec spec;
        spec.files = {{"F1", "one.txt", "one\n"}, {"F2", "noise.bin", noise}};
        package_ = kovo_testing::BuildPackage(folder_, "good.msi", spec);
        ASSERT_FALSE(package_.empty());
        layout_.bytes = ReadAll(package_);
        // The byte at 0x1E is the sector size as a power of two: 9 means 512. Layout's arithmetic
        // holds for that size alone.
        ASSERT_EQ(static_cast<unsigned char>(layout_.bytes[0x1E]), 9) << "expects 512-byte sectors";
    }

    // Opens a copy with one byte set; answers the code and the reason the machine log gives.
    std::pair<UINT, std::string> OpenDamaged(const std::string& bytes)
    {
        // A fresh number for each call gives each copy its own path, so the refusal looked for
        // below can belong to this opening alone.
        fs::path damaged = folder_.Path() / ("damaged-" + std::to_string(serial_++) + ".msi");
        WriteAll(damaged, bytes);
        std::string before = ReadAll(folder_.Path() / "machine" / "machine.log");
        Handle db;
        UINT answer = MsiOpenDatabaseW(folder_.WindowsPath(damaged.filename().string()).c_str(), MSIDBOPEN_READONLY, db.out());
        // What this call added is the part beyond the old length. This relies on the log being
        // appended to; a log that had become shorter would make substr throw.
        std::string log = ReadAll(folder_.Path() / "machine" / "machine.log").substr(before.size());
        std::string prefix = "installer: refused " + damaged.string() + ": ";
        // The text before the first "] " is the log's own stamp and varies, so it is cut off
        // before comparing.
        size_t at = log.find("] ");
        std::string line = at == std::string::npos ? log : log.substr(at + 2);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A refusal of this very file is reduced to its bare reason. Other text is marked, so it
        // cannot pass for a reason, and no text at all stays empty, which is what a package that
        // opens must give.
        if (line.compare(0, prefix.size(), prefix) == 0)
            line = line.substr(prefix.size());
        else if (!line.empty())
            line = "<other line> " + line;
        return {answer, line};
    }

    // The package rewritten with one byte of one stream changed (or one byte added at its end).
    std::string WithStream(const std::string& stored, size_t at, int value, bool append = false)
    {
        auto file = msi_service::ReadCompoundFile(package_.string());
        EXPECT_TRUE(file);
        std::string& bytes = file->streams[stored];
        EXPECT_FALSE(bytes.empty()) << "no stream";
        if (append)
            bytes += static_cast<char>(value);
        else if (at < bytes.size())
            bytes[at] = static_cast<char>(value);
        // Each call overwrites this one path, which is why the result is handed back as bytes and
        // not as a path.
        fs::path path = folder_.Path() / "rewritten.msi";
        EXPECT_TRUE(msi_service::WriteCompoundFile(path.string(), *file));
        return ReadAll(path);
    }

    kovo_testing::ScratchFolder folder_{"package-check"};
    fs::path package_;
    Layout layout_;
    int serial_ = 0;
};

TEST_F(PackageCheck, TheUndamagedPackageOpens)
{
    // The empty string matters as much as the code: a package that opens must leave no line in the
    // machine log.
    EXPECT_EQ(OpenDamaged(layout_.bytes), std::make_pair(UINT{ERROR_SUCCESS}, std::string()));
    // Rewritten by the compound-file writer it still opens: the damage below is the only difference.
    using namespace msi_service::transform_format;
    EXPECT_EQ(OpenDamaged(WithStream(EncodeTableStreamName("File"), SIZE_MAX, 0)).first, UINT{ERROR_SUCCESS});
}

TEST_F(PackageCheck, OneDamagedByteInEachStructureIsRefusedWithItsReason)
{
    const Layout& l = layout_;
    // The word at 0x74 is an entry's first sector. Entry 0 is the root, and its chain holds the
    // mini stream.
    uint32_t rootStart = U32(l.bytes, l.Entry(0) + 0x74);
    // The last directory sector's table entry holds 0xFFFFFFFE. Setting its lowest byte to 0
    // yields 0xFFFFFF00, a sector far outside the file, while the sectors before it stay readable.
    uint32_t lastDirectorySector = U32(l.bytes, 0x30);
    while (l.Fat(lastDirectorySector) != 0xFFFFFFFE)
        lastDirectorySector = l.Fat(lastDirectorySector);
    // With neighbouring sectors, one byte turns the link back on itself: if the stream starts at
    // sector 5, its entry holds 6, and writing 5 there makes a loop.
    ASSERT_EQ(l.Fat(rootStart), rootStart + 1) << "the mini stream should span two sectors in a row";
    // A stream in the mini stream over two mini sectors, and one in whole sectors.
    uint32_t miniStream = 0, bigStream = 0;
    for (uint32_t i = 1; i < l.EntryCount(); ++i) {
        if (!l.IsStream(i))
            continue;
        uint32_t start = U32(l.bytes, l.Entry(i) + 0x74);
        // The size tests come first, so a big stream's sector number is never looked up in the
        // mini table. More than 64 bytes means at least two mini sectors, and the link to start +
        // 1 allows the same one-byte loop as above. Index 0 is the root, so 0 can stand for "none
        // found".
        if (miniStream == 0 && l.Size(i) > 64 && l.Size(i) < 4096 && l.MiniFat(start) == start + 1)
            miniStream = i;
        if (bigStream == 0 && l.Size(i) >= 4096)
            bigStream = i;
    }
    ASSERT_NE(miniStream, 0u);
    ASSERT_NE(bigStream, 0u);
    uint32_t miniStart = U32(l.bytes, l.Entry(miniStream) + 0x74);
    uint32_t rootChild = U32(l.bytes, l.Entry(0) + 0x4C);
    // The child number that results when its lowest byte becomes 0xF0: child 3 becomes 240. The
    // assertion below makes sure that this lies beyond the directory.
    uint32_t farChild = (rootChild & ~0xFFu) | 0xF0u;
    ASSERT_GE(farChild, l.EntryCount());

    struct Case {
        const char* structure;
        size_t offset;
        // Kept as an int from 0 to 255 so that it can be compared with the unsigned byte it
        // replaces.
        int value;
        std::string reason;
    };
    // Several values work through the position of their byte. 0x10 at 0x2F is the top byte of a
    // count and makes it at least 268,435,456. 0x41 at 0x40 is a name length of 65 bytes, odd
    // although names are made of two-byte characters. Flipping 0x04 in the second size byte moves
    // the size by 1024 bytes, two whole sectors, so the chain no longer fits. Adding 0x10 to the
    // third byte adds 1 MiB.
    const Case cases[] = {
        {"signature", 0, 0x00, "header: no compound-file signature"},
        {"sector size", 0x1E, 10, "header: unknown version, byte order or sector sizes"},
        {"allocation-table count", 0x2F, 0x10, "header: impossible count of allocation-table sectors"},
        {"directory chain", l.FatEntry(lastDirectorySector), 0x00,
         "directory: chain runs out of the file at sector " + std::to_string(0xFFFFFF00u)},
        {"mini stream chain", l.FatEntry(rootStart), static_cast<int>(rootStart & 0xFF),
         "mini stream: sector " + std::to_string(rootStart) + " is in another chain or loops"},
        {"directory tree", l.Entry(0) + 0x4C, 0xF0,
         "directory: the tree points out of the directory or loops at entry " + std::to_string(farChild)},
        {"entry name", l.Entry(1) + 0x40, 0x41, "directory: entry 1 has a damaged name"},
        {"mini allocation table", l.MiniFatEntry(miniStart), static_cast<int>(miniStart & 0xFF),
         "stream " + std::to_string(miniStream) + ": sector " + std::to_string(miniStart) + " is in another chain or loops"},
        {"stream size", l.Entry(bigStream) + 0x79, static_cast<unsigned char>(l.bytes[l.Entry(bigStream) + 0x79]) ^ 0x04,
         "stream " + std::to_string(bigStream) + ": its chain does not match its size"},
        {"mini stream size", l.Entry(0) + 0x7A, static_cast<unsigned char>(l.bytes[l.Entry(0) + 0x7A]) + 0x10,
         "mini stream: larger than the file"},
    };
    for (const Case& c : cases) {
        std::string bytes = l.bytes;
        ASSERT_LT(c.offset, bytes.size()) << c.structure;
        // Writing the value already there would test an undamaged package, so such a case stops
        // the test.
        ASSERT_NE(static_cast<unsigned char>(bytes[c.offset]), c.value) << c.structure << ": no change";
        bytes[c.offset] = static_cast<char>(c.value);
        EXPECT_EQ(OpenDamaged(bytes), std::make_pair(UINT{ERROR_INSTALL_PACKAGE_INVALID}, c.reason)) << c.structure;
    }
}

TEST_F(PackageCheck, DamagedSystemTablesAndSummaryAreRefusedWithTheirReason)
{
    using namespace msi_service::transform_format;
    const std::string pool = EncodeTableStreamName("_StringPool"), tables = EncodeTableStreamName("_Tables"),
                      columns = EncodeTableStreamName("_Columns"), file = EncodeTableStreamName("File");
    struct Case {
        const char* structure;
        std::string bytes;
        std::string reason;
    };
    // Again the byte's position decides. The code page is 0 here, so 1 in its third byte gives
    // 65536. 0x7F in the second byte of the first string number makes that at least 32,512, past
    // the end of this small pool. Byte 47 is the top byte of the section offset stored at 44.
    const Case cases[] = {
        {"pool length", WithStream(pool, 4, 0x7F), "string pool: lengths do not match its data"},
        {"pool code page", WithStream(pool, 2, 0x01), "string pool: unknown code page " + std::to_string(0x10000 + 0)},
        {"_Tables", WithStream(tables, 1, 0x7F), "_Tables: a name is no string of the pool"},
        {"_Columns", WithStream(columns, 1, 0x7F), "_Columns: a table or column name is no string of the pool"},
        {"table size", WithStream(file, 0, 0, true), "table File: its size fits no whole number of rows of its columns"},
        {"summary", WithStream(kSummaryStream, 47, 0x7F), "summary information: a section lies outside the stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenDamaged(c.bytes), std::make_pair(UINT{ERROR_INSTALL_PACKAGE_INVALID}, c.reason)) << c.structure;
}

// Texts and types in the summary information that libmsi's reader would run past or mistake: the first two
// were found by the open harness (a text of length 0 made libmsi copy 4 GB; a text stored as a file time made it
// hand out the time's bytes as a text pointer).
TEST_F(PackageCheck, SummaryPropertiesLibmsiWouldOverrunAreRefused)
{
    using namespace msi_service::transform_format;
    auto file = msi_service::ReadCompoundFile(package_.string());
    ASSERT_TRUE(file);
    // An untouched copy for finding offsets; the cases below write into copies of the parsed file.
    const std::string summary = file->streams[kSummaryStream];
    // Where property `id` lies: the section starts at the offset after the format id; its table lists id, offset.
    const size_t section = U32(summary, 44);
    // Answers the position of the property's type word, or 0 when the property is absent; 0 cannot
    // be a real position because the stream's header lies there. The count is at section + 4 and
    // the pairs of eight bytes start at section + 8, with offsets relative to the section.
    auto propertyAt = [&](uint32_t id) -> size_t {
        for (uint32_t i = 0; i < U32(summary, section + 4); ++i)
            if (U32(summary, section + 8 + 8 * i) == id)
                return section + U32(summary, section + 12 + 8 * i);
        return 0;
    };
    const size_t revision = propertyAt(9), template_ = propertyAt(7);
    ASSERT_NE(revision, 0u);
    ASSERT_NE(template_, 0u);
    // Type 30 is followed by a four-byte length and then the characters, so revision + 4 in the
    // cases below is the length.
    ASSERT_EQ(U32(summary, revision), 30u) << "a text";
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        std::string reason;
    };
    const Case cases[] = {
        {"text of length 0", revision + 4, 0, "summary information: the text of property 9 has no length"},
        {"text past the section", revision + 4, 0x7FFFFFF0, "summary information: the text of property 9 runs past its section"},
        {"unknown type", template_, 0x1F, "summary information: property 7 has the unknown type 31"},
        {"text stored as a file time", template_, 64, "summary information: property 7 is a text stored with the type 64"},
        {"text stored as an integer", template_, 3, "summary information: property 7 is a text stored with the type 3"},
    };
    for (const Case& c : cases) {
        auto damaged = *file;
        std::string& bytes = damaged.streams[kSummaryStream];
        // Writes the value lowest byte first, as U32 reads it: 64 becomes 40 00 00 00.
        for (int b = 0; b < 4; ++b)
            bytes[c.at + b] = static_cast<char>(c.value >> (8 * b));
        fs::path path = folder_.Path() / "summary.msi";
        ASSERT_TRUE(msi_service::WriteCompoundFile(path.string(), damaged));
        EXPECT_EQ(OpenDamaged(ReadAll(path)), std::make_pair(UINT{ERROR_INSTALL_PACKAGE_INVALID}, c.reason)) << c.name;
        Handle summaryInfo;
        // The summary can also be read straight from a path, without a database handle. That way
        // in must refuse the same file.
        EXPECT_EQ(MsiGetSummaryInformationW(0, folder_.WindowsPath("summary.msi").c_str(), 0, summaryInfo.out()),
                  ERROR_INSTALL_PACKAGE_INVALID) << c.name;
    }
}

// A file opened as a patch gets the same structural check.
TEST_F(PackageCheck, PatchFilesAreCheckedWhereTheyAreOpened)
{
    // Adds the patch flag to the open mode. OpenDamaged opens without it, so this test opens the
    // file and reads the log itself.
    const auto asPatch = MSIDBOPEN_PATCHFILE(MSIDBOPEN_READONLY);
    Handle db;
    std::string damaged = layout_.bytes;
    // The same damage as the "entry name" case: an odd name length of 65.
    damaged[layout_.Entry(1) + 0x40] = 0x41;
    fs::path path = folder_.Path() / "damaged.msp";
    WriteAll(path, damaged);
    EXPECT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("damaged.msp").c_str(), asPatch, db.out()), ERROR_INSTALL_PACKAGE_INVALID);
    std::ifstream log(folder_.Path() / "machine" / "machine.log");
    std::string line, last;
    while (std::getline(log, line))
        last = line;
    EXPECT_EQ(last.substr(last.find("] ") + 2), "installer: refused " + path.string() + ": directory: entry 1 has a damaged name");
}

TEST_F(PackageCheck, TruncatedFilesAndHugeCountsAreRefused)
{
    // A file cut short after the header, and one of nothing but a header.
    EXPECT_EQ(OpenDamaged(layout_.bytes.substr(0, 600)).first, UINT{ERROR_INSTALL_PACKAGE_INVALID});
    EXPECT_EQ(OpenDamaged(layout_.bytes.substr(0, 100)),
              std::make_pair(UINT{ERROR_INSTALL_PACKAGE_INVALID}, std::string("header: shorter than a compound-file header")));
    // Every size field of the header at its largest.
    std::string huge = layout_.bytes;
    // The counts of allocation-table, mini allocation-table and further table-list sectors each
    // become 4,294,967,295. They must be refused before anything is sized by them.
    for (size_t at : {0x2Cu, 0x40u, 0x48u})
        for (size_t b = 0; b < 4; ++b)
            huge[at + b] = static_cast<char>(0xFF);
    EXPECT_EQ(OpenDamaged(huge).first, UINT{ERROR_INSTALL_PACKAGE_INVALID});
}

} // namespace
