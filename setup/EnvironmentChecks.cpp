/*
 * Tests whether the machine can carry a setup run and tells the user or standard error why not.
 * The machine-root and library checks report the trouble themselves and return false, while the
 * operating-system and msi.dll checks throw MissingOSReq with a shown text and a separate reason
 * for the report. Version limits and the running version are packed into the same two-number form,
 * so one comparison serves both minimum and maximum. The msi.dll check may change the machine: it
 * registers the library again when the registration does not match.
 */
#include "setup/EnvironmentChecks.h"

#include "platform/win32/error_text.h"
#include "platform/win32/host_path.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/SystemUtilities.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"
#include "platform/win32/msi_registration.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_editions.h"
#include "setup/ProgramStrings.h"
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>

namespace {

const wchar_t kOSRequirementNotMet[] = L"OS requirement not met";

// The user sees the first text; the second is the report's details.
[[noreturn]] void ThrowMissingOSReq(const wchar_t* shown, const wchar_t* reason)
{
    // The file and line recorded are those of this helper for every refusal thrown through it, so
    // the reason text must tell the refusals apart.
    throw MissingOSReq(__FILE__, __LINE__, shown, reason, L"%2");
}

// Two values compared in order: major:minor, then build (or all ones from service pack 32768 on) above the
// service-pack numbers.
struct PackedOSVersion {
    unsigned long long high, low;
    bool operator<=(const PackedOSVersion& other) const
    {
        // The low half counts only when major and minor are equal; otherwise a higher build of an
        // older version could win.
        return high != other.high ? high < other.high : low <= other.low;
    }
};

PackedOSVersion PackOSVersion(unsigned long major, unsigned long minor, unsigned long build, unsigned spMajor,
                              unsigned spMinor)
{
    // Version 6.1 build 7601 with service pack 1.0 packs to high 0x600000001 and low (7601 << 32)
    // | 0x10000, so the build outweighs any service pack.
    const unsigned long long buildPart = spMajor >= 32768 ? 0xFFFFFFFFull : (build & 0xFFFFFFFFull);
    return {(static_cast<unsigned long long>(major & 0xFFFFFFFF) << 32) | (minor & 0xFFFFFFFF),
            (buildPart << 32) | ((spMajor & 0xFFFFu) << 16) | (spMinor & 0xFFFFu)};
}

}  // namespace

namespace {

void ReportUnwritableMachineRoot(const std::filesystem::path& root, const std::string& fault)
{
    std::fprintf(stderr, "ERROR! The machine root %s cannot be written (%s). Set SETUP_MACHINE_ROOT to a folder you may write.\n",
                 root.c_str(), fault.c_str());
}

}  // namespace

bool CheckMachineRootWritable()
{
    const std::filesystem::path root = win32::MachineRoot();
    std::string fault;
    std::error_code error;
    // A file in the folder's place cannot be mended by creating directories, so it gets its own
    // text.
    if (std::filesystem::exists(root, error) && !std::filesystem::is_directory(root, error)) {
        fault = "not a folder";
    } else if (!std::filesystem::is_directory(root, error)) {
        // The layout has already tried to make it: try once more for the reason.
        std::filesystem::create_directories(root, error);
        if (error)
            fault = error.message();
    }
    // Existing stores are opened for writing by every run; access() also answers for a read-only mount.
    for (const char* name : {"", "drive_c", "registry.db", "installer.db"}) {
        // The first fault found is the one reported; a fault from the folder test above skips the
        // access tests altogether.
        if (!fault.empty())
            break;
        const std::filesystem::path path = *name ? root / name : root;
        // The empty name stands for the root itself, which must be writable. A store that does not
        // exist yet passes, as the run can create it there. Getting past this line means access()
        // has just failed, so errno holds its reason.
        if ((*name && !std::filesystem::exists(path, error)) || ::access(path.c_str(), W_OK) == 0)
            continue;
        fault = *name ? path.string() + ": " + std::strerror(errno) : std::string(std::strerror(errno));
    }
    if (fault.empty())
        return true;
    ReportUnwritableMachineRoot(root, fault);
    return false;
}

bool CheckMachineRootRoom(DWORD error)
{
    // Other errors are not judged here: they return true and stay with the caller.
    if (error != ERROR_DISK_FULL)
        return true;
    ReportUnwritableMachineRoot(win32::MachineRoot(), std::strerror(ENOSPC));
    return false;
}

bool CheckPrerequisiteLibraries()
{
    static const struct {
        const wchar_t* library;
        const char* function;
    } kRequired[] = {{L"shlwapi.dll", "PathIsUNCW"},
                     {L"oleacc.dll", "CreateStdAccessibleObject"},
                     {L"comctl32.dll", "InitCommonControlsEx"}};
    bool present = true;
    for (const auto& required : kRequired) {
        HMODULE module = LoadLibraryW(required.library);
        // A library that did not load short-circuits to false, so GetProcAddress is not asked
        // about a null module, which would mean the program itself.
        present = module && GetProcAddress(module, required.function);
        // The reference is given back before the result is tested, so the early exit below leaks
        // none.
        if (module)
            FreeLibrary(module);
        if (!present)
            break;
    }
    if (present)
        return true;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    const bool known = GetVersionExW(&version);
    const std::wstring minimum = L"This computer does not meet the minimum operating system requirements for this "
                                 L"product.  Consult the documentation for operating system requirements.";
    std::wstring text;
    // Platform ids 0 and 1 are Win32s and Windows 9x, 2 is NT. A failed version query or any other
    // id ends in the last text.
    if (known && version.dwPlatformId <= 1)
        text = minimum;
    else if (known && version.dwPlatformId == 2)
        text = minimum + L"  If the documentation states that this product supports Windows NT 4.0, then please install "
                         L"Windows NT Service Pack 6 or higher and restart the installer.";
    else
        text = L"Unable to determine operating system version. This computer does not have Microsoft Internet "
               L"Explorer 4.0 or higher. Consult the documentation for operating system requirements.";
    ShowEngineMessageBox(text.c_str(), L"setup.exe", MB_ICONWARNING | MB_SETFOREGROUND);
    return false;
}

bool CompareOSVersion(const wchar_t* limit, const OSVERSIONINFOW& system, bool isMinimum, bool isNT)
{
    unsigned spMajor = 0, spMinor = 0;
    unsigned long build = system.dwBuildNumber;
    if (isNT) {
        OSVERSIONINFOEXW extended{};
        extended.dwOSVersionInfoSize = sizeof(extended);
        // The size field tells GetVersionExW that it was given the extended structure. If that is
        // refused, the service pack is read from the text: "Service Pack 6" gives 6, and a text
        // without digits gives 0.
        if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended))) {
            spMajor = extended.wServicePackMajor;
            spMinor = extended.wServicePackMinor;
        } else {
            const wchar_t* digit = system.szCSDVersion;
            while (*digit && !std::iswdigit(*digit))
                ++digit;
            spMajor = static_cast<unsigned>(std::wcstoul(digit, nullptr, 10) & 0xFFFF);
        }
    } else {
        // Windows 9x repeats the major and minor version in the high word of the build number;
        // left in, it would make every build look far too large.
        build &= 0xFFFF;
    }
    const PackedOSVersion running = PackOSVersion(system.dwMajorVersion, system.dwMinorVersion, build, spMajor, spMinor);
    // Numbers the limit leaves out stay 0. A maximum of "6,1" therefore means 6.1 build 0 and
    // refuses a running 6.1.7601, while the same text as a minimum accepts it.
    unsigned long major = 0, minor = 0, limitBuild = 0;
    unsigned short limitSpMajor = 0, limitSpMinor = 0;
    if (isNT)
        std::swscanf(limit, L"%lu,%lu,%lu,%hu,%hu", &major, &minor, &limitBuild, &limitSpMajor, &limitSpMinor);
    else
        std::swscanf(limit, L"%lu,%lu,%lu", &major, &minor, &limitBuild);
    const PackedOSVersion bound = PackOSVersion(major, minor, limitBuild, limitSpMajor, limitSpMinor);
    // For a minimum of "5,1,2600,2,0" on 5.1.2600 with service pack 3 the high halves are equal
    // and the low halves end in 0x20000 and 0x30000, so the system passes.
    return isMinimum ? bound <= running : running <= bound;
}

bool CheckOSVersionLimits(const std::wstring& minimum, const std::wstring& maximum, const OSVERSIONINFOW& system)
{
    // "-1" refuses every system without being parsed as a version.
    if (!minimum.empty() && (minimum == L"-1" || !CompareOSVersion(minimum.c_str(), system, true, true)))
        return false;
    if (!maximum.empty() && !CompareOSVersion(maximum.c_str(), system, false, true))
        return false;
    return true;
}

bool IsOSVersionSupported(const std::wstring& minimum, const std::wstring& maximum)
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version))
        return false;
    // Systems before NT are refused even when the distribution sets no limits.
    if (version.dwPlatformId <= 1)
        return false;
    if (version.dwPlatformId == 2)
        return CheckOSVersionLimits(minimum, maximum, version);
    // A platform id above 2 passes without a look at the limits.
    return true;
}

bool DoWindowsStarterCheck(COrlaInstallerApp& app, bool allowStarter)
{
    if (allowStarter)
        return true;
    app.GetLog(16, 0) << L"***Progress Info*** Start: COrlaInstallerApp::DoWindowsStarterCheck. "
                      << KovoToolbox::GetTimeStampText() << std::flush;
    bool starter = false;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // GetProductInfo exists only from Windows Vista on, so it is looked up at run time; older
    // systems are asked through SM_STARTER instead.
    auto productInfo = reinterpret_cast<BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*)>(
        kernel ? GetProcAddress(kernel, "GetProductInfo") : nullptr);
    if (productInfo) {
        DWORD type = 0;
        // When the call fails, the error is logged and starter stays false, so the check passes.
        if (productInfo(6, 0, 0, 0, &type)) {
            app.GetLog(16, 0) << L"Win32 GetProductInfo() returned: " << type << std::flush;
            starter = type == PRODUCT_STARTER;
        } else {
            app.GetLog(16, 0) << L"Win32 GetProductInfo() failed with error: " << GetLastError() << std::flush;
        }
    } else {
        starter = GetSystemMetrics(SM_STARTER) != 0;
    }
    app.GetLog(16, 0) << L"***Progress Info*** End: COrlaInstallerApp::DoWindowsStarterCheck. "
                      << KovoToolbox::GetTimeStampText() << std::flush;
    return !starter;
}

void CheckOSRequirements(COrlaInstallerApp& app, const std::wstring& minimum, const std::wstring& maximum,
                         const std::wstring& refusal, bool allowStarter)
{
    // The version range comes first: a system outside it gets the distribution's own refusal text
    // even if it is also a Starter edition.
    if (!IsOSVersionSupported(minimum, maximum))
        ThrowMissingOSReq(refusal.c_str(), kOSRequirementNotMet);
    if (IsStarterEditionPlatform() && !DoWindowsStarterCheck(app, allowStarter))
        ThrowMissingOSReq(LoadProgramString(283).c_str(), kOSRequirementNotMet);
}

namespace {

std::wstring MsiFormat(const wchar_t* format, long number)
{
    // The format must take just one number, and the finished text must fit in 256 characters with
    // its terminator.
    wchar_t text[256];
    std::swprintf(text, 256, format, number);
    return text;
}

// Steps that may be repaired by registering msi.dll again: the registered server must be the loaded file.
void CompareMsiRegistration(HMODULE msi, const std::wstring& message)
{
    // One element more than is ever filled: the zeroed last one ends the text even where a
    // registry value was stored without a terminator.
    wchar_t loaded[261] = {};
    GetModuleFileNameW(msi, loaded, 260);
    REGSAM access = KEY_READ;
    // A 32-bit process on 64-bit Windows would otherwise be shown the 32-bit view of the registry.
    if (KovoToolbox::IsWow64())
        access |= KEY_WOW64_64KEY;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, access, &key);
    if (status != 0)
        ThrowMissingOSReq(message.c_str(),
                           MsiFormat(L"Failed to open CLSID key for WindowsInstaller::Installer: error %d", status).c_str());
    wchar_t registered[261] = {};
    DWORD size = 260 * 2;
    status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(registered), &size);
    // Closed before the status is looked at, so the throw below leaves no open key.
    RegCloseKey(key);
    if (status != 0)
        throw MissingOSReq(
            __FILE__, __LINE__, message.c_str(),
            MsiFormat(L"Failed to read InprocServer32 default vaule for WindowsInstaller::Installer: error %d", status).c_str());
    // Windows paths ignore case, so a difference in case alone is no mismatch.
    if (CompareWideStringsNoCase(loaded, registered) != 0)
        ThrowMissingOSReq(message.c_str(),
                           (std::wstring(L"LoadLibrary msi.dll does not match CoCreate msi.dll.\nLoadLibrary='") + loaded +
                            L"'\nCoCreate='" + registered + L"'")
                               .c_str());
}

}  // namespace

bool CheckMsiRegistration()
{
    const std::wstring message = LoadProgramString(281);
    HMODULE msi = LoadLibraryW(L"msi.dll");
    if (!msi)
        ThrowMissingOSReq(message.c_str(),
                           MsiFormat(L"Failed to load msi.dll: error %d", static_cast<long>(GetLastError())).c_str());
    // Any MissingOSReq from the comparison, a missing or unreadable key as well as another path,
    // leads to the same repair. Each throw from here on frees msi.dll first.
    try {
        CompareMsiRegistration(msi, message);
    } catch (const MissingOSReq& mismatch) {
        // Registering writes to the machine's registry, so a user without the rights gets the
        // refusal, with the first failure's full text as the reason.
        if (!IsUserAdmin()) {
            FreeLibrary(msi);
            ThrowMissingOSReq(LoadProgramString(282).c_str(), mismatch.GetFullText());
        }
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(msi, "DllRegisterServer"));
        if (!registerServer) {
            FreeLibrary(msi);
            ThrowMissingOSReq(message.c_str(), L"Could not find entry point DllRegisterServer in msi.dll");
        }
        // A result that is not negative counts as repaired; the paths are not compared a second
        // time.
        const HRESULT result = registerServer();
        if (result < 0) {
            FreeLibrary(msi);
            // A full disk is no corrupt engine: the system's own words say what to do.
            std::wstring shown = message;
            // 0x80070070 is the HRESULT form of Windows error 112 (0x70), ERROR_DISK_FULL.
            if (result == static_cast<HRESULT>(0x80070070u) && win32::SystemErrorText(ERROR_DISK_FULL)) {
                shown = win32::SystemErrorText(ERROR_DISK_FULL);
                // System messages end in a line break. If nothing else is in the text, npos + 1
                // wraps to 0 and the whole text is erased.
                shown.erase(shown.find_last_not_of(L"\r\n") + 1);
            }
            ThrowMissingOSReq(shown.c_str(),
                               MsiFormat(L"Failed to register msi.dll: error 0x%x", static_cast<long>(result)).c_str());
        }
    }
    FreeLibrary(msi);
    return true;
}
