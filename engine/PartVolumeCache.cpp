// Where a part's package lies: its full path on the current volume, and the media information the installer's
// source lists get for it (volume labels, disk prompt, the media folder on a removable or CD drive).
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "config/PartInfo.h"
#include "engine/Distribution.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/registry.h"
#include "platform/win32/volume.h"
#include "platform/win32/win_app.h"
#include "toolbox/StrictPath.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"

namespace {

// Only the second character is looked at: `C:\x.msi` has a colon there and `\\server\x.msi` a
// backslash, while `data\x.msi` has neither and counts as relative. The size test comes first so
// that an empty or one-character path is relative too and path[1] is not read out of range.
bool IsAbsolutePackagePath(const std::wstring& path)
{
    return path.size() > 1 && (path[1] == L':' || path[1] == L'\\');
}

// String resource 254 is the pattern and the title its single argument. The buffer starts zeroed,
// so when the resource cannot be loaded the pattern is an empty text, not random memory.
std::wstring DiskPromptText(const std::wstring& title)
{
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), 254, text, 1024);
    std::wstring prompt;
    KovoToolbox::FormatMessageTextArgs(prompt, text, title.c_str());
    return prompt;
}

// The registry wants the length in bytes with the terminating null included, hence one extra
// character and the factor 2: `ab` is written as (2 + 1) * 2 = 6 bytes.
LSTATUS SetStringValue(HKEY key, const std::wstring& name, const std::wstring& value)
{
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2));
}

// The folder of a package on a removable or CD drive, from the backslash after the drive to the last backslash;
// empty for any other drive.
bool MediaFolder(const std::wstring& packagePath, std::wstring& folder)
{
    // A network path has a backslash as its second character, so it leaves here with false and
    // folder untouched.
    if (packagePath.size() < 2 || packagePath[1] != L':')
        return false;
    // GetDriveTypeW wants the root with its trailing backslash, as in `D:\`.
    const std::wstring root = packagePath.substr(0, 2) + L"\\";
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM)
        return false;
    const size_t last = packagePath.find_last_of(L'\\');
    if (last == std::wstring::npos || last < 2)
        return false;
    // Both backslashes are kept: in `D:\setup\a.msi` the last one is at index 8, so 7 characters
    // from index 2 give `\setup\`. For `D:\a.msi` the result is a single backslash.
    folder = packagePath.substr(2, last - 1);
    return true;
}

// Owns an open registry key and closes it when the scope ends, also when GetPackagePath throws in
// the middle of UpdateVolumeCache. Copying is deleted because two owners would close the same
// handle twice.
class OpenedKey {
public:
    explicit OpenedKey(HKEY key) : key_(key) {}
    ~OpenedKey() { RegCloseKey(key_); }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

}  // namespace

// Builds the path from the language's configured path: an absolute one is used alone, a relative
// one is joined to the distribution's current root. The caller must have the part's volume
// current, otherwise IncorrectVolume is thrown and path stays unchanged.
void CPart::GetPackagePath(std::wstring& path)
{
    const std::wstring& configured = configuration->GetPathForLanguage();
    const std::wstring root = distribution->GetCurrentRootPath();
    // The root belongs to the current volume, so joining it with a path meant for another volume
    // would name a file that is not there. The check runs before path is written.
    if (distribution->GetCurrentVolume() != configuration->GetVolume())
        throw IncorrectVolume(__FILE__, __LINE__, configured.c_str(), root.c_str(),
                              static_cast<DWORD>(distribution->GetCurrentVolume()),
                              static_cast<DWORD>(configuration->GetVolume()),
                              L"While looking for %1, expected volume %4 to be at %2.  Found volume %3");
    std::wstring relative = configured;
    RemoveLeadingBackslash(relative);
    if (IsAbsolutePackagePath(relative)) {
        path = KovoToolbox::StrictPath(relative.c_str(), 0).GetString();
        return;
    }
    KovoToolbox::StrictPath joined(root.c_str(), 16);
    joined.Append(relative.c_str(), 0);
    path = joined.GetString();
}

void CPart::UpdateVolumeCache(const std::wstring& title)
{
    // The installer names its product keys by the packed form of the product code, not by the
    // braced GUID, so the code is converted before the key paths are built.
    wchar_t packed[40] = {};
    GuidToPackedCode(productCode.c_str(), packed);
    struct MediaKey {
        HKEY root;
        const wchar_t* rootName;
        std::wstring path;
    };
    // The first path holds products installed for the machine, the second those installed for the
    // current user. Both are tried because the part does not say here which kind it is.
    const MediaKey keys[] = {
        {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT", L"Installer\\Products\\" + std::wstring(packed) + L"\\SourceList\\Media"},
        {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER",
         L"Software\\Microsoft\\Installer\\Products\\" + std::wstring(packed) + L"\\SourceList\\Media"},
    };
    ConfigLog(16) << L"Attempting to update volume location cache for " << productName << std::flush;
    const REGSAM access = 0x20006u | (KovoToolbox::IsWow64() ? 0x100u : 0u);
    for (const MediaKey& media : keys) {
        HKEY opened = nullptr;
        // The key is opened, not created, so a product without a source list in this place gets
        // none. That case ends as ERROR_FILE_NOT_FOUND and is logged at the ordinary level 16
        // below, not as a failure.
        LSTATUS outcome = RegOpenKeyExW(media.root, media.path.c_str(), 0, access, &opened);
        if (outcome == ERROR_SUCCESS) {
            OpenedKey key(opened);
            // Each source list numbers its labels from 1: the installer reads them per list.
            unsigned counter = 1;
            // With the labels `DISK1` and `DISK2` and the title `Orla`, value `1` becomes
            // `DISK1;Orla` and value `2` becomes `DISK2;Orla`.
            for (const std::wstring& label : volumeLabels)
                outcome = SetStringValue(key.get(), std::to_wstring(counter++), label + L";" + title);
            SetStringValue(key.get(), L"DiskPrompt", DiskPromptText(title));
            std::wstring packagePath, folder;
            GetPackagePath(packagePath);
            // For a package on a hard disk or a network share MediaFolder gives false, and a
            // MediaPackage value already in the key stays as it is.
            if (MediaFolder(packagePath, folder))
                outcome = SetStringValue(key.get(), L"MediaPackage", folder);
        }
        const std::wstring where = std::wstring(media.rootName) + L"\\" + media.path;
        if (outcome == ERROR_SUCCESS)
            ConfigLog(16) << L"VolumeCache: Modified keys in " << where << std::flush;
        else if (outcome == ERROR_FILE_NOT_FOUND)
            ConfigLog(16) << L"VolumeCache: Did not find keys in " << where << std::flush;
        else
            ConfigLog(2) << L"VolumeCache: Failed to modify key values in " << where << L" - Windows Error " << outcome
                         << std::flush;
    }
}
