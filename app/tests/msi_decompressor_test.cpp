// The package cabinet reader: a gcab cabinet unpacked to disk keeps the cabinet's DOS times, and unpacked into a
// compressor it passes every file on through memory, renamed by its map, without touching the disk.
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

// Holds its own copies of name and time, so a listing stays usable after the reader that produced
// it is destroyed.
struct ListedFile {
    std::wstring name;
    FILETIME lastWrite;
};

bool ListFile(const wchar_t* name, const FILETIME* lastWrite, DWORD, void* user)
{
    // The user pointer is the vector that List passes to EnumerateFiles, so the cast must match
    // the type given there.
    static_cast<std::vector<ListedFile>*>(user)->push_back({name, *lastWrite});
    return true;
}

std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MsiDecompressorTest : public ::testing::Test {
protected:
    // a.txt and b.txt, with times that are not the present.
    void SetUp() override
    {
        const fs::path in = folder_.Path() / "in";
        fs::create_directories(in);
        fs::create_directories(folder_.Path() / "out");
        fs::create_directories(folder_.Path() / "tmp");
        // Both streams are temporaries that close at the end of their statements, so the contents
        // are on disk before touch and gcab run.
        std::ofstream(in / "a.txt", std::ios::binary) << "alpha";
        // A cabinet data block holds at most 32768 bytes of unpacked data, so these 70000 bytes
        // run across several blocks.
        std::ofstream(in / "b.txt", std::ios::binary) << std::string(70000, 'b');
        // DOS times count in steps of two seconds, so both times have even seconds and lose
        // nothing in the cabinet. TZ=UTC applies to gcab alone; touch uses the zone of the
        // surroundings.
        const std::string command = "cd " + kovo_testing::ShellQuote(in.string()) +
                                    " && touch -d '2021-04-03 02:01:58' a.txt && touch -d '2019-12-31 23:59:30' "
                                    "b.txt && TZ=UTC gcab -cz " +
                                    kovo_testing::ShellQuote((folder_.Path() / "t.cab").string()) + " a.txt b.txt";
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // cabinet.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::vector<ListedFile> List(const std::wstring& cabinet)
    {
        std::vector<ListedFile> files;
        CMsiDecompressor reader;
        // The checks here are EXPECT because ASSERT returns without a value and cannot be used in
        // a function that returns a vector.
        EXPECT_TRUE(reader.Create());
        EXPECT_TRUE(reader.EnumerateFiles(cabinet.c_str(), ListFile, &files));
        reader.Destroy();
        return files;
    }

    kovo_testing::ScratchFolder folder_{"msidecompressor"};
    // Built from folder_, so it must stay declared after it: members are initialized in the order
    // of their declaration. The file itself appears only in SetUp.
    std::wstring cabinet_ = folder_.WindowsPath("t.cab");
};

TEST_F(MsiDecompressorTest, UnpackedFilesKeepTheCabinetsTimes)
{
    // The times listed from the cabinet are the reference for those on disk, so the test needs no
    // time zone arithmetic of its own.
    const std::vector<ListedFile> listed = List(cabinet_);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_TRUE(DecompressCabinet(cabinet_.c_str(), folder_.WindowsPath("out").c_str()));
    for (const ListedFile& file : listed) {
        const std::wstring path = folder_.WindowsPath("out") + L"\\" + file.name;
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        FILETIME written{};
        ASSERT_TRUE(GetFileTime(handle, nullptr, nullptr, &written));
        // The handle is closed before the comparisons, so a wrong time does not leave it open.
        CloseHandle(handle);
        EXPECT_EQ(written.dwHighDateTime, file.lastWrite.dwHighDateTime);
        EXPECT_EQ(written.dwLowDateTime, file.lastWrite.dwLowDateTime);
    }
    EXPECT_EQ(ReadFileBytes(folder_.Path() / "out" / "a.txt"), "alpha");
}

TEST_F(MsiDecompressorTest, FilesPassIntoACompressorThroughMemoryUnderTheirMappedNames)
{
    CabCompressor compressor;
    // An empty name stands for the scratch folder itself, so the new cabinet lands beside t.cab.
    ASSERT_TRUE(compressor.SetCabinetFolder(folder_.WindowsPath("").c_str()));
    ASSERT_TRUE(compressor.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
    ASSERT_TRUE(compressor.SetCabinetNameTemplate(L"passed%d.cab"));
    // Only a.txt is mapped; b.txt has no entry and must keep its name. The decompressor gets the
    // address of the map, so the map is declared first and outlives it.
    const std::map<std::string, std::string> names{{"a.txt", "renamed.txt"}};
    // The decompressor is built while the compressor is set up but not yet created. After Create
    // it would no longer pass files on, as the last test shows.
    CMsiDecompressor decompressor(&compressor, &names);
    ASSERT_TRUE(decompressor.IsPassingOn());
    ASSERT_TRUE(compressor.Create());
    ASSERT_TRUE(decompressor.Create());
    // The destination folder only names the files: it does not exist.
    ASSERT_TRUE(decompressor.ExtractAll(cabinet_.c_str(), folder_.WindowsPath("nowhere").c_str()));
    decompressor.Destroy();
    // The flush follows the extraction, when the files have been handed over, and must succeed
    // before passed1.cab is read.
    ASSERT_TRUE(compressor.FlushCabinet());
    compressor.Destroy();
    EXPECT_FALSE(fs::exists(folder_.Path() / "nowhere"));

    const std::vector<ListedFile> original = List(cabinet_);
    const std::vector<ListedFile> passed = List(folder_.WindowsPath("passed1.cab"));
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].name, L"renamed.txt");
    EXPECT_EQ(passed[1].name, L"b.txt");
    // The files come out in the order they went in, so the same index means the same file even
    // though the first was renamed.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(passed[i].lastWrite.dwHighDateTime, original[i].lastWrite.dwHighDateTime);
        EXPECT_EQ(passed[i].lastWrite.dwLowDateTime, original[i].lastWrite.dwLowDateTime);
    }
    // Unpacking the new cabinet proves the contents as well, since the listing above shows only
    // names and times.
    ASSERT_TRUE(DecompressCabinet(folder_.WindowsPath("passed1.cab").c_str(), folder_.WindowsPath("out").c_str()));
    EXPECT_EQ(ReadFileBytes(folder_.Path() / "out" / "renamed.txt"), "alpha");
    EXPECT_EQ(ReadFileBytes(folder_.Path() / "out" / "b.txt"), std::string(70000, 'b'));
}

TEST_F(MsiDecompressorTest, ATruncatedCabinetFailsAndPassesNothingOn)
{
    const std::string good = ReadFileBytes(folder_.Path() / "t.cab");
    // The cut takes the last 100 bytes, so the start of the cabinet with its header is still there
    // and the failure comes from the missing data.
    std::ofstream(folder_.Path() / "cut.cab", std::ios::binary) << good.substr(0, good.size() - 100);
    // To disk: no half-written file stays.
    EXPECT_FALSE(DecompressCabinet(folder_.WindowsPath("cut.cab").c_str(), folder_.WindowsPath("out").c_str()));
    EXPECT_TRUE(fs::is_empty(folder_.Path() / "out"));

    // Into a compressor: the file cut short never reaches it.
    CabCompressor compressor;
    ASSERT_TRUE(compressor.SetCabinetFolder(folder_.WindowsPath("").c_str()));
    ASSERT_TRUE(compressor.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
    ASSERT_TRUE(compressor.SetCabinetNameTemplate(L"passed%d.cab"));
    CMsiDecompressor decompressor(&compressor);
    ASSERT_TRUE(compressor.Create());
    ASSERT_TRUE(decompressor.Create());
    EXPECT_FALSE(decompressor.ExtractAll(folder_.WindowsPath("cut.cab").c_str(), folder_.WindowsPath("mem").c_str()));
    decompressor.Destroy();
    // Flushing must succeed even though no file arrived; having nothing to write is not an error.
    ASSERT_TRUE(compressor.FlushCabinet());
    compressor.Destroy();
    // Both files share the one damaged compressed block: no cabinet is written at all.
    EXPECT_FALSE(fs::exists(folder_.Path() / "passed1.cab"));
}

TEST_F(MsiDecompressorTest, ACompressorAlreadyCreatedIsNotTakenOver)
{
    CabCompressor compressor;
    ASSERT_TRUE(compressor.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
    // Creating the compressor before the decompressor sees it is the point of this test; the other
    // tests do it the other way round.
    ASSERT_TRUE(compressor.Create());
    CMsiDecompressor decompressor(&compressor);
    EXPECT_FALSE(decompressor.IsPassingOn());
    ASSERT_TRUE(decompressor.Create());
    // The call is the same as when passing on, but here the destination folder is really written
    // to, so it has to exist.
    ASSERT_TRUE(decompressor.ExtractAll(cabinet_.c_str(), folder_.WindowsPath("out").c_str()));
    EXPECT_EQ(ReadFileBytes(folder_.Path() / "out" / "a.txt"), "alpha");
    decompressor.Destroy();
    // The test created the compressor itself and still has to destroy it; the decompressor did not
    // take it over.
    compressor.Destroy();
}

}  // namespace
