// The whole install run over the realistic distribution with scripted packages: the steps around the loops (the
// summary log's end, a pending restart, the patches after the parts, the disk-space check with a page).
#include "engine/tests/install_run_fixture.h"
#include "engine/InstallLoop.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "config/LinkedDistributionInfo.h"
#include "msi/MsiSession.h"
#include "msi/QVDistCacheInfo.h"
#include "msi/QVDistCacheList.h"
#include "platform/installer/product_store.h"

#include <fstream>

namespace {

using namespace distribution_tests;

// The summary log's end as the run sets it.
class SummaryEndApp : public COrlaInstallerApp {
public:
    void SetSystemWideLogReturnCode(const wchar_t* text) override { events.push_back(L"code " + std::wstring(text)); }
    void SetSystemWideLogReturnCodeText(const wchar_t* text) override
    {
        events.push_back(L"code text " + std::wstring(text));
    }
    void SetSystemWideLogEnd(const wchar_t* stamp) override { events.push_back(L"end " + std::wstring(stamp)); }
    std::vector<std::wstring> events;
};

class RunServices : public InstallLoopServices {
public:
    int InstallPart(CPart& part, int, const InstallUiContext&, bool&) override
    {
        calls.push_back(L"install " + part.productName);
        return 0;
    }
    void CachePartInstaller(CPart&, const std::wstring&) override {}
    void RemovePartCustomExecutes(const std::wstring&) override {}
    void ClearEndCustomExecutes() override {}
    bool ShouldApplyPatch(CPatch&) override { return true; }
    int InstallPatch(CPatch&, int, const InstallUiContext&) override
    {
        calls.push_back(L"patch");
        return patchCode;
    }
    std::vector<std::wstring> calls;
    int patchCode = 0;
};

class InstallRun : public install_tests::InstallRunFixture {
protected:
    void Prepare()
    {
        summary_ = LoadWithApp<SummaryEndApp>(L"/q");
        distribution_->SetInstallLoopServices(&services_);
        // The required patch of part A was checked when the pages ended (part A is not installed here).
        distribution_->SetRequiredPatchCount(0);
        // The load has costed the merged package by the time the install runs.
        distribution_->GetSession()->DoAction(L"CostInitialize");
        distribution_->GetSession()->DoAction(L"CostFinalize");
        win32::SetClock(FixedClock());
    }
    int Silent()
    {
        try {
            return distribution_->InstallSilent();
        } catch (const std::exception& error) {
            ADD_FAILURE() << Described(error);
            return -12345;
        }
    }
    SummaryEndApp* summary_ = nullptr;
    RunServices services_;
};

TEST_F(InstallRun, AnEmptyListStillAppliesThePatchesAndEndsTheSummaryLog)
{
    Prepare();
    services_.patchCode = 1641;
    EXPECT_EQ(1641, Silent());
    EXPECT_EQ(std::vector<std::wstring>{L"patch"}, services_.calls);
    EXPECT_TRUE(app_->IsRebootPending());
    EXPECT_EQ((std::vector<std::wstring>{L"code 1641", L"code text 1641", L"end Thu Mar 05 09:03:07 2026"}),
              summary_->events);
    EXPECT_EQ(0, distribution_->GetPartsToInstall());
}

// /regdist records the distribution's folder: the one that holds its identification file, which IDPath may put
// below the root; "d" asks for its deletion when the distribution is uninstalled.
TEST_F(InstallRun, RegisteringTheDistributionRecordsTheFolderOfItsIdentificationFile)
{
    delete QVDistCacheList::Instance();  // the list of another test's machine
    LoadWithApp<SummaryEndApp>(L"/q /regdist d", [](std::string& ini) {
        Replace(ini, "IDPath=qvdist.id", "IDPath=media\\qvdist.id");
    });
    distribution_->SetInstallLoopServices(&services_);
    distribution_->SetRequiredPatchCount(0);
    distribution_->GetSession()->DoAction(L"CostInitialize");
    distribution_->GetSession()->DoAction(L"CostFinalize");
    // Its parts are on the machine, so that the end of the run keeps the distribution and its records.
    for (size_t i = 0; i < distribution_->GetPartCount(); ++i) {
        msi_service::ProductEntry product;
        product.productCode = distribution_->GetPart(i)->productCode;
        msi_service::ProductStore::PutProduct(product);
    }
    EXPECT_EQ(0, Silent());
    delete QVDistCacheList::Instance();  // read again from the registry
    ASSERT_NE(QVDistCacheList::Instance(), nullptr);
    const QVDistCacheInfo* record = QVDistCacheList::Instance()->Find(L"{D0000000-0000-0000-0000-000000000002}");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetFullPath(), L"C:\\dist\\media\\");
    EXPECT_EQ(record->GetDeleteOnUninstall(), 1u);
    delete QVDistCacheList::Instance();
}

TEST_F(InstallRun, APendingRestartIsMergedFirst)
{
    Prepare();
    app_->SetRebootPending(true);
    EXPECT_EQ(3010, Silent());
    EXPECT_EQ((std::vector<std::wstring>{L"code 3010", L"code text 3010", L"end Thu Mar 05 09:03:07 2026"}),
              summary_->events);
}

}  // namespace

namespace {

TEST_F(InstallRun, ARequiredPatchThatWillNotApplyStopsTheRunBeforeAnyPackage)
{
    Prepare();
    distribution_->SetRequiredPatchCount(-1);
    EXPECT_THROW(distribution_->InstallSilent(), MissingPatchReq);
    EXPECT_TRUE(services_.calls.empty());
    EXPECT_TRUE(summary_->events.empty());
}

}  // namespace

namespace {

// A full-UI run ends with the linked distributions: a cancelled child stops the rest and is not merged.
class InstallRunLinked : public InstallRun {
protected:
    static void LinkedMedium(const std::wstring& folder, const char* idFile, const char* guid, int code)
    {
        const auto root = Host(folder);
        std::filesystem::create_directories(root);
        std::ofstream(root / idFile) << "[Volume Id]\nExePath=setup.exe\nDistributionGUID=" << guid
                                     << "\nDistributionVersion=1.0\nVolume=1\n";
        std::ofstream(root / "setup.exe") << "#!/bin/sh\necho ran > \"$0.ran\"\necho " << code
                                          << " > \"$SETUP_EXIT_CODE_FILE\"\n";
        std::filesystem::permissions(root / "setup.exe", std::filesystem::perms(0755));
    }
};

TEST_F(InstallRunLinked, ACancelledLinkedChildIsNotMergedIntoTheRun)
{
    const struct {
        int docs;
        int merged;
        bool toolsRan;
    } cases[] = {{1602, 0, false}, {3010, 3010, true}, {1603, 1603, true}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(Host(L"C:\\docs"));
        std::filesystem::remove_all(Host(L"C:\\CD2"));
        summary_ = LoadWithApp<SummaryEndApp>(L"");
        distribution_->SetInstallLoopServices(&services_);
        distribution_->SetRequiredPatchCount(0);
        distribution_->GetSession()->DoAction(L"CostInitialize");
        distribution_->GetSession()->DoAction(L"CostFinalize");
        auto& linked = config_->GetLinkedDistributionInfo()->GetLinkedDistributions();
        linked.FindByKey(L"Docs").SetInstall(true);
        linked.FindByKey(L"Tools").SetInstall(true);
        LinkedMedium(L"C:\\docs", "qvdist.id", "{D0000000-0000-0000-0000-000000000011}", c.docs);
        LinkedMedium(L"C:\\CD2", "tools.id", "{D0000000-0000-0000-0000-000000000010}", 0);
        EXPECT_EQ(c.merged, distribution_->Install(kInstallModeSilent, InstallUiContext{})) << c.docs;
        EXPECT_EQ(c.toolsRan, std::filesystem::exists(Host(L"C:\\CD2\\setup.exe.ran"))) << c.docs;
        EXPECT_EQ(c.docs == 3010, app_->IsRebootPending()) << c.docs;
        distribution_.reset();
    }
}

}  // namespace
