/*
 * Checks the directory search and the raw file reader against files created on the host below
 * drive_ and looked up by their C: paths. A FileSearch keeps its position from one Find to the
 * next, so the tests build a new object for each search. Find gives true for a match and false at
 * the end, or raises a report, which CodeOf turns into its error code.
 */
#include "channel_fixture.h"

#include "toolbox/FileSearch.h"

#include <fstream>
#include <set>

using KovoToolbox::FileSearch;
using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

class FileSearches : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        drive_ = folder_ / "machine" / "drive_c";
    }
    // Gives 0 when nothing was raised. Exceptions of other types pass through and fail the test.
    static int CodeOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const KovoOutput::PrivateException&) {
            return KovoOutput::GetErrorCode();
        }
        return 0;
    }
    std::filesystem::path drive_;
};

}  // namespace

TEST_F(FileSearches, DirectoriesThenFilesOrSkipped)
{
    std::filesystem::create_directories(drive_ / "Data" / "Sub");
    std::ofstream(drive_ / "Data" / "file.txt") << "x";

    // Being a set, it leaves the order of the results open.
    std::set<std::wstring> seen;
    FileSearch all(L"C:\\Data", L"*");
    while (all.Find(0)) {
        seen.insert(std::wstring(all.GetResultPath().GetString()) + (all.IsDirectory() ? L" dir" : L" file"));
        // Within the mask 0xF0, a directory's path carries 0x10 and a file's path carries nothing.
        EXPECT_EQ(all.GetResultPath().GetFlags() & 0xF0, all.IsDirectory() ? 0x10u : 0u);
    }
    EXPECT_EQ(seen, (std::set<std::wstring>{L"C:\\Data\\Sub\\ dir", L"C:\\Data\\file.txt file"}));

    // The trailing backslash is not doubled in the result path.
    FileSearch files(L"C:\\Data\\", L"*");
    ASSERT_TRUE(files.Find(FileSearch::kSkipDirectories));
    EXPECT_EQ(std::wstring(files.GetResultPath().GetString()), L"C:\\Data\\file.txt");
    EXPECT_EQ(std::wstring(files.GetFindData().cFileName), L"file.txt");
    EXPECT_FALSE(files.Find(FileSearch::kSkipDirectories));
}

TEST_F(FileSearches, OnlySkippedDirectoriesEndTheSearchAndAFurtherFindIsMisuse)
{
    std::filesystem::create_directories(drive_ / "Empty");
    FileSearch search(L"C:\\Empty", L"*");
    EXPECT_EQ(CodeOf([&] { search.Find(FileSearch::kReportFailures); }), -32);
    EXPECT_FALSE(search.IsDirectory());
    // The search has already ended, so another Find raises -30 even without kReportFailures.
    EXPECT_EQ(CodeOf([&] { search.Find(0); }), -30);

    FileSearch quiet(L"C:\\Empty", L"*");
    EXPECT_FALSE(quiet.Find(0));
}

TEST_F(FileSearches, NoMatchIsFalseOrAWindowsError)
{
    std::filesystem::create_directories(drive_ / "Data");
    FileSearch quiet(L"C:\\Data", L"*.msi");
    EXPECT_FALSE(quiet.Find(0));
    // A missing folder raises the Windows error -12, unlike the empty folder's -32.
    FileSearch loud(L"C:\\Missing", L"*.msi");
    EXPECT_EQ(CodeOf([&] { loud.Find(FileSearch::kReportFailures); }), -12);
}

TEST_F(FileSearches, RawReaderReadsBytesUntranslated)
{
    std::ofstream(drive_ / "raw.bin", std::ios::binary) << std::string("a\r\nb", 4);
    KovoToolbox::RawFileReader reader;
    EXPECT_FALSE(reader.Open(L"C:\\none.bin"));
    // The file was created as raw.bin, so the lookup ignores case.
    ASSERT_TRUE(reader.Open(L"C:\\RAW.BIN"));
    // Larger than the file, so that fread runs into the end and AtEnd can report it.
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, reader.GetStream()), 4u);
    EXPECT_EQ(std::string(bytes, 4), std::string("a\r\nb", 4));
    EXPECT_TRUE(reader.AtEnd());
}
