// Fonts of an install: the Font table's files, put in place by InstallFiles, listed in the machine's Fonts key
// under their title (the row's FontTitle, else the name the TrueType or OpenType file gives itself), and taken
// out of the list again when their component goes.
#include "platform/installer/install_run.h"

#include "platform/installer/machine_file.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/host_path.h"
#include "platform/win32/font_file_names.h"

namespace msi_service {
namespace {

const wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr REGSAM kFontsView = KEY_WOW64_64KEY;

struct FontRow {
    std::wstring file;
    std::wstring title;    // FontTitle; empty: read from the file
    std::wstring path;     // where the file is installed
    std::wstring data;     // the value's data: the bare name in the Fonts folder, the whole path elsewhere
    SessionComponent* component = nullptr;
};

std::vector<FontRow> FontRows(SessionObject& session)
{
    std::vector<FontRow> rows;
    std::wstring fonts = session.FolderPath(L"FontsFolder");
    for (auto& row : session.Rows("Font", "SELECT `File_`, `FontTitle` FROM `Font`")) {
        FontRow entry;
        entry.file = row[1].AsText();
        entry.title = row[2].AsText();
        auto file = session.fileIndex.find(entry.file);
        if (file == session.fileIndex.end())
            continue;
        entry.component = &session.components[file->second.first];
        const std::wstring folder = session.FolderPath(entry.component->directory);
        const std::wstring& name = entry.component->files[file->second.second].name;
        entry.path = folder + name;
        entry.data = win32::SameNameNoCase(folder, fonts) ? name : entry.path;
        rows.push_back(std::move(entry));
    }
    return rows;
}

// The title of a font row: its FontTitle, else what the file names itself; empty when the file says nothing.
std::wstring FontTitle(const FontRow& row)
{
    if (!row.title.empty())
        return row.title;
    std::string bytes;
    if (!ReadMachineFile(row.path, bytes))
        return {};
    auto name = win32::ReadFontFileName(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return name ? win32::FontRegistryTitle(*name) : std::wstring();
}

// The names of the Fonts values whose data is this file's.
std::vector<std::wstring> ValuesNamingFile(const std::wstring& data)
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontsKey, 0, KEY_READ | kFontsView, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        wchar_t value[1024];
        DWORD nameLength = 16384, type = 0, size = sizeof value - sizeof(wchar_t);
        const LSTATUS status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        value[size / 2 < 1023 ? size / 2 : 1023] = L'\0';
        if (win32::SameNameNoCase(value, data))
            names.emplace_back(name, nameLength);
    }
    RegCloseKey(key);
    return names;
}

} // namespace

UINT RegisterFontsAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : FontRows(session)) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        const std::wstring title = FontTitle(row);
        if (title.empty()) {
            session.install->failure = L"The font " + row.path + L" has no name this machine can read and its Font row gives no title.";
            WriteInstallerLog(INSTALLMESSAGE_INFO, session.install->failure);
            return ERROR_INSTALL_FAILURE;
        }
        if (!ReportActionData(session, L"Font: " + title, 0))
            return ERROR_INSTALL_USEREXIT;
        // One file, one entry: a title the file had before (an upgrade renamed it) goes.
        for (const auto& old : ValuesNamingFile(row.data))
            if (!win32::SameNameNoCase(old, title))
                DeleteRegistryValue(journal, HKEY_LOCAL_MACHINE, kFontsView, kFontsKey, old);
        const bool written = SetJournaledRegistryValue(journal, HKEY_LOCAL_MACHINE, kFontsView, kFontsKey, title, REG_SZ, row.data.c_str(),
                                                       static_cast<DWORD>((row.data.size() + 1) * 2));
        if (!written) {
            session.install->failure = L"Cannot register the font " + title;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT UnregisterFontsAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : FontRows(session)) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        // A file that no longer names itself is found by the value that points at it.
        const std::wstring title = FontTitle(row);
        std::vector<std::wstring> names = title.empty() ? ValuesNamingFile(row.data) : std::vector<std::wstring>{title};
        if (!ReportActionData(session, L"Font: " + (title.empty() ? row.data : title), 0))
            return ERROR_INSTALL_USEREXIT;
        for (const auto& name : names)
            DeleteRegistryValue(journal, HKEY_LOCAL_MACHINE, kFontsView, kFontsKey, name);
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
