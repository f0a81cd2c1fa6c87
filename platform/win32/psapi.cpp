/*
 * Answers path, name and extent queries about modules of the current process; a handle to any
 * other process is turned down before the module is looked at. The two name calls share one route:
 * the wide path is fetched, converted to the ANSI code page and cut to the caller's buffer. The
 * extent call uses that same path lookup to check the module, then walks the loaded objects for
 * the one that starts at the module's handle.
 */
#include "platform/win32/psapi.h"

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/loaded_object_extent.h"
#include "platform/win32/module.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstring>
#include <link.h>
#include <string>

namespace {

// An empty result means failure; both name calls and the extent check rely on that.
std::string NarrowModulePath(HMODULE module)
{
    WCHAR path[1024] = {};
    const DWORD length = GetModuleFileNameW(module, path, 1024);
    if (!length) return {};
    char narrow[4096] = {};
    const int bytes = WideCharToMultiByte(CP_ACP, 0, path, static_cast<int>(length), narrow, sizeof narrow - 1, nullptr,
                                          nullptr);
    return std::string(narrow, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

DWORD CopyOut(const std::string& text, LPSTR out, DWORD size)
{
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One byte is held back for the terminator: with size 5, "abcdef" becomes "abcd" and the
    // result is 4.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
}

struct ExtentSearch {
    uintptr_t base;
    uintptr_t size;
};

int FindExtent(dl_phdr_info* info, size_t, void* raw)
{
    auto* search = static_cast<ExtentSearch*>(raw);
    const win32::LoadedExtent extent = win32::ExtentOf(*info);
    // Zero keeps dl_iterate_phdr going and nonzero ends the walk, so the first match stands.
    if (extent.low != search->base) return 0;
    search->size = extent.high - extent.low;
    return 1;
}

}  // namespace

extern "C" {

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size)
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const std::string path = NarrowModulePath(module);
    if (path.empty()) return 0;
    return CopyOut(path, fileName, size);
}

DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR baseName, DWORD size)
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const std::string path = NarrowModulePath(module);
    if (path.empty()) return 0;
    const size_t slash = path.find_last_of("\\/");
    return CopyOut(slash == std::string::npos ? path : path.substr(slash + 1), baseName, size);
}

BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size)
{
    if (process != GetCurrentProcess() || !info || size < sizeof(MODULEINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (NarrowModulePath(module).empty()) return FALSE;
    // A null module means the program itself.
    const HMODULE resolved = module ? module : GetModuleHandleW(nullptr);
    ExtentSearch search{reinterpret_cast<uintptr_t>(resolved), 0};
    dl_iterate_phdr(FindExtent, &search);
    info->lpBaseOfDll = resolved;
    // When no object starts at the handle, size stays 0 and 4096 is reported.
    info->SizeOfImage = static_cast<DWORD>(search.size ? search.size : 4096);
    info->EntryPoint = nullptr;
    return TRUE;
}

}  // extern "C"
