// Cabinets unpacked into a folder: real cabinets made by gcab (stored and MSZIP), their files' bytes, time and
// attributes; damaged cabinets and names that try to leave the folder fail and leave nothing behind.
#include "app/CabDecompressor.h"
#include "platform/win32/clock.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like empty.dat, so comparing bytes
// alone does not prove that a file exists; the tests compare the list of names as well.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tests share one scratch folder with the cabinet in it, packing input under "in" and results
// under "out". MakeCabinet has to run before files_ is read, and Destination before Extracted,
// because iterating over a missing folder throws.
class Cabinets : public ::testing::Test {
protected:
    // Three files with one fixed time, packed by gcab; MSZIP with `zip`. Returns the cabinet's Windows path.
    std::wstring MakeCabinet(bool zip, const std::string& name = "t.cab")
    {
        std::string big;
        // The fixed seed gives the same bytes on every call. The unsigned product wraps modulo
        // 2^32: the first state is 1873839200, its top byte is 111, and 111 % 7 = 6 gives 'g'. At
        // 70000 bytes the file is larger than the 32768 that one cabinet data block can hold, so
        // unpacking has to carry it across blocks.
        uint32_t state = 99;
        for (int i = 0; i < 70000; ++i) {
            state = state * 1103515245u + 12345u;
            big += static_cast<char>('a' + (state >> 24) % 7);
        }
        files_ = {{"readme.txt", "hello cabinet\r\n"}, {"big.bin", big}, {"empty.dat", ""}};
        const fs::path in = folder_.Path() / "in";
        fs::create_directories(in);
        for (const auto& [file, bytes] : files_) {
            std::ofstream(in / file, std::ios::binary) << bytes;
            // A cabinet stores a wall-clock time without a zone. Setting the time in UTC here and
            // running gcab with TZ=UTC below makes it store 08:09:10 whatever zone the machine is
            // in.
            fs::last_write_time(in / file, fs::file_time_type::clock::from_sys(
                                               std::chrono::sys_days{std::chrono::year{2021} / 6 / 7} +
                                               std::chrono::hours{8} + std::chrono::minutes{9} + std::chrono::seconds{10}));
        }
        // Changing into the folder first lets the files be given, and so stored, as bare names.
        // Their order matters too: readme.txt comes ahead of big.bin, and empty.dat adds no data
        // at the end.
        const std::string command = "cd " + kovo_testing::ShellQuote(in.string()) + " && TZ=UTC gcab -c " +
                                    (zip ? "-z " : "") + kovo_testing::ShellQuote((folder_.Path() / name).string()) +
                                    " readme.txt big.bin empty.dat";
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed gcab is
        // only recorded here and the test goes on.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return folder_.WindowsPath(name);
    }
    // An existing folder is kept with whatever it contains, so a test that needs an empty one
    // removes "out" first.
    std::wstring Destination()
    {
        fs::create_directories(folder_.Path() / "out");
        return folder_.WindowsPath("out");
    }
    // Looks at the top level only, and sorts because directory iteration has no fixed order.
    std::vector<std::string> Extracted()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.Path() / "out"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    kovo_testing::ScratchFolder folder_{"cabinets"};
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(Cabinets, UnpacksEveryFileWithItsTimeAndAttributes)
{
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "MSZIP" : "stored");
        const std::wstring cabinet = MakeCabinet(zip);
        const std::wstring out = Destination();
        ASSERT_TRUE(DecompressCabinet(cabinet.c_str(), out.c_str()));
        EXPECT_EQ(Extracted(), (std::vector<std::string>{"big.bin", "empty.dat", "readme.txt"}));
        for (const auto& [name, bytes] : files_) {
            EXPECT_EQ(ReadAll(folder_.Path() / "out" / name), bytes) << name;
            WIN32_FILE_ATTRIBUTE_DATA data{};
            // Widening char by char is enough because the names in files_ are ASCII.
            const std::wstring path = out + L"\\" + std::wstring(name.begin(), name.end());
            ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
            // Equality rather than a bit test, so an extra attribute fails as well.
            EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE) << name;
            FILETIME local{};
            SYSTEMTIME shown{};
            // Converting back to local time undoes the zone the extraction applied, so the stored
            // wall-clock time must reappear.
            FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
            FileTimeToSystemTime(&local, &shown);
            EXPECT_EQ(std::vector<int>({shown.wYear, shown.wMonth, shown.wDay, shown.wHour, shown.wMinute, shown.wSecond}),
                      std::vector<int>({2021, 6, 7, 8, 9, 10}))
                << name;
        }
        // Without this the MSZIP pass could find the files the stored pass had left.
        fs::remove_all(folder_.Path() / "out");
    }
}

TEST_F(Cabinets, DamagedCabinetsFailAndLeaveNothing)
{
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "MSZIP" : "stored");
        const std::wstring cabinet = MakeCabinet(zip);
        const fs::path host = folder_.Path() / "t.cab";
        // The whole cabinet stays in memory because every damaged variant overwrites t.cab and
        // must start from good bytes.
        const std::string good = ReadAll(host);
        // The 20-byte cut ends inside the fixed 36-byte cabinet header. The flipped byte, 100 from
        // the end, belongs to big.bin; in a stored cabinet it would still copy without trouble, so
        // only the block's checksum can expose it.
        const struct {
            const char* name;
            std::function<std::string(std::string)> damage;
        } damages[] = {
            {"cut in the middle of the data", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
            {"cut inside the header", [](std::string bytes) { return bytes.substr(0, 20); }},
            {"a flipped data byte", [](std::string bytes) { bytes[bytes.size() - 100] ^= 0x55; return bytes; }},
            {"not a cabinet at all", [](std::string) { return std::string("MZ this is no cabinet at all"); }},
            {"empty file", [](std::string) { return std::string(); }},
        };
        for (const auto& d : damages) {
            SCOPED_TRACE(d.name);
            std::ofstream(host, std::ios::binary | std::ios::trunc) << d.damage(good);
            const std::wstring out = Destination();
            EXPECT_FALSE(DecompressCabinet(cabinet.c_str(), out.c_str()));
            // Not even readme.txt may remain, although its data comes before a cut in the middle
            // and can be unpacked before the failure shows.
            EXPECT_EQ(Extracted(), std::vector<std::string>{});
        }
        EXPECT_FALSE(DecompressCabinet(folder_.WindowsPath("missing.cab").c_str(), Destination().c_str()));
        EXPECT_FALSE(DecompressCabinet(cabinet.c_str(), folder_.WindowsPath("no-such-folder").c_str()));
    }
}

TEST_F(Cabinets, NamesThatLeaveTheFolderAreRefused)
{
    MakeCabinet(false);
    const std::string good = ReadAll(folder_.Path() / "t.cab");
    // The first match is the name in the file entry, since no file's content contains it.
    const size_t at = good.find("readme.txt");
    ASSERT_NE(at, std::string::npos);
    for (const std::string hostile : {"..\\dme.txt", "..\\..\\e.tx", "C:\\dme.txt", "\\eadme.txt", "a/../../.t"}) {
        SCOPED_TRACE(hostile);
        std::string bytes = good;
        // The replacement must fill exactly the ten characters of readme.txt, or every later
        // offset in the cabinet would shift. A name longer than ten would make the unsigned
        // subtraction wrap.
        bytes.replace(at, 10, hostile + std::string(10 - hostile.size(), '_'));
        std::ofstream(folder_.Path() / "bad.cab", std::ios::binary | std::ios::trunc) << bytes;
        CMsiDecompressor decompressor;
        ASSERT_TRUE(decompressor.Create());
        EXPECT_FALSE(decompressor.ExtractAll(folder_.WindowsPath("bad.cab").c_str(), Destination().c_str()));
        EXPECT_EQ(decompressor.GetFirstError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        // FDI reports a user abort when its callback stops the work, so the refusal comes from the
        // name check and not from a cabinet that could not be read.
        EXPECT_EQ(decompressor.GetErrorRecord().erfOper, FDIERROR_USER_ABORT);
        EXPECT_TRUE(decompressor.Destroy());
        // The first Destroy gave up the context, so a second has nothing to release and fails.
        EXPECT_FALSE(decompressor.Destroy());
        EXPECT_EQ(Extracted(), std::vector<std::string>{});
        // This is where "..\dme.txt" would land, one level above "out".
        EXPECT_FALSE(fs::exists(folder_.Path() / "dme.txt"));
    }
}

// The attributes a cabinet stores come back on each file, into an empty folder and over files already there.
TEST_F(Cabinets, EachStoredAttributeComesBackOnTheExtractedFile)
{
    // The stored bits have the same values as the Win32 ones, for example 0x26 = 0x20 + 0x04 +
    // 0x02 for archive, system and hidden. Zero is the exception: Windows reports a file without
    // attributes as FILE_ATTRIBUTE_NORMAL.
    struct Case {
        USHORT stored;
        DWORD read;
    };
    const Case cases[] = {
        {0x20, FILE_ATTRIBUTE_ARCHIVE},
        {0x00, FILE_ATTRIBUTE_NORMAL},
        {0x01, FILE_ATTRIBUTE_READONLY},
        {0x21, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {0x02, FILE_ATTRIBUTE_HIDDEN},
        {0x26, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
    };
    const fs::path in = folder_.Path() / "attr";
    fs::create_directories(in);
    std::string names;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::ofstream(in / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << "file " << i;
        names += " file" + std::to_string(i) + ".txt";
    }
    ASSERT_EQ(std::system(("cd " + kovo_testing::ShellQuote(in.string()) + " && gcab -cz ../attr.cab" + names).c_str()), 0);
    const std::string made = ReadAll(folder_.Path() / "attr.cab");
    // A cabinet of the same files, each with the attribute word before its name (in its file entry) set to `word`.
    auto withAttributes = [&](const std::string& cabinet, const std::function<USHORT(size_t)>& word) {
        std::string bytes = made;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const size_t at = bytes.find("file" + std::to_string(i) + ".txt");
            ASSERT_NE(at, std::string::npos);
            // The word is little-endian and ends right before the name, so the low byte is two
            // back and the high byte one back: 0x0026 is written as 26 00.
            bytes[at - 2] = static_cast<char>(word(i) & 0xFF);
            bytes[at - 1] = static_cast<char>(word(i) >> 8);
        }
        std::ofstream(folder_.Path() / cabinet, std::ios::binary | std::ios::trunc) << bytes;
    };
    // With all attributes cleared, the files already there carry no mark that could be mistaken
    // for one set by the second extraction.
    withAttributes("plain.cab", [](size_t) { return USHORT{0}; });
    withAttributes("marked.cab", [&](size_t i) { return cases[i].stored; });

    for (const bool overExisting : {false, true}) {
        SCOPED_TRACE(overExisting ? "over files already there" : "into an empty folder");
        fs::remove_all(folder_.Path() / "out");
        const std::wstring out = Destination();
        if (overExisting) {
            ASSERT_TRUE(DecompressCabinet(folder_.WindowsPath("plain.cab").c_str(), out.c_str()));
        }
        ASSERT_TRUE(DecompressCabinet(folder_.WindowsPath("marked.cab").c_str(), out.c_str()));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::wstring path = out + L"\\file" + std::to_wstring(i) + L".txt";
            EXPECT_EQ(GetFileAttributesW(path.c_str()), cases[i].read) << "stored " << cases[i].stored;
            EXPECT_EQ(ReadAll(folder_.Path() / "out" / ("file" + std::to_string(i) + ".txt")), "file " + std::to_string(i));
        }
    }
}

TEST_F(Cabinets, OperationsWithoutAContextFail)
{
    CMsiDecompressor decompressor;
    // The cabinet and the folder are both good, which leaves the missing Create as the reason for
    // the failure.
    EXPECT_FALSE(decompressor.ExtractAll(MakeCabinet(false).c_str(), Destination().c_str()));
    EXPECT_FALSE(decompressor.Destroy());
}

}  // namespace
