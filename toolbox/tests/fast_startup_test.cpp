/*
 * Checks how KovoWinFastStartup reads, judges and switches off the Windows fast startup setting.
 * The fixture chooses a Windows version through the machine settings and writes the local and the
 * policy value to the registry. The tests then ask the object whether its page applies, or let it
 * disable the setting and compare both the returned log text and the value left behind. Version
 * and registry outlast a single object, so the table tests reset what they depend on before each
 * row.
 */
#include "channel_fixture.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoWinFastStartup.h"
#include "toolbox/WindowsVersion.h"

#include <optional>

using KovoToolbox::KovoWinFastStartup;
using kovo_toolbox_testing::ChannelTest;

namespace {

// Holds the machine's own setting, the one Disable changes. The policy key below uses the same
// value name, HiberbootEnabled, but is read separately.
constexpr const wchar_t* kPowerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\System";

class FastStartup : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        // Version 6.2 is Windows 8, the lowest one for which the tests expect the page to apply,
        // so tests that don't care about the version get a supported one.
        UseWindows(6, 2);
    }

    void TearDown() override
    {
        // Drops the remembered version so that the one chosen by this test does not carry over
        // into the next.
        KovoToolbox::ForgetWindowsVersion();
        ChannelTest::TearDown();
    }

    static void UseWindows(DWORD major, DWORD minor)
    {
        win32::MachineSettings settings;
        settings.majorVersion = major;
        settings.minorVersion = minor;
        settings.Save();
        // Has to follow Save: a version remembered earlier would otherwise still be used in place
        // of the new settings.
        KovoToolbox::ForgetWindowsVersion();
    }

    static void SetDword(const wchar_t* keyPath, DWORD value)
    {
        HKEY key = nullptr;
        // A failed assertion leaves only this helper, not the calling test, but it does keep the
        // write below from using a key that was not opened.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"HiberbootEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    // The local setting as stored, or nothing when there is none.
    static std::optional<DWORD> LocalSetting()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPowerKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD value = 0, type = 0, size = sizeof value;
        const LONG status =
            RegQueryValueExW(key, L"HiberbootEnabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        // Closed before the status is judged, so the early return below does not leak the key.
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_DWORD)
            return std::nullopt;
        return value;
    }

    // Builds the text Disable returns. The choice is 0 for declined, 1 for agreed and 2 for not
    // asked; the other numbers are 0 or 1. Lines(1, 0, 2, 1) thus means on locally, no policy, not
    // asked, and disabled.
    static std::wstring Lines(int local, int policy, int choice, int done)
    {
        return L"KovoWinFastStartup::IsEnabledByLocalSetting returned: " + std::to_wstring(local) +
               L"\r\nKovoWinFastStartup::IsForceEnabledByGroupPolicy returned: " + std::to_wstring(policy) +
               L"\r\nKovoWinFastStartup::HasUserDisabledViaDialog returned: " + std::to_wstring(choice) +
               L"\r\nKovoWinFastStartup::DoDisableIfNecessary returned: " + std::to_wstring(done) + L"\r\n";
    }
};

}  // namespace

TEST_F(FastStartup, NewObjectAndOptions)
{
    KovoWinFastStartup fastStartup;
    EXPECT_FALSE(fastStartup.IsConfigured());
    EXPECT_TRUE(fastStartup.IsDialogEnabled());
    EXPECT_TRUE(fastStartup.GetDefaultChecked());
    EXPECT_FALSE(fastStartup.IsRunningInSuite());
    // 2 is a third state beside yes and no: the user has not been asked yet.
    EXPECT_EQ(fastStartup.HasUserDisabledViaDialog(), 2u);
    // The arguments are, in order, whether the page is enabled, whether its box starts checked,
    // and whether the setup runs inside a suite. Each is the opposite of its default here.
    fastStartup.SetOptions(false, false, true);
    EXPECT_TRUE(fastStartup.IsConfigured());
    EXPECT_FALSE(fastStartup.IsDialogEnabled());
    EXPECT_FALSE(fastStartup.GetDefaultChecked());
    EXPECT_TRUE(fastStartup.IsRunningInSuite());
    fastStartup.SetUserDisabled(true);
    EXPECT_EQ(fastStartup.HasUserDisabledViaDialog(), 1u);
    fastStartup.SetUserDisabled(false);
    EXPECT_EQ(fastStartup.HasUserDisabledViaDialog(), 0u);
}

TEST_F(FastStartup, SettingsReadAsOnOnlyForTheNumberOne)
{
    KovoWinFastStartup fastStartup;
    EXPECT_FALSE(fastStartup.IsEnabledByLocalSetting());  // no key at all
    SetDword(kPowerKey, 2);
    // The value exists and is not zero, yet it counts as off, so the test is for exactly 1.
    EXPECT_FALSE(fastStartup.IsEnabledByLocalSetting());
    SetDword(kPowerKey, 1);
    EXPECT_TRUE(fastStartup.IsEnabledByLocalSetting());
    EXPECT_FALSE(fastStartup.IsForceEnabledByGroupPolicy());

    // A text "1" is not the number one.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"HiberbootEnabled", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    RegCloseKey(key);
    EXPECT_FALSE(fastStartup.IsForceEnabledByGroupPolicy());
    // Replaces the text under the same name with a number, so the type is what makes the
    // difference between the two checks.
    SetDword(kPolicyKey, 1);
    EXPECT_TRUE(fastStartup.IsForceEnabledByGroupPolicy());
}

TEST_F(FastStartup, ApplicableOnlyFromWindows8WithThePageOutsideASuite)
{
    struct Case {
        DWORD major, minor;
        bool dialog, suite;
        int local, policy;  // -1: no value
        bool applicable;
    };
    // The page applies when the version is at least 6.2, the page is on, no suite is running, and
    // either setting is 1. The row for 10.0 also shows that the major number is compared first,
    // since its minor 0 is below 2.
    const Case cases[] = {
        {6, 1, true, false, 1, 1, false},   // Windows 7, whatever the registry says
        {6, 2, true, false, 1, -1, true},   // Windows 8, on locally
        {10, 0, true, false, -1, 1, true},  // on by policy only
        {6, 3, true, false, 0, 0, false},   // off
        {6, 2, false, false, 1, -1, false}, // the page is off
        {6, 2, true, true, 1, -1, false},   // inside a suite
    };
    for (const auto& c : cases) {
        UseWindows(c.major, c.minor);
        // Both keys are removed so that a row with -1 really has no value and does not inherit the
        // one of the row before.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPowerKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicyKey);
        if (c.local >= 0)
            SetDword(kPowerKey, static_cast<DWORD>(c.local));
        if (c.policy >= 0)
            SetDword(kPolicyKey, static_cast<DWORD>(c.policy));
        KovoWinFastStartup fastStartup;
        fastStartup.SetOptions(c.dialog, true, c.suite);
        EXPECT_EQ(fastStartup.IsApplicable(), c.applicable) << c.major << "." << c.minor << " local " << c.local;
    }
}

TEST_F(FastStartup, DisableWritesOnlyWhenTheChoiceAndThePolicyAllow)
{
    struct Case {
        const char* name;
        int policy;
        bool defaultChecked;
        int userChoice;  // -1: not asked
        bool quiet;
        std::wstring lines;
        DWORD localAfter;
    };
    // In quiet mode the default check mark decides and the user's choice is ignored; otherwise
    // only an explicit yes counts. A policy that forces the setting on blocks the write even when
    // the user agreed.
    const Case cases[] = {
        {"quiet, default checked", -1, true, -1, true, Lines(1, 0, 2, 1), 0},
        {"quiet, default unchecked", -1, false, -1, true, Lines(1, 0, 2, 0), 1},
        {"quiet ignores the user's choice", -1, false, 1, true, Lines(1, 0, 1, 0), 1},
        {"user agreed", -1, false, 1, false, Lines(1, 0, 1, 1), 0},
        {"user declined", -1, true, 0, false, Lines(1, 0, 0, 0), 1},
        {"user not asked", -1, true, -1, false, Lines(1, 0, 2, 0), 1},
        {"policy forces it on", 1, true, 1, false, Lines(1, 1, 1, 0), 1},
    };
    for (const auto& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicyKey);
        // Put back to 1 for each row, since an earlier row may have written 0 and its result would
        // pass for this one's.
        SetDword(kPowerKey, 1);
        if (c.policy >= 0)
            SetDword(kPolicyKey, static_cast<DWORD>(c.policy));
        KovoWinFastStartup fastStartup;
        fastStartup.SetOptions(true, c.defaultChecked, false);
        // Left uncalled for -1, which keeps the object in its not-asked state, 2.
        if (c.userChoice >= 0)
            fastStartup.SetUserDisabled(c.userChoice == 1);
        EXPECT_EQ(fastStartup.Disable(c.quiet), c.lines) << c.name;
        // An absent value compares unequal to any number, so deleting the setting instead of
        // writing 0 would fail too.
        EXPECT_EQ(LocalSetting(), c.localAfter) << c.name;
    }
}

TEST_F(FastStartup, DisableOnWindows7ChangesNothing)
{
    UseWindows(6, 1);
    SetDword(kPowerKey, 1);
    KovoWinFastStartup fastStartup;
    fastStartup.SetUserDisabled(true);
    // The same inputs as the "user agreed" row, which writes 0 on Windows 8. Here the settings are
    // still read and logged, but the last number is 0 and the value stays 1.
    EXPECT_EQ(fastStartup.Disable(false), Lines(1, 0, 1, 0));
    EXPECT_EQ(LocalSetting(), 1u);
}
