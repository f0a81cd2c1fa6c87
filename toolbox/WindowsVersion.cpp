// Version caches and WOW64 switches. The caches start at -1 (not yet determined); concurrent first calls
// compute the same value, so they take no lock.
#include "toolbox/WindowsVersion.h"

#include "platform/win32/module.h"
#include "platform/win32/os_version.h"

#include <atomic>

namespace KovoToolbox {
namespace {

// Answers questions about the running Windows by asking the system once and keeping the answer in
// three process-wide atomics. Each cached getter asks only while its value is negative, stores the
// result and returns it; a failed query is stored as 0 and so is not repeated until
// ForgetWindowsVersion. IsNt5OrLater keeps nothing and asks on each call. The redirection switches
// go through CallKernel32, which looks the function up by name each time.
std::atomic<int> ntVersion{-1};
std::atomic<int> wow64{-1};
std::atomic<int> servicePackMajor{-1};

typedef BOOL (*IsWow64ProcessFn)(HANDLE, BOOL*);
typedef BOOL (*DisableRedirectionFn)(PVOID*);
typedef BOOL (*RevertRedirectionFn)(PVOID);

// Loads kernel32 for one call of a function it may lack; false when the library or the function is missing.
template <typename Fn, typename Call>
bool CallKernel32(const char* name, Call call)
{
    // The load adds a reference that keeps the function pointer valid during the call; FreeLibrary
    // below gives it back, so both belong around the call.
    HMODULE kernel32 = LoadLibraryExW(L"Kernel32.dll", nullptr, 0);
    if (!kernel32)
        return false;
    bool result = false;
    if (auto function = reinterpret_cast<Fn>(GetProcAddress(kernel32, name)))
        result = call(function);
    FreeLibrary(kernel32);
    return result;
}

}  // namespace

int GetNtVersion()
{
    if (ntVersion.load() < 0) {
        OSVERSIONINFOW version{};
        // The system reads this size to tell which structure it was handed, so it must be set
        // before the call.
        version.dwOSVersionInfoSize = sizeof version;
        int value = 0;
        if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT)
            value = static_cast<int>(version.dwMajorVersion * 100 + version.dwMinorVersion);
        ntVersion.store(value);
    }
    return ntVersion.load();
}

bool IsNt5OrLater()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion > 4;
}

int GetServicePackMajor()
{
    if (servicePackMajor.load() < 0) {
        OSVERSIONINFOEXW version{};
        // The size of the extended structure is what asks for the service pack fields; the cast
        // only satisfies the parameter type.
        version.dwOSVersionInfoSize = sizeof version;
        const bool known = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
        servicePackMajor.store(known ? version.wServicePackMajor : 0);
    }
    return servicePackMajor.load();
}

bool IsWow64()
{
    if (wow64.load() < 0) {
        int value = 0;
        // GetModuleHandleW adds no reference, so there is nothing to free here, unlike in
        // CallKernel32.
        if (HMODULE kernel32 = GetModuleHandleW(L"kernel32")) {
            if (auto query = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel32, "IsWow64Process"))) {
                BOOL running = FALSE;
                if (query(GetCurrentProcess(), &running))
                    value = running ? 1 : 0;
            }
        }
        wow64.store(value);
    }
    return wow64.load() > 0;
}

bool DisableWow64FsRedirection(void** previousState)
{
    return CallKernel32<DisableRedirectionFn>("Wow64DisableWow64FsRedirection",
                                              [&](DisableRedirectionFn disable) { return disable(previousState) != FALSE; });
}

bool RevertWow64FsRedirection(void* previousState)
{
    return CallKernel32<RevertRedirectionFn>("Wow64RevertWow64FsRedirection",
                                             [&](RevertRedirectionFn revert) { return revert(previousState) != FALSE; });
}

bool IsWow64FsRedirectionDisabled()
{
    // Switches redirection off twice and compares the states handed back. If it was on, the first
    // call returns the "on" state and the second the "off" state, so they differ; if it was
    // already off, both are the same.
    void* first = nullptr;
    if (!DisableWow64FsRedirection(&first))
        return false;
    void* second = nullptr;
    DisableWow64FsRedirection(&second);
    // The reverts run in reverse order, so the last one restores the state found on entry.
    RevertWow64FsRedirection(second);
    const bool alreadyDisabled = first == second;
    RevertWow64FsRedirection(first);
    return alreadyDisabled;
}

void ForgetWindowsVersion()
{
    ntVersion.store(-1);
    wow64.store(-1);
    servicePackMajor.store(-1);
}

}  // namespace KovoToolbox
