// A master distribution that links a child distribution, run by setup in this process in full UI on the offscreen
// platform: the child is a second real distribution (its own setup.ini, qvdist.id and packages) whose setup.exe
// starts the real setup binary as a separate process. Its load shows on the master's progress page, its result in
// the master's log and summary; a child that starts itself anew is followed; Cancel in the master ends the child;
// basic UI leaves the child alone.
#include "platform/win32/host_path.h"
#include "setup/tests/linked_distributions.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_test_support.h"
#include "setup/tests/wizard_driver.h"
#include "setup/tests/wizard_program_fixture.h"
#include "wizard/ProgressPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wizard_run::ReadText;
using wizard_run::WizardDriver;
using linked_run::LinkedDistributions;

// Gives each test its own copy of the master and child distributions. A test with a user interface
// queues its steps on a WizardDriver in the order the pages come, and RunSetup then works through
// them while setup runs, so everything has to be queued before that call. The outcome is read
// afterwards from the exit code, the message boxes gathered in boxes_, and the log and summary
// files on the test's drive.
class LinkedWizardRun : public wizard_run::WizardProgramFixture {
protected:
    void SetUp() override
    {
        WizardProgramFixture::SetUp();
        ASSERT_FALSE(LinkedDistributions::Folder().empty());
        // Copying the folder's contents puts demo and child side by side on drive C, as the
        // master's Path=..\child requires. Because the copy is private, a test may change the
        // child, as the respawn test does with setup.exe.
        fs::copy(LinkedDistributions::Folder(), root_ / "drive_c", fs::copy_options::recursive);
    }

    // Gives null while there is no frame or another page is showing, so a step's condition can
    // call it at any moment of the run. The state check is also what makes the static_cast valid.
    static CProgressDialog* ProgressPageOf(WizardDriver& d)
    {
        CTopDialog* frame = d.Frame();
        return frame && frame->GetCurrentState() == CProgressDialog::kState
                   ? static_cast<CProgressDialog*>(frame->GetCurrentPage())
                   : nullptr;
    }
    // welcome -> user -> directory -> type -> confirm; the progress page runs by itself.
    static void WalkToProgress(WizardDriver& driver, const std::string& prefix)
    {
        driver.NextOn(1, prefix + "_01_welcome.png");
        driver.NextOn(2, prefix + "_02_user.png");
        driver.NextOn(5, prefix + "_05_directory.png");
        driver.NextOn(6, prefix + "_06_type.png");
        driver.NextOn(15, prefix + "_15_confirm.png");
    }
    static void FinishOnEndPage(WizardDriver& driver, const std::string& png)
    {
        // The step waits for page 18 and for its button to be usable, since reaching the page
        // alone does not mean that a click would count. The name png is captured by value because
        // the action runs later, inside RunSetup, when the caller's temporary string is gone.
        driver.Add({"Finish", [](WizardDriver& d) { return d.CurrentPage() == 18 && d.Usable(CTopDialog::kCancelId); },
                    [png](WizardDriver& d) {
                        // The picture is taken before the click, which ends the wizard.
                        d.Grab(png);
                        d.Click(CTopDialog::kCancelId);
                    }});
    }
    std::string Log() const { return SetupUtf16Text(root_ / "drive_c" / "setup.log"); }
    std::string Summary() const
    {
        return SetupUtf16Text(root_ / "drive_c" / "ProgramData" / "Quorvant" / "Installation Logs" /
                              "InstallationSummaryLog.xml");
    }
    // The search moves on by one character after a hit, so overlapping hits count too: "aa" in
    // "aaa" is found at 0 and at 1, which gives 2.
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
};

TEST_F(LinkedWizardRun, TheChildRunsAsAHiddenSetupWhoseLoadShowsOnTheMastersProgressPage)
{
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToProgress(driver, "linked");
    // Set by the step below while the wizard runs and checked after RunSetup, when the frame's
    // visibility could no longer be asked.
    bool masterShownDuringLoad = false;
    driver.Add({"the child's load on the master's page",
                [](WizardDriver& d) {
                    CProgressDialog* page = ProgressPageOf(d);
                    auto* bar = page ? static_cast<ui::ProgressControl*>(page->GetDlgItem(1039)) : nullptr;
                    // The page is tested first because bar is null whenever page is. A position
                    // above 0 means that progress has reached the bar; a running child alone would
                    // let the step fire too early.
                    return page && page->LinkedChildRunning() && bar->Position() > 0;
                },
                [&](WizardDriver& d) {
                    masterShownDuringLoad = d.Frame()->Widget()->isVisible();
                    d.Grab("linked_16_child_loading.png");
                }});
    FinishOnEndPage(driver, "linked_18_end.png");
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 0);
    // A step whose condition never came true leaves the driver unfinished, and Stuck names the
    // place.
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_TRUE(masterShownDuringLoad) << "the master shows the child's load while the child's window is hidden";
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});

    const std::string log = Log();
    // The expected text stops before the window handle, which differs from run to run.
    EXPECT_NE(log.find("***Launching slave distribution with the following commandline: \"\"C:\\child\\setup.exe\" "
                       "/linkedcustom /level 100 /masterHwnd "),
              std::string::npos);
    // The /root and /ini options are put in front by the child's setup.exe script, and the rest
    // are the arguments the master passed. The line therefore shows that the real setup program
    // started through the script and that its log lines reach the same setup.log.
    EXPECT_NE(log.find("Called with command-line: /root C:\\child /ini setup.ini /linkedcustom /level 100 /masterHwnd "),
              std::string::npos);
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Viewer ---"), std::string::npos);
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Tools ---"), std::string::npos);
    // The name has no "Child" in it because ChildCodes renames the Viewer and Tools products and
    // nothing else.
    EXPECT_NE(log.find("***Linked distribution Kovo Demo Disk 1 returned 0"), std::string::npos);
    EXPECT_EQ(log.find("refused"), std::string::npos) << "the child's messages all passed the master's door";
    // The master's run and the child's, each with its result.
    EXPECT_EQ(Count(Summary(), "<installEvent eventType=\"install\" returnCode=\"0\""), 2u) << Summary();
    EXPECT_TRUE(InstallerMutexIsFree());
}

TEST_F(LinkedWizardRun, AChildThatStartsItselfAnewIsFollowedToTheNewProcess)
{
    // The child hands over to a process it starts, which ends with 1603 at once.
    const fs::path child = root_ / "drive_c" / "child";
    // The script has to go first: copy_file without an overwrite option fails when the target
    // exists.
    fs::remove(child / "setup.exe");
    fs::copy_file(KOVO_LINK_PEER, child / "setup.exe");
    std::ofstream(child / "setup.exe.respawn") << "1603";
    std::ofstream(child / "setup.exe.go") << "go";
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToProgress(driver, "linked_respawn");
    FinishOnEndPage(driver, "linked_respawn_18_end.png");
    // The failure of the child's second process becomes the result of the master's run.
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 1603);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(boxes_, std::vector<std::wstring>{}) << "no \"Process ID of respawned process not received.\"";
    EXPECT_NE(Log().find("***Linked distribution Kovo Demo Disk 1 returned 1603"), std::string::npos);
}

TEST_F(LinkedWizardRun, CancelInTheMasterEndsTheChild)
{
    // The reply to the confirmation box that Cancel brings up; the test later checks that exactly
    // one box appeared.
    answers_ = {IDYES};
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToProgress(driver, "linked_cancel");
    // Waits for the child to be running, because an earlier Cancel would stop the master before
    // there was a child to end. Unlike the first test, it does not wait for the bar to move.
    driver.Add({"Cancel while the child starts",
                [](WizardDriver& d) {
                    CProgressDialog* page = ProgressPageOf(d);
                    return page && page->LinkedChildRunning();
                },
                [](WizardDriver& d) { d.Click(CTopDialog::kCancelId); }});
    // A cancelled run still stops on the end page, so the wizard needs this last click as well.
    FinishOnEndPage(driver, "linked_cancel_18_end.png");
    RunSetup(L"/log C:\\setup.log", &driver);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    // An ASSERT, since the next line reads boxes_[0] and must not run on an empty list.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], L"Are you sure you want to cancel?");
    const std::string log = Log();
    EXPECT_NE(log.find("***Linked distribution Kovo Demo Disk 1 returned 1602"), std::string::npos);
    EXPECT_EQ(log.find("Finished Running Part Kovo Child"), std::string::npos) << "the child installed nothing";
}

TEST_F(LinkedWizardRun, BasicUiInstallsTheMasterAndLeavesTheChildAlone)
{
    // There is no driver because basic UI has no wizard pages to walk through; the licenses are
    // accepted on the command line instead.
    EXPECT_EQ(RunSetup(L"/qb /acceptlicenses yes /log C:\\setup.log", nullptr), 0);
    const std::string log = Log();
    // Shows that the master really installed. Without this, the missing launch line below could
    // just mean that the run ended early.
    EXPECT_NE(log.find("--- Finished Running Part Kovo Demo Viewer ---"), std::string::npos);
    EXPECT_EQ(log.find("Launching slave distribution"), std::string::npos);
}

}  // namespace
