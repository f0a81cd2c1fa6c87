/*
 * Takes snapshots of the recorded processes and of this process's loaded objects, and hands them
 * out one entry at a time. CreateToolhelp32Snapshot fills the lists up front, the modules through
 * a dl_iterate_phdr callback and the processes from their start records, and puts them behind a
 * handle. The First and Next calls look the snapshot up by that handle and copy the entry at a
 * position kept in the snapshot itself, so two walks of one list through the same handle share
 * their progress. Processes and modules have separate positions and can be walked side by side.
 */
#include "platform/win32/tool_help.h"

#include "platform/win32/code_page.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/loaded_object_extent.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <link.h>
#include <string>
#include <vector>

namespace {

struct ToolHelpProcess {
    DWORD id;
    DWORD creator;
    std::wstring program;
};

struct ToolHelpModule {
    uintptr_t base;
    DWORD size;
    std::string path;
    std::string name;
};

// The lists as they were when the snapshot was taken, and the positions of their next entries.
class ToolHelpSnapshot : public win32::HandleObject {
public:
    std::vector<ToolHelpProcess> processes;
    size_t next = 0;
    std::vector<ToolHelpModule> modules;
    size_t nextModule = 0;
};

// Converts in two passes: the first call, without a buffer, only counts the bytes, the second
// fills a string of that size. The explicit length keeps a terminator out of the count. A failed
// count gives an empty string.
std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                            nullptr);
    return out;
}

// Callback of dl_iterate_phdr, with the module list as raw. It returns 0 even for an object it
// skips, since any other value would end the iteration.
int AddModule(dl_phdr_info* info, size_t, void* raw)
{
    auto* modules = static_cast<std::vector<ToolHelpModule>*>(raw);
    const win32::LoadedExtent extent = win32::ExtentOf(*info);
    // Tested before the rounding below, which would turn UINTPTR_MAX into another value.
    if (extent.low == UINTPTR_MAX) return 0;
    // Only the base is rounded down to a 4096-byte page: 0x401234 becomes 0x401000, and the size
    // is counted from there to the unrounded end.
    const uintptr_t low = extent.low & ~uintptr_t(4095), high = extent.high;
    // The path the module functions give; an object they do not know (the vDSO) is left out.
    wchar_t path[1024] = {};
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(low), path, 1024);
    // A length equal to the buffer means the path was cut, so the object is left out rather than
    // listed under a wrong name.
    if (length == 0 || length >= 1024) return 0;
    ToolHelpModule module{low, static_cast<DWORD>(high - low), Narrow(std::wstring(path, length)), {}};
    const size_t slash = module.path.find_last_of("\\/");
    module.name = slash == std::string::npos ? module.path : module.path.substr(slash + 1);
    modules->push_back(std::move(module));
    return 0;
}

// Cuts the text to size - 1 bytes and terminates it; size must be at least 1, or the subtraction
// wraps around.
void CopyNarrow(const std::string& text, char* out, size_t size)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

BOOL ModuleEntry(HANDLE handle, LPMODULEENTRY32 entry, bool first)
{
    auto snapshot = win32::LookupHandleAs<ToolHelpSnapshot>(handle);
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A larger dwSize is accepted here, while ToolHelpEntry wants the exact size.
    if (!entry || entry->dwSize < sizeof(MODULEENTRY32)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first)
        snapshot->nextModule = 0;
    if (snapshot->nextModule >= snapshot->modules.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The position moves on with the read, so the next call continues behind this entry.
    const ToolHelpModule& module = snapshot->modules[snapshot->nextModule++];
    entry->th32ModuleID = 1;
    entry->th32ProcessID = GetCurrentProcessId();
    entry->GlblcntUsage = entry->ProccntUsage = 0xFFFF;
    entry->modBaseAddr = reinterpret_cast<BYTE*>(module.base);
    entry->modBaseSize = module.size;
    entry->hModule = reinterpret_cast<HMODULE>(module.base);
    CopyNarrow(module.name, entry->szModule, sizeof entry->szModule);
    CopyNarrow(module.path, entry->szExePath, sizeof entry->szExePath);
    return TRUE;
}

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
    // The reset on the next line clears dwSize too; it is put back so that the caller can pass the
    // same structure to the next call.
    const DWORD size = entry->dwSize;
    *entry = PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->cntThreads = 1;
    entry->th32ProcessID = process.id;
    entry->th32ParentProcessID = process.creator;
    const size_t slash = process.program.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? process.program : process.program.substr(slash + 1);
    // At most 259 characters are copied, which leaves the last of the 260 as the zero from the
    // reset: wcsncpy adds no terminator to a longer name.
    std::wcsncpy(entry->szExeFile, name.c_str(), 259);
    return TRUE;
}

}  // namespace

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    const bool modules = flags & TH32CS_SNAPMODULE;
    // One of the two known kinds is enough, and further flags beside it are ignored. The process
    // id matters only when modules are asked for.
    if (!(flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE)) ||
        (modules && processId != 0 && processId != GetCurrentProcessId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<ToolHelpSnapshot>();
    if (modules)
        dl_iterate_phdr(AddModule, &snapshot->modules);
    for (DWORD id : (flags & TH32CS_SNAPPROCESS) ? win32::ListRecordedProcesses() : std::vector<DWORD>{}) {
        win32::ProcessStartRecord record;
        // A process whose start record cannot be read is left out, and the snapshot still
        // succeeds.
        if (win32::ReadProcessStartRecord(id, record))
            snapshot->processes.push_back({id, record.creatorId, record.program});
    }
    return win32::AddHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return ToolHelpEntry(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return ToolHelpEntry(snapshot, entry, false); }

BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry) { return ModuleEntry(snapshot, entry, true); }

BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry) { return ModuleEntry(snapshot, entry, false); }

}  // extern "C"
