// The start-up's machine checks: operating-system limits, Starter editions, the system libraries the windows
// bind and the Windows Installer's registration, each on a machine set up for the case.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/builtin_modules.h"
#include "platform/win32/command_line.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_box.h"
#include "platform/win32/msi_registration.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_editions.h"
#include "setup/EnvironmentChecks.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Each test shapes a simulated machine, calls a check directly and looks at its answer, the
// exception it throws or what it left in the log and the registry. Machine, Edition and User
// change the stored machine settings that the checks then read, so they have to run before the
// call they are meant for. Withheld functions and the message box handler are global to the
// process and are put back in TearDown. StarterChecks adds an application with an open log, and
// MsiRegistration adds access to the installer's registry key.
OSVERSIONINFOW RunningVersion()
{
    OSVERSIONINFOW version{};
    // GetVersionExW goes by this size to tell which structure it was given and fails without it,
    // so it is set before the call.
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    return version;
}

class EnvironmentChecks : public ini_test::MachineFixture {
protected:
    void Machine(DWORD major, DWORD minor, DWORD build, WORD spMajor, WORD spMinor = 0, BYTE productType = 1)
    {
        // Starting from the current settings keeps whatever Edition or User saved earlier, so the
        // helpers can be called in either order.
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.majorVersion = major;
        settings.minorVersion = minor;
        settings.buildNumber = build;
        settings.servicePackMajor = spMajor;
        settings.servicePackMinor = spMinor;
        // The text has to agree with the numbers, because OSVERSIONINFOW carries the service pack
        // only as text: 3 gives "Service Pack 3", and 0 gives an empty string.
        settings.servicePack = spMajor ? L"Service Pack " + std::to_wstring(spMajor) : L"";
        settings.productType = productType;
        settings.Save();
    }
    // This also runs after a failed assertion, so a withheld function cannot leak into the next
    // test, nor can a handler that still refers to a finished test's locals.
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        win32::SetMessageBoxHandler(nullptr);
        MachineFixture::TearDown();
    }
};

TEST_F(EnvironmentChecks, VersionLimits)
{
    struct Case {
        DWORD major, minor, build;
        WORD spMajor;
        const wchar_t* minimum;
        const wchar_t* maximum;
        bool allowed;
    };
    // A limit reads major, minor, build, service pack major and minor, compared from the left, and
    // both ends are inclusive. An empty limit sets no bound. With the maximum 6,1,7601,0,0 the
    // first three numbers equal those of a 6.1.7601 SP1 machine, so the service pack decides: 1 is
    // above 0 and the machine is refused.
    const Case cases[] = {
        {5, 1, 2600, 1, L"5,1,2600,2,0", L"", false},   // XP SP1 below an SP2 minimum
        {5, 1, 2600, 2, L"5,1,2600,2,0", L"", true},
        {5, 1, 2600, 3, L"5,1,2600,2,0", L"", true},
        {6, 1, 7601, 1, L"-1", L"", false},             // no NT version at all
        {10, 0, 19045, 0, L"-1", L"", false},
        {6, 1, 7601, 1, L"", L"", true},
        {5, 0, 2195, 4, L"", L"", true},
        {6, 1, 7601, 1, L"5,1", L"6,1,7601,1,0", true},  // the maximum equal to the running version
        {6, 1, 7601, 1, L"", L"6,1,7601,0,0", false},
        {6, 2, 9200, 0, L"", L"6,1,7601,1,0", false},
        {6, 1, 7601, 1, L"6,1,7602", L"", false},
        {6, 1, 7601, 32768, L"", L"6,1,99999,0,0", false},  // service pack 32768 and up: build counts as highest
        {6, 1, 7601, 1, L"garbage", L"", true},              // numbers missing count as 0
        {10, 0, 19045, 0, L"10,0,19045,0,1", L"", false},
    };
    for (const Case& c : cases) {
        Machine(c.major, c.minor, c.build, c.spMajor);
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build) + " sp" +
                     std::to_string(c.spMajor) + " " + testing::PrintToString(std::wstring(c.minimum)) + " " +
                     testing::PrintToString(std::wstring(c.maximum)));
        // The same case goes through both entries: here the version is handed in, while the next
        // call gets only the limits and has to find the version itself.
        EXPECT_EQ(CheckOSVersionLimits(c.minimum, c.maximum, RunningVersion()), c.allowed);
        EXPECT_EQ(IsOSVersionSupported(c.minimum, c.maximum), c.allowed);
    }
    // Off NT only major, minor and the low 16 bits of the build count.
    OSVERSIONINFOW nine{sizeof(OSVERSIONINFOW), 4, 10, 0x0A0A07CE, 1, {}};
    // The low half of 0x0A0A07CE is 0x07CE, or 1998, so a minimum build of 1998 is met and the 9,9
    // after it is ignored. Were the whole value compared, 168429518 would also pass the 1999 limit
    // below.
    EXPECT_TRUE(CompareOSVersion(L"4,10,1998,9,9", nine, true, false));
    EXPECT_FALSE(CompareOSVersion(L"4,10,1999", nine, true, false));
    // A 9x system is always refused.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.platformId = 1;
    settings.Save();
    // Both limits are empty and the version is still the last case's 10.0.19045, so only the
    // platform can cause this refusal.
    EXPECT_FALSE(IsOSVersionSupported(L"", L""));
}

// Gives each test its own application logging to a file on the machine, so that a test can check
// which steps ran as well as the result.
class StarterChecks : public EnvironmentChecks {
protected:
    void SetUp() override
    {
        EnvironmentChecks::SetUp();
        // The command line is set before the application is created and parsed, and parsing comes
        // before OpenLog, since the log's path comes from the /log argument.
        win32::SetProcessCommandLine(L"setup.exe /log C:\\ini\\setup.log");
        app_ = std::make_unique<COrlaInstallerApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the application holding the log goes before the
        // base fixture takes down the machine.
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        EnvironmentChecks::TearDown();
    }
    void Edition(DWORD edition)
    {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.edition = edition;
        settings.Save();
    }
    // The log so far, time stamps as "<time>".
    std::vector<std::string> LogLines()
    {
        // The log is closed before it is read back, so call this after the checks whose lines are
        // wanted.
        app_->GetLogStream().Close();
        const std::string bytes = ini_test::ReadBytes(host("setup.log"));
        std::string text;
        // The file holds two-byte characters after a two-byte mark. Keeping the first byte of each
        // pair is enough as long as the log is plain ASCII.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i];
        text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}"), "<time>");
        std::vector<std::string> lines;
        // The first 15 characters of each line are cut off, so a line must be at least that long.
        // Text after the last line break is dropped.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start + 15, end - start - 15));
        return lines;
    }
    std::unique_ptr<COrlaInstallerApp> app_;
};

TEST_F(StarterChecks, VistaStarterIsRefusedUnlessAllowed)
{
    Machine(6, 0, 6002, 2);
    Edition(PRODUCT_STARTER);
    try {
        // The limits are empty, so the edition alone causes the refusal, and the message is the
        // Starter text instead of the "Needs Windows." passed in.
        CheckOSRequirements(*app_, L"", L"", L"Needs Windows.", false);
        FAIL() << "accepted";
    } catch (const MissingOSReq& error) {
        EXPECT_EQ(error.GetErrorCode(), 12009);
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"This product does not support Windows Starter Edition.  Consult the documentation for operating "
                  L"system requirements.");
        EXPECT_EQ(std::wstring(error.GetDetails()), L"OS requirement not met");
    }
    EXPECT_NO_THROW(CheckOSRequirements(*app_, L"", L"", L"Needs Windows.", true));
    // Two calls were made but only one Start and End pair is logged: with Starter allowed the
    // check is skipped, not run and overruled. The End line is there although the first call
    // threw.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "***Progress Info*** Start: COrlaInstallerApp::DoWindowsStarterCheck. <time>",
                              "Win32 GetProductInfo() returned: 11",
                              "***Progress Info*** End: COrlaInstallerApp::DoWindowsStarterCheck. <time>",
                          }));
}

TEST_F(StarterChecks, XPAsksTheMetricAndWindows7IsNotChecked)
{
    Machine(5, 1, 2600, 3);
    Edition(PRODUCT_STARTER);
    // Windows XP has no GetProductInfo, so it is withheld here; the answer must still follow the
    // edition.
    win32::WithholdFunction(L"kernel32.dll", "GetProductInfo");
    EXPECT_FALSE(DoWindowsStarterCheck(*app_, false));
    Edition(PRODUCT_ULTIMATE);
    EXPECT_TRUE(DoWindowsStarterCheck(*app_, false));
    // Windows 7 Starter: no Starter check is made at all.
    win32::RestoreAllFunctions();
    Machine(6, 1, 7601, 1);
    Edition(PRODUCT_STARTER);
    EXPECT_NO_THROW(CheckOSRequirements(*app_, L"", L"", L"Needs Windows.", false));
    // The four lines come from the two direct calls on XP; the Windows 7 pass added none.
    EXPECT_EQ(LogLines().size(), 4u);
    // Below the minimum: the distribution's own refusal text.
    try {
        // Starter is allowed here, so the refusal can only come from the version: 6.1 is below
        // 6.2.
        CheckOSRequirements(*app_, L"6,2", L"", L"This installation requires Windows 8 or later.", true);
        FAIL() << "accepted";
    } catch (const MissingOSReq& error) {
        EXPECT_EQ(std::wstring(error.GetMessage()), L"This installation requires Windows 8 or later.");
    }
}

TEST_F(EnvironmentChecks, MissingWindowLibraryShowsTheWarning)
{
    std::vector<win32::MessageBoxRequest> boxes;
    // Records each box and answers it at once, so no window waits for a user.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
        boxes.push_back(box);
        return IDOK;
    });
    EXPECT_TRUE(CheckPrerequisiteLibraries());
    EXPECT_TRUE(boxes.empty());
    for (const auto& [module, function] : {std::pair{L"oleacc.dll", "CreateStdAccessibleObject"},
                                           std::pair{L"comctl32.dll", "InitCommonControlsEx"},
                                           std::pair{L"shlwapi.dll", "PathIsUNCW"}}) {
        win32::WithholdFunction(module, function);
        EXPECT_FALSE(CheckPrerequisiteLibraries());
        // Restored within the loop so that each pass lacks exactly one function, showing that any
        // one of the three is enough to fail.
        win32::RestoreAllFunctions();
    }
    // An assertion that stops the test, because boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, L"This computer does not meet the minimum operating system requirements for this product.  "
                             L"Consult the documentation for operating system requirements.  If the documentation "
                             L"states that this product supports Windows NT 4.0, then please install Windows NT Service "
                             L"Pack 6 or higher and restart the installer.");
    EXPECT_EQ(boxes[0].caption, L"setup.exe");
    EXPECT_EQ(boxes[0].type, 0x10030u);
}

class MsiRegistration : public EnvironmentChecks {
protected:
    // Writes the key's default value, with the terminator counted in its size. A failed ASSERT_EQ
    // leaves only this helper, and the calling test goes on.
    void Register(const std::wstring& path)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr), 0);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * 2));
        RegCloseKey(key);
    }
    std::wstring Registered()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, KEY_READ, &key) != 0)
            return L"<none>";
        // The size passed is 520 bytes, or 260 characters, so the last of the 261 stays zero and
        // ends the string even if the value fills the rest.
        wchar_t value[261] = {};
        DWORD size = 520;
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return value;
    }
    void User(bool admin)
    {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.isAdmin = admin;
        settings.Save();
    }
};

TEST_F(MsiRegistration, MatchingRegistrationPassesInAnyCase)
{
    Register(L"c:\\WINDOWS\\system32\\MSI.DLL");
    EXPECT_TRUE(CheckMsiRegistration());
    // The odd casing is still there, which shows that the match led to no repair.
    EXPECT_EQ(Registered(), L"c:\\WINDOWS\\system32\\MSI.DLL");
}

TEST_F(MsiRegistration, AdministratorRepairsMissingOrWrongRegistration)
{
    EXPECT_TRUE(CheckMsiRegistration());  // no key at all
    EXPECT_EQ(Registered(), L"C:\\Windows\\System32\\msi.dll");
    Register(L"C:\\Other\\msi.dll");
    EXPECT_TRUE(CheckMsiRegistration());
    EXPECT_EQ(Registered(), L"C:\\Windows\\System32\\msi.dll");
}

TEST_F(MsiRegistration, UserWithoutRightsGetsTheAdministratorText)
{
    // Without administrator rights no repair is made: the check throws, and the wrong path is
    // still registered at the end.
    User(false);
    Register(L"C:\\Other\\msi.dll");
    try {
        CheckMsiRegistration();
        FAIL() << "accepted";
    } catch (const MissingOSReq& error) {
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"The Windows Installer engine is corrupt. Running this installation from the Administrator's "
                  L"account may solve this problem.");
        // The details are the mismatch's whole report, its source position first.
        const std::wstring details = error.GetDetails();
        const size_t position = details.find(L"setup/EnvironmentChecks.cpp(");
        ASSERT_EQ(position, 0u);
        // Comparing from the "): " onwards leaves out the line number in the source position, so
        // edits to the checks' source do not break this test.
        EXPECT_EQ(details.substr(details.find(L"): ", position)),
                  L"): InstallerError 12009\nThe Windows Installer engine is corrupt. To attempt to resolve this issue, "
                  L"please register the engine by running regsvr32.exe on msi.dll.\nLoadLibrary msi.dll does not match "
                  L"CoCreate msi.dll.\nLoadLibrary='C:\\Windows\\System32\\msi.dll'\nCoCreate='C:\\Other\\msi.dll'\n");
    }
    EXPECT_EQ(Registered(), L"C:\\Other\\msi.dll");
}

TEST_F(MsiRegistration, RepairWithoutTheEntryPointFails)
{
    Register(L"C:\\Other\\msi.dll");
    // The user keeps the default rights, with which the repair succeeds in the test above, so the
    // missing entry point is what makes it fail.
    win32::WithholdFunction(L"msi.dll", "DllRegisterServer");
    try {
        CheckMsiRegistration();
        FAIL() << "accepted";
    } catch (const MissingOSReq& error) {
        EXPECT_EQ(std::wstring(error.GetDetails()), L"Could not find entry point DllRegisterServer in msi.dll");
    }
}

}  // namespace
