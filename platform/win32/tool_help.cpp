#include "platform/win32/tool_help.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <vector>

namespace {

struct ToolHelpProcess {
    DWORD id;
    DWORD creator;
    std::wstring program;
};

// The process list as it was when the snapshot was taken, and the position of the next entry.
class ToolHelpSnapshot : public win32::HandleObject {
public:
    std::vector<ToolHelpProcess> processes;
    size_t next = 0;
};

BOOL ToolHelpEntry(HANDLE handle, LPPROCESSENTRY32W entry, bool first)
{
    auto snapshot = win32::LookupHandleAs<ToolHelpSnapshot>(handle);
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first)
        snapshot->next = 0;
    if (snapshot->next >= snapshot->processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const ToolHelpProcess& process = snapshot->processes[snapshot->next++];
    const DWORD size = entry->dwSize;
    *entry = PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->cntThreads = 1;
    entry->th32ProcessID = process.id;
    entry->th32ParentProcessID = process.creator;
    const size_t slash = process.program.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? process.program : process.program.substr(slash + 1);
    std::wcsncpy(entry->szExeFile, name.c_str(), 259);
    return TRUE;
}

}  // namespace

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<ToolHelpSnapshot>();
    for (DWORD id : win32::ListRecordedProcesses()) {
        win32::ProcessStartRecord record;
        if (win32::ReadProcessStartRecord(id, record))
            snapshot->processes.push_back({id, record.creatorId, record.program});
    }
    return win32::AddHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return ToolHelpEntry(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return ToolHelpEntry(snapshot, entry, false); }

}  // extern "C"
