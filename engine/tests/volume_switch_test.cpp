// Moving to the second volume of the realistic distribution: the candidate folders, the identification file that
// makes a folder the volume, the root recorded, and the prompt through the page or the failure without one.
#include "distribution_test_fixture.h"
#include "engine/tests/progress_page_double.h"
#include "msi/QVDistributionInfo.h"

#include <fstream>

namespace {

using namespace distribution_tests;
using install_tests::ProgressPageDouble;

// Checks the move from volume 1 to volume 2 by placing identification files in chosen folders and
// reading back the result code, the abort flag, the current volume and its root. Prepare starts
// the app with the given switches and loads the distribution, PutId turns a folder into a volume,
// and SwitchToVolume then has to find it. Passing no window rules out a prompt; passing the window
// of a ProgressPageDouble lets its thread answer one while the switch waits.
const char kVolumeTwoId[] = "[Volume Id]\r\nDistributionGUID={d0000000-0000-0000-0000-000000000001}\r\n"
                            "DistributionVersion=2.5.0.17\r\nVolume=2\r\n";

class VolumeSwitch : public DistributionLoad {
protected:
    void Prepare(const std::wstring& arguments)
    {
        StartApp(arguments);
        Configure();
        Load();
    }
    static void PutId(const std::wstring& folder, const std::string& text = kVolumeTwoId)
    {
        std::filesystem::create_directories(Host(folder));
        // Binary mode keeps the line ends and the bytes of the malformed text exactly as given.
        std::ofstream(Host(folder + L"\\qvdist.id"), std::ios::binary) << text;
    }
    std::vector<std::wstring> Candidates()
    {
        // The marker tells a prompt folder left alone from one set to empty. GetVolumes counts
        // from 0, so index 1 is the volume that SwitchToVolume calls 2.
        std::wstring first, second, third, prompt = L"(unchanged)";
        distribution_->GetVolumes()[1].GetCandidateFolders(first, second, third, prompt);
        return {first, second, third, prompt};
    }
};

// Without /VolumePath2 the candidates are the volume's folder beside C:\dist, the same folder
// inside it, and C:\dist itself, with /diskPromptDir as the fourth value. /VolumePath2 replaces
// them by a single folder, resolved against C:\dist when relative, so second becomes
// C:\dist\second. /VolumePath1 does not touch volume 2.
TEST_F(VolumeSwitch, CandidateFoldersFollowTheCommandLine)
{
    const struct {
        std::wstring arguments;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"", {L"C:\\SUITE_CD2", L"C:\\dist\\SUITE_CD2", L"C:\\dist\\", L""}},
        {L"/diskPromptDir D:\\prompts", {L"C:\\SUITE_CD2", L"C:\\dist\\SUITE_CD2", L"C:\\dist\\", L"D:\\prompts"}},
        {L"/VolumePath2 second", {L"C:\\dist\\second", L"", L"", L"(unchanged)"}},
        {L"/VolumePath2 E:\\media\\two", {L"E:\\media\\two", L"", L"", L"(unchanged)"}},
        {L"/VolumePath1 E:\\one", {L"C:\\SUITE_CD2", L"C:\\dist\\SUITE_CD2", L"C:\\dist\\", L""}},
        // Climbing out of the distribution stops at the drive's root, as Windows resolves the path.
        {L"/VolumePath2 ..\\..\\..\\..\\..\\etc", {L"C:\\etc", L"", L"", L"(unchanged)"}},
    };
    for (const auto& c : cases) {
        Prepare(c.arguments);
        EXPECT_EQ(c.expected, Candidates()) << Narrow(c.arguments);
        distribution_.reset();
    }
}

TEST_F(VolumeSwitch, TheVolumeIsFoundInEachCandidateWithoutAPrompt)
{
    const struct {
        std::wstring arguments;
        std::wstring folder;
    } cases[] = {
        {L"", L"C:\\SUITE_CD2"},
        {L"", L"C:\\dist\\SUITE_CD2"},
        {L"/VolumePath2 ..\\elsewhere", L"C:\\elsewhere"},
        {L"/diskPromptDir C:\\prompted", L"C:\\prompted"},
    };
    for (const auto& c : cases) {
        // Each case must stand alone on the disk: a C:\SUITE_CD2 left over from the first case
        // could be found in the second instead of C:\dist\SUITE_CD2.
        std::filesystem::remove_all(Host(c.folder));
        Prepare(c.arguments);
        PutId(c.folder);
        bool abort = false;
        EXPECT_EQ(0, distribution_->SwitchToVolume(2, abort, nullptr)) << Narrow(c.folder);
        EXPECT_FALSE(abort);
        EXPECT_EQ(2, distribution_->GetCurrentVolume());
        EXPECT_EQ(c.folder + L"\\", distribution_->GetCurrentRootPath());
        EXPECT_STREQ((c.folder + L"\\").c_str(), distribution_->GetDistributionRecord()->GetVolumeRoot(2));
        distribution_.reset();
        std::filesystem::remove_all(Host(c.folder));
    }
}

// IDPath puts the identification file in a subfolder: that folder is the distribution's, and the volumes are looked
// for beside it and below it, not beside the root.
TEST_F(VolumeSwitch, AnIdFileInASubfolderIsTheBaseOfTheCandidates)
{
    const struct {
        std::wstring arguments;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"", {L"C:\\dist\\SUITE_CD2", L"C:\\dist\\media\\SUITE_CD2", L"C:\\dist\\media\\", L""}},
        {L"/VolumePath2 second", {L"C:\\dist\\media\\second", L"", L"", L"(unchanged)"}},
    };
    for (const auto& c : cases) {
        StartApp(c.arguments);
        Configure([](std::string& ini) { Replace(ini, "IDPath=qvdist.id", "IDPath=media\\qvdist.id"); });
        Load();
        EXPECT_EQ(c.expected, Candidates()) << Narrow(c.arguments);
        distribution_.reset();
    }
    // The second volume below the identification file's folder is found there, without a prompt.
    StartApp(L"");
    Configure([](std::string& ini) { Replace(ini, "IDPath=qvdist.id", "IDPath=media\\qvdist.id"); });
    Load();
    // This is the second candidate; the first, C:\dist\SUITE_CD2, is not created here, so the
    // search has to go on past it.
    PutId(L"C:\\dist\\media\\SUITE_CD2");
    bool abort = false;
    EXPECT_EQ(0, distribution_->SwitchToVolume(2, abort, nullptr));
    EXPECT_FALSE(abort);
    EXPECT_EQ(L"C:\\dist\\media\\SUITE_CD2\\", distribution_->GetCurrentRootPath());
}

TEST_F(VolumeSwitch, AnIdFileOfAnotherVolumeOrDistributionIsNotTheVolume)
{
    // The first three texts carry another volume number, another GUID ending and another version
    // ending in turn; the last has no sections at all. Each must be refused, which without a
    // window gives 1603, sets abort and leaves volume 1 current.
    const std::string wrong[] = {
        "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000001}\r\nDistributionVersion=2.5.0.17\r\n"
        "Volume=1\r\n",
        "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000009}\r\nDistributionVersion=2.5.0.17\r\n"
        "Volume=2\r\n",
        "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000001}\r\nDistributionVersion=2.5.0.18\r\n"
        "Volume=2\r\n",
        "not an ini file at all \xff\xfe",
    };
    for (const std::string& text : wrong) {
        Prepare(L"");
        PutId(L"C:\\SUITE_CD2", text);
        bool abort = false;
        EXPECT_EQ(1603, distribution_->SwitchToVolume(2, abort, nullptr)) << text;
        EXPECT_TRUE(abort) << "without a window the run cannot go on";
        EXPECT_EQ(1, distribution_->GetCurrentVolume());
        distribution_.reset();
    }
}

TEST_F(VolumeSwitch, ThePageIsAskedWhenNoCandidateHoldsTheVolume)
{
    Prepare(L"");
    PutId(L"C:\\found");
    // C:\found is no candidate, so the page has to supply it. AnswerMedium sets the folder and
    // keeps button 1 only if the prompt then finds the medium there; otherwise it answers 2, as
    // for a cancel.
    ProgressPageDouble page([](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == kMediaPromptMessage ? ProgressPageDouble::AnswerMedium(lParam, wParam, L"C:\\found", 1) : 1;
    });
    bool abort = false;
    EXPECT_EQ(0, distribution_->SwitchToVolume(2, abort, page.Window()));
    EXPECT_FALSE(abort);
    EXPECT_EQ(L"C:\\found\\", distribution_->GetCurrentRootPath());
    ASSERT_EQ(1u, page.Seen().size());
    EXPECT_EQ(L"1048 Insert Suite Disk Two for Kovo Suite.", page.Seen()[0]);
}

TEST_F(VolumeSwitch, ACancelledPromptLeavesTheVolume)
{
    Prepare(L"");
    ProgressPageDouble page;  // cancels every prompt
    bool abort = false;
    // The page answers 2 and names no folder. Unlike a run without a window, this returns 1602 and
    // leaves abort false.
    EXPECT_EQ(1602, distribution_->SwitchToVolume(2, abort, page.Window()));
    EXPECT_FALSE(abort) << "the loop decides what a cancelled prompt means";
    EXPECT_EQ(1, distribution_->GetCurrentVolume());
}

}  // namespace
