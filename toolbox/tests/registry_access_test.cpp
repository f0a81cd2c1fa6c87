// Registry wrappers, values of any type and length, the shared directory and the restart value, over the
// registry store of a fresh machine root.
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoRegistry.h"
#include "toolbox/RebootRestartScheduler.h"
#include "toolbox/RegValue.h"
#include "toolbox/SharedDirectory.h"
#include "toolbox/tests/channel_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KovoToolbox;

namespace {

constexpr const wchar_t* kTestKey = L"Software\\Quorvant\\RegistryAccessTest";

// Gives each test an open key of its own in the registry store, plus helpers that write raw values
// and change the simulated machine.
class RegistryAccess : public kovo_toolbox_testing::ChannelTest {
protected:
    // The base fixture is set up first, so the key is created in this test's store; TearDown goes
    // the other way and closes the key before the base ends.
    void SetUp() override
    {
        ChannelTest::SetUp();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(key_);
        ChannelTest::TearDown();
    }
    // Raw bytes as Windows would hold them: text counts two bytes a character.
    void SetText(const wchar_t* name, DWORD type, const std::wstring& text, DWORD windowsBytes)
    {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), windowsBytes),
                  ERROR_SUCCESS);
    }
    // Stores the text with its terminator, at two bytes a character: "abc" gives (3 + 1) * 2 = 8.
    // sizeof(wchar_t) would be wrong on hosts where it is 4.
    void SetText(const wchar_t* name, DWORD type, const std::wstring& text)
    {
        SetText(name, type, text, static_cast<DWORD>((text.size() + 1) * 2));
    }
    void SetNumber(const wchar_t* name, DWORD number)
    {
        ASSERT_EQ(KovoRegSetDword(key_, name, number), ERROR_SUCCESS);
    }
    // Starts from the current settings, so fields not named here keep their values. The system is
    // always 64-bit; wow64 makes the process a 32-bit one on it. Without elevation, opening the
    // machine-wide Run key is refused.
    static void SetMachine(DWORD major, DWORD minor, bool wow64, bool elevated = true)
    {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.majorVersion = major;
        settings.minorVersion = minor;
        settings.is64BitOs = true;
        settings.process32Bit = wow64;
        settings.elevated = elevated;
        settings.Save();
    }
    // The path of the running program, which the scheduler is expected to quote in the restart
    // value.
    static std::wstring ProgramPath()
    {
        wchar_t program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        return program;
    }

    // Open from SetUp to TearDown; the helpers write below it.
    HKEY key_ = nullptr;
};

// RegValue reads a value of any type, but each getter answers only for its own: text and length
// for REG_SZ, the number for REG_DWORD. For other types they give "" and 0.
TEST_F(RegistryAccess, ValueOfEveryKindReadsIntoItsOwnBuffer)
{
    const std::wstring longText(300, L'x');
    SetText(L"Plain", REG_SZ, L"abc");
    // Six bytes hold "abc" without a terminator. RegValue adds one, so the size it reports is 8.
    SetText(L"Unterminated", REG_SZ, L"abc", 6);
    SetText(L"Long", REG_SZ, longText);
    SetText(L"Expand", REG_EXPAND_SZ, L"%TEMP%", 12);
    // The explicit length of 4 keeps the nulls inside the literal. With the closing null of c_str
    // that makes 5 characters, or 10 bytes.
    SetText(L"Multi", REG_MULTI_SZ, std::wstring(L"a\0b\0", 4), 10);
    SetNumber(L"Number", 0x12345678);

    // The size is in bytes and includes the terminator, the length is in characters without it:
    // 300 characters give (300 + 1) * 2 = 602 bytes.
    struct Case {
        const wchar_t* name;
        LONG status;
        DWORD type;
        DWORD size;
        std::wstring text;
        DWORD length;
        DWORD number;
    };
    const std::vector<Case> cases = {
        {L"Plain", ERROR_SUCCESS, REG_SZ, 8, L"abc", 3, 0},
        {L"Unterminated", ERROR_SUCCESS, REG_SZ, 8, L"abc", 3, 0},
        {L"Long", ERROR_SUCCESS, REG_SZ, 602, longText, 300, 0},
        {L"Expand", ERROR_SUCCESS, REG_EXPAND_SZ, 14, L"", 0, 0},
        {L"Multi", ERROR_SUCCESS, REG_MULTI_SZ, 10, L"", 0, 0},
        {L"Number", ERROR_SUCCESS, REG_DWORD, 4, L"", 0, 0x12345678},
        {L"Missing", ERROR_FILE_NOT_FOUND, REG_NONE, 0, L"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegValue value(key_, c.name);
        EXPECT_EQ(value.GetStatus(), c.status);
        // A value that could not be read has no type worth comparing, so the REG_NONE in the last
        // row is just a placeholder.
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(value.GetType(), c.type);
        }
        EXPECT_EQ(value.GetSize(), c.size);
        EXPECT_EQ(std::wstring(value.GetString()), c.text);
        EXPECT_EQ(value.GetStringLength(), c.length);
        EXPECT_EQ(value.GetDword(), c.number);
    }
    // The expandable string keeps its text and gains the terminator it was stored without.
    RegValue expand(key_, L"Expand");
    // GetString stays empty for this type, so the text has to be read from the raw data. %TEMP%
    // comes back unexpanded.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(expand.GetData())), L"%TEMP%");
}

// Only REG_SZ is accepted. An expandable string is refused like a number, with ERROR_INVALID_DATA,
// so a caller never takes unexpanded text for a finished one.
TEST_F(RegistryAccess, QueryStringReadsAnyLengthAndRefusesOtherTypes)
{
    const std::wstring longText(200, L'q');
    SetText(L"Short", REG_SZ, L"hello");
    SetText(L"Long", REG_SZ, longText);
    SetText(L"Expand", REG_EXPAND_SZ, L"%TEMP%\\x");
    SetNumber(L"Number", 7);

    struct Case {
        const wchar_t* name;
        LONG status;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {L"Short", ERROR_SUCCESS, L"hello"},
        {L"Long", ERROR_SUCCESS, longText},
        {L"Expand", ERROR_INVALID_DATA, L""},
        {L"Number", ERROR_INVALID_DATA, L""},
        {L"Missing", ERROR_FILE_NOT_FOUND, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content shows that a failed query clears the result; a caller cannot mistake an
        // earlier text for the value.
        std::wstring out = L"left over";
        EXPECT_EQ(KovoRegQueryString(key_, c.name, out), c.status);
        EXPECT_EQ(out, c.text);
    }
}

// A name of 200 characters checks that enumeration returns long names whole and not cut to some
// buffer size.
TEST_F(RegistryAccess, EnumKeyGrowsUntilTheWholeNameFits)
{
    const std::wstring longName(200, L'N');
    HKEY child = nullptr;
    ASSERT_EQ(KovoRegCreateKeyEx(key_, longName.c_str(), 0, KEY_WRITE, nullptr, &child), ERROR_SUCCESS);
    // Closing takes the handle's address and sets it to null, so the variable can be reused for
    // the next key.
    ASSERT_EQ(KovoRegCloseKey(&child), ERROR_SUCCESS);
    EXPECT_EQ(child, nullptr);
    DWORD disposition = 0;
    ASSERT_EQ(KovoRegCreateKeyEx(key_, L"Short", 0, KEY_WRITE, nullptr, &child, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    KovoRegCloseKey(&child);

    std::vector<std::wstring> names;
    std::wstring name;
    DWORD index = 0;
    LONG status;
    // The index grows by one per call until ERROR_NO_MORE_ITEMS. Any other error would end the
    // loop too, which is why the status is checked after it.
    while ((status = KovoRegEnumKey(key_, index++, name)) == ERROR_SUCCESS)
        names.push_back(name);
    EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(names, (std::vector<std::wstring>{longName, L"Short"}));
}

// The wrappers return plain registry codes. A failed number query leaves the caller's variable as
// it was, unlike KovoRegQueryString, which empties its result.
TEST_F(RegistryAccess, SmallWrappersAnswerTheRegistryCode)
{
    SetNumber(L"Number", 42);
    SetText(L"Text", REG_SZ, L"42");
    DWORD number = 0;
    EXPECT_EQ(KovoRegQueryDword(key_, L"Number", &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    SetText(L"Short", REG_SZ, L"0");  // as many UTF-16 bytes as a number holds
    // "0" and its terminator take 2 * 2 = 4 bytes, the size of a DWORD, so a check of the size
    // alone would let the text through as a number. The type has to be compared as well.
    EXPECT_EQ(KovoRegQueryDword(key_, L"Short", &number), ERROR_INVALID_DATA);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(KovoRegQueryDword(key_, L"Text", &number), ERROR_INVALID_DATA);
    EXPECT_EQ(number, 42u);
    SetText(L"Short", REG_SZ, L"0");  // as many UTF-16 bytes as a number holds
    EXPECT_EQ(KovoRegQueryDword(key_, L"Short", &number), ERROR_INVALID_DATA);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(KovoRegQueryDword(key_, L"Missing", &number), ERROR_FILE_NOT_FOUND);

    // A null address is answered with an error code and not dereferenced.
    EXPECT_EQ(KovoRegCloseKey(nullptr), ERROR_INVALID_DATA);

    // Null text is stored as an empty string: the value exists afterwards and reads back as "".
    EXPECT_EQ(KovoRegSetValueEx(key_, L"Null", nullptr), ERROR_SUCCESS);
    RegValue empty(key_, L"Null");
    EXPECT_EQ(empty.GetStatus(), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(empty.GetString()), L"");
    EXPECT_EQ(empty.GetStringLength(), 0u);

    EXPECT_EQ(KovoRegDeleteValue(key_, L"Number"), ERROR_SUCCESS);
    // The second deletion fails because the first one really removed the value.
    EXPECT_EQ(KovoRegDeleteValue(key_, L"Number"), ERROR_FILE_NOT_FOUND);
    HKEY child = nullptr;
    ASSERT_EQ(KovoRegCreateKeyEx(key_, L"Child", 0, KEY_WRITE, nullptr, &child), ERROR_SUCCESS);
    KovoRegCloseKey(&child);
    EXPECT_EQ(KovoRegDeleteKey(key_, L"Child"), ERROR_SUCCESS);
    EXPECT_EQ(KovoRegOpenKeyEx(key_, L"Child", KEY_READ, &child), ERROR_FILE_NOT_FOUND);
}

// The key depends on the system: version 6.1 with a native process uses RunOnce, while 6.1 under
// WOW64 and 10.0 use Run. The program path is put in quotes, since spaces in it would otherwise
// split the command line.
TEST_F(RegistryAccess, RestartValueQuotesTheProgramUnderTheKeyOfTheSystem)
{
    const wchar_t* name = L"QVDistributionInstaller-60B6187A-C64A-461F-8F09-E52C45027818";
    const std::wstring program = ProgramPath();
    struct Case {
        DWORD major, minor;
        bool wow64;
        const wchar_t* arguments;
        const wchar_t* key;
        std::wstring data;
    };
    // Blanks at the end of the arguments are dropped, so "/q /resume" ends without the tab and
    // line break. Empty and null arguments both give the quoted path alone, with no space behind
    // it.
    const std::vector<Case> cases = {
        {6, 1, false, L"/q /resume  \t\r\n", L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
         L"\"" + program + L"\" /q /resume"},
        {6, 1, true, L"", L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"\"" + program + L"\""},
        {10, 0, false, nullptr, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"\"" + program + L"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Must come before the scheduler calls, because setting and removing both choose their key
        // from these settings.
        SetMachine(c.major, c.minor, c.wow64);
        std::wstring message = L"old";
        ASSERT_EQ(RebootRestartScheduler::SetRestartKey(name, c.arguments, message), ERROR_SUCCESS);
        EXPECT_EQ(message, L"Wrote Run registry value to resume after reboot: " + c.data);
        HKEY run = nullptr;
        // The key is opened directly, not through the scheduler, so a value written under the
        // wrong key would be noticed.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.key, 0, KEY_READ, &run), ERROR_SUCCESS);
        std::wstring stored;
        EXPECT_EQ(KovoRegQueryString(run, name, stored), ERROR_SUCCESS);
        EXPECT_EQ(stored, c.data);

        EXPECT_EQ(RebootRestartScheduler::RemoveRestartKey(name, message), ERROR_SUCCESS);
        EXPECT_EQ(message, L"");
        EXPECT_EQ(KovoRegQueryString(run, name, stored), ERROR_FILE_NOT_FOUND);
        // Removing a value that is already gone returns the registry code but leaves the message
        // empty, so a caller that logs messages stays quiet about it.
        EXPECT_EQ(RebootRestartScheduler::RemoveRestartKey(name, message), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(message, L"");
        RegCloseKey(run);
    }
}

// Each refusal gives both a code and a message. For an empty name the codes differ,
// ERROR_INVALID_PARAMETER when setting and ERROR_INVALID_DATA when removing, while the message is
// the same and names SetRestartKey in both cases.
TEST_F(RegistryAccess, RestartValueRefusals)
{
    const std::wstring emptyName =
        L"ERROR: RebootRestartScheduler::SetRestartKey, runRegValueName cannot be null or empty!";
    std::wstring message;
    EXPECT_EQ(RebootRestartScheduler::SetRestartKey(nullptr, L"", message), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(message, emptyName);
    EXPECT_EQ(RebootRestartScheduler::SetRestartKey(L"", L"", message), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RebootRestartScheduler::RemoveRestartKey(L"", message), ERROR_INVALID_DATA);
    EXPECT_EQ(message, emptyName);

    // Version 10.0 selects the Run key, and the missing elevation makes opening it fail. The 5 at
    // the end of both messages is ERROR_ACCESS_DENIED.
    SetMachine(10, 0, false, false);
    EXPECT_EQ(RebootRestartScheduler::SetRestartKey(L"Resume", L"", message), ERROR_ACCESS_DENIED);
    EXPECT_EQ(message, L"Tried to open 'Software\\Microsoft\\Windows\\CurrentVersion\\Run' for resuming after reboot, "
                       L"but KovoRegCreateKeyEx failed with error: 5.");
    EXPECT_EQ(RebootRestartScheduler::RemoveRestartKey(L"Resume", message), ERROR_ACCESS_DENIED);
    EXPECT_EQ(message, L"Tried to open 'Software\\Microsoft\\Windows\\CurrentVersion\\Run' to delete Run value after "
                       L"reboot, but KovoRegCreateKeyEx failed with error: 5.");
}

// The flag decides what a failure does: true throws, false returns and leaves the path as it was.
TEST_F(RegistryAccess, SharedDirectoryIsReadAsADirectory)
{
    HKEY installer = nullptr;
    ASSERT_EQ(KovoRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", 0, KEY_WRITE, nullptr,
                                 &installer),
              ERROR_SUCCESS);
    ASSERT_EQ(KovoRegSetValueEx(installer, L"QVSHAREDDIR", L"C:\\Program Files\\Quorvant\\Shared"), ERROR_SUCCESS);
    // The path begins with another directory, so the first check proves that it was replaced. The
    // stored text has no closing backslash; the path gains one because it is of the directory
    // kind.
    StrictPath path(L"C:\\Before\\", kStrictPathDirectory);
    GetSharedDirectory(path, true);
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\Program Files\\Quorvant\\Shared\\");

    // An empty text is an error only for a caller that asks for one.
    ASSERT_EQ(KovoRegSetValueEx(installer, L"QVSHAREDDIR", L""), ERROR_SUCCESS);
    // The path still holds the directory from the first read, since the empty text did not
    // overwrite it.
    GetSharedDirectory(path, false);
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\Program Files\\Quorvant\\Shared\\");
    EXPECT_THROW(GetSharedDirectory(path, true), KovoOutput::PrivateException);
    KovoRegCloseKey(&installer);
}

// Without the key a tolerant call changes nothing and logs nothing. A strict call writes a full
// report, then throws, and still leaves the path alone.
TEST_F(RegistryAccess, MissingSharedDirectoryKeyLeavesThePathOrReports)
{
    StrictPath path(L"C:\\Before\\", kStrictPathDirectory);
    GetSharedDirectory(path, false);
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\Before\\");
    // The log must be empty at this point, or the exact comparison at the end would include lines
    // from the tolerant call.
    EXPECT_TRUE(DrainUserLog().empty());

    EXPECT_THROW(GetSharedDirectory(path, true), KovoOutput::PrivateException);
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\Before\\");
    // The report names the failed function and its code 2, ERROR_FILE_NOT_FOUND. The system's own
    // text for that code keeps its line break, hence the \r\n in the middle.
    const std::vector<std::wstring> expected = {
        L" ",
        L"**************",
        L"*** Error: Windows SDK function returned an error. (Error code -12)",
        L"Error accessing Quorvant' information in the registry.",
        L"The system cannot find the file specified.\r\n",
        L"**************",
        L"*** Error Details:",
        L"KovoToolbox: Unable to get QV Shared dir.",
        L"Windows function RegOpenKeyEx returned an error. Error code: 2",
        L"*** End Error Report",
        L"**************",
        L" "};
    EXPECT_EQ(DrainUserLog(), expected);
}

}  // namespace
