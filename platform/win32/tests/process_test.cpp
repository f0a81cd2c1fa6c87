/*
 * Checks how command lines are split and quoted, and how processes start, end and report their
 * codes. The first two tests compare strings from tables and start nothing. The others plant shell
 * scripts under Windows names in the test's machine root, start them with CreateProcessW and judge
 * the exit code, the error, the files left behind or the machine log. A script must be planted
 * before its start and waited for before its output is read.
 */
#include "platform/win32/command_line.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, SplitsLikeTheCRuntime)
{
    struct Case { const wchar_t* line; std::vector<std::wstring> args; } cases[] = {
        {L"setup.exe", {L"setup.exe"}},
        {L"\"C:\\Program Files\\setup.exe\" /q", {L"C:\\Program Files\\setup.exe", L"/q"}},
        {L"C:\\dir\\a\\\"b c", {L"C:\\dir\\a\\\"b", L"c"}},          // the program name takes no escapes
        {L"p a\tb   c", {L"p", L"a", L"b", L"c"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},                           // backslashes not before a quote stay
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},                        // 3 backslashes + quote: \ and "
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},                      // 2 backslashes + quote: \ and quoting
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},                          // "" inside quotes is one quote
        {L"p \"C:\\dir\\\\\"", {L"p", L"C:\\dir\\"}},
        {L"p \"\"", {L"p", L""}},
        {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
        {L"\"C:\\a b\\c.exe\"x y", {L"C:\\a b\\c.exe", L"x", L"y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::SplitCommandLine(c.line), c.args) << std::filesystem::path(c.line).string();

    // The quoted text goes after a dummy program name because the first token follows other rules:
    // backslashes do not escape quotes there. The size check guards back[1] and shows that an
    // empty argument is not lost.
    for (const std::wstring arg : {L"plain", L"with blank", L"C:\\dir\\", L"say \"hi\"", L"a\\\\\"b", L""}) {
        const auto back = win32::SplitCommandLine(L"p " + win32::QuoteArgument(arg));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1], arg);
    }
}

TEST(CommandLineTest, ProgramTokenIsAlwaysQuoted)
{
    // An extension ends the program name only where a blank or the line's end follows. In
    // my.executable.exe the first .exe is followed by c, so the search goes on. The folder is put
    // straight before the name, so it must bring its own trailing backslash.
    struct Case { const wchar_t* line; const wchar_t* folder; const wchar_t* quoted; } cases[] = {
        {L"Tools\\Setup.EXE /s", L"C:\\My Part\\", L"\"C:\\My Part\\Tools\\Setup.EXE\" /s"},
        {L"setup.exe", L"C:\\d\\", L"\"C:\\d\\setup.exe\""},                    // the line's end ends it too
        {L"run.bat x.exe y", L"", L"\"run.bat\" x.exe y"},                       // the earliest extension wins
        {L"a.cmd\t/q", L"", L"\"a.cmd\"\t/q"},
        {L"My.exe Tools\\Setup.exe /s", L"Z:\\", L"\"Z:\\My.exe\" Tools\\Setup.exe /s"},
        {L"setup.exe.bak /x", L"", L"\"setup.exe.bak\" /x"},                   // no extension: the first blank
        {L"my.executable.exe /x", L"", L"\"my.executable.exe\" /x"},
        {L"   tool.com /q", L"C:\\", L"\"C:\\tool.com\" /q"},                    // leading blanks are dropped
        {L"\"Tools\\a b.exe\" /q", L"C:\\x\\", L"\"C:\\x\\Tools\\a b.exe\" /q"},  // already quoted: kept
        {L"\"open", L"", L"\"open\""},
        {L"", L"C:\\d\\", L"\"C:\\d\\\""},
        {L"X.EXE", L"", L"\"X.EXE\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::QuoteProgramToken(c.line, c.folder), c.quoted) << std::filesystem::path(c.line).string();
}

class ProcessTest : public MachineRootTest {
protected:
    // A program of the machine: a shell script under the given Windows name.
    void Program(const wchar_t* windowsPath, const std::string& body, bool runnable = true)
    {
        const auto host = std::filesystem::path(win32::ToHostPath(windowsPath));
        std::filesystem::create_directories(host.parent_path());
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it can be started.
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(host, runnable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    }
    // Starts a command line; the process handle, or null with the error in error.
    HANDLE Start(std::wstring line, DWORD& error, const wchar_t* directory = nullptr, DWORD flags = CREATE_NO_WINDOW)
    {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW takes a writable command line, hence the string by value. With no
        // application name given, the program has to be found from the command line itself.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, directory, &si, &pi)) {
            error = GetLastError();
            return nullptr;
        }
        // Only the process handle is handed on, and the caller must close it.
        CloseHandle(pi.hThread);
        error = 0;
        return pi.hProcess;
    }
    // Returns the exit code. A failed start is recorded as a test failure and gives its error code
    // instead. The wait has no limit, so a script that does not end would hang the test.
    DWORD RunToEnd(std::wstring line)
    {
        DWORD error = 0;
        HANDLE process = Start(std::move(line), error);
        EXPECT_NE(process, nullptr) << "error " << error;
        if (!process)
            return error;
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }
};

TEST_F(ProcessTest, ExitCodesReachTheParent)
{
    Program(L"C:\\Tools\\seven.exe", "exit 7");
    // The script itself ends with 0 and leaves 3010 in the file named by the variable, and the
    // parent must see that number. A shell exit status holds 8 bits, so exit 3010 would arrive as
    // 194.
    Program(L"C:\\Tools\\reboot.exe", "echo 3010 > \"$SETUP_EXIT_CODE_FILE\"");
    Program(L"C:\\Program Files\\Quorvant\\run.exe", "exit 5");
    Program(L"C:\\Windows\\System32\\dism.exe", "exit 0");
    EXPECT_EQ(RunToEnd(L"C:\\Tools\\seven.exe"), 7u);
    EXPECT_EQ(RunToEnd(L"c:\\tools\\SEVEN"), 7u) << ".exe is assumed and names match without case";
    EXPECT_EQ(RunToEnd(L"\"C:\\Tools\\reboot.exe\" /norestart"), 3010u);
    EXPECT_EQ(RunToEnd(L"C:\\Program Files\\Quorvant\\run.exe /x"), 5u) << "unquoted, with a blank in its folder";
    EXPECT_EQ(RunToEnd(L"dism.exe /online"), 0u) << "found in the system folder";
}

TEST_F(ProcessTest, EachStartIsRecordedInTheMachineLogWithItsFlags)
{
    Program(L"C:\\Tools\\quiet.exe", "exit 0");
    std::vector<std::string> expected;
    for (const DWORD flags : {DWORD(CREATE_NO_WINDOW), DWORD(0), DWORD(CREATE_NEW_CONSOLE | 0x00010000u)}) {
        DWORD error = 0;
        HANDLE process = Start(L"\"C:\\Tools\\quiet.exe\" /q \"a b\"", error, nullptr, flags);
        ASSERT_NE(process, nullptr) << error;
        const std::string names = flags == CREATE_NO_WINDOW ? "CREATE_NO_WINDOW" : flags == 0 ? "0" : "CREATE_NEW_CONSOLE|0x10000";
        expected.push_back("process " + std::to_string(GetProcessId(process)) + " started (flags " + names +
                           "): \"C:\\Tools\\quiet.exe\" /q \"a b\"");
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    std::vector<std::string> logged;
    std::ifstream in(root_ / "machine.log");
    for (std::string line; std::getline(in, line);)
        logged.push_back(line.substr(line.find("] ") + 2));
    // The whole list is compared in order, so a missing or an additional log line fails the test
    // too.
    EXPECT_EQ(logged, expected);
}

TEST_F(ProcessTest, ArgumentsAndFolderAsTheChildSeesThem)
{
    // printf repeats its format for the further arguments, and the brackets make an empty one
    // visible. The relative file name puts args.txt in the child's current folder, so finding it
    // in C:\work proves that the folder was passed on.
    Program(L"C:\\Tools\\args.exe", "printf '[%s]\\n' \"$@\" > args.txt");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\work", nullptr));
    DWORD error = 0;
    HANDLE process = Start(L"args.exe \"two words\" a\\\\\\\"b \"\" last", error, L"C:\\work");
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "C:\\Tools is not searched";

    process = Start(L"C:\\Tools\\args.exe \"two words\" a\\\\\\\"b \"\" last", error, L"C:\\work");
    ASSERT_NE(process, nullptr);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    std::ifstream in(Host(L"C:\\work\\args.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[two words]\n[a\\\"b]\n[]\n[last]\n");
}

TEST_F(ProcessTest, AQuotedProgramTokenNeverRunsTheDecoy)
{
    // Cut at its first blank, the unquoted path reads C:\Dist\My, and with .exe assumed that is
    // this script. It leaves My.exe.ran beside itself as a mark, since $0 is its own path.
    Program(L"C:\\Dist\\My.exe", "touch \"$0.ran\"; exit 9");
    Program(L"C:\\Dist\\My Part\\Tools\\Setup.EXE", "exit 4");
    EXPECT_EQ(RunToEnd(L"C:\\Dist\\My Part\\Tools\\Setup.EXE /s"), 9u) << "unquoted, the decoy is found first";
    // remove returns true only if the mark existed, so this proves that the decoy ran and clears
    // the mark for the last check.
    ASSERT_TRUE(std::filesystem::remove(Host(L"C:\\Dist\\My.exe.ran")));
    EXPECT_EQ(RunToEnd(win32::QuoteProgramToken(L"Tools\\Setup.EXE /s", L"C:\\Dist\\My Part\\")), 4u);
    EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\Dist\\My.exe.ran")));
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateSetsTheCode)
{
    // exec puts sleep in the shell's place, so terminating the process ends the sleeper itself and
    // not just its shell.
    Program(L"C:\\Tools\\slow.exe", "exec sleep 30");
    DWORD error = 0;
    HANDLE process = Start(L"C:\\Tools\\slow.exe", error);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(process, 42));
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(process, 1));
    CloseHandle(process);
}

TEST_F(ProcessTest, ProgramsThatCannotStart)
{
    Program(L"C:\\Tools\\plain.exe", "exit 0", false);
    // C:\Tools exists, as plain.exe was planted in it, yet a folder counts as no program file.
    struct Case { const wchar_t* line; DWORD error; } cases[] = {
        {L"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND},
        {L"C:\\Tools\\plain.exe", ERROR_BAD_EXE_FORMAT},
        {L"C:\\Tools", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(Start(c.line, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    DWORD error = 0;
    Program(L"C:\\Tools\\ok.exe", "exit 0");
    // The program itself can start, so the error can only come from the missing working folder.
    EXPECT_EQ(Start(L"C:\\Tools\\ok.exe", error, L"C:\\nowhere"), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x99999)), 0), WAIT_FAILED);
}

} // namespace
