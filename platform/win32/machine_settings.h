// The settings of the Windows machine the program believes it runs on: version, product type, WOW64,
// drives, locale and code pages, the user and the token, and which bound functions exist. Kept in
// <root>/machine-settings (lines "key=value"); a test changes them with Save and the next call sees them.
#pragma once

#include "platform/win32/windows_types.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace win32 {

// What one drive letter looks like to the program.
struct DriveSettings {
    UINT type = 3;                    // DRIVE_FIXED; 2 removable, 4 remote, 5 CD-ROM, 6 RAM disk
    bool mediaPresent = true;         // false: volume queries fail with ERROR_NOT_READY
    std::wstring label;
    DWORD serialNumber = 0;           // 0: derived from the letter
    std::wstring fileSystem = L"NTFS";
    int64_t freeBytesOverride = -1;   // >= 0 replaces the host's free space (full-disk paths)
};

struct MachineSettings {
    // Operating system (GetVersionExW).
    DWORD majorVersion = 6;
    DWORD minorVersion = 1;
    DWORD buildNumber = 7601;
    DWORD platformId = 2;             // VER_PLATFORM_WIN32_NT
    std::wstring servicePack = L"Service Pack 1";
    WORD servicePackMajor = 1;
    WORD servicePackMinor = 0;
    WORD suiteMask = 0x100;           // VER_SUITE_SINGLEUSERTS
    BYTE productType = 1;             // 1 workstation, 2 domain controller, 3 server
    DWORD edition = 1;                // GetProductInfo's type: 1 Ultimate, 11 Starter, ...
    bool is64BitOs = true;
    bool process32Bit = false;        // with is64BitOs: the process runs under WOW64

    // Locale and code pages.
    LCID systemLocale = 0x409;
    LCID userLocale = 0x409;
    LANGID uiLanguage = 0x409;
    UINT ansiCodePage = 1252;
    UINT oemCodePage = 437;

    // User, session and token.
    std::wstring userName = L"User";
    std::wstring computerName = L"KOVO-PC";
    std::wstring userSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    std::wstring sessionUserName;     // empty: the same as userName
    bool isAdmin = true;              // member of the Administrators group
    bool elevated = true;             // the token is elevated (HKLM and PendingFileRenameOperations writable)
    // The screen (GetDeviceCaps of a display context).
    int screenWidth = 1024;
    int screenHeight = 768;
    int screenBitsPerPixel = 32;
    int screenLogPixels = 96;         // dots per logical inch, both directions

    // What InternetGetConnectedState answers: the result, the connection flags and, when not connected, the
    // last error.
    bool internetConnected = true;
    DWORD internetFlags = 0x12;       // INTERNET_CONNECTION_LAN | INTERNET_RAS_INSTALLED
    DWORD internetLastError = 0;

    std::set<std::wstring> privileges = {L"SeShutdownPrivilege", L"SeChangeNotifyPrivilege"};

    std::map<wchar_t, DriveSettings> drives;  // letters not listed: fixed, NTFS

    // Functions a Windows of this machine lacks, as "module!Function" (module lower case, no ".dll").
    std::set<std::string> missingFunctions;
    // Delay-loaded libraries whose unload fails on this machine (lower case, no ".dll"), as when another
    // holder keeps the library bound.
    std::set<std::string> unloadRefused;

    bool IsWow64() const { return is64BitOs && process32Bit; }
    DriveSettings Drive(wchar_t letter) const;
    bool HasFunction(const std::string& module, const std::string& function) const;

    // The settings of the current machine root (defaults when it has no settings file).
    static MachineSettings Current();
    // The same, shared and not copied: for callers that ask on every call.
    static std::shared_ptr<const MachineSettings> Shared();
    // Writes these settings into the current machine root; the next Current() returns them.
    void Save() const;
};

// While one lives, Shared() on its thread gives the settings it found at its start without looking for changes
// again: one call of the program's API sees one machine throughout, at one look. Save on the thread ends it early.
// The drive table (host_path.h) is looked at once per hold too.
class MachineSettingsHold {
public:
    MachineSettingsHold();
    ~MachineSettingsHold();
    // The outermost hold living on this thread, as a number no other hold of the thread had; 0 when there is none.
    static unsigned long Current();
    MachineSettingsHold(const MachineSettingsHold&) = delete;
    MachineSettingsHold& operator=(const MachineSettingsHold&) = delete;

private:
    bool outermost_;
};

} // namespace win32
