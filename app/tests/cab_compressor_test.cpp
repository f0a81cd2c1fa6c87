// Cabinets written by the compressor: the keys the library sees, a cabinet that gcab lists and the wrapper
// restores with its bytes, times and attributes, and compressions the library refuses.
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "platform/win32/file_attributes.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the \r\n of one.txt comes back as the two bytes it is. A file that
// can't be opened gives an empty string, which then fails the comparison in the test.
std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records what the library reports placed, under the names the cabinet gives them.
class RecordingCompressor : public CabCompressor {
public:
    // Records first, then hands the same arguments to the base class and returns its answer, so
    // the compressor behaves as it would without the recording.
    bool OnFilePlaced(PCCAB parameters, const char* name, LONG size, bool continuation) override
    {
        // One entry is cabinet key, stored name and uncompressed size: "first file\r\n" has 10 + 2
        // bytes and gives "c1:one.txt:12".
        placed.push_back(std::string(parameters->szCab) + ":" + name + ":" + std::to_string(size));
        return CabCompressor::OnFilePlaced(parameters, name, size, continuation);
    }
    std::vector<std::string> placed;
};

class CabCompressorTest : public ::testing::Test {
protected:
    // The folders are made before the setters run, because a folder that doesn't exist is refused,
    // and the setters run before any Create, because they are refused while a context exists.
    // Temporary files get a folder of their own so that a test can check that it ends up empty.
    void SetUp() override
    {
        fs::create_directories(folder_.Path() / "in");
        fs::create_directories(folder_.Path() / "out");
        fs::create_directories(folder_.Path() / "tmp");
        ASSERT_TRUE(compressor_.SetCabinetFolder(folder_.WindowsPath("").c_str()));
        ASSERT_TRUE(compressor_.SetTempFolder(folder_.WindowsPath("tmp").c_str()));
    }
    // Writes a source file under "in" and gives it a fixed time, so that listings can be compared
    // as whole strings. Cabinets keep times in steps of two seconds; the 8 seconds are even and
    // survive the round trip, where 7 would not.
    std::wstring Source(const std::string& name, const std::string& bytes)
    {
        const fs::path path = folder_.Path() / "in" / name;
        // The unnamed stream is closed at the end of this statement. The time has to be set after
        // that, since a later flush would replace it with the current time.
        std::ofstream(path, std::ios::binary) << bytes;
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::sys_days{std::chrono::year{2022} / 11 / 5} +
                                      std::chrono::hours{6} + std::chrono::minutes{7} + std::chrono::seconds{8}));
        return folder_.WindowsPath("in/" + name);
    }
    // Runs a command inside the scratch folder and returns what it prints. TZ=UTC keeps the listed
    // times independent of the zone of the machine. The exit status is dropped: a command that
    // fails shows up as output other than the expected text.
    std::string Shell(const std::string& command)
    {
        std::string out;
        FILE* pipe = ::popen(("cd " + kovo_testing::ShellQuote(folder_.Path().string()) + " && TZ=UTC " + command)
                                 .c_str(), "r");
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) ::pclose(pipe);
        return out;
    }

    // Declared before the compressor, so it is destroyed after it and the folders outlive a
    // context that a failed test leaves open.
    kovo_testing::ScratchFolder folder_{"cabcompressor"};
    RecordingCompressor compressor_;
};

TEST_F(CabCompressorTest, TwoFilesMakeM1ThatGcabListsAndTheWrapperRestores)
{
    std::string big;
    // 7919 leaves 2 when divided by 13, so the letters run a, c, e, g and so on and repeat after
    // 13. At 50000 bytes the file exceeds the 32768 bytes a cabinet data block can hold, so it
    // takes more than one block.
    for (int i = 0; i < 50000; ++i) big += static_cast<char>('a' + (i * 7919) % 13);
    ASSERT_TRUE(compressor_.Create());
    EXPECT_FALSE(compressor_.SetCabinetNameTemplate(L"other%d.cab"));  // refused once the context exists
    const std::wstring one = Source("one.txt", "first file\r\n");
    ASSERT_TRUE(SetFileAttributesW(one.c_str(), FILE_ATTRIBUTE_NORMAL));  // stored as 0
    // With a null name the file is stored under the last part of its path, here one.txt.
    ASSERT_TRUE(compressor_.AddFile(one.c_str(), nullptr, false, tcompTYPE_MSZIP));
    ASSERT_TRUE(compressor_.AddFile(Source("two.bin", big).c_str(), "two.bin", false, tcompTYPE_MSZIP));
    ASSERT_TRUE(compressor_.FlushCabinet());

    // Keys, not paths, cross the library: c1 for the cabinet, f0 and f1 for the sources, t2 for its temporary file.
    EXPECT_EQ(compressor_.placed, (std::vector<std::string>{"c1:one.txt:12", "c1:two.bin:50000"}));
    // No template was installed, the late one having been refused, so cabinet number 1 gets the
    // default name m1.cab.
    EXPECT_EQ(compressor_.PathOfKey("c1"), folder_.WindowsPath("m1.cab"));
    EXPECT_EQ(compressor_.PathOfKey("f0"), folder_.WindowsPath("in/one.txt"));
    EXPECT_EQ(compressor_.PathOfKey("f1"), folder_.WindowsPath("in/two.bin"));
    // rfind with position 0 tests for a prefix: only the folder and the start "cab" are fixed, the
    // rest of the temporary name is left open.
    EXPECT_EQ(compressor_.PathOfKey("t2").rfind(folder_.WindowsPath("tmp") + L"\\cab", 0), 0u);
    // Checked before Destroy: the flush alone has to get rid of the temporary files.
    EXPECT_TRUE(fs::is_empty(folder_.Path() / "tmp"));
    EXPECT_TRUE(compressor_.Destroy());

    // The last column is the attribute word. one.txt was set to normal and has no bit, while
    // two.bin keeps 0x20, the archive bit.
    EXPECT_EQ(Shell("gcab -l m1.cab"), "one.txt 12 2022-11-05 06:07:08 0x0\n"
                                       "two.bin 50000 2022-11-05 06:07:08 0x20\n");
    ASSERT_TRUE(DecompressCabinet(folder_.WindowsPath("m1.cab").c_str(), folder_.WindowsPath("out").c_str()));
    EXPECT_EQ(ReadWhole(folder_.Path() / "out" / "one.txt"), "first file\r\n");
    EXPECT_EQ(ReadWhole(folder_.Path() / "out" / "two.bin"), big);
    EXPECT_EQ(fs::last_write_time(folder_.Path() / "out" / "two.bin"),
              fs::last_write_time(folder_.Path() / "in" / "two.bin"));
    // Win32 reports FILE_ATTRIBUTE_NORMAL for a file with no other attribute, so the stored 0
    // comes back as that value and not as 0.
    EXPECT_EQ(GetFileAttributesW(folder_.WindowsPath("out/one.txt").c_str()), DWORD{FILE_ATTRIBUTE_NORMAL});
    EXPECT_EQ(GetFileAttributesW(folder_.WindowsPath("out/two.bin").c_str()), DWORD{FILE_ATTRIBUTE_ARCHIVE});
}

TEST_F(CabCompressorTest, RefusedCompressionsAndMissingSourcesLeaveNoCabinet)
{
    ASSERT_TRUE(compressor_.Create());
    const std::wstring source = Source("a.txt", "alpha");
    // One context serves all the failures in this test. Each failed AddFile has to leave it
    // usable, and the missing source further down must replace the recorded error with its own.
    for (TCOMP type : {TCOMP(tcompTYPE_LZX), TCOMP(tcompTYPE_QUANTUM)}) {
        EXPECT_FALSE(compressor_.AddFile(source.c_str(), nullptr, false, type)) << type;
        EXPECT_EQ(compressor_.GetErrorRecord().erfOper, FCIERR_BAD_COMPR_TYPE) << type;
    }
    EXPECT_FALSE(compressor_.AddFile(folder_.WindowsPath("in/none.txt").c_str(), nullptr, false, tcompTYPE_NONE));
    EXPECT_EQ(compressor_.GetErrorRecord().erfOper, FCIERR_OPEN_SRC);
    // A flush with nothing added succeeds and writes no cabinet, so success here doesn't mean that
    // m1.cab exists.
    EXPECT_TRUE(compressor_.FlushCabinet());
    EXPECT_FALSE(fs::exists(folder_.Path() / "m1.cab"));
    EXPECT_TRUE(compressor_.placed.empty());
}

TEST_F(CabCompressorTest, TemplatesFoldersAndDiskNames)
{
    // Larger than the longest disk name kept, so the 255 seen below is the limit of the stored
    // name and not of this buffer.
    char disk[300];
    EXPECT_TRUE(compressor_.SetCabinetNameTemplate(L"data%02d.cab"));
    // Both refused calls must leave the folders from SetUp in place; GetCabinetFolder below still
    // gives the first one.
    EXPECT_FALSE(compressor_.SetCabinetFolder(folder_.WindowsPath("missing").c_str()));
    EXPECT_FALSE(compressor_.SetTempFolder(folder_.WindowsPath("in/none.txt").c_str()));
    ASSERT_TRUE(compressor_.Create());
    // The result is the length without the terminator: "Disk 1" has 6 characters.
    EXPECT_EQ(compressor_.GetDiskName(disk, sizeof disk), 6);
    EXPECT_STREQ(disk, "Disk 1");
    // Unlike the folders and the template, the disk name can change while a context exists. Of the
    // 400 characters 255 are kept, which with the terminator fill 256 bytes.
    compressor_.SetDiskName(std::string(400, 'd').c_str());
    EXPECT_EQ(compressor_.GetDiskName(disk, sizeof disk), 255);
    EXPECT_FALSE(compressor_.SetCabinetFolder(folder_.WindowsPath("in").c_str()));  // context exists

    wchar_t small[5];
    const std::wstring folder = folder_.WindowsPath("") ;
    // Returns the full length even when the buffer is too small. Five wide characters hold four of
    // the path and the terminator, so a caller can tell a cut path by a result not below its
    // capacity.
    EXPECT_EQ(compressor_.GetCabinetFolder(small, 5), static_cast<int>(folder.size()));
    EXPECT_EQ(std::wstring(small), folder.substr(0, 4));

    // The third argument marks the file as one to execute, which adds 0x40 to the archive bit 0x20
    // and gives the 0x60 listed below.
    ASSERT_TRUE(compressor_.AddFile(Source("a.txt", "alpha").c_str(), nullptr, true, tcompTYPE_NONE));
    ASSERT_TRUE(compressor_.FlushCabinet());
    EXPECT_TRUE(fs::exists(folder_.Path() / "data01.cab"));
    EXPECT_EQ(compressor_.PathOfKey("c2"), folder_.WindowsPath("data02.cab"));  // the next one is named ahead
    EXPECT_EQ(Shell("gcab -l data01.cab"), "a.txt 5 2022-11-05 06:07:08 0x60\n");  // the execute flag
}

TEST_F(CabCompressorTest, DestructorEndsAContextLeftOpen)
{
    // Made with new so that the test decides when the destructor runs. The file is added but not
    // flushed, so the destructor meets a context with work still pending and no Destroy before it.
    auto* compressor = new CabCompressor;
    ASSERT_TRUE(compressor->Create());
    ASSERT_TRUE(compressor->AddFile(Source("a.txt", "alpha").c_str(), nullptr, false, tcompTYPE_NONE));
    delete compressor;  // the sanitizer build sees a leak if the context stays
}

}  // namespace
