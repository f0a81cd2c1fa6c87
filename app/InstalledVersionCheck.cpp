// The post-install check of the version numbers that the maker's products and some others keep as registry
// key names: a name whose length is a multiple of 8 trips an old path reader, so the install is refused.
#include "app/OrlaInstallerApp.h"

#include "platform/win32/message_box.h"
#include "platform/win32/registry.h"

#include <cstdio>

namespace {

// Scans the subkeys of a fixed list of machine-wide registry keys and gathers the offending
// version names into one report. A registry value of "1" skips the scan and counts as success. An
// empty report also means success; otherwise the text is logged or shown once, after the whole
// scan, and the caller gets false.
const wchar_t* const kVersionedProductKeys[] = {
    L"SOFTWARE\\Quorvant\\Common\\Installer\\Versions",
    L"SOFTWARE\\Quorvant\\Kovo",
    L"SOFTWARE\\Quorvant\\Kovo Runtime",
    L"SOFTWARE\\Quorvant\\Kovo Designer",
    L"SOFTWARE\\Quorvant\\Kovo Server",
    L"SOFTWARE\\Quorvant\\Orla",
    L"SOFTWARE\\Quorvant\\Orla Engine",
    L"SOFTWARE\\Quorvant\\Dorvex",
    L"SOFTWARE\\Quorvant\\Shared Components",
    L"SOFTWARE\\Quorvant\\Drivers",
    L"SOFTWARE\\Quorvant\\Help",
    L"SOFTWARE\\Quorvant\\Licensing",
    L"SOFTWARE\\Quorvant\\Documentation",
    L"SOFTWARE\\Quorvant\\Examples",
    L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP",
    L"SOFTWARE\\Microsoft\\DirectX",
    L"SOFTWARE\\Microsoft\\Internet Explorer\\Version Vector",
    L"SOFTWARE\\Microsoft\\VisualStudio",
};

bool ValidationSwitchedOff()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", 0, KEY_READ, &key) != 0)
        return false;
    // The query may fill 256 bytes, which is 128 characters; the extra zeroed element keeps the
    // text terminated even when the stored value has no terminator. Longer data makes the query
    // fail, and the validation stays on.
    wchar_t value[129] = {};
    DWORD type = 0;
    DWORD size = 256;
    const bool read = RegQueryValueExW(key, L"DisableValidationForQVPathsHighestVersionReader", nullptr, &type,
                                       reinterpret_cast<LPBYTE>(value), &size) == 0;
    RegCloseKey(key);
    return read && std::wstring(value, wcsnlen(value, 128)) == L"1";
}

bool IsNonZeroVersionName(const wchar_t* name)
{
    // Parts that are not parsed stay 0, so a name that does not start with a number, such as
    // "v4.0", is passed over. Each part counts by its low 16 bits: 65536 is taken as 0.
    unsigned parts[4] = {};
    std::swscanf(name, L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    for (unsigned part : parts)
        if ((part & 0xFFFF) != 0)
            return true;
    return false;
}

}  // namespace

bool COrlaInstallerApp::ValidateInstalledProductVersions()
{
    if (ValidationSwitchedOff())
        return true;
    std::wstring report;
    for (const wchar_t* product : kVersionedProductKeys) {
        HKEY key = nullptr;
        // A product key that is absent or cannot be opened adds nothing to the report.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, product, 0, KEY_ENUMERATE_SUB_KEYS, &key) != 0)
            continue;
        for (DWORD index = 0;; ++index) {
            wchar_t name[257] = {};
            // The call takes the buffer size here and returns the name's length without the
            // terminator, so it must be set anew for each subkey.
            DWORD length = 257;
            if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != 0)
                break;
            if (IsNonZeroVersionName(name) && length % 8 == 0)
                report += L"\t" + std::wstring(product) + L"\\" + name + L"\n";
        }
        RegCloseKey(key);
    }
    if (report.empty())
        return true;
    const std::wstring text = L"The installation has detected a version number(s) whose length is a multiple of 8 at the "
                              L"following registry keys. Please consult with the KovoInstaller group for more "
                              L"information.\n\n" + report;
    // A quiet run never waits on a box: the text goes to the log.
    const int mode = cmdLine_.GetUIMode();
    if (mode == 0 || mode == 1 || mode == 32)
        GetLog(2, 0) << L"Fatal Error! " << text << std::flush;
    else
        MessageBoxW(nullptr, text.c_str(), L"Fatal Error!", MB_ICONERROR);
    return false;
}
