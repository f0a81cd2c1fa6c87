// The decompressor's operations over cabinets made by gcab: enumeration, one file by name, files chosen by a
// callback, refusals that leave nothing behind, and several threads extracting at once.
#include "app/CabDecompressor.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that can't be opened, so a missing output shows as a failed
// comparison of contents.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The user argument of the recording callbacks. One object can serve both sides of an extraction:
// the choosing callback fills names, the finished-file callback fills extracted and execute. A
// negative stopAfter means no limit.
struct Seen {
    std::vector<std::wstring> names;
    std::vector<DWORD> attributes;
    int stopAfter = -1;
    std::vector<std::wstring> extracted;
    std::vector<bool> execute;
};

// Returns false on the call that reaches the limit, after recording it. With stopAfter 2 the first
// call compares 1 < 2 and goes on, the second 2 < 2 and stops, so two names are kept.
bool RecordName(const wchar_t* name, const FILETIME*, DWORD attributes, void* user)
{
    auto* seen = static_cast<Seen*>(user);
    seen->names.push_back(name);
    seen->attributes.push_back(attributes);
    return seen->stopAfter < 0 || static_cast<int>(seen->names.size()) < seen->stopAfter;
}

// Skips "b.txt", renames "a.txt" to "renamed.txt" and makes it read-only, takes the rest as they are.
int ChooseSome(wchar_t* name, int capacity, FILETIME*, DWORD* attributes, void* user)
{
    // Recorded before the choice, so names also holds the files that are then skipped.
    static_cast<Seen*>(user)->names.push_back(name);
    if (std::wstring(name) == L"b.txt")
        return 0;
    if (std::wstring(name) == L"a.txt") {
        // The new name is written over the old one in the caller's buffer, within the capacity
        // given, and the attributes are changed in place too. Returning 1 then takes the file with
        // these values.
        std::swprintf(name, capacity, L"renamed.txt");
        *attributes = FILE_ATTRIBUTE_READONLY;
    }
    return 1;
}
// A negative answer ends the whole extraction with failure, where 0 leaves out one file.
int ChooseNone(wchar_t*, int, FILETIME*, DWORD*, void*) { return -1; }

// Gets the full path of the written file, after any renaming. Returning 0 accepts it; another
// value fails the extraction and becomes its first error.
DWORD RecordExtracted(const wchar_t* path, const FILETIME*, DWORD, bool execute, void* user)
{
    static_cast<Seen*>(user)->extracted.push_back(path);
    static_cast<Seen*>(user)->execute.push_back(execute);
    return 0;
}
DWORD RefuseExtracted(const wchar_t*, const FILETIME*, DWORD, bool, void*) { return 1223; }

class CabDecompressorTest : public ::testing::Test {
protected:
    // a.txt, b.txt and c.exe (executable; not settable through gcab, so the flag byte is patched).
    void SetUp() override
    {
        const fs::path in = folder_.Path() / "in";
        fs::create_directories(in);
        fs::create_directories(folder_.Path() / "out");
        for (const auto& [file, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.exe", "#!/bin/sh\n"}})
            std::ofstream(in / file, std::ios::binary) << bytes;
        // Without -z gcab stores the data uncompressed, which the damaged cabinets below build on.
        // The file order on this line is the order the callbacks see.
        const std::string command = "cd " + kovo_testing::ShellQuote(in.string()) + " && TZ=UTC gcab -c " +
                                    kovo_testing::ShellQuote((folder_.Path() / "t.cab").string()) +
                                    " a.txt b.txt c.exe";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(decompressor_.Create());
    }
    // Names in the output folder, sorted because a directory is listed in no fixed order. An empty
    // result is how the tests check that nothing was left.
    std::vector<std::string> Out()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.Path() / "out"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void WriteCabinet(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder_.Path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Must stay ahead of cabinet_ and out_, whose initialisers call it: members are initialised in
    // the order of declaration.
    kovo_testing::ScratchFolder folder_{"cabdecompressor"};
    CMsiDecompressor decompressor_;
    std::wstring cabinet_ = folder_.WindowsPath("t.cab");
    std::wstring out_ = folder_.WindowsPath("out");
};

TEST_F(CabDecompressorTest, EnumerationListsEveryFileAndStopsWhenTold)
{
    Seen seen;
    EXPECT_TRUE(decompressor_.EnumerateFiles(cabinet_.c_str(), RecordName, &seen));
    EXPECT_EQ(seen.names, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.exe"}));
    EXPECT_EQ(seen.attributes, (std::vector<DWORD>(3, FILE_ATTRIBUTE_ARCHIVE)));  // as gcab stored them

    Seen stopping;
    stopping.stopAfter = 2;
    // A stop asked for by the callback counts as a failure, with the same library error as a user
    // abort, so a caller must tell it from a bad cabinet by itself.
    EXPECT_FALSE(decompressor_.EnumerateFiles(cabinet_.c_str(), RecordName, &stopping));
    EXPECT_EQ(stopping.names.size(), 2u);
    EXPECT_EQ(decompressor_.GetErrorRecord().erfOper, FDIERROR_USER_ABORT);
    EXPECT_EQ(Out(), std::vector<std::string>{});
}

TEST_F(CabDecompressorTest, ExtractFileTakesOnlyTheNamedFile)
{
    EXPECT_TRUE(decompressor_.ExtractFile(cabinet_.c_str(), out_.c_str(), "b.txt", nullptr));
    // The last argument is the name to write under; with null, as in the call before, the stored
    // name is kept.
    EXPECT_TRUE(decompressor_.ExtractFile(cabinet_.c_str(), out_.c_str(), "a.txt", L"new.txt"));
    EXPECT_EQ(Out(), (std::vector<std::string>{"b.txt", "new.txt"}));
    EXPECT_EQ(ReadBytes(folder_.Path() / "out" / "new.txt"), "alpha");

    // The cabinet itself is sound, so the miss is reported through GetFirstError as a Win32 code.
    EXPECT_FALSE(decompressor_.ExtractFile(cabinet_.c_str(), out_.c_str(), "missing.txt", nullptr));
    EXPECT_EQ(decompressor_.GetFirstError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(decompressor_.ExtractFile(cabinet_.c_str(), out_.c_str(), "A.TXT", nullptr));  // exact names
    EXPECT_EQ(Out(), (std::vector<std::string>{"b.txt", "new.txt"}));

    EXPECT_TRUE(decompressor_.ExtractFile(cabinet_.c_str(), nullptr, "c.exe", nullptr));  // beside the cabinet
    EXPECT_TRUE(fs::exists(folder_.Path() / "c.exe"));
}

TEST_F(CabDecompressorTest, ChooseCallbackSkipsRenamesAndSetsAttributes)
{
    // Mark c.exe executable in the cabinet: the attribute word of its CFFILE entry.
    std::string bytes = ReadBytes(folder_.Path() / "t.cab");
    // The name follows the fixed part of the file entry, whose last two bytes are the attribute
    // word. name - 2 is therefore its low byte, and 0x40 there is the execute flag, replacing the
    // archive bit 0x20.
    const size_t name = bytes.find("c.exe");
    ASSERT_NE(name, std::string::npos);
    bytes[name - 2] = 0x40;
    WriteCabinet("t.cab", bytes);

    Seen seen;
    EXPECT_TRUE(decompressor_.ExtractWithCallbacks(cabinet_.c_str(), out_.c_str(), ChooseSome, &seen,
                                                   RecordExtracted, &seen));
    EXPECT_EQ(seen.names, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.exe"}));
    EXPECT_EQ(Out(), (std::vector<std::string>{"c.exe", "renamed.txt"}));
    // Not sorted, unlike Out: the finished files are reported in cabinet order, under the new name
    // and with the output folder in front.
    EXPECT_EQ(seen.extracted, (std::vector<std::wstring>{out_ + L"\\renamed.txt", out_ + L"\\c.exe"}));
    EXPECT_EQ(seen.execute, (std::vector<bool>{false, true}));
    EXPECT_EQ(GetFileAttributesW((out_ + L"\\renamed.txt").c_str()), DWORD{FILE_ATTRIBUTE_READONLY});
    // Win32 won't delete or overwrite a read-only file, so the attribute is cleared once it has
    // been checked.
    SetFileAttributesW((out_ + L"\\renamed.txt").c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_FALSE(decompressor_.ExtractWithCallbacks(cabinet_.c_str(), out_.c_str(), ChooseNone, nullptr, nullptr,
                                                    nullptr));
    // A fresh folder, so that this run doesn't meet the files of the first one and fails through
    // RefuseExtracted alone.
    fs::create_directories(folder_.Path() / "out2");
    EXPECT_FALSE(decompressor_.ExtractWithCallbacks(cabinet_.c_str(), folder_.WindowsPath("out2").c_str(),
                                                    ChooseSome, &seen, RefuseExtracted, nullptr));
    EXPECT_EQ(decompressor_.GetFirstError(), 1223u);
}

TEST_F(CabDecompressorTest, RefusedCabinetsLeaveNoFile)
{
    const std::string good = ReadBytes(folder_.Path() / "t.cab");
    const size_t name = good.find("a.txt");
    // Overwrites as many bytes as it puts in, so the length of the cabinet and the offsets stored
    // in it stay right and just the chosen field is wrong.
    auto patched = [&](size_t at, const std::string& with) {
        std::string bytes = good;
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    // A firstError of 0 means that the Win32 code isn't compared for that case, not that it has to
    // be 0.
    struct Case {
        const char* what;
        std::string bytes;
        int libraryError;
        DWORD firstError;
    };
    // The cabinet header takes 36 bytes and the folder entry comes next, with its compression type
    // at 6: 2 is Quantum, 3 is LZX. The explicit length 2 keeps the zero byte in the string. The
    // data was stored plain, so it makes no sense as LZX. The last case cuts 8 bytes from the 19
    // bytes of file data (5 + 4 + 10), which share one block, so not even a.txt can be extracted.
    const Case cases[] = {
        {"leaves the folder", patched(name, "..\\x\0"), FDIERROR_USER_ABORT, ERROR_INVALID_NAME},
        {"Quantum", patched(36 + 6, std::string("\x02\x00", 2)), FDIERROR_BAD_COMPR_TYPE, 0},
        {"LZX with damaged data", patched(36 + 6, std::string("\x03\x00", 2)), FDIERROR_CORRUPT_CABINET, 0},
        {"truncated", good.substr(0, good.size() - 8), FDIERROR_CORRUPT_CABINET, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCabinet("bad.cab", c.bytes);
        // The same decompressor runs all the cases, so a failure must leave its context fit for
        // the next cabinet.
        EXPECT_FALSE(decompressor_.ExtractAll(folder_.WindowsPath("bad.cab").c_str(), out_.c_str()));
        EXPECT_EQ(decompressor_.GetErrorRecord().erfOper, c.libraryError);
        if (c.firstError) {
            EXPECT_EQ(decompressor_.GetFirstError(), c.firstError);
        }
        EXPECT_EQ(Out(), std::vector<std::string>{});
    }
}

TEST_F(CabDecompressorTest, EightThreadsExtractAtOnce)
{
    std::vector<std::thread> threads;
    // int and not bool: a vector<bool> packs its elements into shared words, which threads can't
    // write at the same time. The initial -1 marks a thread that stored no result.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i) {
        fs::create_directories(folder_.Path() / ("t" + std::to_string(i)));
        // i is copied because the loop goes on changing it. results is taken by reference and
        // outlives the threads, which are joined before it is read.
        threads.emplace_back([this, i, &results] {
            // Each thread has its own decompressor and output folder; what they share is the
            // cabinet, which they read. Anything the class kept in common between objects would
            // show up here.
            CMsiDecompressor own;
            bool ok = own.Create();
            // Twenty rounds write over the same files and end at the first failure, so one bad
            // round is enough to fail the thread.
            for (int round = 0; ok && round < 20; ++round)
                ok = own.ExtractAll(cabinet_.c_str(), folder_.WindowsPath("t" + std::to_string(i)).c_str());
            // Destroy stands first so that it runs even when ok is already false; the other way
            // round, && would skip it.
            ok = own.Destroy() && ok;
            results[i] = ok ? 1 : 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<int>(8, 1));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ReadBytes(folder_.Path() / ("t" + std::to_string(i)) / "b.txt"), "beta");
}

TEST(CabDecompressorLifetime, DestructorEndsAContextLeftOpen)
{
    // Made with new so that the destructor runs at a chosen point, with Create done and no Destroy
    // before it.
    auto* decompressor = new CMsiDecompressor;
    ASSERT_TRUE(decompressor->Create());
    delete decompressor;  // the sanitizer build sees a leak if the context stays
}

}  // namespace

namespace {

// A cabinet held in memory: the replaced cabinet-file callbacks serve it, so no cabinet file exists.
struct MemoryCabinet {
    // Global, since the callbacks receive a file handle and no user argument. There is one
    // position for all, so the cabinet can be open once at a time.
    std::string bytes;
    long position = 0;
    int opened = 0;
};
MemoryCabinet memoryCabinet;

// Accepts just the made-up path, so a call that changed the path on its way here would fail.
// Opening goes back to the start, which the second operation on the same cabinet needs. The 1 is a
// mere token that the other callbacks ignore; -1 means failure.
INT_PTR OpenMemoryCabinet(const wchar_t* path, int, DWORD* error)
{
    if (std::wstring(path) != L"memory:cab") {
        *error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    memoryCabinet.position = 0;
    ++memoryCabinet.opened;
    return 1;
}
// Gives at most what is left: asked for 36 bytes with 10 left, it returns 10, and at the end 0.
// The subtraction relies on a position that isn't past the end.
UINT ReadMemoryCabinet(INT_PTR, void* buffer, UINT count, DWORD*)
{
    const size_t left = memoryCabinet.bytes.size() - static_cast<size_t>(memoryCabinet.position);
    const UINT got = static_cast<UINT>(std::min<size_t>(count, left));
    std::memcpy(buffer, memoryCabinet.bytes.data() + memoryCabinet.position, got);
    memoryCabinet.position += got;
    return got;
}
// Origin 0 counts from the start, 1 from the current position and anything else from the end: with
// 100 bytes, origin 2 and distance -10 give 90. A target before the start fails and leaves the
// position as it was.
LONG SeekMemoryCabinet(INT_PTR, LONG distance, int origin, DWORD* error)
{
    const long base = origin == 0 ? 0 : origin == 1 ? memoryCabinet.position
                                                    : static_cast<long>(memoryCabinet.bytes.size());
    if (base + distance < 0) {
        *error = ERROR_NEGATIVE_SEEK;
        return -1;
    }
    memoryCabinet.position = base + distance;
    return memoryCabinet.position;
}
// There is nothing to release, and 0 reports success. The bytes stay for the next open.
int CloseMemoryCabinet(INT_PTR, DWORD*) { return 0; }

TEST(CabDecompressorPackages, WixlPackageCabinetIsReadThroughReplacedCallbacks)
{
    kovo_testing::ScratchFolder folder{"cabpackage"};
    kovo_testing::PackageSpec spec;
    // The first field is the name the file gets in the cabinet, so F1 and F2 are expected below
    // and not one.txt. The 40000 bytes exceed one data block of 32768, so the reader has to go on
    // to a second.
    spec.files = {{"F1", "one.txt", "one\n"}, {"F2", "two.txt", std::string(40000, 'w')}};
    const fs::path package = kovo_testing::BuildPackage(folder, "p.msi", spec);
    ASSERT_FALSE(package.empty());
    const std::string media = kovo_testing::ExportWithMsiinfo(package, "Media");
    // In the Media table a cabinet name that begins with # is a stream inside the package. The
    // stream name runs from behind the # to the next tab or line end: with # at 10 and the tab at
    // 16 the length is 16 - 10 - 1 = 5.
    const size_t hash = media.find('#');
    ASSERT_NE(hash, std::string::npos) << media;
    const std::string stream = media.substr(hash + 1, media.find_first_of("\t\r\n", hash) - hash - 1);
    int status = -1;
    // The tool prints the stream to its output, so the cabinet goes straight into memory.
    memoryCabinet.bytes = kovo_testing::RunTool(
        "msiinfo extract " + kovo_testing::ShellQuote(package.string()) + " " + kovo_testing::ShellQuote(stream),
        &status);
    ASSERT_EQ(status, 0);

    CMsiDecompressor decompressor;
    // Just the reading side is replaced; the extracted files still go to a real folder through the
    // default destination callbacks.
    ASSERT_TRUE(decompressor.SetCabinetFileCallbacks(
        {OpenMemoryCabinet, ReadMemoryCabinet, SeekMemoryCabinet, CloseMemoryCabinet}));
    ASSERT_TRUE(decompressor.Create());
    EXPECT_FALSE(decompressor.SetCabinetFileCallbacks(CabDecompressor::DefaultCabinetFileCallbacks()));
    Seen seen;
    EXPECT_TRUE(decompressor.EnumerateFiles(L"memory:cab", RecordName, &seen));
    EXPECT_EQ(seen.names, (std::vector<std::wstring>{L"F1", L"F2"}));
    fs::create_directories(folder.Path() / "out");
    EXPECT_TRUE(decompressor.ExtractAll(L"memory:cab", folder.WindowsPath("out").c_str()));
    EXPECT_EQ(ReadBytes(folder.Path() / "out" / "F1"), "one\n");
    EXPECT_EQ(ReadBytes(folder.Path() / "out" / "F2"), std::string(40000, 'w'));
    // One open for the listing and one for the extraction: each operation opens the cabinet once.
    EXPECT_EQ(memoryCabinet.opened, 2);
    EXPECT_TRUE(decompressor.Destroy());
}

}  // namespace
