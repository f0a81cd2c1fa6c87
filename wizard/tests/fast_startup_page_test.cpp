// The fast-startup page: whether it shows on the machine's version and settings, what the check box starts with,
// the group policy's note, the choice handed to the fast-startup object, and the log lines of each step.
#include "choice_pages_fixture.h"

#include "platform/win32/registry.h"
#include "toolbox/WindowsVersion.h"
#include "wizard/WinFastStartupDialog.h"

namespace {

using choice_pages::ChoicePages;

// Writes HiberbootEnabled under the given machine key, creating the key if it is absent, so the
// same helper serves the local setting and the group policy. The ASSERT leaves only this helper
// when it fails; the caller runs on until its own HasFatalFailure check.
void SetHiberboot(const wchar_t* keyPath, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, L"HiberbootEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// One machine and one user's path through the page. A local or policy value of -1 is never
// written, which differs from a written 0.
struct FastStartupCase {
    const char* name;
    DWORD minorVersion;  // of Windows 6.x
    int local;           // HiberbootEnabled: -1 absent
    int policy;
    bool defaultChecked;
    bool clickBox;
    bool shown;
    bool boxEnabled;
    DWORD choice;  // the object's record of the user's choice
    std::vector<std::string> log;
};

class FastStartupPage : public ChoicePages, public ::testing::WithParamInterface<FastStartupCase> {
protected:
    // The version is forgotten here as well, so that the next test in this process does not see
    // the minor version this case set.
    void TearDown() override
    {
        ChoicePages::TearDown();
        KovoToolbox::ForgetWindowsVersion();
    }
};

// The log is filtered by the prefix "WinFastStartup", so each of these texts has to begin with it.
// The digit ending the last two is the box's state: 1 is ticked, meaning fast startup is to be
// turned off.
const char* kShown = "WinFastStartup: Dialog needs to be displayed.";
const char* kNotShown = "WinFastStartup: Dialog does NOT need to be displayed.";
const char* kPolicy = "WinFastStartup is force enabled by group policy.";
const char* kNext0 = "WinFastStartup: The user clicked next on the dialog and the state of the checkbox is: 0";
const char* kNext1 = "WinFastStartup: The user clicked next on the dialog and the state of the checkbox is: 1";

TEST_P(FastStartupPage, ShowsWhenFastStartupIsOnAndHandsOverTheBox)
{
    const FastStartupCase& c = GetParam();
    auto settings = win32::MachineSettings::Current();
    settings.majorVersion = 6;
    settings.minorVersion = c.minorVersion;
    settings.Save();
    // Comes after Save, so that the next version query sees the new numbers and not an earlier
    // answer.
    KovoToolbox::ForgetWindowsVersion();
    if (c.local >= 0) SetHiberboot(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power", c.local);
    if (c.policy >= 0) SetHiberboot(L"SOFTWARE\\Policies\\Microsoft\\Windows\\System", c.policy);
    LoadPages(choice_pages::kThreeTypes, L"/log C:\\setup.log");
    ASSERT_FALSE(HasFatalFailure());
    KovoToolbox::KovoWinFastStartup& fastStartup = distribution_->GetWinFastStartup();
    // The second argument is the state the box starts with, so it has to be set before the page is
    // shown.
    fastStartup.SetOptions(true, c.defaultChecked, false);

    auto* page = ShowPage<CWinFastStartupDialog>(14);
    // A null page is the expected result for rows that must not show it; the control checks below
    // are then passed over.
    ASSERT_EQ(page != nullptr, c.shown);
    if (page) {
        ui::Window* box = page->GetDlgItem(1145);
        EXPECT_EQ(box->Widget()->isEnabled(), c.boxEnabled);
        EXPECT_EQ(page->GetDlgItem(1144)->Widget()->isVisible(), c.policy == 1);
        // The policy row is clicked too, although its box is disabled, and must still end at 0.
        if (c.clickBox) ClickBox(box);
        // Enter is Next.
        QTest::keyClick(Frame().Widget(), Qt::Key_Return);
        // The record follows the box as it was left: a default of ticked plus one click gives 0, a
        // default of clear plus one click gives 1.
        EXPECT_EQ(fastStartup.HasUserDisabledViaDialog(), c.choice);
    }
    // Stands outside the page block, so a page that is not shown must still log its one line.
    // Whole lists are compared: an extra line or another order fails.
    EXPECT_EQ(LogLinesStartingWith("WinFastStartup"), c.log);
}

// Either setting at 1 is enough to show the page: local 1 with policy 0 does, and so does local 0
// with policy 1. On 6.1 even both at 1 do not. The names become part of the test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Machines, FastStartupPage,
    ::testing::Values(
        FastStartupCase{"DefaultOnIsTurnedOff", 2, 1, -1, true, false, true, true, 1, {kShown, kNext1}},
        FastStartupCase{"ClearedBoxKeepsItOn", 2, 1, -1, true, true, true, true, 0, {kShown, kNext0}},
        FastStartupCase{"DefaultOffTickedTurnsItOff", 3, 1, 0, false, true, true, true, 1, {kShown, kNext1}},
        FastStartupCase{"PolicyForcesItOn", 2, 0, 1, true, true, true, false, 0, {kShown, kPolicy, kNext0}},
        FastStartupCase{"Windows7", 1, 1, 1, true, false, false, false, 2, {kNotShown}},
        FastStartupCase{"OffEverywhere", 2, 0, 0, true, false, false, false, 2, {kNotShown}}),
    [](const auto& info) { return std::string(info.param.name); });

class FastStartupLook : public ChoicePages, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        ChoicePages::TearDown();
        KovoToolbox::ForgetWindowsVersion();
    }
};

TEST_P(FastStartupLook, TheMakersLinkOrTheShortTextAndThePolicyNoteInBold)
{
    // The policy alone makes the page show here, and it brings up the note whose font is checked
    // below.
    SetHiberboot(L"SOFTWARE\\Policies\\Microsoft\\Windows\\System", 1);
    auto settings = win32::MachineSettings::Current();
    settings.minorVersion = 2;
    settings.Save();
    KovoToolbox::ForgetWindowsVersion();
    const bool oem = GetParam();
    {
        LoadPages(choice_pages::kThreeTypes + std::string(oem ? "[Settings]\nIsOEM=1\n" : ""));
        ASSERT_FALSE(HasFatalFailure());
        for (int dpi : {96, 144}) {
            SetScreenDpi(dpi);
            // Drops the frame of the previous resolution, so that the page is built anew at this
            // one.
            frame_.reset();
            auto* page = ShowPage<CWinFastStartupDialog>(14);
            ASSERT_NE(page, nullptr);
            const struct {
                int id;
                RECT units;
            } controls[] = {{1142, {40, 50, 344, 91}}, {1143, {40, 94, 344, 103}}, {1145, {40, 121, 344, 138}},
                            {1144, {52, 138, 344, 187}}};
            for (const auto& control : controls) {
                // A copy, because the mapping from dialog units to pixels changes the rectangle in
                // place.
                RECT expected = control.units;
                page->MapDialogRectScaled(expected);
                EXPECT_EQ(page->GetDlgItem(control.id)->Widget()->geometry(),
                          QRect(expected.left, expected.top, expected.right - expected.left, expected.bottom - expected.top))
                    << control.id << " at " << dpi;
            }
            auto* link = dynamic_cast<CLabel*>(ui::Window::FromHandle(page->GetDlgItem(1143)->GetSafeHwnd()));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->Widget()->isVisible(), !oem);
            if (!oem) {
                EXPECT_TRUE(link->IsLink());
                EXPECT_EQ(link->GetWindowText(), L"Windows Fast Startup Information");
            }
            const std::wstring explanation = page->GetDlgItem(1142)->GetWindowText();
            EXPECT_EQ(explanation.find(L"Quorvant") != std::wstring::npos, !oem) << "the OEM text names no maker";
            // Searching backwards from position 0 can only match at the start, so this tests the
            // opening sentence, which both variants share.
            EXPECT_EQ(explanation.rfind(L"The fast startup capability introduced in Microsoft Windows 8 may cause "
                                        L"problems with installing or removing hardware.", 0),
                      0u);
            EXPECT_EQ(page->GetDlgItem(1145)->GetWindowText(),
                      L"Disable Windows fast startup to prevent problems with installing or removing hardware.");
            EXPECT_TRUE(page->GetDlgItem(1144)->Widget()->font().bold());
            EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
            // The sum keeps the four pictures apart: 96 and 144 without the OEM setting, 97 and
            // 145 with it.
            UiPng(*page, dpi + (oem ? 1 : 0));
        }
        frame_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, FastStartupLook, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Oem" : "Quorvant"); });

}  // namespace
