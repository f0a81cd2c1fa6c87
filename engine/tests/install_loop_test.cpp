// The part and patch loops over the realistic distribution with scripted package results: what each code means
// for the run with and without the progress page, the page's answers (OK, Yes, Retry, No), cancellation, a
// volume that cannot be found, and patches.
#include "distribution_test_fixture.h"
#include "engine/InstallLoop.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "engine/tests/progress_page_double.h"
#include "msi/QVDistributionInfo.h"

#include <vector>
#include <fstream>
#include <map>

namespace {

using namespace distribution_tests;
using install_tests::ProgressPageDouble;

// Package results from a script, and every call written down.
class ScriptedServices : public InstallLoopServices {
public:
    // Part C alone claims its return code as its own, which the page double later shows as "own"
    // at the end of its message.
    int InstallPart(CPart& part, int, const InstallUiContext&, bool& ownReturnCode) override
    {
        calls.push_back(L"install " + part.productName);
        ownReturnCode = part.productName == L"Part C";
        return Next(part.productName);
    }
    void CachePartInstaller(CPart& part, const std::wstring& root) override
    {
        calls.push_back(L"cache " + part.productName + L" in " + root);
    }
    void RemovePartCustomExecutes(const std::wstring& productCode) override { calls.push_back(L"remove " + productCode); }
    void ClearEndCustomExecutes() override { calls.push_back(L"clear end executes"); }
    bool ShouldApplyPatch(CPatch& patch) override { return !skipPatches; (void)patch; }
    // All patches draw from the one queue "patch", whatever their product name.
    int InstallPatch(CPatch& patch, int, const InstallUiContext&) override
    {
        calls.push_back(L"patch " + patch.productName);
        return Next(L"patch");
    }

    // Hands out the scripted codes of a name one by one and 0 once they are used up. A script of
    // {1603} therefore fails the first try and lets a retry succeed.
    int Next(const std::wstring& name)
    {
        auto& queue = codes[name];
        if (queue.empty())
            return 0;
        const int code = queue.front();
        queue.erase(queue.begin());
        return code;
    }

    std::map<std::wstring, std::vector<int>> codes;   // GCC 12 warns on a deque made from braces
    std::vector<std::wstring> calls;
    bool skipPatches = false;
};

const wchar_t kCodeA[] = L"{D0000000-0000-0000-0000-0000000000A1}";
const wchar_t kCodeB[] = L"{D0000000-0000-0000-0000-0000000000A2}";
const wchar_t kCodeC[] = L"{D0000000-0000-0000-0000-0000000000A3}";

// Loads a distribution of three parts and one patch and drives its loops with scripted services.
// Parts and Patches share abort_, so a run stopped among the parts stays stopped for the patches,
// as long as a test does not reset it.
class InstallLoop : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        StartApp(L"");
        // EditIni is called from SetUp and not from a constructor, so the override of a derived
        // fixture takes effect.
        Configure([this](std::string& ini) { EditIni(ini); });
        Load();
        // The list borrows the distribution's parts, so it has to be filled again whenever the
        // distribution is replaced.
        for (size_t i = 0; i < distribution_->GetPartCount(); ++i)
            list_.push_back(distribution_->GetPart(i));
        distribution_->GetPatch(0)->productName = L"Fix1";
        // The second volume waits in the sibling folder named by its label.
        std::filesystem::create_directories(Host(L"C:\\SUITE_CD2"));
        std::ofstream(Host(L"C:\\SUITE_CD2\\qvdist.id"))
            << "[Volume Id]\r\nDistributionGUID={D0000000-0000-0000-0000-000000000001}\r\n"
               "DistributionVersion=2.5.0.17\r\nVolume=2\r\n";
    }

    virtual void EditIni(std::string&) {}
    // The page decides the mode: without one the run is silent, with one the loop can put its
    // questions to the window.
    int Parts(HWND page = nullptr)
    {
        InstallUiContext context;
        context.page = page;
        return distribution_->InstallParts(list_, abort_, page ? kInstallModeWithPage : kInstallModeSilent, context,
                                           services_, L"C:\\cache\\");
    }
    int Patches(HWND page = nullptr)
    {
        InstallUiContext context;
        context.page = page;
        return distribution_->InstallPatches(abort_, page ? kInstallModeWithPage : kInstallModeSilent, context,
                                             services_);
    }

    std::vector<CPart*> list_;
    ScriptedServices services_;
    bool abort_ = false;
};

// The codes merge to the most severe, so 1603 hides the 3010 of part B, whose reboot request
// survives in the application's flag. A part that succeeds or asks for a reboot is cached; the
// failed one has its custom executes removed.
TEST_F(InstallLoop, SilentRunInstallsEveryPartAndKeepsTheMostSevereCode)
{
    services_.codes = {{L"Part A", {0}}, {L"Part B", {3010}}, {L"Part C", {1603}}};
    EXPECT_EQ(1603, Parts());
    EXPECT_FALSE(abort_);
    EXPECT_TRUE(app_->IsRebootPending());
    // The counter stands one past the work handled, failed or not: three parts give 4, one patch
    // gives 2, none gives 1.
    EXPECT_EQ(4, distribution_->GetPartsDone());
    EXPECT_EQ((std::vector<std::wstring>{L"install Part A", L"cache Part A in C:\\cache\\", L"install Part B",
                                         L"cache Part B in C:\\cache\\", L"install Part C",
                                         std::wstring(L"remove ") + kCodeC}),
              services_.calls);
    EXPECT_EQ(1, distribution_->GetCurrentVolume()) << "part C took the run back to the first volume";
    EXPECT_STREQ(L"C:\\SUITE_CD2\\", distribution_->GetDistributionRecord()->GetVolumeRoot(2));
    EXPECT_EQ(0, Patches()) << "the patches still apply after a failed part";
}

// A cancel differs from a failure: the end custom executes are cleared as well, and parts B and C
// are not tried.
TEST_F(InstallLoop, SilentCancelStopsTheRun)
{
    services_.codes = {{L"Part A", {1602}}};
    EXPECT_EQ(1602, Parts());
    EXPECT_TRUE(abort_);
    EXPECT_EQ((std::vector<std::wstring>{L"install Part A", std::wstring(L"remove ") + kCodeA,
                                         L"clear end executes"}),
              services_.calls);
    services_.calls.clear();
    // abort_ is still set from the parts, and that alone keeps the patch loop from starting.
    EXPECT_EQ(0, Patches());
    EXPECT_TRUE(services_.calls.empty()) << "no patch after the user stopped";
}

// OK and Yes keep the failure and go on, Retry runs the part again, and the other answers stop the
// run. Part C is the last part, so abort_ is what tells going on from stopping.
TEST_F(InstallLoop, ThePageDecidesAfterAFailure)
{
    const struct {
        int answer;
        int merged;
        bool abort;
        std::vector<std::wstring> afterC;
    } cases[] = {
        {kAnswerOk, 1603, false, {}},
        {kAnswerYes, 1603, false, {}},
        {kAnswerRetry, 0, false, {L"install Part C", L"cache Part C in C:\\cache\\"}},
        {7, 1603, true, {}},
        {2, 1603, true, {}},
    };
    for (const auto& c : cases) {
        // Scripts are used up and calls pile up, so each case starts with new services and a
        // cleared abort flag.
        services_ = ScriptedServices();
        services_.codes = {{L"Part C", {1603}}};
        abort_ = false;
        ProgressPageDouble page([&c](UINT message, WPARAM, LPARAM) -> LRESULT {
            return message == kPackageFailedMessage ? c.answer : 1;
        });
        EXPECT_EQ(c.merged, Parts(page.Window())) << c.answer;
        EXPECT_EQ(c.abort, abort_) << c.answer;
        EXPECT_EQ(std::vector<std::wstring>{L"1027 1603 Part C own"}, page.Seen()) << c.answer;
        // The custom executes are removed after the failure and before the page's answer takes
        // effect, so they are gone even when the part is retried.
        std::vector<std::wstring> expected = {L"install Part A", L"cache Part A in C:\\cache\\", L"install Part B",
                                              L"cache Part B in C:\\cache\\", L"install Part C",
                                              std::wstring(L"remove ") + kCodeC};
        expected.insert(expected.end(), c.afterC.begin(), c.afterC.end());
        EXPECT_EQ(expected, services_.calls) << c.answer;
    }
}

// The page's return value decides: 0 lets the loop go on to part C, another value stops it. The
// run's code is 1602 both times.
TEST_F(InstallLoop, ThePageIsToldOfACancelledPackage)
{
    for (const LRESULT answer : {0, 1}) {
        services_ = ScriptedServices();
        services_.codes = {{L"Part B", {1602}}};
        abort_ = false;
        ProgressPageDouble page([answer](UINT, WPARAM, LPARAM) -> LRESULT { return answer; });
        EXPECT_EQ(1602, Parts(page.Window()));
        EXPECT_EQ(answer != 0, abort_);
        EXPECT_EQ(std::vector<std::wstring>{L"1032 Part B"}, page.Seen());
        const bool cInstalled =
            std::find(services_.calls.begin(), services_.calls.end(), L"install Part C") != services_.calls.end();
        EXPECT_EQ(answer == 0, cInstalled) << answer;
    }
}

// Part B needs the second volume. With no window to ask for it, the loop ends with 1603 before B
// is installed, and neither B's custom executes nor the end executes are touched.
TEST_F(InstallLoop, AVolumeThatCannotBeFoundWithoutAWindowEndsThePartLoop)
{
    std::filesystem::remove_all(Host(L"C:\\SUITE_CD2"));
    EXPECT_EQ(1603, Parts());
    EXPECT_TRUE(abort_);
    EXPECT_EQ((std::vector<std::wstring>{L"install Part A", L"cache Part A in C:\\cache\\"}), services_.calls);
}

// Part B is never installed here, yet the cancelled prompt is handled like a 1602 from its
// package: the page is told, B's custom executes are removed and the end executes are cleared.
TEST_F(InstallLoop, ACancelledMediumPromptIsTheCancelOfThatPart)
{
    std::filesystem::remove_all(Host(L"C:\\SUITE_CD2"));
    ProgressPageDouble page;  // cancels the prompt, then stops the run
    EXPECT_EQ(1602, Parts(page.Window()));
    EXPECT_TRUE(abort_);
    EXPECT_EQ((std::vector<std::wstring>{L"1048 Insert Suite Disk Two for Kovo Suite.", L"1032 Part B"}), page.Seen());
    EXPECT_EQ((std::vector<std::wstring>{L"install Part A", L"cache Part A in C:\\cache\\",
                                         std::wstring(L"remove ") + kCodeB, L"clear end executes"}),
              services_.calls);
}

TEST_F(InstallLoop, PatchesFollowThePartsAndActOnTheirCodesTheSameWay)
{
    services_.codes = {{L"patch", {3010}}};
    // Clears the flag first, so that the pending reboot can only come from the patch's 3010.
    app_->SetRebootPending(false);
    EXPECT_EQ(3010, Patches());
    EXPECT_TRUE(app_->IsRebootPending());
    EXPECT_EQ(std::vector<std::wstring>{L"patch Fix1"}, services_.calls);
    EXPECT_EQ(2, distribution_->GetPartsDone());
    EXPECT_EQ(nullptr, distribution_->GetCurrentPatch());

    // New services drop the used script and the recorded calls, so an empty list proves that the
    // patch was passed over.
    services_ = ScriptedServices();
    services_.skipPatches = true;
    EXPECT_EQ(0, Patches());
    EXPECT_TRUE(services_.calls.empty());
    EXPECT_EQ(1, distribution_->GetPartsDone()) << "a patch that does not apply is not counted";
}

// The patch waits on the second volume.
class PatchOnVolumeTwo : public InstallLoop {
protected:
    // Adds the volume to the ini text before it is loaded, since SetUp configures through this
    // hook.
    void EditIni(std::string& ini) override { Replace(ini, "Required=1\n", "Required=1\nVolume=2\n"); }
};

// Unlike a part, the patch is installed even after its prompt was cancelled. Its own code is 0 and
// the prompt's is 1602, so the merged code is 1602, while the run is not stopped and no cancel
// message reaches the page.
TEST_F(PatchOnVolumeTwo, ThePatchIsInstalledWhateverTheVolumeSwitchGaveAndBothCodesAreMerged)
{
    std::filesystem::remove_all(Host(L"C:\\SUITE_CD2"));
    ProgressPageDouble page;  // cancels the prompt
    EXPECT_EQ(1602, Patches(page.Window()));
    EXPECT_FALSE(abort_);
    EXPECT_EQ(std::vector<std::wstring>{L"1048 Insert Suite Disk Two for Kovo Suite."}, page.Seen());
    EXPECT_EQ(std::vector<std::wstring>{L"patch Fix1"}, services_.calls);
    EXPECT_EQ(2, distribution_->GetPartsDone());
}

// Without a window the missing volume stops the loop before the patch, whereas a cancelled prompt
// lets it go on.
TEST_F(PatchOnVolumeTwo, AVolumeMissingWithoutAWindowAppliesNoPatch)
{
    std::filesystem::remove_all(Host(L"C:\\SUITE_CD2"));
    EXPECT_EQ(1603, Patches());
    EXPECT_TRUE(abort_);
    EXPECT_TRUE(services_.calls.empty());
}

}  // namespace

namespace {

// Part A's failure is passed over and part B's cancel stops the run, so part C leaves no line. The
// earlier 1603 outweighs the later 1602 in the merged code.
TEST_F(InstallLoop, WithoutAWindowTheQuestionsAreLoggedWithTheAnswerTaken)
{
    // The same distribution again, under a run that writes its log.
    distribution_.reset();
    StartApp(L"/log C:\\setup.log");
    Configure();
    Load();
    // The pointers from SetUp refer to the distribution that was just destroyed.
    list_.clear();
    for (size_t i = 0; i < distribution_->GetPartCount(); ++i)
        list_.push_back(distribution_->GetPart(i));
    // Opened after the load and with a fixed clock, so that the whole log can be compared word for
    // word.
    app_->OpenLog();
    win32::SetClock(FixedClock());
    services_.codes = {{L"Part A", {1603}}, {L"Part B", {1602}}};
    EXPECT_EQ(1603, Parts());
    EXPECT_EQ(LogText(),
              "KovoInstaller: --- Tarrow not needed on Windows 7 or higher - skipping: Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: Installation of Part A failed with 1603; no window to ask, going on.\r\n"
              "KovoInstaller: --- Tarrow not needed on Windows 7 or higher - skipping: Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: --- Tarrow not needed on Windows 7 or higher - skipping: Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: Installation of Part B was cancelled; no window to ask, stopping.\r\n");
}

}  // namespace
