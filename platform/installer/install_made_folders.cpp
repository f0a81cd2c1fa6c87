// Folders an install made above the package's own folders (a parent of an install folder the command line
// named): kept in the installer's Folders key, so that the removal that leaves one empty takes it too, as it
// takes the package's own folders.
#include "platform/installer/install_run.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"

#include <set>

namespace msi_service {
namespace {

const wchar_t* const kFoldersKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
// The installer's own areas: the package cache (with the products' icons) and the rollback journals.
const wchar_t* const kInstallerAreas[] = {L"C:\\Windows\\Installer", L"C:\\Config.Msi"};

bool FolderListed(const std::wstring& folder)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFoldersKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    bool listed = RegQueryValueExW(key, (folder + L"\\").c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return listed;
}

bool ListFolder(InstallJournal& journal, const std::wstring& folder)
{
    std::wstring name = folder + L"\\";
    journal.SaveRegistryValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kFoldersKey, name);
    HKEY key = journal.CreateRegistryKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kFoldersKey);
    if (key == nullptr)
        return false;
    bool set = !journal.Failed() && RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), 2) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

std::wstring ParentOf(const std::wstring& folder)
{
    size_t slash = folder.find_last_of(L'\\');
    // A drive's root is no folder to remove.
    return slash == std::wstring::npos || slash <= 2 ? std::wstring() : folder.substr(0, slash);
}

bool InInstallerArea(const std::wstring& folder)
{
    for (const wchar_t* area : kInstallerAreas) {
        std::wstring root = area;
        if (win32::SameNameNoCase(folder, root) ||
            (folder.size() > root.size() && folder[root.size()] == L'\\' && win32::SameNameNoCase(folder.substr(0, root.size()), root)))
            return true;
    }
    return false;
}

} // namespace

bool SettleMadeFolders(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    std::set<std::wstring> own;
    for (const auto& directory : session.directories)
        if (!directory.parent.empty() && !directory.targetName.empty() && directory.targetName != L"." && !directory.targetPath.empty())
            own.insert(win32::FoldName(directory.targetPath.substr(0, directory.targetPath.find_last_not_of(L'\\') + 1)));
    for (const auto& folder : std::vector<std::wstring>(journal.MadeFolders())) {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (own.count(win32::FoldName(folder)) || InInstallerArea(folder) || attributes == INVALID_FILE_ATTRIBUTES || FolderListed(folder))
            continue;
        if (!ListFolder(journal, folder))
            return false;
    }
    // A listed folder that a removal left empty goes, and so do its listed parents after it.
    for (const auto& removed : std::vector<std::wstring>(journal.RemovedFolders())) {
        if (FolderListed(removed))
            DeleteRegistryValue(journal, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kFoldersKey, removed + L"\\");
        for (std::wstring parent = ParentOf(removed); !parent.empty() && FolderListed(parent); parent = ParentOf(parent)) {
            bool gone = GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES || journal.RemoveEmptyFolder(parent);
            if (!gone)
                break;
            DeleteRegistryValue(journal, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kFoldersKey, parent + L"\\");
        }
    }
    PruneEmptyKeys(journal, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kFoldersKey);
    return !journal.Failed();
}

} // namespace msi_service
