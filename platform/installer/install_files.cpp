// Files and folders of an install: InstallFiles under the file version rules, RemoveFiles with the
// RemoveFile table, CreateFolders and RemoveFolders; every change goes through the rollback journal.
#include "platform/installer/install_run.h"

#include "platform/installer/file_version.h"
#include "platform/installer/install_sources.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <set>

namespace msi_service {
namespace {

constexpr int kRemoveOnInstall = 1;
constexpr int kRemoveOnUninstall = 2;

bool FileExists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the package's file replaces what is at `target`, by REINSTALLMODE's file letters.
bool ReplacesInstalledFile(const std::wstring& mode, const std::wstring& target, const std::wstring& packageVersion)
{
    if (!FileExists(target))
        return true;
    auto has = [&](wchar_t letter) { return mode.find(letter) != std::wstring::npos; };
    if (has(L'a'))
        return true;
    if (has(L'p'))
        return false;
    auto ours = ParseVersionText(packageVersion);
    auto theirs = InstalledFileVersion(target);
    if (ours && theirs) {
        if (has(L'd'))
            return *ours != *theirs;
        if (has(L'e'))
            return *theirs <= *ours;
        return *theirs < *ours;
    }
    if (ours)
        return true;   // a versioned file replaces an unversioned one
    return false;      // an unversioned file never replaces what is there: it may hold the user's changes
}

std::wstring ReinstallMode(SessionObject& session)
{
    std::wstring mode = session.Property(L"REINSTALLMODE");
    for (auto& c : mode)
        c = static_cast<wchar_t>(std::towlower(c));
    return mode.empty() ? L"omus" : mode;
}


std::wstring FileActionData(const PackageFileRow& file, const std::wstring& folder)
{
    return L"File: " + file.name + L",  Directory: " + folder + L",  Size: " + std::to_wstring(file.size);
}

// A file of the package's File table to be placed. The row and the folder's text are shared, and the target path is
// made when it is used: kept for each of many thousand files, those texts would weigh more than the rest.
struct PlannedFile {
    const PackageFileRow* row = nullptr;
    std::shared_ptr<const std::wstring> folder;  // one text for all the files of a folder
    bool exists = false;
    bool noted = false;  // absent, and its journal record already written

    std::wstring Target() const { return *folder + row->name; }
};

// The names in a folder, folded, read once per folder: asking for each new name alone costs a search of the
// whole folder every time. A folder that cannot be listed holds nothing when its parent's listing lacks it, so a new
// install's folders cost a failed search each and one listing of the nearest folder that is there; a folder that is
// there costs its own listing only.
class FolderListings {
public:
    bool Contains(const std::wstring& folder, const std::wstring& name)
    {
        return Listing(folder).names.count(win32::FoldName(name)) != 0;
    }

private:
    struct Names {
        bool complete = false;  // listed, or known absent: a name it lacks is not there
        std::set<std::wstring> names;
    };

    const Names& Listing(const std::wstring& folder)
    {
        auto found = listings_.find(folder);
        if (found != listings_.end())
            return found->second;
        Names listing;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            listing.complete = true;
            do
                listing.names.insert(win32::FoldName(data.cFileName));
            while (FindNextFileW(find, &data));
            FindClose(find);
        } else {
            // Only a plain name is sure to be listed as written: one with a trailing dot or blank, or text with a
            // forward slash, is resolved first.
            const bool plain = folder.size() > 2 && folder.back() == L'\\' && folder.find(L'/') == std::wstring::npos;
            const size_t cut = plain ? folder.find_last_of(L'\\', folder.size() - 2) : std::wstring::npos;
            if (cut != std::wstring::npos) {
                const std::wstring name = folder.substr(cut + 1, folder.size() - cut - 2);
                const Names& parent = Listing(folder.substr(0, cut + 1));
                listing.complete = parent.complete && !name.empty() && name.back() != L'.' && name.back() != L' ' &&
                                   !parent.names.count(win32::FoldName(name));
            }
        }
        return listings_.emplace(folder, std::move(listing)).first->second;
    }

    std::map<std::wstring, Names> listings_;
};

// Folders this InstallFiles has made or found: the files of one folder ask for it once, not once each. The folder
// texts are the plan's shared ones, alive for the whole action, so the last folder asked for is known by its
// address: the files of a folder come in runs, and long paths with a common start compare slowly.
class EnsuredFolders {
public:
    bool Has(const std::wstring& folder)
    {
        if (&folder == last_)
            return true;
        if (!names_.count(folder))
            return false;
        last_ = &folder;
        return true;
    }
    void Add(const std::wstring& folder)
    {
        names_.insert(folder);
        last_ = &folder;
    }

private:
    std::set<std::wstring> names_;
    const std::wstring* last_ = nullptr;
};

bool PlaceFile(SessionObject& session, const PlannedFile& planned, EnsuredFolders& ensured,
               const std::function<bool(const std::wstring&)>& writeTo)
{
    InstallJournal& journal = *session.install->journal;
    if (!ReportActionData(session, FileActionData(*planned.row, *planned.folder), planned.row->size))
        return false;
    // The folder is noted before the file in it, so that a rollback takes the file first.
    bool placed = true;
    if (!ensured.Has(*planned.folder)) {
        placed = journal.CreateFolderPath(*planned.folder);
        if (placed)
            ensured.Add(*planned.folder);
    }
    const std::wstring target = planned.Target();
    if (placed && planned.exists)
        placed = journal.SetFileAside(target);
    else if (placed && !planned.noted)
        placed = (journal.NoteNewFile(target), !journal.Failed());
    if (!placed || !writeTo(target)) {
        session.install->failure = L"Cannot write " + target;
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"InstallFiles: cannot write " + target);
        return false;
    }
    return true;
}

// The folders of a cabinet's files, then the new files in one journal write: a record each would cost a
// write each. The folders come first, so that a rollback takes the files before their folders.
bool NoteCabinetFiles(SessionObject& session, std::vector<PlannedFile>& planned, EnsuredFolders& ensured)
{
    InstallJournal& journal = *session.install->journal;
    std::vector<const PlannedFile*> absent;
    for (auto& file : planned) {
        if (!ensured.Has(*file.folder)) {
            if (!journal.CreateFolderPath(*file.folder)) {
                session.install->failure = L"Cannot write " + file.Target();
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"InstallFiles: cannot write " + file.Target());
                return false;
            }
            ensured.Add(*file.folder);
        }
        if (!file.exists) {
            absent.push_back(&file);
            file.noted = true;
        }
    }
    journal.NoteNewFiles(absent.size(), [&absent](size_t place) { return absent[place]->Target(); });
    if (journal.Failed()) {
        session.install->failure = L"Cannot note the files of the cabinet in the rollback journal";
        return false;
    }
    return true;
}

// Files of a removed component, and RemoveFile rows whose mode matches.
void RemoveOneFile(SessionObject& session, const std::wstring& path)
{
    // One look serves both: every look maps the path to the host again.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (exists && !session.install->journal->SetFileAside(path, attributes))
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"RemoveFiles: " + path + L" cannot be removed and stays.");
}

// The RemoveFile rows whose mode matches the run: their files first, then their folders, deepest first, each
// only when empty. A name that climbs out of its folder fails an install.
bool ApplyRemoveFileRows(SessionObject& session)
{
    std::vector<std::wstring> folders;
    for (auto& row : session.Rows("RemoveFile", "SELECT `Component_`, `FileName`, `DirProperty`, `InstallMode` FROM `RemoveFile`")) {
        SessionComponent* component = session.FindComponent(row[1].AsText());
        if (component == nullptr)
            continue;
        int mode = row[4].kind == RecordField::Kind::Null ? 0 : row[4].AsInteger();
        bool applies = (ComponentInstalling(session, *component) && (mode & kRemoveOnInstall)) ||
                       (ComponentRemoving(session, *component) && (mode & kRemoveOnUninstall));
        if (!applies)
            continue;
        std::wstring folder = session.Property(row[3].AsText());
        if (folder.empty())
            continue;
        if (folder.back() != L'\\')
            folder += L'\\';
        std::wstring pattern = row[2].AsText();
        size_t bar = pattern.find(L'|');
        if (bar != std::wstring::npos)
            pattern = pattern.substr(bar + 1);
        if (pattern.empty()) {
            folders.push_back(folder);
            continue;
        }
        if (pattern == L"." || pattern == L".." || pattern.find_first_of(L"\\/:") != std::wstring::npos) {
            std::wstring problem = L"The RemoveFile row of " + component->key + L" names no file in its folder: " + pattern;
            // A removal passes over it: failing there would leave a product no one can remove.
            if (!ComponentInstalling(session, *component)) {
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"RemoveFiles: " + problem + L"; the row is skipped.");
                continue;
            }
            session.install->failure = problem;
            return false;
        }
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        std::vector<std::wstring> names;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        for (const auto& name : names) {
            if (!ReportActionData(session, L"File: " + name + L", Directory: " + folder, 0))
                return false;
            RemoveOneFile(session, folder + name);
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const auto& folder : folders) {
        if (!ReportActionData(session, L"Folder: " + folder, 0))
            return false;
        session.install->journal->RemoveEmptyFolder(folder);
    }
    return true;
}

// The folder of a component the run installs or removes. A folder the Directory table cannot lead to (a key it
// lacks, a loop of parents, a chain too deep) fails the run: skipping it would register the product without its files.
bool ResolvedComponentFolder(SessionObject& session, const std::wstring& componentKey, const std::wstring& directoryKey,
                             std::wstring& folder)
{
    folder = session.FolderPath(directoryKey);
    if (!folder.empty())
        return true;
    session.install->failure = L"The folder " + directoryKey + L" of the component " + componentKey + L" cannot be resolved";
    WriteInstallerLog(INSTALLMESSAGE_INFO, session.install->failure);
    return false;
}

// A component's folder and its parents that the package names, up to a folder set by the machine or the caller
// (one that does not lie in its parent under its own name) and never a folder of the machine itself.
// For a product whose store keeps the folders its installs made, only those (and those of products gone) are its own.
std::vector<std::wstring> OwnFolderChain(SessionObject& session, const std::wstring& directoryKey)
{
    std::vector<std::wstring> chain;
    SessionDirectory* directory = session.FindDirectory(directoryKey);
    if (session.install->madeFolders)
        return directory == nullptr || directory->targetPath.empty() ? chain : RemovableFoldersHolding(session, directory->targetPath);
    for (int depth = 0; directory && depth < 256; ++depth) {
        if (directory->parent.empty() || directory->targetName.empty() || directory->targetName == L"." || directory->targetPath.empty() ||
            win32::IsStandardFolder(directory->targetPath))
            break;
        chain.push_back(directory->targetPath);
        SessionDirectory* parent = session.FindDirectory(directory->parent);
        if (parent == nullptr || !win32::SameNameNoCase(directory->targetPath, parent->targetPath + directory->targetName + L"\\"))
            break;
        directory = parent;
    }
    return chain;
}

} // namespace

UINT InstallFilesAction(SessionObject& session)
{
    std::wstring mode = ReinstallMode(session);
    std::vector<PlannedFile> uncompressed;
    std::map<std::wstring, std::vector<PlannedFile>> byCabinet;
    std::vector<std::wstring> cabinetOrder;
    std::map<std::wstring, bool> patchCabinets;
    PackageMedia media(session);
    FolderListings listings;
    EnsuredFolders ensured;
    std::wstring folder;
    for (auto& component : session.components)
        if (ComponentInstalling(session, component) && !ResolvedComponentFolder(session, component.key, component.directory, folder))
            return ERROR_INSTALL_FAILURE;
    std::map<std::wstring, std::shared_ptr<const std::wstring>> folders;  // by directory key
    const std::vector<PackageFileRow> rows = PackageFiles(session);
    for (const PackageFileRow& row : rows) {
        SessionComponent* component = session.FindComponent(row.component);
        if (component == nullptr || !ComponentInstalling(session, *component))
            continue;
        std::shared_ptr<const std::wstring>& shared = folders[component->directory];
        if (!shared)
            shared = std::make_shared<const std::wstring>(session.FolderPath(component->directory));
        PlannedFile planned{&row, shared};
        // A file name is one name: nothing that climbs out of its folder or names a drive or stream.
        if (row.name.empty() || row.name == L"." || row.name == L".." || row.name.find_first_of(L"\\/:") != std::wstring::npos) {
            session.install->failure = L"The file " + row.key + L" has no valid name: " + row.name;
            return ERROR_INSTALL_FAILURE;
        }
        planned.exists = listings.Contains(*planned.folder, row.name);
        bool compressed = media.FileIsCompressed(row);
        std::wstring cabinet = compressed ? media.CabinetOfSequence(row.sequence) : std::wstring();
        // A patch's own files replace what is installed: they are what the patch is for.
        if (compressed && !patchCabinets.count(cabinet))
            patchCabinets[cabinet] = CabinetFromPatch(session, cabinet);
        bool patchPayload = compressed && patchCabinets[cabinet];
        if (planned.exists && !patchPayload && !ReplacesInstalledFile(mode, planned.Target(), row.version)) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"InstallFiles: " + planned.Target() + L" is kept");
            continue;
        }
        if (compressed) {
            if (!byCabinet.count(cabinet))
                cabinetOrder.push_back(cabinet);
            byCabinet[cabinet].push_back(std::move(planned));
        } else {
            uncompressed.push_back(std::move(planned));
        }
    }
    for (const auto& planned : uncompressed) {
        SessionComponent* component = session.FindComponent(planned.row->component);
        SessionDirectory* directory = session.FindDirectory(component->directory);
        std::wstring source = (directory ? directory->sourcePath : session.Property(L"SourceDir")) + planned.row->name;
        bool placed = PlaceFile(session, planned, ensured, [&](const std::wstring& target) {
            return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
        });
        if (!placed)
            return session.install->cancelled ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
    }
    for (const auto& cabinet : cabinetOrder) {
        auto& planned = byCabinet[cabinet];
        if (!NoteCabinetFiles(session, planned, ensured))
            return ERROR_INSTALL_FAILURE;
        // By key, pointing at the rows' own keys; of two files with one key the later is placed.
        std::vector<const PlannedFile*> byKey;
        std::vector<const std::wstring*> keys;
        byKey.reserve(planned.size());
        keys.reserve(planned.size());
        for (const auto& file : planned) {
            byKey.push_back(&file);
            keys.push_back(&file.row->key);
        }
        std::stable_sort(byKey.begin(), byKey.end(), [](const PlannedFile* a, const PlannedFile* b) { return a->row->key < b->row->key; });
        bool extracted = ExtractCabinetFiles(session, cabinet, keys, [&](const std::wstring& key, const std::vector<char>& bytes) {
            auto after = std::upper_bound(byKey.begin(), byKey.end(), key, [](const std::wstring& k, const PlannedFile* file) { return k < file->row->key; });
            return after == byKey.begin() || (*(after - 1))->row->key != key ||
                   PlaceFile(session, **(after - 1), ensured, [&](const std::wstring& target) { return WriteWholeFile(target, std::string_view(bytes.data(), bytes.size())); });
        });
        if (!extracted) {
            if (session.install->failure.empty())
                session.install->failure = L"Cannot read the cabinet " + cabinet;
            return session.install->cancelled ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveFilesAction(SessionObject& session)
{
    // A new install removes no component: the package's whole File table need not be read for nothing.
    const bool removing = std::any_of(session.components.begin(), session.components.end(),
                                      [&](const SessionComponent& component) { return ComponentRemoving(session, component); });
    for (auto& row : removing ? PackageFiles(session) : std::vector<PackageFileRow>()) {
        SessionComponent* component = session.FindComponent(row.component);
        if (component == nullptr || !ComponentRemoving(session, *component))
            continue;
        std::wstring folder = session.FolderPath(component->directory);
        if (folder.empty())
            continue;  // never installed: an install fails on such a folder
        if (!ReportActionData(session, L"File: " + row.name + L", Directory: " + folder, 0))
            return ERROR_INSTALL_USEREXIT;
        RemoveOneFile(session, folder + row.name);
    }
    if (!ApplyRemoveFileRows(session))
        return session.install->cancelled ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
    // Folders that removing the files left empty go too. A folder's next component in a row finds its chain as the
    // last one left it: gone or kept, nothing to do again.
    const std::wstring* lastDirectory = nullptr;
    for (auto& component : session.components) {
        if (!ComponentRemoving(session, component) || (lastDirectory && *lastDirectory == component.directory))
            continue;
        RemoveEmptyPackageFolders(session, component.directory);
        lastDirectory = &component.directory;
    }
    return session.install->cancelled ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS;
}

UINT CreateFoldersAction(SessionObject& session)
{
    for (auto& row : session.Rows("CreateFolder", "SELECT `Directory_`, `Component_` FROM `CreateFolder`")) {
        SessionComponent* component = session.FindComponent(row[2].AsText());
        if (component == nullptr || !ComponentInstalling(session, *component))
            continue;
        std::wstring folder;
        if (!ResolvedComponentFolder(session, component->key, row[1].AsText(), folder))
            return ERROR_INSTALL_FAILURE;
        if (!ReportActionData(session, L"Folder: " + folder, 0))
            return ERROR_INSTALL_USEREXIT;
        if (!session.install->journal->CreateFolderPath(folder)) {
            session.install->failure = L"Cannot create the folder " + folder;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveFoldersAction(SessionObject& session)
{
    std::vector<std::wstring> folders;
    for (auto& row : session.Rows("CreateFolder", "SELECT `Directory_`, `Component_` FROM `CreateFolder`")) {
        SessionComponent* component = session.FindComponent(row[2].AsText());
        if (component != nullptr && ComponentRemoving(session, *component))
            for (const auto& folder : OwnFolderChain(session, row[1].AsText()))
                folders.push_back(folder);
    }
    for (auto& component : session.components)
        if (ComponentRemoving(session, component))
            for (const auto& folder : OwnFolderChain(session, component.directory))
                folders.push_back(folder);
    // Deepest first, so that a parent is empty when its turn comes.
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders)
        session.install->journal->RemoveEmptyFolder(folder);
    return ERROR_SUCCESS;
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
    CloseHandle(file);
    return ok;
}

void RemoveEmptyPackageFolders(SessionObject& session, const std::wstring& directoryKey)
{
    for (const auto& folder : OwnFolderChain(session, directoryKey))
        if (!session.install->journal->RemoveEmptyFolder(folder))
            break;
}

} // namespace msi_service
