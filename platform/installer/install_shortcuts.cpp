// Shortcuts of an install: <folder>\<Name>.lnk as a small text record of the target, its arguments and
// its working folder (this machine has no shell links); an advertised shortcut points at its
// component's key file.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"

#include <stdexcept>

namespace msi_service {
namespace {

struct ShortcutRow {
    std::wstring path;          // the .lnk file
    std::wstring folder;
    std::wstring directoryKey;
    std::wstring target;
    std::wstring arguments;
    std::wstring workingFolder;
    std::wstring description;
    SessionComponent* component = nullptr;
};

std::wstring LongShortcutName(const std::wstring& value)
{
    size_t bar = value.find(L'|');
    return bar == std::wstring::npos ? value : value.substr(bar + 1);
}

// The key file of a component, as a Windows path.
std::wstring KeyFilePath(SessionObject& session, const SessionComponent& component)
{
    auto found = session.fileIndex.find(component.keyPath);
    if (found == session.fileIndex.end())
        return session.FolderPath(component.directory);
    const SessionComponent& owner = session.components[found->second.first];
    return session.FolderPath(owner.directory) + owner.files[found->second.second].name;
}

std::vector<ShortcutRow> ShortcutRows(SessionObject& session)
{
    std::vector<ShortcutRow> rows;
    for (auto& row : session.Rows("Shortcut", "SELECT `Directory_`, `Name`, `Component_`, `Target`, `Arguments`, `Description`, `WkDir` FROM `Shortcut`")) {
        ShortcutRow shortcut;
        shortcut.component = session.FindComponent(row[3].AsText());
        shortcut.directoryKey = row[1].AsText();
        shortcut.folder = session.FolderPath(shortcut.directoryKey);
        if (shortcut.component == nullptr || shortcut.folder.empty())
            continue;
        std::wstring name = LongShortcutName(row[2].AsText());
        // One name in its folder: a name that climbs out or names a drive is refused.
        if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos)
            throw std::runtime_error("a shortcut has no valid name: " + ToUtf8(name));
        shortcut.path = shortcut.folder + name + L".lnk";
        std::wstring target = row[4].AsText();
        shortcut.target = session.FindFeature(target) ? KeyFilePath(session, *shortcut.component) : FormatSessionText(session, target);
        shortcut.arguments = FormatSessionText(session, row[5].AsText());
        shortcut.description = row[6].AsText();
        std::wstring workingFolder = row[7].AsText();
        shortcut.workingFolder = workingFolder.empty() ? std::wstring() : session.FolderPath(workingFolder);
        rows.push_back(std::move(shortcut));
    }
    return rows;
}

std::string ShortcutRecord(const ShortcutRow& shortcut)
{
    std::wstring text = L"[Shortcut]\r\nTarget=" + shortcut.target + L"\r\nArguments=" + shortcut.arguments +
                        L"\r\nFolder=" + shortcut.workingFolder + L"\r\n";
    return ToUtf8(text);
}

} // namespace

UINT CreateShortcutsAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& shortcut : ShortcutRows(session)) {
        if (!ComponentInstalling(session, *shortcut.component))
            continue;
        if (!ReportActionData(session, L"Shortcut: " + shortcut.path, 0))
            return ERROR_INSTALL_USEREXIT;
        std::string record = ShortcutRecord(shortcut);
        bool written = false;
        if (journal.CreateFolderPath(shortcut.folder) && journal.SetFileAside(shortcut.path)) {
            HANDLE file = CreateFileW(shortcut.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD count = 0;
                written = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &count, nullptr) && count == record.size();
                CloseHandle(file);
            }
        }
        if (!written) {
            session.install->failure = L"Cannot create the shortcut " + shortcut.path;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveShortcutsAction(SessionObject& session)
{
    for (const auto& shortcut : ShortcutRows(session)) {
        if (!ComponentRemoving(session, *shortcut.component))
            continue;
        if (!ReportActionData(session, L"Shortcut: " + shortcut.path, 0))
            return ERROR_INSTALL_USEREXIT;
        if (GetFileAttributesW(shortcut.path.c_str()) != INVALID_FILE_ATTRIBUTES)
            session.install->journal->SetFileAside(shortcut.path);
        RemoveEmptyPackageFolders(session, shortcut.directoryKey);
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
