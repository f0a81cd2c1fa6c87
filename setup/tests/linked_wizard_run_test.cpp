// A master distribution that links a child distribution, run by setup in this process in full UI on the offscreen
// platform: the child is a second real distribution (its own setup.ini, qvdist.id and packages) whose setup.exe
// starts the real setup binary as a separate process. Its load shows on the master's progress page, its result in
// the master's log and summary; a child that starts itself anew is followed; Cancel in the master ends the child;
// basic UI leaves the child alone.
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_test_support.h"
#include "setup/tests/wizard_driver.h"
#include "setup/tests/wizard_program_fixture.h"
#include "testing/distribution_fixture.h"
#include "testing/msi_fixture.h"
#include "wizard/ProgressPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wizard_run::ReadText;
using wizard_run::WizardDriver;

const char kChildGuid[] = "{C0DE0000-0000-4000-8000-000000000099}";

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The demo's product and upgrade codes ...A0-A2 and ...B0-B2 become the child's ...C0-C2 and ...D0-D2, and its
// product names say "Child".
std::string ChildCodes(std::string text)
{
    text = std::regex_replace(text, std::regex("0000000000A([0-2])\\}"), "0000000000C$1}");
    text = std::regex_replace(text, std::regex("0000000000B([0-2])\\}"), "0000000000D$1}");
    Replace(text, "Kovo Demo Viewer", "Kovo Child Viewer");
    Replace(text, "Kovo Demo Tools", "Kovo Child Tools");
    return text;
}

void Sql(const fs::path& package, const std::string& query)
{
    int status = 0;
    const std::string log = kovo_testing::RunTool("msibuild '" + package.string() + "' -q \"" + query + "\" 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
}

// demo\ (the master, linking Child) and child\ (the linked distribution), built once for all tests.
class LinkedDistributions {
public:
    static const fs::path& Folder()
    {
        static const LinkedDistributions built;
        return built.folder_;
    }
    ~LinkedDistributions() { fs::remove_all(folder_); }

private:
    LinkedDistributions()
    {
        char pattern[] = "/tmp/linked-dists-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const fs::path master = folder_ / "demo", child = folder_ / "child";
        fs::copy(KOVO_SETUP_DEMO_DIR, master, fs::copy_options::recursive);
        fs::copy(KOVO_SETUP_DEMO_DIR, child, fs::copy_options::recursive);

        // The master links the child; the child's choice in the feature tree is a fake feature that installs it.
        std::ofstream(master / "setup.ini", std::ios::app)
            << "[Dialogs]\nFeatureTree=0\n[Linked Distributions]\nChild=1\n[Child]\nTitle=1001\nGUID=" << kChildGuid
            << "\nPath=..\\child\n";
        const fs::path merged = master / "merged.msi";
        Sql(merged, "INSERT INTO Feature (Feature, Title, Description, Display, Level, Attributes) VALUES "
                    "('ChildDist', 'Kovo Child', 'The linked child distribution', 6, 1, 0)");
        kovo_testing::ImportTable(merged, "QVFakeFeature",
                                  "Feature_\tType\tReference_\ns38\ti2\ts72\nQVFakeFeature\tFeature_\nChildDist\t2\tRC\n");
        kovo_testing::ImportTable(merged, "QVFakeFeatureLinkDist",
                                  "Reference\tMenu_\tLinkedDistribution\ns72\ts72\ts72\nQVFakeFeatureLinkDist\tReference\n"
                                  "RC\tM1\tChild\n");
        kovo_testing::ImportTable(merged, "QVFakeFeatureMenu",
                                  "Menu\tDefaultMenuItem_\ns72\tS72\nQVFakeFeatureMenu\tMenu\nM1\tI1\n");
        kovo_testing::ImportTable(merged, "QVFakeFeatureMenuMenuItem",
                                  "Menu_\tMenuItem_\ns72\ts72\nQVFakeFeatureMenuMenuItem\tMenu_\tMenuItem_\nM1\tI1\nM1\tI2\n");
        kovo_testing::ImportTable(merged, "QVFakeFeatureMenuItem",
                                  "MenuItem\tTitle\tType\tLevel\tOrder\ns72\tL64\ti2\ti4\ti2\nQVFakeFeatureMenuItem\t"
                                  "MenuItem\nI1\tInstall\t1\t100\t1\nI2\tSkip\t0\t-1\t2\n");

        // The child: another GUID, its own products, no pages but the progress page, and a setup.exe that is the
        // real setup program on this folder.
        std::string ini = ChildCodes(ReadText(child / "setup.ini"));
        Replace(ini, "{C0DE0000-0000-4000-8000-000000000001}", kChildGuid);
        std::ofstream(child / "setup.ini", std::ios::trunc) << ini << "[Dialogs]\nFeatureTree=0\nConfirmStart=0\n";
        std::string id = ReadText(child / "qvdist.id");
        Replace(id, "{C0DE0000-0000-4000-8000-000000000001}", kChildGuid);
        std::ofstream(child / "qvdist.id", std::ios::trunc) << id << "ExePath=setup.exe\n";
        const char* packages[] = {"merged", "parta", "partb"};
        for (int n = 0; n < 3; ++n) {
            const fs::path package = child / (std::string(packages[n]) + ".msi");
            Sql(package, "UPDATE Property SET Value='{C0DE0000-0000-4000-8000-0000000000C" + std::to_string(n) +
                             "}' WHERE Property='ProductCode'");
            Sql(package, "UPDATE Property SET Value='{C0DE0000-0000-4000-8000-0000000000D" + std::to_string(n) +
                             "}' WHERE Property='UpgradeCode'");
        }
        for (const char* table : {"QVFeatureProduct", "QVMediaProduct", "QVSummaryProduct"})
            kovo_testing::ImportTable(child / "merged.msi", table,
                                      ChildCodes(ReadText(fs::path(KOVO_SOURCE_DIR) / "setup" / "demo" / (std::string(table) + ".idt"))));
        std::ofstream(child / "setup.exe") << "#!/bin/sh\nexec '" << KOVO_SETUP_BINARY
                                           << "' /root 'C:\\child' /ini setup.ini \"$@\"\n";
        fs::permissions(child / "setup.exe", fs::perms(0755));
    }

    fs::path folder_;
};

class LinkedWizardRun : public wizard_run::WizardProgramFixture {
protected:
    void SetUp() override
    {
        WizardProgramFixture::SetUp();
        ASSERT_FALSE(LinkedDistributions::Folder().empty());
        fs::copy(LinkedDistributions::Folder(), root_ / "drive_c", fs::copy_options::recursive);
    }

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
        driver.Add({"Finish", [](WizardDriver& d) { return d.CurrentPage() == 18 && d.Usable(CTopDialog::kCancelId); },
                    [png](WizardDriver& d) {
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
    bool masterShownDuringLoad = false;
    driver.Add({"the child's load on the master's page",
                [](WizardDriver& d) {
                    CProgressDialog* page = ProgressPageOf(d);
                    auto* bar = page ? static_cast<ui::ProgressControl*>(page->GetDlgItem(1039)) : nullptr;
                    return page && page->LinkedChildRunning() && bar->Position() > 0;
                },
                [&](WizardDriver& d) {
                    masterShownDuringLoad = d.Frame()->Widget()->isVisible();
                    d.Grab("linked_16_child_loading.png");
                }});
    FinishOnEndPage(driver, "linked_18_end.png");
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 0);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_TRUE(masterShownDuringLoad) << "the master shows the child's load while the child's window is hidden";
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});

    const std::string log = Log();
    EXPECT_NE(log.find("***Launching slave distribution with the following commandline: \"\"C:\\child\\setup.exe\" "
                       "/linkedcustom /level 100 /masterHwnd "),
              std::string::npos);
    EXPECT_NE(log.find("Called with command-line: /root C:\\child /ini setup.ini /linkedcustom /level 100 /masterHwnd "),
              std::string::npos);
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Viewer ---"), std::string::npos);
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Tools ---"), std::string::npos);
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
    fs::remove(child / "setup.exe");
    fs::copy_file(KOVO_LINK_PEER, child / "setup.exe");
    std::ofstream(child / "setup.exe.respawn") << "1603";
    std::ofstream(child / "setup.exe.go") << "go";
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToProgress(driver, "linked_respawn");
    FinishOnEndPage(driver, "linked_respawn_18_end.png");
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 1603);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(boxes_, std::vector<std::wstring>{}) << "no \"Process ID of respawned process not received.\"";
    EXPECT_NE(Log().find("***Linked distribution Kovo Demo Disk 1 returned 1603"), std::string::npos);
}

TEST_F(LinkedWizardRun, CancelInTheMasterEndsTheChild)
{
    answers_ = {IDYES};
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToProgress(driver, "linked_cancel");
    driver.Add({"Cancel while the child starts",
                [](WizardDriver& d) {
                    CProgressDialog* page = ProgressPageOf(d);
                    return page && page->LinkedChildRunning();
                },
                [](WizardDriver& d) { d.Click(CTopDialog::kCancelId); }});
    FinishOnEndPage(driver, "linked_cancel_18_end.png");
    RunSetup(L"/log C:\\setup.log", &driver);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], L"Are you sure you want to cancel?");
    const std::string log = Log();
    EXPECT_NE(log.find("***Linked distribution Kovo Demo Disk 1 returned 1602"), std::string::npos);
    EXPECT_EQ(log.find("Finished Running Part Kovo Child"), std::string::npos) << "the child installed nothing";
}

TEST_F(LinkedWizardRun, BasicUiInstallsTheMasterAndLeavesTheChildAlone)
{
    EXPECT_EQ(RunSetup(L"/qb /acceptlicenses yes /log C:\\setup.log", nullptr), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("--- Finished Running Part Kovo Demo Viewer ---"), std::string::npos);
    EXPECT_EQ(log.find("Launching slave distribution"), std::string::npos);
}

}  // namespace
