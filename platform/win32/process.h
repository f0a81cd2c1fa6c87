// Child processes: CreateProcessW onto posix_spawn, waiting, exit codes and termination.
// The program is a file of the machine (C:\...\tool.exe may be a shell script with its run bit). Exit codes
// above 255 reach the parent when the child writes the number into the file named by $SETUP_EXIT_CODE_FILE.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

#define STILL_ACTIVE 259u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_ALL_ACCESS 0x001F0FFFu
#define DEBUG_PROCESS 0x00000001u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

extern "C" {

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// A process this one may wait for: one it started, or one handed over to it when the process that started it
// ended (the stand-in waits only for its own descendants). ERROR_INVALID_PARAMETER when no such process runs,
// ERROR_ACCESS_DENIED for any other process. The rights asked for are not checked.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);

}  // extern "C"

namespace win32 {

// A program's whole exit code for its parent: written to $SETUP_EXIT_CODE_FILE when that is set (the host
// keeps only the low 8 bits). Returns the code.
int ReportExitCode(int code);

// What the machine knows of a process started by CreateProcessW: who started it and its program's Windows path.
// False when the process was not started that way or has been waited for.
struct ProcessStartRecord {
    DWORD creatorId = 0;
    std::wstring program;
    std::string exitCodeFile;
};
bool ReadProcessStartRecord(DWORD processId, ProcessStartRecord& record);
// The processes of the machine with a start record, in ascending id order.
std::vector<DWORD> ListRecordedProcesses();

}  // namespace win32
