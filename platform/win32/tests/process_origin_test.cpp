// Which process started which: tool help lists the processes CreateProcessW started with their starter and
// program, and OpenProcess opens only a process this one may wait for.
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/tool_help.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <filesystem>
#include <fstream>

namespace {

// Starts small shell scripts as Windows programs. Each one waits for a file that Release creates,
// so a test decides when its process ends and can look at it while it surely runs.
class ProcessOrigin : public MachineRootTest {
protected:
    // A program that ends with 3010 once "<program>.go" exists.
    PROCESS_INFORMATION Start(const std::wstring& path)
    {
        const std::filesystem::path host = win32::ToHostPath(path);
        std::filesystem::create_directories(host.parent_path());
        // The host keeps only 8 bits of an exit status, which would turn 3010 into 194, so the
        // script writes the full code to the file named by the environment variable.
        std::ofstream(host) << "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.01; done\n"
                               "echo 3010 > \"$SETUP_EXIT_CODE_FILE\"\n";
        // The host runs the script directly, which needs the execute permission.
        std::filesystem::permissions(host, std::filesystem::perms(0755));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // CreateProcessW takes a writable command line, hence a string of its own. With no
        // application name given, the quoted first part names the program.
        std::wstring line = L"\"" + path + L"\" /x";
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
        // The caller owns both handles and has to close them.
        return started;
    }
    static void Release(const std::wstring& path) { std::ofstream(win32::ToHostPath(path + L".go")) << "go"; }
};

TEST_F(ProcessOrigin, ToolHelpListsTheStartedProcessWithItsStarterAndProgram)
{
    const PROCESS_INFORMATION started = Start(L"C:\\Tools\\Setup.exe");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<std::wstring> listed;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        listed.push_back(std::to_wstring(entry.th32ProcessID) + L" " + std::to_wstring(entry.th32ParentProcessID) +
                         L" " + entry.szExeFile);
    // The loop also stops on an error; this code tells the regular end of the list from a failure.
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    // Exactly one entry is expected: the test's own process is not listed, only appears as the
    // parent, and the program name comes without its folder.
    EXPECT_EQ(std::vector<std::wstring>{std::to_wstring(started.dwProcessId) + L" " +
                                        std::to_wstring(GetCurrentProcessId()) + L" Setup.exe"},
              listed);
    // The caller states the size of the structure in this field, and a wrong size is refused
    // before anything is filled in.
    entry.dwSize = 0;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(ERROR_BAD_LENGTH, GetLastError());
    CloseHandle(snapshot);

    Release(L"C:\\Tools\\Setup.exe");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 60000));
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The size was set to 0 above and must be given again, or the call would fail for that reason
    // instead of for an empty list.
    entry = PROCESSENTRY32W{};
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry)) << "waited for: gone";
    CloseHandle(snapshot);
}

TEST_F(ProcessOrigin, OpeningAStartedProcessSharesItsWaitAndExitCode)
{
    const PROCESS_INFORMATION started = Start(L"C:\\Tools\\child.exe");
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, started.dwProcessId);
    ASSERT_NE(nullptr, opened);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    // Certain at this point, as the script cannot end before Release.
    EXPECT_EQ(STILL_ACTIVE, code);
    Release(L"C:\\Tools\\child.exe");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 60000));
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(3010u, code);
    // The wait went through the other handle only, yet this one must report the same code.
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(3010u, code) << "both handles see the one exit";
    for (HANDLE handle : {opened, started.hProcess, started.hThread})
        CloseHandle(handle);
}

TEST_F(ProcessOrigin, OtherProcessesAreNotOpened)
{
    SetLastError(0);
    // Process 1 exists on the host but was not started from here, so access is denied. The numbers
    // below name no process that could be opened and give a different error.
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, FALSE, 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "not a process this one may wait for";
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0x7FFFFFF0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
