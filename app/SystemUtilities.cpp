// The running system: versions, restart, COM, the resume value, cluster sizes.
#include "app/SystemUtilities.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/com.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/os_version.h"
#include "platform/win32/security.h"
#include "platform/win32/sid.h"
#include "platform/win32/virtual_memory.h"
#include "platform/win32/winerror.h"
#include "toolbox/RebootRestartScheduler.h"
#include "toolbox/SystemActions.h"

#include <string>
#include <vector>

namespace {

bool ReadVersion(OSVERSIONINFOEXW& version)
{
    version = {};
    // GetVersionExW tells the extended structure from the plain one by this size and fails for a
    // size it does not know, so the field has to be filled after the clearing and before the call.
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) != FALSE;
}

}  // namespace

bool IsWindowsNT()
{
    OSVERSIONINFOEXW version;
    return ReadVersion(version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// NT 4.0 has major version 4, so 5.0 is the first version that passes; the platform test keeps out
// the other family, whose major version could be compared just as well.
bool IsWindows2000OrLater()
{
    OSVERSIONINFOEXW version;
    return ReadVersion(version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion > 4;
}

bool IsStarterEditionPlatform()
{
    OSVERSIONINFOEXW version;
    if (!ReadVersion(version))
        return false;
    const DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
    // Server 2003 also reports 5.2 and Server 2008 also reports 6.0, so those two need the product
    // type; 5.1 passes on its number alone.
    const bool workstation = version.wProductType == VER_NT_WORKSTATION;
    // 5.2 as a workstation is only ever XP x64, on an AMD64 processor.
    return (major == 5 && minor == 1) || (major == 5 && minor == 2 && workstation) ||
           (major == 6 && minor == 0 && workstation);
}

bool IsUserAdmin()
{
    if (!IsWindowsNT())
        return true;
    HANDLE token = nullptr;
    // A thread that impersonates a user has a token of its own, and that one counts first.
    // ERROR_NO_TOKEN is the ordinary case of a thread without one, which falls back to the process
    // token; another error ends in false.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
    }
    bool member = false;
    DWORD size = 0;
    // The first call has no buffer and is meant to fail: it only reports the size the group list
    // needs.
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> buffer(size);
        SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        if (GetTokenInformation(token, TokenGroups, buffer.data(), size, &size) &&
            AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                     0, 0, 0, &administrators)) {
            // The SID pointers in the list point into the buffer, so it must live until the loop
            // is done. The administrators SID is allocated last in the condition, so it exists
            // exactly when this block runs.
            const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
            for (DWORD i = 0; i < groups->GroupCount && !member; ++i)
                member = EqualSid(groups->Groups[i].Sid, administrators) != FALSE;
            FreeSid(administrators);
        }
    }
    CloseHandle(token);
    return member;
}

bool RebootWindows(UINT mode)
{
    try {
        KovoToolbox::ExitWindowsWithPrivilege(mode, true);
        return true;
    } catch (...) {
        return false;
    }
}

HRESULT InitializeCom(LPVOID reserved, DWORD concurrency)
{
    const HMODULE ole32 = LoadLibraryW(L"ole32.dll");
    if (!ole32)
        return E_FAIL;
    using InitializeEx = HRESULT (*)(LPVOID, DWORD);
    const auto initializeEx = reinterpret_cast<InitializeEx>(GetProcAddress(ole32, "CoInitializeEx"));
    // Off the NT family the caller's concurrency is replaced by 2; the CoInitialize path has no
    // such parameter and drops it.
    const HRESULT result = initializeEx ? initializeEx(reserved, IsWindowsNT() ? concurrency : 2u)
                                        : CoInitialize(reserved);
    FreeLibrary(ole32);
    return result;
}

LONG RemoveResumeValue()
{
    std::wstring message;
    const LONG result = KovoToolbox::RebootRestartScheduler::RemoveRestartKey(
        L"QVDistributionInstaller-60B6187A-C64A-461F-8F09-E52C45027818", message);
    // The log is reached through the application object: without one, or without a message, the
    // caller still gets the result.
    COrlaInstallerApp* app = GetOrlaApp();
    if (app && !message.empty())
        app->GetLog(result != 0 ? 2 : 16, 0) << message << std::flush;
    return result;
}

uint64_t ScaleByClusterSize(uint64_t unitCount, DWORD clusterSize, DWORD fileCount)
{
    // With 10 units, 3 files and clusters of 32768 bytes: 40960 + 3 × 28672 = 126976. The test for
    // larger clusters also keeps the unsigned subtraction from wrapping.
    uint64_t bytes = unitCount * 4096;
    if (clusterSize > 4096)
        bytes += uint64_t(fileCount) * (clusterSize - 4096);
    return bytes;
}

namespace {

// A page's first word may lie between the program's objects (a sanitizer's red zone): it is touched as memory,
// not read as an object.
__attribute__((no_sanitize("address"))) void TouchPage(char* page)
{
    // Without volatile the compiler could drop a store of the value just read. The store matters
    // for a page mapped from a file: it gives the process its own copy.
    auto* word = reinterpret_cast<volatile uint32_t*>(page);
    *word = *word;
}

}  // namespace

void PageInRegion(const void* start)
{
    static const DWORD pageSize = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return info.dwPageSize;
    }();
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(start, &region, sizeof region)) return;
    // Regions of one allocation share this base, so the walk ends at the first region of another
    // allocation or where the query fails.
    const PVOID allocation = region.AllocationBase;
    for (auto* address = static_cast<const char*>(start);
         VirtualQuery(address, &region, sizeof region) == sizeof region && region.AllocationBase == allocation;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        // Pages that are not committed have no memory behind them, and touching a guard page
        // raises an exception. The loop's step still runs after continue and moves past the
        // region.
        if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD)) continue;
        // The low byte holds the access itself; the bits above it are modifiers such as
        // PAGE_GUARD.
        const DWORD access = region.Protect & 0xFF;
        DWORD old = 0;
        const bool change = access == PAGE_READONLY || access == PAGE_NOACCESS || access == PAGE_EXECUTE ||
                            access == PAGE_EXECUTE_READ;
        // A region that cannot be made writable is left alone: touching it would fault.
        if (change && !VirtualProtect(region.BaseAddress, region.RegionSize, PAGE_EXECUTE_READWRITE, &old)) continue;
        auto* page = static_cast<char*>(region.BaseAddress);
        for (SIZE_T offset = 0; offset < region.RegionSize; offset += pageSize)
            TouchPage(page + offset);
        // VirtualProtect requires somewhere to store the previous protection, so old is reused for
        // it after its value has been passed in.
        if (change) VirtualProtect(region.BaseAddress, region.RegionSize, old, &old);
    }
}
