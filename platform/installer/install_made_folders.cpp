// The folders installs made: each product's own list in the product store, which alone its removal may take (when
// empty, deepest first); and the installer's Folders key, which holds folders made above the package's own (a parent
// of an install folder the command line named) and those a removed product made that another still uses, so that
// the removal that leaves one empty takes it.
#include "platform/installer/install_run.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"

#include <algorithm>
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

bool FolderPresent(const std::wstring& folder)
{
    DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WithoutBackslash(std::wstring folder)
{
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// The list of a product that keeps one: the folders this run made join it, those it removed leave it. A product that
// leaves takes its folders that are empty now, deepest first; one still in use (another product's files, the user's)
// goes to the Folders key, so that the removal that leaves it empty takes it.
bool SettleProductsMadeFolders(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    std::map<std::wstring, std::wstring> made = *session.install->madeFolders;
    for (const auto& removed : journal.RemovedFolders())
        made.erase(win32::FoldName(removed));
    const std::wstring productCode = session.Property(L"ProductCode");
    if (ProductLeavesMachine(session)) {
        std::vector<std::wstring> left;
        for (const auto& [folded, folder] : made)
            if (FolderPresent(folder) && !win32::IsStandardFolder(folder) && !InInstallerArea(folder))
                left.push_back(folder);
        std::sort(left.begin(), left.end(), [](const std::wstring& a, const std::wstring& b) {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        });
        for (const auto& folder : left)
            if (!journal.RemoveEmptyFolder(folder) && FolderPresent(folder) && !FolderListed(folder) && !ListFolder(journal, folder))
                return false;
        return !journal.Failed();
    }
    for (const auto& folder : journal.MadeFolders())
        if (FolderPresent(folder) && !win32::IsStandardFolder(folder) && !InInstallerArea(folder))
            made.emplace(win32::FoldName(folder), folder);
    if (!ProductStore::FindProduct(productCode))
        return true;  // nothing registered (a run that failed before RegisterProduct rolls back anyway)
    journal.SaveProduct(productCode);
    std::vector<std::wstring> folders;
    for (const auto& [folded, folder] : made)
        folders.push_back(folder);
    ProductStore::SetMadeFolders(productCode, folders);
    return !journal.Failed();
}

} // namespace

void LoadMadeFolders(SessionObject& session)
{
    const std::wstring productCode = session.Property(L"ProductCode");
    auto& made = session.install->madeFolders;
    made.reset();
    if (!ProductStore::FindProduct(productCode)) {
        made.emplace();
        return;
    }
    if (auto folders = ProductStore::MadeFolders(productCode)) {
        made.emplace();
        for (const auto& folder : *folders)
            made->emplace(win32::FoldName(folder), folder);
    }
}

std::vector<std::wstring> RemovableFoldersHolding(SessionObject& session, const std::wstring& path)
{
    std::vector<std::wstring> chain;
    std::wstring folder = WithoutBackslash(path);
    for (int depth = 0; !folder.empty() && !win32::IsStandardFolder(folder) && depth < 256; ++depth, folder = ParentOf(folder)) {
        const std::wstring folded = win32::FoldName(folder);
        bool removable = session.install->madeFolders->count(folded) != 0;
        if (!removable) {
            auto listed = session.install->listedFolders.find(folded);
            if (listed == session.install->listedFolders.end())
                listed = session.install->listedFolders.emplace(folded, FolderListed(folder)).first;
            removable = listed->second;
        }
        if (removable)
            chain.push_back(folder);
    }
    return chain;
}

bool SettleMadeFolders(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    try {
        if (session.install->madeFolders && !SettleProductsMadeFolders(session))
            return false;
    } catch (const StoreError& error) {
        session.install->failure = L"InstallFinalize: " + FromUtf8(error.what());
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action InstallFinalize failed: " + FromUtf8(error.what()));
        return false;
    }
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
