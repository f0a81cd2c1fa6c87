// Cancelling a real package in the middle of its install, with the progress page: the installer rolls the part
// back, the page is told and stops the run, no later part runs, and the machine is as it was.
#include "engine/InstallLoop.h"
#include "engine/tests/progress_page_double.h"
#include "part_install_fixture.h"
#include "distribution_test_fixture.h"
#include "platform/installer/tests/install_test_support.h"

namespace {

using namespace part_install;
using install_tests::ProgressPageDouble;

// Answers the installer's messages as the progress page's handler does, cancelling at the n-th ACTIONDATA.
struct CancellingHandler {
    int cancelAt = 0;
    int actionData = 0;
    static int Handle(LPVOID context, UINT type, LPCWSTR)
    {
        auto* self = static_cast<CancellingHandler*>(context);
        if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) && ++self->actionData == self->cancelAt)
            return 2;
        return 1;
    }
};

class InstallRollback : public PartInstallFixture {
protected:
    // The machine but the run's own log, which grows.
    static std::vector<std::string> MachineWithoutLog()
    {
        std::vector<std::string> lines = install_test::MachineSnapshot();
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.rfind("file C:/install.log ", 0) == 0; }),
                    lines.end());
        return lines;
    }
};

TEST_F(InstallRollback, ACancelledPartIsRolledBackAndNothingAfterItRuns)
{
    for (const int cancelAt : {1, 2, 3}) {
        StartInstallApp();
        LoadForInstall();
        SetStates(L"A", 2, 3);
        SetStates(L"B", 2, 3);
        SetStates(L"C", 2, 3);
        CollectPartC();
        Part(pm::kCodeA).ForceInstall();
        const std::vector<CPart*> list = {&Part(pm::kCodeC), &Part(pm::kCodeA)};
        install_test::StandardMachineLayout();
        const std::vector<std::string> before = MachineWithoutLog();

        CancellingHandler handler{cancelAt, 0};
        ProgressPageDouble page;  // answers 1032 with 1: stop
        InstallUiContext context{&CancellingHandler::Handle, kProgressPageMessageFilter, &handler, page.Window()};
        DistributionInstallServices services(*distribution_);
        bool abort = false;
        EXPECT_EQ(1602, distribution_->InstallParts(list, abort, kInstallModeWithPage, context, services, L"C:\\cache\\"))
            << cancelAt;
        EXPECT_TRUE(abort);
        EXPECT_EQ(cancelAt, handler.actionData) << "the install ended at the cancel";
        EXPECT_EQ(std::vector<std::wstring>{L"1032 Part C"}, page.Seen());
        EXPECT_EQ("", install_test::SnapshotChanges(before, MachineWithoutLog())) << cancelAt;
        EXPECT_EQ(std::vector<std::wstring>{L"partc.msi=1602"}, installApp_->summary) << "part A never ran";
        distribution_.reset();
    }
}

}  // namespace

namespace {

class InstallRunReal : public InstallRollback {};

TEST_F(InstallRunReal, ASilentRunInstallsThePlannedPartThroughItsPackage)
{
    StartInstallApp(L"/q");
    LoadForInstall();
    SetStates(L"A", 2, 3);
    SetStates(L"B", 2, 3);
    SetStates(L"C", 2, 4);
    MsiSmartPtr<MsiSession> session = distribution_->GetSession();
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        session->DoAction(action);
    distribution_->SetCurrentVolume(1, L"C:\\dist");
    int code = -1;
    try {
        code = distribution_->InstallSilent();
    } catch (const std::exception& error) {
        FAIL() << distribution_tests::Described(error);
    }
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, distribution_->GetPartsToInstall());
    EXPECT_EQ(3, StoredFeatureState(L"A"));
    EXPECT_EQ(3, StoredFeatureState(L"B"));
    EXPECT_EQ(4, StoredFeatureState(L"C"));
    EXPECT_EQ(std::vector<std::wstring>{L"partc.msi=0"}, installApp_->summary);
    // The installer's own log goes into the same file from here on.
    const std::string log = LogFrom("Logging final part install order:");
    EXPECT_EQ("KovoInstaller: Logging final part install order:\r\n"
              "KovoInstaller: Vol: 1 Path: partc.msi\r\n"
              "KovoInstaller: The KI product caching root dir is: C:\\ProgramData\\Quorvant\\XKB\\ProductCache\\\r\n",
              log.substr(0, log.find("\r\n", log.find("caching root")) + 2));
    EXPECT_NE(std::string::npos, log.find("KovoInstaller: Part returned 0\r\n")) << log;
}

}  // namespace
