// The run's exit code merged from its packages' codes, and the installer UI settings around one package.
#include "engine/InstallResultMerge.h"
#include "engine/InstallUiScope.h"

#include "platform/installer/msi_service_api.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how package exit codes fold into one and how InstallUiScope changes Windows Installer's
// UI settings for its lifetime. The merge test feeds codes one by one into a running result. The
// scope tests start from a known state, full UI with PreviousHandler, and look at the level and
// handler inside the scope and again after it ends. Those settings belong to the process, so the
// fixture puts the level back and removes its handler afterwards.
TEST(InstallResultMerge, TheMoreSevereCodeWinsAndTheFirstOfTwoFailuresStays)
{
    // The cases rank 0 lowest, then 3010, 1641, 1602 and the failures. Between two failures the
    // earlier stays: 1605 then 1603 gives 1605, and the reverse gives 1603.
    const struct {
        std::vector<int> codes;
        int merged;
    } cases[] = {
        {{}, 0},
        {{0, 3010, 1602, 1603}, 1603},
        {{3010, 1641}, 1641},
        {{1641, 3010}, 1641},
        {{1605, 1603}, 1605},
        {{1603, 1605}, 1603},
        {{1603, 1602}, 1603},
        {{1602, 1641, 3010, 0}, 1602},
        {{0, -1}, -1},
        {{263211, 1603}, 263211},
        {{1223}, 1223},
    };
    for (const auto& c : cases) {
        int merged = 0;
        for (int code : c.codes)
            MergeInstallResult(merged, code);
        EXPECT_EQ(c.merged, merged) << ::testing::PrintToString(c.codes);
    }
}

int UiScopeHandler(LPVOID, UINT, LPCWSTR) { return 0; }
int PreviousHandler(LPVOID, UINT, LPCWSTR) { return 0; }

class InstallUiScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call returns the level it replaces, which TearDown needs.
        before_ = MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
        MsiSetExternalUIW(&PreviousHandler, 0x1, nullptr);
    }
    void TearDown() override
    {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiSetInternalUI(before_, nullptr);
    }
    // The settings as they are now, left unchanged.
    static INSTALLUILEVEL CurrentLevel()
    {
        const INSTALLUILEVEL level = MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr);
        return level;
    }
    static INSTALLUI_HANDLERW CurrentHandler(DWORD filter)
    {
        // The handler can only be read by replacing it, so it is taken out and put straight back.
        // The filter is not returned, so the caller has to pass the one in force.
        INSTALLUI_HANDLERW handler = MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiSetExternalUIW(handler, filter, nullptr);
        return handler;
    }

    INSTALLUILEVEL before_ = INSTALLUILEVEL_DEFAULT;
    int context_ = 0;
};

TEST_F(InstallUiScopeTest, SilentModeTurnsTheInstallerUiOffAndBackOn)
{
    {
        // A silent scope changes the level only; the handler passed in the context is not
        // installed.
        InstallUiScope scope(kInstallModeSilent, InstallUiContext{&UiScopeHandler, 0x7FDF, &context_, nullptr});
        EXPECT_EQ(INSTALLUILEVEL_NONE, CurrentLevel());
        EXPECT_EQ(&PreviousHandler, CurrentHandler(0x1)) << "no handler in a silent run";
    }
    EXPECT_EQ(INSTALLUILEVEL_FULL, CurrentLevel());
    EXPECT_EQ(&PreviousHandler, CurrentHandler(0x1));
}

TEST_F(InstallUiScopeTest, PageModeHandsTheMessagesToTheHandlerUntilTheScopeEnds)
{
    {
        InstallUiScope scope(kInstallModeWithPage,
                             InstallUiContext{&UiScopeHandler, kProgressPageMessageFilter, &context_, nullptr});
        EXPECT_EQ(INSTALLUILEVEL_NONE, CurrentLevel());
        EXPECT_EQ(&UiScopeHandler, CurrentHandler(kProgressPageMessageFilter));
    }
    EXPECT_EQ(INSTALLUILEVEL_FULL, CurrentLevel());
    EXPECT_EQ(&PreviousHandler, CurrentHandler(0x1));
}

TEST_F(InstallUiScopeTest, OtherModesLeaveTheInstallerAlone)
{
    {
        // Mode 1 is neither silent nor page mode, so level and handler both stay as SetUp left
        // them.
        InstallUiScope scope(1, InstallUiContext{&UiScopeHandler, 0x7FDF, &context_, nullptr});
        EXPECT_EQ(INSTALLUILEVEL_FULL, CurrentLevel());
        EXPECT_EQ(&PreviousHandler, CurrentHandler(0x1));
    }
    EXPECT_EQ(INSTALLUILEVEL_FULL, CurrentLevel());
}

}  // namespace
