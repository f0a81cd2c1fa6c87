// Shortcuts of an install: <folder>\<Name>.lnk as a shell link to the target, with its arguments, working
// folder, description, icon and hot key. An advertised shortcut names its feature: it points at its
// component's key file and carries the descriptor of product, feature and component that the shell hands
// back to the installer. Icons come out of the Icon table into the product's folder of the package cache.
#include "platform/installer/install_run.h"

#include "platform/installer/guid_text.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/patch_package.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/shell_link.h"

#include <set>
#include <stdexcept>

namespace msi_service {
namespace {

const wchar_t* const kIconCache = L"C:\\Windows\\Installer\\";

struct ShortcutRow {
    std::wstring path;          // the .lnk file
    std::wstring folder;
    std::wstring directoryKey;
    std::wstring iconKey;       // a row of the Icon table, or empty
    win32::ShellLink link;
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

int IntegerOr(const RecordField& field, int fallback)
{
    return field.kind == RecordField::Kind::Null ? fallback : field.AsInteger();
}

// The product's icons: in the package cache for all users, in the user's roaming data for one user.
std::wstring IconFolder(SessionObject& session)
{
    std::wstring base = PerMachine(session) ? std::wstring(kIconCache) : session.Property(L"AppDataFolder") + L"Microsoft\\Installer\\";
    return base + session.Property(L"ProductCode") + L"\\";
}

bool PlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

std::vector<ShortcutRow> ShortcutRows(SessionObject& session)
{
    std::vector<ShortcutRow> rows;
    for (auto& row : session.Rows("Shortcut", "SELECT `Directory_`, `Name`, `Component_`, `Target`, `Arguments`, `Description`, "
                                              "`Hotkey`, `Icon_`, `IconIndex`, `ShowCmd`, `WkDir` FROM `Shortcut`")) {
        ShortcutRow shortcut;
        shortcut.component = session.FindComponent(row[3].AsText());
        shortcut.directoryKey = row[1].AsText();
        shortcut.folder = session.FolderPath(shortcut.directoryKey);
        if (shortcut.component == nullptr || shortcut.folder.empty())
            continue;
        std::wstring name = LongShortcutName(row[2].AsText());
        // One name in its folder: a name that climbs out or names a drive is refused.
        if (!PlainName(name))
            throw std::runtime_error("a shortcut has no valid name: " + ToUtf8(name));
        shortcut.path = shortcut.folder + name + L".lnk";
        win32::ShellLink& link = shortcut.link;
        std::wstring target = row[4].AsText();
        if (SessionFeature* feature = session.FindFeature(target)) {
            link.target = KeyFilePath(session, *shortcut.component);
            link.darwinId = DarwinDescriptor(session.Property(L"ProductCode"), feature->key, shortcut.component->componentId);
        } else {
            link.target = FormatSessionText(session, target);
        }
        link.relativePath = win32::RelativeLinkPath(shortcut.folder, link.target);
        link.arguments = FormatSessionText(session, row[5].AsText());
        link.name = FormatSessionText(session, row[6].AsText());
        link.hotKey = static_cast<uint16_t>(IntegerOr(row[7], 0) & 0xFFFF);
        shortcut.iconKey = row[8].AsText();
        if (!shortcut.iconKey.empty()) {
            if (!PlainName(shortcut.iconKey))
                throw std::runtime_error("a shortcut's icon has no valid name: " + ToUtf8(shortcut.iconKey));
            link.iconLocation = IconFolder(session) + shortcut.iconKey;
            link.iconIndex = IntegerOr(row[9], 0);
        }
        int show = IntegerOr(row[10], 0);
        link.showCommand = show == 0 ? 1 : static_cast<uint32_t>(show);
        std::wstring workingFolder = row[11].AsText();
        link.workingFolder = workingFolder.empty() ? std::wstring() : session.FolderPath(workingFolder);
        rows.push_back(std::move(shortcut));
    }
    return rows;
}

bool WriteNewFile(InstallJournal& journal, const std::wstring& folder, const std::wstring& path, const std::string& bytes)
{
    return journal.CreateFolderPath(folder) && journal.SetFileAside(path) && WriteWholeFile(path, bytes);
}

// The icon of a shortcut in the product's icon folder, once per run.
bool PlaceIcon(SessionObject& session, const std::wstring& iconKey, std::set<std::wstring>& placed)
{
    if (iconKey.empty() || placed.count(iconKey))
        return true;
    std::vector<char> bytes;
    if (!ReadDatabaseStream(*session.database, L"Icon." + iconKey, bytes)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"CreateShortcuts: the icon " + iconKey + L" is not in the Icon table.");
        return false;
    }
    placed.insert(iconKey);
    return WriteNewFile(*session.install->journal, IconFolder(session), IconFolder(session) + iconKey, std::string(bytes.begin(), bytes.end()));
}

} // namespace

UINT CreateShortcutsAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    std::set<std::wstring> icons;
    for (auto& shortcut : ShortcutRows(session)) {
        if (!ComponentInstalling(session, *shortcut.component))
            continue;
        if (!ReportActionData(session, L"Shortcut: " + shortcut.path, 0))
            return ERROR_INSTALL_USEREXIT;
        // The target as it is now, as the shell notes it for finding a moved target again.
        WIN32_FILE_ATTRIBUTE_DATA target{};
        if (GetFileAttributesExW(shortcut.link.target.c_str(), GetFileExInfoStandard, &target)) {
            shortcut.link.targetAttributes = target.dwFileAttributes;
            shortcut.link.targetSize = target.nFileSizeLow;
        }
        if (!PlaceIcon(session, shortcut.iconKey, icons) ||
            !WriteNewFile(journal, shortcut.folder, shortcut.path, win32::ShellLinkBytes(shortcut.link))) {
            session.install->failure = L"Cannot create the shortcut " + shortcut.path;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveShortcutsAction(SessionObject& session)
{
    std::set<std::wstring> icons;
    for (const auto& shortcut : ShortcutRows(session)) {
        if (!ComponentRemoving(session, *shortcut.component))
            continue;
        if (!ReportActionData(session, L"Shortcut: " + shortcut.path, 0))
            return ERROR_INSTALL_USEREXIT;
        if (GetFileAttributesW(shortcut.path.c_str()) != INVALID_FILE_ATTRIBUTES)
            session.install->journal->SetFileAside(shortcut.path);
        RemoveEmptyPackageFolders(session, shortcut.directoryKey);
        if (!shortcut.iconKey.empty())
            icons.insert(shortcut.iconKey);
    }
    // An icon goes with the product: a shortcut that stays may still show it.
    if (!icons.empty() && ProductLeavesMachine(session)) {
        for (const auto& icon : icons) {
            std::wstring path = IconFolder(session) + icon;
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                session.install->journal->SetFileAside(path);
        }
        session.install->journal->RemoveEmptyFolder(IconFolder(session));
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
