// Opening sessions on packages, database handles and installed products, and the properties the
// service sets at open.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/installer/session_object.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"

#include <algorithm>
#include <cwctype>

namespace msi_service {
namespace {

// Folder values are joined by plain concatenation, so each must end in a backslash; an empty path
// stays empty instead of turning into the root "\".
std::wstring WithTrailingBackslash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

std::wstring KnownFolder(win32::KnownFolder folder)
{
    return WithTrailingBackslash(win32::KnownFolderPath(folder));
}

// The database behind "#<handle>" or a package path.
UINT OpenDatabaseFor(LPCWSTR packagePath, std::shared_ptr<DatabaseObject>& database)
{
    std::wstring_view path(packagePath);
    // "#12" means the database already open under handle 12; the session then shares that object
    // instead of opening the file again.
    if (!path.empty() && path[0] == L'#') {
        std::wstring digits(path.substr(1));
        // Anything but plain digits is refused here, because stoul would throw on text without a
        // number and would accept signs or trailing characters.
        if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return ERROR_INVALID_HANDLE;
        database = LookupMsiHandleAs<DatabaseObject>(static_cast<MSIHANDLE>(std::stoul(digits)));
        return database ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    MSIHANDLE handle = 0;
    UINT answer = MsiOpenDatabaseW(packagePath, MSIDBOPEN_READONLY, &handle);
    // Every reason for a failed open becomes this one code, which MsiOpenProductW relies on to
    // recognise a package it cannot open.
    if (answer != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    // The object must be looked up before its handle is closed; from then on the shared pointer
    // keeps the database open for the session.
    database = LookupMsiHandleAs<DatabaseObject>(handle);
    MsiCloseHandle(handle);
    return database ? ERROR_SUCCESS : ERROR_INSTALL_PACKAGE_OPEN_FAILED;
}

// Common path of the three open calls. The handle is created last, so a failure on the way leaves
// neither a handle nor a changed *session.
UINT OpenSession(LPCWSTR packagePath, DWORD options, MSIHANDLE* session)
{
    if (packagePath == nullptr || session == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The only option known is ignoring the machine's state; any other bit is refused rather than
    // passed over.
    if (options & ~static_cast<DWORD>(MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE))
        return ERROR_INVALID_PARAMETER;
    InstallSessionFormatter();
    auto object = std::make_shared<SessionObject>();
    UINT answer = OpenDatabaseFor(packagePath, object->database);
    if (answer != ERROR_SUCCESS)
        return answer;
    // "#12" is not a file path, so the path comes from the database. It must be set before
    // SetOpeningProperties, which derives SourceDir and OriginalDatabase from it.
    object->packagePath = packagePath[0] == L'#' ? object->database->path : std::wstring(packagePath);
    SetOpeningProperties(*object);
    // Done after the properties are filled, since that step sets Installed. Without it LoadTables
    // does not ask the product store and MsiGetMode reports no maintenance.
    if (options & MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE)
        object->properties.erase(L"Installed");
    *session = AddMsiHandle(object);
    return ERROR_SUCCESS;
}

// The shell's folders of the user (under the roaming application data) and of all users (under the
// machine's program data), which per-machine installs use.
struct ShellFolder {
    // The two paths are relative to the roaming and the common application data folder and end in
    // a backslash; an empty one means that folder itself.
    const wchar_t* property;
    const wchar_t* userPath;
    const wchar_t* commonPath;
};

const std::vector<ShellFolder>& ShellFolders()
{
    static const std::vector<ShellFolder> folders = {
        {L"StartMenuFolder", L"Microsoft\\Windows\\Start Menu\\", L"Microsoft\\Windows\\Start Menu\\"},
        {L"ProgramMenuFolder", L"Microsoft\\Windows\\Start Menu\\Programs\\", L"Microsoft\\Windows\\Start Menu\\Programs\\"},
        {L"StartupFolder", L"Microsoft\\Windows\\Start Menu\\Programs\\Startup\\", L"Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"},
        {L"AdminToolsFolder", L"Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools\\",
         L"Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools\\"},
        {L"TemplateFolder", L"Microsoft\\Windows\\Templates\\", L"Microsoft\\Windows\\Templates\\"},
        {L"AppDataFolder", L"", L""},
    };
    return folders;
}

} // namespace

// Runs in CostFinalize rather than at open, because ALLUSERS may be set by the caller or by an
// action in between.
void UseInstallContextFolders(SessionObject& session)
{
    std::wstring allUsers = session.Property(L"ALLUSERS");
    // "1" is enough by itself; "2" counts as per-machine only if Privileged is set, otherwise the
    // user's folders stay.
    bool machine = allUsers == L"1" || (allUsers == L"2" && !session.Property(L"Privileged").empty());
    if (!machine)
        return;
    // Only a property still equal to the value SetOpeningProperties gave it is moved, for example
    // TemplateFolder from the roaming folder to the same subfolder of the program data. Both
    // places must build the value alike, or the comparison never matches.
    std::wstring roaming = KnownFolder(win32::KnownFolder::RoamingAppData);
    std::wstring common = KnownFolder(win32::KnownFolder::ProgramData);
    // A folder the caller set to a path of its own keeps it.
    for (const auto& folder : ShellFolders())
        if (session.Property(folder.property) == roaming + folder.userPath)
            session.SetProperty(folder.property, common + folder.commonPath);
    // The desktop does not lie under application data, so it is handled apart: from the user's
    // profile to the public one.
    std::wstring desktop = KnownFolder(win32::KnownFolder::UserProfile) + L"Desktop\\";
    if (session.Property(L"DesktopFolder") == desktop)
        session.SetProperty(L"DesktopFolder", KnownFolder(win32::KnownFolder::Public) + L"Desktop\\");
}

void SetOpeningProperties(SessionObject& session)
{
    session.EachRow("Property", {"Property", "Value"},
                    [&](std::vector<RecordField>& row) { session.SetProperty(row[1].AsText(), row[2].AsText()); });

    const win32::MachineSettingsHold oneLook;
    // Versions are written as major * 100 + minor: 6.1 becomes 601 and 10.0 becomes 1000.
    win32::MachineSettings machine = win32::MachineSettings::Current();
    // Goes through SetProperty, so an empty machine value removes a property the package had
    // defined.
    auto set = [&](const std::wstring& name, const std::wstring& value) { session.SetProperty(name, value); };
    set(L"VersionNT", std::to_wstring(machine.majorVersion * 100 + machine.minorVersion));
    // On a 64-bit system the plain names lead to the 32-bit folders and the names with 64 to the
    // native ones. On a 32-bit system the names with 64 are not set here.
    if (machine.is64BitOs) {
        set(L"VersionNT64", std::to_wstring(machine.majorVersion * 100 + machine.minorVersion));
        set(L"Msix64", L"6");
        set(L"ProgramFiles64Folder", KnownFolder(win32::KnownFolder::ProgramFiles64));
        set(L"CommonFiles64Folder", KnownFolder(win32::KnownFolder::ProgramFiles64) + L"Common Files\\");
        set(L"System64Folder", KnownFolder(win32::KnownFolder::System));
        set(L"ProgramFilesFolder", KnownFolder(win32::KnownFolder::ProgramFilesX86));
        set(L"CommonFilesFolder", KnownFolder(win32::KnownFolder::ProgramFilesX86) + L"Common Files\\");
        set(L"SystemFolder", KnownFolder(win32::KnownFolder::SystemWow64));
    } else {
        set(L"ProgramFilesFolder", KnownFolder(win32::KnownFolder::ProgramFiles));
        set(L"CommonFilesFolder", KnownFolder(win32::KnownFolder::CommonFiles));
        set(L"SystemFolder", KnownFolder(win32::KnownFolder::System));
    }
    set(L"Intel", L"6");
    set(L"WindowsBuild", std::to_wstring(machine.buildNumber));
    set(L"ServicePackLevel", std::to_wstring(machine.servicePackMajor));
    set(L"VersionMsi", L"5.00");
    set(L"WindowsFolder", KnownFolder(win32::KnownFolder::Windows));
    set(L"WindowsVolume", L"C:\\");
    set(L"TempFolder", KnownFolder(win32::KnownFolder::UserTemp));
    set(L"LocalAppDataFolder", KnownFolder(win32::KnownFolder::LocalAppData));
    set(L"CommonAppDataFolder", KnownFolder(win32::KnownFolder::ProgramData));
    std::wstring profile = KnownFolder(win32::KnownFolder::UserProfile);
    std::wstring roaming = KnownFolder(win32::KnownFolder::RoamingAppData);
    set(L"PersonalFolder", profile + L"Documents\\");
    set(L"DesktopFolder", profile + L"Desktop\\");
    set(L"FavoritesFolder", profile + L"Favorites\\");
    // Every session starts with the user's own folders, even with ALLUSERS set in the package;
    // UseInstallContextFolders switches them later.
    for (const auto& folder : ShellFolders())
        set(folder.property, roaming + folder.userPath);
    set(L"FontsFolder", KnownFolder(win32::KnownFolder::Windows) + L"Fonts\\");
    set(L"LogonUser", machine.userName);
    set(L"ComputerName", machine.computerName);
    set(L"UserSID", machine.userSid);
    set(L"UserLanguageID", std::to_wstring(machine.userLocale & 0xFFFF));
    set(L"SystemLanguageID", std::to_wstring(machine.systemLocale & 0xFFFF));
    // When it does not hold the property is not set to "0", because a test such as the one for
    // Privileged only asks whether the value is non-empty.
    if (machine.isAdmin)
        set(L"AdminUser", L"1");
    // Being an administrator is not enough: the process must also run elevated.
    if (machine.isAdmin && machine.elevated)
        set(L"Privileged", L"1");
    if (session.Property(L"ROOTDRIVE").empty())
        set(L"ROOTDRIVE", L"C:\\");
    set(L"UILevel", std::to_wstring(CurrentInternalUILevel()));
    set(L"OriginalDatabase", session.packagePath);
    set(L"DATABASE", session.packagePath);
    // For "C:\pkg\a.msi" the last separator is at 6, so the first 7 characters, "C:\pkg\", are
    // taken. Without a separator npos + 1 is 0, the result is empty and both source properties are
    // left alone.
    std::wstring sourceDir = session.packagePath.substr(0, session.packagePath.find_last_of(L"\\/") + 1);
    if (!sourceDir.empty()) {
        set(L"SourceDir", sourceDir);
        set(L"SOURCEDIR", sourceDir);
    }
    std::wstring productCode = session.Property(L"ProductCode");
    if (!productCode.empty()) {
        std::optional<ProductEntry> installed;
        // A store that cannot be read is treated like a product that is not installed, so the
        // package can still be opened.
        try {
            installed = ProductStore::FindProduct(productCode);
        } catch (const std::exception& error) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
        }
        // Installed must be non-empty for an installed product, since other code tests only that;
        // "1" stands in when no install date is recorded.
        if (installed) {
            set(L"Installed", installed->installDate.empty() ? std::wstring(L"1") : installed->installDate);
            set(L"ProductState", std::to_wstring(installed->state));
        } else {
            set(L"ProductState", std::to_wstring(INSTALLSTATE_UNKNOWN));
        }
    }
}

} // namespace msi_service

using namespace msi_service;

extern "C" UINT MsiOpenPackageW(LPCWSTR packagePath, MSIHANDLE* session)
{
    return OpenSession(packagePath, 0, session);
}

extern "C" UINT MsiOpenPackageExW(LPCWSTR packagePath, DWORD options, MSIHANDLE* session)
{
    return OpenSession(packagePath, options, session);
}

// Opens the package the store recorded for an installed product, and so depends on the store: an
// unreadable one is an error here, while SetOpeningProperties only logs it.
extern "C" UINT MsiOpenProductW(LPCWSTR product, MSIHANDLE* session)
{
    if (product == nullptr || session == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::optional<ProductEntry> installed;
    try {
        installed = ProductStore::FindProduct(product);
    } catch (const std::exception& error) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
        return ERROR_INSTALL_SERVICE_FAILURE;
    }
    if (!installed)
        return ERROR_UNKNOWN_PRODUCT;
    // The product is registered but no local package is recorded, so there is nothing to open.
    if (installed->localPackage.empty())
        return ERROR_BAD_CONFIGURATION;
    UINT answer = OpenSession(installed->localPackage.c_str(), 0, session);
    // The caller named a product and not a file, so a package that does not open is reported as an
    // absent source; other codes pass through.
    return answer == ERROR_INSTALL_PACKAGE_OPEN_FAILED ? ERROR_INSTALL_SOURCE_ABSENT : answer;
}

extern "C" MSIHANDLE MsiGetActiveDatabase(MSIHANDLE session)
{
    auto object = LookupSession(session);
    // Each call adds a handle of its own to the session's database object, and the caller has to
    // close it. An unknown session gives 0.
    return object ? AddMsiHandle(object->database) : 0;
}

extern "C" LANGID MsiGetLanguage(MSIHANDLE session)
{
    auto object = LookupSession(session);
    if (!object)
        return 0;
    std::lock_guard lock(object->mutex);
    std::wstring language = object->Property(L"ProductLanguage");
    wchar_t* end = nullptr;
    unsigned long value = std::wcstoul(language.c_str(), &end, 10);
    // The whole text must be a number of at most 65535: "1033" gives 1033, while "1033,1031" stops
    // at the comma and gives 0. An empty property also gives 0.
    return (end && *end == L'\0' && value <= 0xFFFF) ? static_cast<LANGID>(value) : 0;
}

extern "C" BOOL MsiGetMode(MSIHANDLE session, MSIRUNMODE mode)
{
    auto object = LookupSession(session);
    if (!object)
        return FALSE;
    std::lock_guard lock(object->mutex);
    // Maintenance and logging are worked out at the time of the call and not read from modes, so
    // they follow the current state.
    if (mode == MSIRUNMODE_MAINTENANCE)
        return !object->Property(L"Installed").empty();
    if (mode == MSIRUNMODE_LOGENABLED)
        return InstallerLogEnabled();
    // A mode that was not recorded for the session reads as FALSE.
    auto found = object->modes.find(mode);
    return found != object->modes.end() && found->second;
}

extern "C" UINT MsiSetMode(MSIHANDLE session, MSIRUNMODE mode, BOOL state)
{
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    // Only these modes can be changed by a caller.
    if (mode != MSIRUNMODE_REBOOTATEND && mode != MSIRUNMODE_REBOOTNOW)
        return ERROR_ACCESS_DENIED;
    std::lock_guard lock(object->mutex);
    object->modes[mode] = state != FALSE;
    return ERROR_SUCCESS;
}

extern "C" UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, LPDWORD valueLength)
{
    // A null value with a length is allowed and asks for the size; a buffer without a length is
    // refused, as its size would be unknown.
    if (name == nullptr || (value != nullptr && valueLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::wstring text;
    {
        // The value is copied under the lock and written out after it, so the caller's buffer is
        // not touched while the session is held.
        std::lock_guard lock(object->mutex);
        text = object->Property(name);
    }
    // With neither buffer nor length there is nothing to return, so the call only confirms that
    // the session exists.
    if (valueLength == nullptr)
        return ERROR_SUCCESS;
    return CopyTextOut(text, value, valueLength);
}

extern "C" UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr || *name == L'\0')
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    // A null value acts like an empty one, and SetProperty then removes the property.
    object->SetProperty(name, value ? value : L"");
    return ERROR_SUCCESS;
}
