/*
 * Checks what the toolbox reports about the Windows it runs on: version, service pack, Wow64 state
 * and file system redirection. Tests describe a machine in MachineSettings and save it. Most
 * answers are worked out once and then remembered, so ForgetWindowsVersion has to follow a save
 * before a new machine is seen. Functions can also be withheld to imitate a system that lacks
 * them.
 */
#include "channel_fixture.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"

namespace {

class WindowsVersion : public kovo_toolbox_testing::ChannelTest {
protected:
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        KovoToolbox::ForgetWindowsVersion();
        ChannelTest::TearDown();
    }

    static void UseMachine(const win32::MachineSettings& settings)
    {
        settings.Save();
        // Without this the toolbox would go on answering for the machine of the previous case.
        KovoToolbox::ForgetWindowsVersion();
    }
};

TEST_F(WindowsVersion, NtVersionServicePackAndNt5Test)
{
    struct Case {
        DWORD platform, major, minor;
        WORD servicePack;
        int ntVersion;
        bool nt5OrLater;
    };
    // The version is major times 100 plus minor, so 6.1 gives 601. Platform 1 is not NT and yields
    // 0 whatever its numbers are.
    const Case cases[] = {
        {2, 5, 1, 3, 501, true}, {2, 6, 0, 2, 600, true}, {2, 6, 1, 1, 601, true},
        {2, 6, 2, 0, 602, true}, {2, 4, 0, 6, 400, false}, {1, 4, 10, 0, 0, false},
    };
    for (const auto& c : cases) {
        win32::MachineSettings settings;
        settings.platformId = c.platform;
        settings.majorVersion = c.major;
        settings.minorVersion = c.minor;
        settings.servicePackMajor = c.servicePack;
        UseMachine(settings);
        EXPECT_EQ(KovoToolbox::GetNtVersion(), c.ntVersion) << c.major << "." << c.minor;
        EXPECT_EQ(KovoToolbox::IsNt5OrLater(), c.nt5OrLater) << c.major << "." << c.minor;
        EXPECT_EQ(KovoToolbox::GetServicePackMajor(), c.servicePack) << c.major << "." << c.minor;
    }
}

TEST_F(WindowsVersion, ComputedOnceThenConstant)
{
    win32::MachineSettings settings;
    settings.majorVersion = 6;
    settings.minorVersion = 1;
    settings.servicePackMajor = 1;
    settings.is64BitOs = true;
    settings.process32Bit = true;
    UseMachine(settings);
    ASSERT_EQ(KovoToolbox::GetNtVersion(), 601);
    ASSERT_EQ(KovoToolbox::GetServicePackMajor(), 1);
    ASSERT_TRUE(KovoToolbox::IsWow64());

    settings.majorVersion = 10;
    settings.minorVersion = 0;
    settings.servicePackMajor = 0;
    settings.process32Bit = false;
    // Saved without UseMachine, so the remembered answers stay and must still describe the first
    // machine.
    settings.Save();
    EXPECT_EQ(KovoToolbox::GetNtVersion(), 601);
    EXPECT_EQ(KovoToolbox::GetServicePackMajor(), 1);
    EXPECT_TRUE(KovoToolbox::IsWow64());
    // The platform now says that this is not NT. IsNt5OrLater follows the change, while
    // GetNtVersion keeps 601.
    settings.platformId = 1;
    settings.Save();
    EXPECT_FALSE(KovoToolbox::IsNt5OrLater());  // asked each time
    EXPECT_EQ(KovoToolbox::GetNtVersion(), 601);
}

TEST_F(WindowsVersion, Wow64FromTheProcessAndWithoutIsWow64Process)
{
    struct Case {
        bool os64, process32, withheld;
        bool wow64;
    };
    // Wow64 means a 32-bit process on a 64-bit system. The last row meets both conditions, but
    // without IsWow64Process the answer is false.
    const Case cases[] = {
        {true, true, false, true},  {true, false, false, false},
        {false, false, false, false}, {true, true, true, false},
    };
    for (const auto& c : cases) {
        win32::MachineSettings settings;
        settings.is64BitOs = c.os64;
        settings.process32Bit = c.process32;
        if (c.withheld)
            win32::WithholdFunction(L"kernel32.dll", "IsWow64Process");
        UseMachine(settings);
        EXPECT_EQ(KovoToolbox::IsWow64(), c.wow64) << c.os64 << c.process32 << c.withheld;
        // Restored within the loop, so that a withheld function does not affect the next case.
        win32::RestoreAllFunctions();
    }
}

TEST_F(WindowsVersion, RedirectionSwitchesOnlyUnderWow64)
{
    win32::MachineSettings settings;
    settings.is64BitOs = true;
    settings.process32Bit = true;
    UseMachine(settings);
    EXPECT_FALSE(KovoToolbox::IsWow64FsRedirectionDisabled());
    void* previous = nullptr;
    // The pointer receives the earlier state, which the revert below needs to put it back.
    ASSERT_TRUE(KovoToolbox::DisableWow64FsRedirection(&previous));
    EXPECT_TRUE(KovoToolbox::IsWow64FsRedirectionDisabled());
    EXPECT_TRUE(KovoToolbox::IsWow64FsRedirectionDisabled());  // asking leaves the state as it was
    ASSERT_TRUE(KovoToolbox::RevertWow64FsRedirection(previous));
    EXPECT_FALSE(KovoToolbox::IsWow64FsRedirectionDisabled());

    // A native process and a system without the functions: every switch answers false.
    settings.process32Bit = false;
    UseMachine(settings);
    EXPECT_FALSE(KovoToolbox::DisableWow64FsRedirection(&previous));
    EXPECT_FALSE(KovoToolbox::IsWow64FsRedirectionDisabled());
    settings.process32Bit = true;
    UseMachine(settings);
    // Withheld after the machine is set to Wow64 again, so the false answers come from the missing
    // functions and not from a native process.
    win32::WithholdFunction(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
    win32::WithholdFunction(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    EXPECT_FALSE(KovoToolbox::DisableWow64FsRedirection(&previous));
    EXPECT_FALSE(KovoToolbox::RevertWow64FsRedirection(nullptr));
    EXPECT_FALSE(KovoToolbox::IsWow64FsRedirectionDisabled());
}

}  // namespace
