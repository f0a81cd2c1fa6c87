// INI values of an install: the IniFile table's lines written (add, create, add a tag to a comma list) through
// the profile functions, so that ANSI and UTF-16 files keep their form, and taken out again with the
// RemoveIniFile table's lines; sections and files that end up empty go.
#include "platform/installer/install_run.h"

#include "platform/installer/machine_file.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/profile.h"

#include <cwctype>
#include <set>
#include <stdexcept>

namespace msi_service {
namespace {

enum IniAction { kIniAddLine = 0, kIniCreateLine = 1, kIniRemoveLine = 2, kIniAddTag = 3, kIniRemoveTag = 4 };

struct IniRow {
    std::wstring path;
    std::wstring folder;
    std::wstring section;
    std::wstring key;
    std::wstring value;
    int action = kIniAddLine;
    SessionComponent* component = nullptr;
};

std::vector<IniRow> IniRows(SessionObject& session, const char* table)
{
    std::vector<IniRow> rows;
    std::string sql = std::string("SELECT `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_` FROM `") + table + "`";
    for (auto& row : session.Rows(table, sql)) {
        IniRow entry;
        entry.component = session.FindComponent(row[7].AsText());
        if (entry.component == nullptr)
            continue;
        std::wstring name = row[1].AsText();
        size_t bar = name.find(L'|');
        if (bar != std::wstring::npos)
            name = name.substr(bar + 1);
        // One name in its folder: a name that climbs out or names a drive is refused.
        if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos)
            throw std::runtime_error("an INI file has no valid name: " + ToUtf8(name));
        std::wstring folder = row[2].AsText();
        entry.folder = session.FolderPath(folder.empty() ? std::wstring(L"WindowsFolder") : folder);
        if (entry.folder.empty())
            continue;
        if (entry.folder.back() != L'\\')
            entry.folder += L'\\';
        entry.path = entry.folder + name;
        entry.section = FormatSessionText(session, row[3].AsText());
        entry.key = FormatSessionText(session, row[4].AsText());
        entry.value = FormatSessionText(session, row[5].AsText());
        entry.action = row[6].kind == RecordField::Kind::Null ? kIniAddLine : row[6].AsInteger();
        if (entry.section.empty() || entry.key.empty())
            continue;
        rows.push_back(std::move(entry));
    }
    return rows;
}

std::optional<std::wstring> ReadIniValue(const IniRow& row)
{
    // A default no value holds tells a missing key from an empty one.
    static const wchar_t kMissing[] = L"\x1\x2missing\x2\x1";
    for (DWORD size = 1024;; size *= 4) {
        std::wstring buffer(size, L'\0');
        DWORD length = GetPrivateProfileStringW(row.section.c_str(), row.key.c_str(), kMissing, buffer.data(), size, row.path.c_str());
        if (length + 1 < size || size >= (1u << 24)) {
            buffer.resize(length);
            if (buffer == kMissing)
                return std::nullopt;
            return buffer;
        }
    }
}

std::vector<std::wstring> SplitTags(const std::wstring& list)
{
    std::vector<std::wstring> tags;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(L',', start);
        std::wstring tag = list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        if (!tag.empty())
            tags.push_back(tag);
        if (comma == std::wstring::npos)
            return tags;
        start = comma + 1;
    }
}

bool SameTag(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD count = 0;
    bool written = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) && count == bytes.size());
    CloseHandle(file);
    return written;
}

// The INI files an action edits: each one set aside in the journal before its first change, and its bytes put
// back in place to be edited there.
class IniFileEdits {
public:
    explicit IniFileEdits(SessionObject& session) : session_(session) {}

    void Prepare(const IniRow& row)
    {
        if (!prepared_.insert(row.path).second)
            return;
        InstallJournal& journal = *session_.install->journal;
        std::string bytes;
        bool existed = GetFileAttributesW(row.path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (existed && !ReadMachineFile(row.path, bytes))
            throw std::runtime_error("cannot read the INI file " + ToUtf8(row.path));
        if (!journal.CreateFolderPath(row.folder) || !journal.SetFileAside(row.path))
            throw std::runtime_error("cannot set the INI file aside: " + ToUtf8(row.path));
        if (existed && !WriteBytes(row.path, bytes))
            throw std::runtime_error("cannot write the INI file " + ToUtf8(row.path));
    }

    void Set(const IniRow& row, const wchar_t* value)
    {
        Prepare(row);
        if (!WritePrivateProfileStringW(row.section.c_str(), row.key.c_str(), value, row.path.c_str()))
            throw std::runtime_error("cannot write the INI file " + ToUtf8(row.path));
        if (value == nullptr)
            emptied_.insert({row.path, row.section});
    }

    // Sections that lost their last line, and files that lost their last section, go.
    void RemoveEmptied()
    {
        for (const auto& [path, section] : emptied_) {
            wchar_t probe[4] = {};
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
                GetPrivateProfileSectionW(section.c_str(), probe, 4, path.c_str()) == 0)
                WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, path.c_str());
        }
        for (const auto& path : prepared_) {
            std::string bytes;
            if (!ReadMachineFile(path, bytes))
                continue;
            bool blank = true;
            for (unsigned char c : bytes)
                blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 0xFF || c == 0xFE || c == 0xEF || c == 0xBB || c == 0xBF);
            if (blank)
                DeleteFileW(path.c_str());
        }
    }

private:
    SessionObject& session_;
    std::set<std::wstring> prepared_;
    std::set<std::pair<std::wstring, std::wstring>> emptied_;
};

// Takes one tag out of a comma list; the line goes with its last tag.
void RemoveTag(IniFileEdits& edits, const IniRow& row)
{
    auto current = ReadIniValue(row);
    if (!current)
        return;
    std::vector<std::wstring> tags = SplitTags(*current);
    std::wstring kept;
    bool found = false;
    for (const auto& tag : tags) {
        if (SameTag(tag, row.value)) {
            found = true;
            continue;
        }
        kept += (kept.empty() ? L"" : L",") + tag;
    }
    if (found)
        edits.Set(row, kept.empty() ? nullptr : kept.c_str());
}

bool ReportIniRow(SessionObject& session, const IniRow& row)
{
    return ReportActionData(session, L"File: " + row.path + L", Section: " + row.section + L", Key: " + row.key + L", Value: " + row.value, 0);
}

} // namespace

UINT WriteIniValuesAction(SessionObject& session)
{
    IniFileEdits edits(session);
    for (const auto& row : IniRows(session, "IniFile")) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        switch (row.action) {
        case kIniAddLine:
            edits.Set(row, row.value.c_str());
            break;
        case kIniCreateLine:
            if (!ReadIniValue(row))
                edits.Set(row, row.value.c_str());
            break;
        case kIniAddTag: {
            std::wstring current = ReadIniValue(row).value_or(std::wstring());
            bool present = false;
            for (const auto& tag : SplitTags(current))
                present = present || SameTag(tag, row.value);
            if (!present)
                edits.Set(row, (current.empty() ? row.value : current + L"," + row.value).c_str());
            break;
        }
        default:
            session.install->failure = L"IniFile action " + std::to_wstring(row.action) + L" is not valid for " + row.path;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveIniValuesAction(SessionObject& session)
{
    IniFileEdits edits(session);
    // Lines of components that go: a line is taken only while it still holds what the install wrote.
    for (const auto& row : IniRows(session, "IniFile")) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        if (row.action == kIniAddTag) {
            RemoveTag(edits, row);
        } else if (auto current = ReadIniValue(row); current && *current == row.value) {
            edits.Set(row, nullptr);
        }
    }
    // RemoveIniFile lines of components that install.
    for (const auto& row : IniRows(session, "RemoveIniFile")) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        if (row.action == kIniRemoveTag)
            RemoveTag(edits, row);
        else if (ReadIniValue(row))
            edits.Set(row, nullptr);
    }
    edits.RemoveEmptied();
    return ERROR_SUCCESS;
}

} // namespace msi_service
