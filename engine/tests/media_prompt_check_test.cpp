// The media prompt's checks without a window, on real identification files in the machine: a spanned volume and a
// linked distribution's medium, the incomplete folders that are not checked, and where the folder browser starts.
#include "distribution_test_fixture.h"
#include "app/PathUtilities.h"
#include "engine/MediaPromptCheck.h"

#include <fstream>

namespace {

using namespace distribution_tests;

// Puts identification files on the test machine's disk, so that the prompts' checks run on real
// folders without a window.
class MediaPromptChecks : public DistributionLoad {
protected:
    // Creates the parent folders first, because a stream does not make them. Binary mode keeps the
    // \r\n of the texts as written.
    static void PutFile(const std::wstring& path, const std::string& text)
    {
        std::filesystem::create_directories(Host(path).parent_path());
        std::ofstream(Host(path), std::ios::binary) << text;
    }
};

const char kSpannedVolumeTwo[] = "[Volume Id]\r\nDistributionGUID={d0000000-0000-0000-0000-000000000001}\r\n"
                                 "DistributionVersion=2.5.0.17\r\nVolume=2\r\n";
// Version and volume set are those of the text above, with the identifier in other letter case;
// the volume number is what makes this medium the wrong one when volume 2 is asked for.
const char kSpannedVolumeOne[] = "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000001}\r\n"
                                 "DistributionVersion=2.5.0.17\r\nVolume=1\r\n";
// Section, keys and identifier are in lower case while the record in the test has an upper-case
// identifier, so a match shows that case does not count.
const char kLinkedMedium[] = "[volume id]\r\nexepath=setup.exe\r\ndistributionguid={d0000000-0000-0000-0000-000000000011}\r\n"
                             "distributionversion=1.0\r\nvolume=1\r\n";
// Lacks the exepath entry, and the check then rejects the medium although identifier, version and
// volume are there.
const char kLinkedMediumWithoutExePath[] = "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000011}\r\n"
                                           "DistributionVersion=1.0\r\nVolume=1\r\n";

const wchar_t kWrongVolume[] = L"The specified folder does not contain the correct volume.";

}  // namespace

TEST_F(MediaPromptChecks, IdentificationFilesInTheFolderDecide)
{
    StartApp(L"");
    Configure();
    PutFile(L"C:\\media\\right\\qvdist.id", kSpannedVolumeTwo);
    PutFile(L"C:\\media\\volume1\\qvdist.id", kSpannedVolumeOne);
    PutFile(L"C:\\media\\linked\\sub\\qvdist.id", kLinkedMedium);
    // The same text as in linked\sub, but directly in the folder. The record's file is
    // sub\qvdist.id, so it is not found here and the folder is wrong.
    PutFile(L"C:\\media\\flat\\qvdist.id", kLinkedMedium);
    PutFile(L"C:\\media\\noexe\\sub\\qvdist.id", kLinkedMediumWithoutExePath);

    SpannedVolumePrompt spanned;
    // Asks for volume 2 of the configured distribution; the folder given is only the starting
    // path, which the cases replace.
    spanned.SetVolume(config_->GetDistributionInfo(), 2, L"C:\\media\\right");
    EXPECT_EQ(spanned.title, L"Insert Source");
    CLinkedDistribution record;
    record.SetGuid(L"{D0000000-0000-0000-0000-000000000011}");
    record.SetIdFile(L"sub\\qvdist.id");
    LinkedMediaPrompt linked;
    linked.SetLinkedDistribution(&record, L"C:\\media\\linked");
    EXPECT_EQ(linked.title, L"Insert Source");

    // The order of the cases matters, because each prompt keeps its error text from one check to
    // the next. Only a wrong folder sets the text; found and incomplete ones leave it as it is.
    // That is why D: shows no text before the first wrong folder, while \\server shows the old one
    // after it.
    const struct {
        MediaPrompt* prompt;
        std::wstring folder;
        MediaCheckResult result;
        // The text after the check, including what an earlier case left. The linked prompt has a
        // text of its own and so starts empty again.
        std::wstring errorText;
    } cases[] = {
        {&spanned, L"C:\\media\\right", MediaCheckResult::Found, L""},
        {&spanned, L"C:\\media\\right\\", MediaCheckResult::Found, L""},
        {&spanned, L"D:", MediaCheckResult::Incomplete, L""},
        {&spanned, L"C:\\media\\volume1", MediaCheckResult::Wrong, kWrongVolume},
        {&spanned, L"C:\\media\\missing", MediaCheckResult::Wrong, kWrongVolume},
        {&spanned, L"\\\\server", MediaCheckResult::Incomplete, kWrongVolume},
        {&spanned, L"", MediaCheckResult::Incomplete, kWrongVolume},
        {&linked, L"C:\\media\\linked", MediaCheckResult::Found, L""},
        {&linked, L"C:\\media\\flat", MediaCheckResult::Wrong, kWrongVolume},
        {&linked, L"C:\\media\\noexe", MediaCheckResult::Wrong, kWrongVolume},
        {&linked, L"C:\\media\\linked", MediaCheckResult::Found, kWrongVolume},
    };
    for (const auto& c : cases) {
        c.prompt->SetMediaPath(c.folder);
        EXPECT_EQ(CheckMedia(*c.prompt), c.result) << Narrow(c.folder);
        EXPECT_EQ(c.prompt->errorText, c.errorText) << Narrow(c.folder);
    }
    // The engine's question before any prompt is shown: a failed one leaves the text the prompt shows first.
    spanned.errorText.clear();
    // The table left the error text set, so it was cleared to show that a successful question
    // writes none.
    spanned.SetMediaPath(L"C:\\media\\right");
    EXPECT_TRUE(spanned.IsMediaPresent());
    EXPECT_EQ(spanned.errorText, L"");
    spanned.SetMediaPath(L"C:\\media\\volume1");
    EXPECT_FALSE(spanned.IsMediaPresent());
    EXPECT_EQ(spanned.errorText, kWrongVolume);
}

TEST_F(MediaPromptChecks, TheBrowserStartsAtTheNearestFolderThatExists)
{
    StartApp(L"");
    // CreateDirectoryW makes one level at a time, so the parent has to come first.
    CreateDirectoryW(L"C:\\media", nullptr);
    CreateDirectoryW(L"C:\\media\\here", nullptr);
    // The fallback for a path of which no part exists, as with the Q: drive below.
    CreateDirectoryW(L"C:\\Windows", nullptr);
    const struct {
        std::wstring folder;
        // Found by going up until a folder exists: from here\gone\deeper over here\gone to here.
        // An empty path gives an empty start, not the fallback.
        std::wstring start;
    } cases[] = {
        {L"C:\\media\\here", L"C:\\media\\here"},
        {L"C:\\media\\here\\gone\\deeper", L"C:\\media\\here"},
        {L"Q:\\no\\such\\drive", L"C:\\Windows"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindBrowseStartFolder(c.folder), c.start) << Narrow(c.folder);
        // The search also makes the folder it finds the current directory. For an empty start
        // nothing is expected of the current directory.
        if (!c.start.empty()) {
            EXPECT_EQ(GetCurrentDirectoryString(), c.start) << Narrow(c.folder);
        }
    }
}

// Needs no fixture, as the answer depends on the text of the path and not on what exists on disk.
TEST(MediaPromptPaths, IncompleteVolumePaths)
{
    const struct {
        const wchar_t* folder;
        bool incomplete;
    } cases[] = {{L"", true},          {L"D", true},          {L"D:", true},           {L"D:\\", false},
                 {L"\\\\server", true}, {L"\\\\server\\share", false}, {L"ab\\", false}, {L"C:\\media", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsIncompleteVolumePath(c.folder), c.incomplete) << Narrow(c.folder);
}
