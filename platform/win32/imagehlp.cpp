// One libdw session per process, opened by SymInitialize over /proc/self and closed by SymCleanup.
#include "platform/win32/imagehlp.h"

#include "platform/win32/last_error.h"
#include "platform/win32/seh.h"
#include "platform/win32/winerror.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex symbolLock;
Dwfl* session = nullptr;
DWORD symbolOptions = SYMOPT_UNDNAME;

// The faulting instruction of the walk in progress: placed as it is, where return addresses are placed by the
// call before them.
thread_local DWORD64 exactAddress = 0;

const Dwfl_Callbacks kProcessCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

std::string Demangled(const char* name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

void CopyName(const std::string& text, LPSTR out, DWORD capacity)
{
    if (!out || capacity == 0) return;
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

BOOL SymInitialize(HANDLE, LPCSTR, BOOL)
{
    std::lock_guard guard(symbolLock);
    if (session) dwfl_end(session);
    session = dwfl_begin(&kProcessCallbacks);
    if (!session || dwfl_linux_proc_report(session, getpid()) != 0 || dwfl_report_end(session, nullptr, nullptr) != 0) {
        if (session) dwfl_end(session);
        session = nullptr;
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL SymCleanup(HANDLE)
{
    std::lock_guard guard(symbolLock);
    if (!session) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dwfl_end(session);
    session = nullptr;
    return TRUE;
}

DWORD SymSetOptions(DWORD options)
{
    std::lock_guard guard(symbolLock);
    symbolOptions = options;
    return symbolOptions;
}

DWORD SymGetOptions(void)
{
    std::lock_guard guard(symbolLock);
    return symbolOptions;
}

DWORD64 SymGetModuleBase(HANDLE, DWORD64 address)
{
    std::lock_guard guard(symbolLock);
    Dwfl_Module* module = session ? dwfl_addrmodule(session, address) : nullptr;
    Dwarf_Addr start = 0;
    if (!module || !dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return start;
}

DWORD64 SymLoadModule(HANDLE process, HANDLE, LPCSTR, LPCSTR, DWORD64 baseOfDll, DWORD)
{
    return SymGetModuleBase(process, baseOfDll) ? baseOfDll : 0;
}

PVOID SymFunctionTableAccess(HANDLE, DWORD64) { return nullptr; }  // the walk has its frames already

BOOL SymGetSymFromAddr(HANDLE, DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol)
{
    if (!symbol || symbol->MaxNameLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(symbolLock);
    Dwfl_Module* module = session ? dwfl_addrmodule(session, address) : nullptr;
    GElf_Off offset = 0;
    GElf_Sym elfSymbol{};
    const char* name =
        module ? dwfl_module_addrinfo(module, address, &offset, &elfSymbol, nullptr, nullptr, nullptr) : nullptr;
    if (!name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    std::string text = (symbolOptions & SYMOPT_UNDNAME) ? Demangled(name) : name;
    const DWORD64 placed = address == exactAddress || address == 0 ? address : address - 1;
    if (Dwfl_Line* line = dwfl_module_getsrc(module, placed)) {
        int number = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
            const char* slash = std::strrchr(file, '/');
            text += " (" + std::string(slash ? slash + 1 : file) + ":" + std::to_string(number) + ")";
        }
    }
    symbol->Address = address - offset;
    symbol->Size = static_cast<DWORD>(elfSymbol.st_size);
    symbol->Flags = 0;
    CopyName(text, symbol->Name, symbol->MaxNameLength);
    if (displacement) *displacement = offset;
    return TRUE;
}

DWORD UnDecorateSymbolName(LPCSTR decoratedName, LPSTR undecoratedName, DWORD undecoratedLength, DWORD)
{
    if (!decoratedName || !undecoratedName || undecoratedLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string text = Demangled(decoratedName);
    CopyName(text, undecoratedName, undecoratedLength);
    return static_cast<DWORD>(std::min<size_t>(text.size(), undecoratedLength - 1));
}

BOOL StackWalk(DWORD machineType, HANDLE, HANDLE, LPSTACKFRAME frame, PVOID contextRecord,
               PREAD_PROCESS_MEMORY_ROUTINE, PFUNCTION_TABLE_ACCESS_ROUTINE, PGET_MODULE_BASE_ROUTINE,
               PTRANSLATE_ADDRESS_ROUTINE)
{
    if (!frame || !contextRecord || machineType != IMAGE_FILE_MACHINE_AMD64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto frames = win32::CapturedFrames(static_cast<const CONTEXT*>(contextRecord));
    const size_t index = static_cast<size_t>(frame->Reserved[0]);
    if (index >= frames.size() || frames[index].codeAddress == 0) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    if (index == 0) exactAddress = frames[0].codeAddress;
    frame->AddrPC = ADDRESS{frames[index].codeAddress, 0, AddrModeFlat};
    frame->AddrFrame = ADDRESS{frames[index].frameAddress, 0, AddrModeFlat};
    frame->AddrStack = ADDRESS{index == 0 ? static_cast<const CONTEXT*>(contextRecord)->Rsp
                                          : frames[index - 1].frameAddress,
                               0, AddrModeFlat};
    frame->AddrReturn = ADDRESS{index + 1 < frames.size() ? frames[index + 1].codeAddress : 0, 0, AddrModeFlat};
    frame->Reserved[0] = index + 1;
    return TRUE;
}

}  // extern "C"
