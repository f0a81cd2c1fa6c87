// The running system: versions, restart, COM, the resume value, cluster sizes.
#include "app/SystemUtilities.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/com.h"
#include "platform/win32/module.h"
#include "platform/win32/os_version.h"
#include "toolbox/RebootRestartScheduler.h"
#include "toolbox/SystemActions.h"

#include <string>

namespace {

bool ReadVersion(OSVERSIONINFOEXW& version)
{
    version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) != FALSE;
}

}  // namespace

bool IsWindowsNT()
{
    OSVERSIONINFOEXW version;
    return ReadVersion(version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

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
    const bool workstation = version.wProductType == VER_NT_WORKSTATION;
    // 5.2 as a workstation is only ever XP x64, on an AMD64 processor.
    return (major == 5 && minor == 1) || (major == 5 && minor == 2 && workstation) ||
           (major == 6 && minor == 0 && workstation);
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
    COrlaInstallerApp* app = GetOrlaApp();
    if (app && !message.empty())
        app->GetLog(result != 0 ? 2 : 16, 0) << message << std::flush;
    return result;
}

uint64_t ScaleByClusterSize(uint64_t unitCount, DWORD clusterSize, DWORD fileCount)
{
    uint64_t bytes = unitCount * 4096;
    if (clusterSize > 4096)
        bytes += uint64_t(fileCount) * (clusterSize - 4096);
    return bytes;
}
