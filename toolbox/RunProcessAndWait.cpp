// CreateProcessW wants a writable command line: it is copied into a buffer of at least 520 characters.
#include "toolbox/RunProcessAndWait.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace KovoToolbox {

bool RunProcessAndWait(const wchar_t* commandLine, DWORD& lastError, DWORD& exitCode, bool hidden, DWORD timeout)
{
    lastError = 0;
    exitCode = 0;
    if (!commandLine) {
        lastError = static_cast<DWORD>(-1);
        return false;
    }
    const size_t length = std::wcslen(commandLine);
    // A command line of 10 characters gets 520 elements, one of 600 gets 601; the zero fill
    // supplies the terminator, which the copy below leaves out.
    std::vector<wchar_t> buffer(std::max<size_t>(520, length + 1), L'\0');
    std::wmemcpy(buffer.data(), commandLine, length);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, hidden ? CREATE_NO_WINDOW : 0, nullptr,
                        nullptr, &startup, &process)) {
        lastError = GetLastError();
        return false;
    }
    // A time-out does not end the child: it runs on, and the exit code is read all the same.
    WaitForSingleObject(process.hProcess, timeout);
    GetExitCodeProcess(process.hProcess, &exitCode);
    // CreateProcessW hands over both handles, so both are closed here; closing them does not stop
    // a child that is still running.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace KovoToolbox
