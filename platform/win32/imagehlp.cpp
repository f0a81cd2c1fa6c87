// One libdw session per process, opened by SymInitialize over /proc/self and closed by SymCleanup. libdw and its
// decompressors are loaded by the first SymInitialize: a process that never takes a stack trace never maps them.
#include "platform/win32/imagehlp.h"

#include "platform/win32/last_error.h"
#include "platform/win32/seh.h"
#include "platform/win32/winerror.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Guards session and symbolOptions, and with them the calls into libdw that use the session. It
// isn't recursive, so a function holding it must not call another Sym function that locks.
std::mutex symbolLock;
// Null until SymInitialize succeeds and again after SymCleanup; the lookups treat null as "no
// module at this address".
Dwfl* session = nullptr;
// SYMOPT_UNDNAME is the one bit that changes a result, in SymGetSymFromAddr; the others are just
// stored and handed back.
DWORD symbolOptions = SYMOPT_UNDNAME;

// The faulting instruction of the walk in progress: placed as it is, where return addresses are placed by the
// call before them.
thread_local DWORD64 exactAddress = 0;

// The libdw functions this file calls, bound from the library once it is loaded.
struct DwarfLibrary {
    decltype(&dwfl_begin) begin = nullptr;
    decltype(&dwfl_end) end = nullptr;
    decltype(&dwfl_linux_proc_report) procReport = nullptr;
    decltype(&dwfl_report_end) reportEnd = nullptr;
    decltype(&dwfl_addrmodule) addrModule = nullptr;
    decltype(&dwfl_module_info) moduleInfo = nullptr;
    decltype(&dwfl_module_addrinfo) moduleAddrInfo = nullptr;
    decltype(&dwfl_module_getsrc) moduleGetSrc = nullptr;
    decltype(&dwfl_lineinfo) lineInfo = nullptr;
    // dwfl_begin keeps a pointer to this, so the struct has to outlive the sessions opened with
    // it; once bound it is never freed.
    Dwfl_Callbacks callbacks{};
};

// F comes from the field passed in, so the symbol is cast to the signature declared in libdwfl.h.
template <class F>
bool BindDwarf(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Null when libdw is missing or lacks a function; the library stays loaded for the rest of the process.
// Called under symbolLock.
const DwarfLibrary* LoadedDwarfLibrary()
{
    // The initializer runs once and its failure is remembered too: after a null result, a later
    // SymInitialize does not try the load again.
    static DwarfLibrary* loaded = [] () -> DwarfLibrary* {
        void* library = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto* dw = new DwarfLibrary;
        // One missing name discards the whole table, so callers holding a non-null pointer need
        // not test each function.
        const bool bound = BindDwarf(library, "dwfl_begin", dw->begin) && BindDwarf(library, "dwfl_end", dw->end) &&
                           BindDwarf(library, "dwfl_linux_proc_report", dw->procReport) &&
                           BindDwarf(library, "dwfl_report_end", dw->reportEnd) &&
                           BindDwarf(library, "dwfl_addrmodule", dw->addrModule) &&
                           BindDwarf(library, "dwfl_module_info", dw->moduleInfo) &&
                           BindDwarf(library, "dwfl_module_addrinfo", dw->moduleAddrInfo) &&
                           BindDwarf(library, "dwfl_module_getsrc", dw->moduleGetSrc) &&
                           BindDwarf(library, "dwfl_lineinfo", dw->lineInfo) &&
                           BindDwarf(library, "dwfl_linux_proc_find_elf", dw->callbacks.find_elf) &&
                           BindDwarf(library, "dwfl_standard_find_debuginfo", dw->callbacks.find_debuginfo);
        if (!bound) {
            delete dw;
            dlclose(library);
            return nullptr;
        }
        return dw;
    }();
    return loaded;
}

// The loaded library while a session is open; a session exists only after the library was loaded.
const DwarfLibrary& DwarfFunctions() { return *LoadedDwarfLibrary(); }

// "_Z3foov" becomes "foo()"; a name the demangler refuses comes back unchanged. The demangler
// allocates its result with malloc, hence the free.
std::string Demangled(const char* name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// The capacity counts the terminator: "foo()" into 4 characters gives "foo". Zero is turned away
// first because capacity - 1 would wrap around.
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
    const DwarfLibrary* dw = LoadedDwarfLibrary();
    if (!dw) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // A repeated call replaces the session, so modules loaded since the last one are found as
    // well. The old session is gone even if opening the new one fails.
    if (session) dw->end(session);
    session = dw->begin(&dw->callbacks);
    // The modules must be reported and the report ended before an address can be looked up. A
    // failure at any step ends the half-built session and leaves null behind.
    if (!session || dw->procReport(session, getpid()) != 0 || dw->reportEnd(session, nullptr, nullptr) != 0) {
        if (session) dw->end(session);
        session = nullptr;
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

// Ends the session but leaves libdw loaded, so SymInitialize can open another. A second cleanup in
// a row fails.
BOOL SymCleanup(HANDLE)
{
    std::lock_guard guard(symbolLock);
    if (!session) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DwarfFunctions().end(session);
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
    Dwfl_Module* module = session ? DwarfFunctions().addrModule(session, address) : nullptr;
    Dwarf_Addr start = 0;
    if (!module || !DwarfFunctions().moduleInfo(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return start;
}

// Loads nothing: it checks that the address lies in a module already reported and returns it as
// given. The lock is left to SymGetModuleBase, since taking it here too would deadlock.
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
    Dwfl_Module* module = session ? DwarfFunctions().addrModule(session, address) : nullptr;
    GElf_Off offset = 0;
    GElf_Sym elfSymbol{};
    const char* name =
        module ? DwarfFunctions().moduleAddrInfo(module, address, &offset, &elfSymbol, nullptr, nullptr, nullptr) : nullptr;
    if (!name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // Copied while the lock is held, because the name belongs to libdw and the session may end
    // afterwards.
    std::string text = (symbolOptions & SYMOPT_UNDNAME) ? Demangled(name) : name;
    // A return address points just past its call and may already belong to the next source line.
    // For a five-byte call at 0x1000 it is 0x1005, and 0x1004 still lies inside the call. Address
    // 0 is left alone so that it can't wrap.
    const DWORD64 placed = address == exactAddress || address == 0 ? address : address - 1;
    if (Dwfl_Line* line = DwarfFunctions().moduleGetSrc(module, placed)) {
        int number = 0;
        if (const char* file = DwarfFunctions().lineInfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
            const char* slash = std::strrchr(file, '/');
            text += " (" + std::string(slash ? slash + 1 : file) + ":" + std::to_string(number) + ")";
        }
    }
    // With address 0x1234 and offset 0x34 the function starts at 0x1200, and the displacement is
    // 0x34.
    symbol->Address = address - offset;
    symbol->Size = static_cast<DWORD>(elfSymbol.st_size);
    symbol->Flags = 0;
    // The file and line stand at the end of the text, so a short buffer loses them first.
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
    // The length written, without the terminator: "foo()" into 4 characters returns 3.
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
    // The frames are fetched anew on each call and Reserved[0] picks one, so the caller must pass
    // the same context and leave Reserved alone between calls.
    const auto frames = win32::CapturedFrames(static_cast<const CONTEXT*>(contextRecord));
    const size_t index = static_cast<size_t>(frame->Reserved[0]);
    if (index >= frames.size() || frames[index].codeAddress == 0) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // Kept per thread, so the symbols have to be looked up on the thread that walks for the
    // faulting line to be exact.
    if (index == 0) exactAddress = frames[0].codeAddress;
    frame->AddrPC = ADDRESS{frames[index].codeAddress, 0, AddrModeFlat};
    frame->AddrFrame = ADDRESS{frames[index].frameAddress, 0, AddrModeFlat};
    // The first frame takes its stack pointer from the context; each later one starts at the frame
    // address of the function it called.
    frame->AddrStack = ADDRESS{index == 0 ? static_cast<const CONTEXT*>(contextRecord)->Rsp
                                          : frames[index - 1].frameAddress,
                               0, AddrModeFlat};
    frame->AddrReturn = ADDRESS{index + 1 < frames.size() ? frames[index + 1].codeAddress : 0, 0, AddrModeFlat};
    // Advanced on success only, so calls past the end keep failing with ERROR_NO_MORE_ITEMS.
    frame->Reserved[0] = index + 1;
    return TRUE;
}

}  // extern "C"
