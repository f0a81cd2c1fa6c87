// Loading a DLL on demand and binding its functions by name, once.
#include "toolbox/DynamicLib.h"

#include "toolbox/KovoOutput.h"

#include <cwchar>

namespace KovoToolbox {
namespace {

// Loads a DLL at first need and caches the addresses of its functions. DynamicFuncBase asks
// BindDynamicFunction for an address, which in turn makes the DynamicLib load itself. The cached
// word has three states: 0 for not looked up, all bits set for missing, otherwise the address.
// Each function object keeps a plain pointer to its library, so the library must outlive it.
void CopyName(wchar_t (&target)[260], const wchar_t* name)
{
    size_t i = 0;
    for (; name && name[i] && i < 259; ++i)
        target[i] = name[i];
    target[i] = 0;
}

struct SectionLock {
    CRITICAL_SECTION* section;
    explicit SectionLock(CRITICAL_SECTION* s) : section(s) { EnterCriticalSection(section); }
    ~SectionLock() { LeaveCriticalSection(section); }
};

}  // namespace

DynamicLib::DynamicLib(const wchar_t* name)
{
    CopyName(name_, name);
}

DynamicLib::~DynamicLib()
{
    // Addresses bound from this DLL must not be called after this point, as it may be unloaded.
    if (handle_)
        FreeLibrary(handle_);
}

HMODULE DynamicLib::Load(const wchar_t* directory)
{
    // Once a handle is held, the directory of a later call has no effect.
    if (handle_)
        return handle_;
    if (directory) {
        std::wstring fullPath = directory;
        // "C:\Tools" gets a backslash before the name, "C:\Tools\" does not; an empty directory
        // leaves the bare name.
        if (!fullPath.empty() && fullPath.back() != L'\\' && fullPath.back() != L'/')
            fullPath += L'\\';
        fullPath += name_;
        handle_ = LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } else {
        handle_ = LoadLibraryW(name_);
    }
    if (!handle_)
        KovoOutput::ReportError(ErrorInternal, L"KovoToolbox: Dynamic library %s was not loaded.", name_);
    return handle_;
}

HMODULE DynamicLib::GetHandle()
{
    return handle_;
}

void DynamicLib::SetHandle(HMODULE handle)
{
    // The destructor frees a handle set here just as it frees one from Load.
    handle_ = handle;
}

uintptr_t BindDynamicFunction(DynamicLib& library, const char* name, bool loud)
{
    // A DLL meant to come from a certain directory has to be loaded before the first bind, since
    // this call loads by name alone. The loud flag covers only a missing function; Load reports a
    // DLL that fails to load in either case.
    library.Load(nullptr);
    if (HMODULE module = library.GetHandle())
        if (FARPROC address = GetProcAddress(module, name))
            return reinterpret_cast<uintptr_t>(address);
    const wchar_t* format = L"KovoToolbox: Dynamic library function %hs was not loaded from library %s.";
    if (loud)
        KovoOutput::ReportError(ErrorWindowsFunction, format, name, library.GetName());
    else
        KovoOutput::DebugPrint(format, name, library.GetName());
    return ~uintptr_t(0);
}

DynamicFuncBase::DynamicFuncBase(DynamicLib& library) : library_(&library)
{
    InitializeCriticalSection(&lock_);
}

DynamicFuncBase::DynamicFuncBase(DynamicLib& library, const char* name) : DynamicFuncBase(library)
{
    // The delegated constructor has already initialized lock_, which SetName enters.
    SetName(name);
}

DynamicFuncBase::~DynamicFuncBase()
{
    DeleteCriticalSection(&lock_);
}

void DynamicFuncBase::SetName(const char* name)
{
    if (!name)
        return;
    SectionLock lock(&lock_);
    size_t i = 0;
    for (; name[i] && i < sizeof name_ - 1; ++i)
        name_[i] = name[i];
    name_[i] = 0;
}

bool DynamicFuncBase::IsAvailable()
{
    uintptr_t function = function_.load();
    if (function != 0)
        return function != kMissing;
    {
        SectionLock lock(&lock_);
        // Another thread may have finished the lookup while this one waited for the lock.
        if (function_.load() == 0)
            function_.store(BindDynamicFunction(*library_, name_, false));
        function = function_.load();
    }
    return function != kMissing && function != 0;
}

void* DynamicFuncBase::GetFunction()
{
    uintptr_t function = function_.load();
    if (function != 0 && function != kMissing)
        return reinterpret_cast<void*>(function);
    {
        SectionLock lock(&lock_);
        function = function_.load();
        // A miss recorded by IsAvailable is looked up again here, so that it gets its loud report.
        // If that report raises, the lock is released on the way out and function_ keeps its
        // earlier state.
        if (function == 0 || function == kMissing) {
            function = BindDynamicFunction(*library_, name_, true);
            function_.store(function);
        }
    }
    return function == kMissing ? nullptr : reinterpret_cast<void*>(function);
}

}  // namespace KovoToolbox
