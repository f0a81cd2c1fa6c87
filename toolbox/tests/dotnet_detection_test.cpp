/*
 * Checks how the toolbox judges a machine and starts programs on it, using a simulated registry,
 * drive and Windows version. Helpers prepare the machine by saving settings, writing an Install
 * value or placing a shell script where a program would be; the tests then call the toolbox and
 * compare its answers. The Windows version is remembered between calls, so it has to be forgotten
 * after settings change and again at the end of a test.
 */
#include "channel_fixture.h"

#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/DotNetDetection.h"
#include "toolbox/RunProcessAndWait.h"
#include "toolbox/WindowsVersion.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

class DotNetDetection : public kovo_toolbox_testing::ChannelTest {
protected:
    // The remembered version is dropped before the base class cleans up, so that the next test
    // does not start with this one's Windows version.
    void TearDown() override
    {
        KovoToolbox::ForgetWindowsVersion();
        ChannelTest::TearDown();
    }

    // Saving comes first and forgetting second: the next question about the version then has to be
    // answered from the new settings.
    static void UseMachine(const win32::MachineSettings& settings)
    {
        settings.Save();
        KovoToolbox::ForgetWindowsVersion();
    }

    // A text value is given as wide characters and sized in UTF-16 bytes, as the W call expects.
    static void SetValue(const wchar_t* key, DWORD type, const std::vector<BYTE>& bytes)
    {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        // Each byte becomes one wide character, so {'1'} turns into the text "1". Its stored size
        // is (1 + 1) * 2 = 4 bytes, terminator included. For other types the bytes go in
        // unchanged.
        std::wstring text(bytes.begin(), bytes.end());
        const BYTE* data = type == REG_SZ ? reinterpret_cast<const BYTE*>(text.c_str()) : bytes.data();
        const DWORD size = static_cast<DWORD>(type == REG_SZ ? (text.size() + 1) * 2 : bytes.size());
        ASSERT_EQ(RegSetValueExW(opened, L"Install", 0, type, data, size), ERROR_SUCCESS);
        RegCloseKey(opened);
    }

    // A program of the machine: a shell script under C:\tools with the given body.
    void WriteTool(const std::string& name, const std::string& body)
    {
        const std::filesystem::path host = folder_ / "machine" / "drive_c" / "tools" / name;
        std::filesystem::create_directories(host.parent_path());
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(host, std::filesystem::perms(0755));
    }
};

TEST_F(DotNetDetection, InstallValuesMustBeDwordOne)
{
    const wchar_t* v4 = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
    const wchar_t* v2 = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";
    const wchar_t* v35 = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5";
    // The value is stored under key with the given type and raw bytes; installed is what the
    // matching probe must then say.
    struct Case {
        const wchar_t* key;
        DWORD type;
        std::vector<BYTE> bytes;
        bool installed;
    };
    // Cases on the same key overwrite one another's value, so their order matters. The number 2
    // and the right bytes under the wrong type both count as not installed.
    const Case cases[] = {
        {v4, REG_DWORD, {1, 0, 0, 0}, true},
        {v4, REG_DWORD, {0, 0, 0, 0}, false},
        {v4, REG_DWORD, {2, 0, 0, 0}, false},
        {v2, REG_SZ, {'1'}, false},
        {v2, REG_DWORD, {1, 0, 0, 0}, true},
        {v35, REG_BINARY, {1, 0, 0, 0}, false},
        {v35, REG_DWORD, {1, 0, 0, 0}, true},
    };
    // The order v4, v2, v3.5 is what the index computed in the loop relies on.
    const std::function<bool()> probes[] = {KovoToolbox::IsDotNet40FullInstalled, KovoToolbox::IsDotNet20Installed,
                                            KovoToolbox::IsDotNet35Installed};
    for (const auto& probe : probes)
        EXPECT_FALSE(probe());  // no key at all
    for (const auto& c : cases) {
        SetValue(c.key, c.type, c.bytes);
        // Compares pointers, not texts, which works because the cases hold the very pointers
        // declared above.
        const int index = c.key == v4 ? 0 : c.key == v2 ? 1 : 2;
        EXPECT_EQ(probes[index](), c.installed) << c.key << " type " << c.type << " byte " << int(c.bytes[0]);
    }
}

TEST_F(DotNetDetection, CodecsOnVistaAndOnXpByTheirFile)
{
    // On version 6.0 the answer is yes before this test has written the codec file, so the version
    // is enough.
    win32::MachineSettings settings;
    settings.majorVersion = 6;
    settings.minorVersion = 0;
    UseMachine(settings);
    EXPECT_TRUE(KovoToolbox::IsWindowsCodecsPresent());

    // On version 5.1 the file decides: the answer is no at first and turns to yes once the file is
    // there.
    settings.majorVersion = 5;
    settings.minorVersion = 1;
    settings.is64BitOs = false;
    UseMachine(settings);
    EXPECT_FALSE(KovoToolbox::IsWindowsCodecsPresent());
    const std::filesystem::path codecs = win32::ToHostPath(L"C:\\Windows\\System32");
    std::filesystem::create_directories(codecs);
    // Two bytes are enough for a yes, so the file does not have to be a loadable library.
    std::ofstream(codecs / "WindowsCodecs.dll") << "MZ";
    EXPECT_TRUE(KovoToolbox::IsWindowsCodecsPresent());
}

TEST_F(DotNetDetection, EnableNetFx3CommandLineByProcessKind)
{
    win32::MachineSettings settings;
    settings.majorVersion = 6;
    settings.minorVersion = 2;
    settings.is64BitOs = true;
    // A 32-bit process on 64-bit Windows has System32 redirected to SysWOW64. The Sysnative alias
    // takes it to the 64-bit dism.exe.
    settings.process32Bit = true;
    UseMachine(settings);
    EXPECT_EQ(KovoToolbox::GetEnableNetFx3CommandLine(),
              L"C:\\Windows\\Sysnative\\dism.exe /online /enable-feature /featurename:NetFX3 /NoRestart");
    // A 64-bit process is not redirected, so the plain System32 path is right for it.
    settings.process32Bit = false;
    UseMachine(settings);
    EXPECT_EQ(KovoToolbox::GetEnableNetFx3CommandLine(),
              L"C:\\Windows\\System32\\dism.exe /online /enable-feature /featurename:NetFX3 /NoRestart");
}

TEST_F(DotNetDetection, RunProcessAndWaitResults)
{
    WriteTool("exit7.exe", "exit 7");
    // The command line may be longer than the 520 characters of the first buffer.
    WriteTool("measure.exe", "[ ${#1} -eq 600 ] && exit 3\nexit 4");
    struct Case {
        std::wstring commandLine;
        bool started;
        DWORD lastError;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"C:\\tools\\exit7.exe", true, 0, 7},
        {L"C:\\tools\\measure.exe " + std::wstring(600, L'x'), true, 0, 3},
        {L"C:\\tools\\missing.exe", false, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const auto& c : cases) {
        // Both outputs start at 99, a value no case expects, so a call that leaves one unwritten
        // is noticed.
        DWORD lastError = 99, exitCode = 99;
        EXPECT_EQ(KovoToolbox::RunProcessAndWait(c.commandLine.c_str(), lastError, exitCode, true, INFINITE), c.started)
            << c.commandLine.substr(0, 30);
        EXPECT_EQ(lastError, c.lastError) << c.commandLine.substr(0, 30);
        EXPECT_EQ(exitCode, c.exitCode) << c.commandLine.substr(0, 30);
    }
    DWORD lastError = 99, exitCode = 99;
    // Without a command line nothing starts: the error becomes 0xFFFFFFFF, not a Windows code, and
    // the exit code is 0.
    EXPECT_FALSE(KovoToolbox::RunProcessAndWait(nullptr, lastError, exitCode, false, INFINITE));
    EXPECT_EQ(lastError, 0xFFFFFFFFu);
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(DotNetDetection, RunProcessAndWaitGivesUpAtTheTimeOut)
{
    const std::filesystem::path marker = folder_ / "release";
    // The script loops until the marker file appears, then leaves a second file as proof that it
    // ran to its end.
    WriteTool("waiter.exe", "while [ ! -f \"$1\" ]; do sleep 0.01; done\ntouch \"$1.done\"\nexit 0");
    // The script runs on the host, so it is given the host's spelling of the marker.
    const std::wstring commandLine = L"C:\\tools\\waiter.exe " + marker.wstring();
    DWORD lastError = 99, exitCode = 99;
    // The wait ends after 20 milliseconds while the script is still looping. That counts as
    // success because the process did start; STILL_ACTIVE in the exit code tells that it had not
    // finished.
    EXPECT_TRUE(KovoToolbox::RunProcessAndWait(commandLine.c_str(), lastError, exitCode, false, 20));
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    // Let the child end before the folder goes away.
    std::ofstream(marker) << "go";
    // Waits for up to 1000 * 5 ms, about five seconds. The .done file also shows that the time-out
    // left the child running instead of ending it.
    for (int i = 0; i < 1000 && !std::filesystem::exists(folder_ / "release.done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "release.done"));
}

}  // namespace
