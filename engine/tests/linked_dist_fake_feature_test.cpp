// Linked-distribution fake features from the feature-model package: the two-item menu against the feature's
// level, maintenance mode and the suite, what a choice decides, and an unknown linked distribution.
#include "engine/LinkedDistFakeFeature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "feature/MergedTableCache.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Menu builds one feature at a time against a shared session, cache and linked-distribution list.
// What a test sets on the session or the list therefore stays in force for each later menu of the
// same test.
class LinkedMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto package = kovo_testing::BuildFeatureModelPackage(folder, "linked.msi", false);
        ASSERT_FALSE(package.empty());
        session = MsiDatabase::Open(package.wstring().c_str())->OpenSession();
        // The feature "Linked" leads to this entry, the only one in the list; "Orphan" leads to a
        // name that isn't in it.
        linked.GetLinkedDistributions()[L"Second"] = CLinkedDistribution();
    }
    void TearDown() override
    {
        // The app goes first, then the process-wide command line and TMP are put back, so that the
        // next test doesn't inherit them.
        app.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        SetEnvironmentVariableW(L"TMP", nullptr);
    }

    void StartApp(const wchar_t* arguments)
    {
        // TMP and its folder are in place before the app is built, and the command line is set
        // before the app is asked for it.
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        win32::SetProcessCommandLine(std::wstring(L"setup.exe ") + arguments);
        app = std::make_unique<COrlaInstallerApp>();
        app->ParseCommandLine(app->GetCmdLine());
    }

    // A fresh feature of that key and level with its menu; the feature owns the menu.
    LinkedDistFakeFeatureChoices* Menu(const wchar_t* key, int level, bool notInstalledBySpecFile = false)
    {
        // This frees the feature of the call before together with its menu, so a menu pointer from
        // an earlier call must not be used again.
        feature = std::make_unique<CFeature>();
        feature->name = key;
        // The level must be set before Create, which chooses the default item from it and may
        // change it: inside a suite a level of 1 comes out as 0.
        feature->level = level;
        feature->fakeType = 2;
        // Create may return null or throw. After a throw the new feature is kept but has no menu.
        // The 40 comes back in the level that item 1 sets: 40 / 10 + 3 = 7.
        auto* choices = LinkedDistFakeFeatureChoices::Create(session, *feature, notInstalledBySpecFile, cache, &linked, 40);
        feature->fakeChoices = choices;
        return choices;
    }

    kovo_testing::ScratchFolder folder{"linked-menu"};
    MsiSmartPtr<MsiSession> session;
    MergedTableCache cache;
    CConfigInfo config;
    // Holds a pointer to config, so it is declared after it and destroyed before it.
    CConfigInfo::LinkedDistributionInfo linked{&config};
    std::unique_ptr<CFeature> feature;
    std::unique_ptr<COrlaInstallerApp> app;
};

TEST_F(LinkedMenu, TwoItemsAgainstTheLevel)
{
    StartApp(L"/level 3");
    // With an install level of 3, level 3 still starts on item 0 and level 4 on item 1. The flag
    // overrides the level: 1 would be low enough, yet the default is item 1.
    struct Case {
        int level;
        bool notInstalledBySpecFile;
        int defaultIndex;
    } cases[] = {{3, false, 0}, {4, false, 1}, {1, true, 1}};
    for (const Case& c : cases) {
        LinkedDistFakeFeatureChoices* menu = Menu(L"Linked", c.level, c.notInstalledBySpecFile);
        ASSERT_NE(nullptr, menu);
        ASSERT_EQ(2u, menu->GetCount());
        EXPECT_EQ(L"Install", menu->GetAt(0).title);
        EXPECT_EQ(100, menu->GetChoiceLevel(0));
        EXPECT_EQ(0, menu->GetChoiceType(1));
        EXPECT_EQ(-1, menu->GetChoiceLevel(1));
        EXPECT_EQ(1, menu->GetTypeZeroIndex());
        EXPECT_EQ(c.defaultIndex, menu->GetDefaultIndex()) << "level " << c.level;
        EXPECT_THROW(menu->GetAt(2), ValueOutOfRange);
    }

    // Level 5 is above 3, so this menu starts on item 1. The steps below build on each other:
    // Select(0) brings the level from 5 to 1, Select(1) raises it to 7.
    LinkedDistFakeFeatureChoices* menu = Menu(L"Linked", 5);
    CLinkedDistribution& second = linked.GetLinkedDistributions()[L"Second"];
    menu->Select(0);
    EXPECT_TRUE(second.WillInstall());
    EXPECT_TRUE(second.GetLevelFlag());
    EXPECT_EQ(100, second.GetInstallLevel());
    EXPECT_EQ(3, feature->actionState);
    EXPECT_EQ(1, feature->level) << "a level above the install level comes down so that a level pass keeps the choice";
    menu->Select(1);
    EXPECT_FALSE(second.WillInstall());
    EXPECT_EQ(2, feature->actionState);
    EXPECT_EQ(40 / 10 + 3, feature->level);
    // The level has been 1 and 7 since, but the reset goes back to the default found when the menu
    // was created.
    feature->ResetRequest();
    EXPECT_EQ(1, menu->GetSelectedIndex()) << "the default choice for a level above the install level at creation";
}

TEST_F(LinkedMenu, MaintenanceDefaultsToTheItemThatInstallsNothing)
{
    StartApp(L"/level 3 /tree");
    // Level 1 is below the install level 3 and would start on item 0 in a first install; /tree
    // alone turns the default to item 1.
    EXPECT_EQ(1, Menu(L"Linked", 1)->GetDefaultIndex());
}

TEST_F(LinkedMenu, OtherFeaturesUnknownDistributionsAndSuites)
{
    EXPECT_EQ(nullptr, Menu(L"C3", 1)) << "a 3rd-party fake feature has no menu";
    EXPECT_THROW(feature->GetFakeChoices(), ObjectNotFound);
    try {
        Menu(L"Orphan", 1);
        FAIL() << "Nowhere is no linked distribution of the configuration";
    } catch (const LinkDistFakeFeature& error) {
        EXPECT_EQ(11007, error.GetErrorCode());
    }
    // A menu without items is not the same as no menu: the pointer is valid, and only choosing by
    // index throws.
    LinkedDistFakeFeatureChoices* empty = Menu(L"Empty", 1);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->GetCount());
    EXPECT_NO_THROW(feature->ResetRequest()) << "a menu without items selects nothing";
    EXPECT_NO_THROW(empty->SelectForState(true));
    EXPECT_THROW(empty->Select(0), ValueOutOfRange);

    // The property stays on the shared session, so this step comes last; a menu built after it
    // would also be treated as inside a suite.
    session->SetProperty(L"QVRUNNINGINKOVOSUITE", L"1");
    ASSERT_NE(nullptr, Menu(L"Linked", 1));
    EXPECT_EQ(0, feature->level) << "inside a suite the linked distribution is left to the suite";
}

}  // namespace
