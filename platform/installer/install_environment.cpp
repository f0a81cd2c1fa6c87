// Environment strings of an install: the Environment table's variables in the user's environment
// (HKCU\Environment) or, marked '*', the machine's, set ('='), created ('+'), removed on install ('!') or on
// removal ('-'), and items put before or after an existing list ([~]) and taken out of it again.
#include "platform/installer/install_run.h"
#include "platform/win32/case_compare.h"
#include "platform/installer/install_registry_batch.h"

#include "platform/installer/msi_text.h"

#include <cwctype>

namespace msi_service {
namespace {

// Applies the Environment table to the registry, where the user's and the machine's variables are
// stored. Each row is parsed into flags, a name and either a whole value or one list item; the
// write and remove actions then choose the rows that match their component's state.
// EnvironmentEdits does the reading, journaling and writing, and shares one open key per hive
// between the rows of an action. Those keys must be closed before the registry batch is finished.
// Rows are applied in table order, each reading what earlier rows left behind.
const wchar_t kMachineEnvironment[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t kUserEnvironment[] = L"Environment";

// One parsed table row. Several flags may be set at once: a row can be set on install and also be
// removed with its component.
struct EnvironmentRow {
    std::wstring name;
    bool set = false;        // '=' (or no prefix): set on install
    bool create = false;     // '+': set on install only when absent
    bool removeOnInstall = false;   // '!'
    bool removeOnRemoval = false;   // '-'
    bool machine = false;    // '*'
    std::wstring value;      // the whole value, or the item of a list
    enum class Part { Whole, Append, Prepend } part = Part::Whole;
    wchar_t separator = L';';
    // Borrowed from the session; rows without a known component are dropped, so it is not null in
    // a finished row.
    SessionComponent* component = nullptr;
};

std::vector<EnvironmentRow> EnvironmentRows(SessionObject& session)
{
    std::vector<EnvironmentRow> rows;
    for (auto& row : session.Rows("Environment", "SELECT `Name`, `Value`, `Component_` FROM `Environment`")) {
        EnvironmentRow entry;
        entry.component = session.FindComponent(row[3].AsText());
        std::wstring name = row[1].AsText();
        size_t at = 0;
        // Prefix characters may come in any order, and the first other character starts the name:
        // *=-PATH is a machine variable PATH, set on install and taken away on removal.
        for (; at < name.size(); ++at) {
            wchar_t c = name[at];
            if (c == L'=') entry.set = true;
            else if (c == L'+') entry.create = true;
            else if (c == L'!') entry.removeOnInstall = true;
            else if (c == L'-') entry.removeOnRemoval = true;
            else if (c == L'*') entry.machine = true;
            else break;
        }
        entry.name = name.substr(at);
        // A name that still holds '=' after its prefixes is no valid variable name, so the row is
        // passed over.
        if (entry.component == nullptr || entry.name.empty() || entry.name.find(L'=') != std::wstring::npos)
            continue;
        // Setting is the default, so a row marked only '-' or '*' is also written on install. '+'
        // and '!' turn that default off unless '=' stands beside them.
        if (!entry.create && !entry.removeOnInstall)
            entry.set = true;
        std::wstring raw = row[2].AsText();
        // The marker's place gives the side: [~];C:\bin appends C:\bin, and C:\bin;[~] puts it in
        // front, both with ';' as separator.
        if (raw.compare(0, 3, L"[~]") == 0) {
            entry.part = EnvironmentRow::Part::Append;
            raw = raw.substr(3);
            // A letter or digit belongs to the item, '%' may open a variable and '[' a property.
            // With [~][INSTALLDIR] nothing is cut off and the separator stays ';'.
            if (!raw.empty() && !std::iswalnum(raw.front()) && raw.front() != L'%' && raw.front() != L'[') {
                entry.separator = raw.front();
                raw = raw.substr(1);
            }
        } else if (raw.size() >= 3 && raw.compare(raw.size() - 3, 3, L"[~]") == 0) {
            entry.part = EnvironmentRow::Part::Prepend;
            raw.resize(raw.size() - 3);
            // The mirror case: here ']' may close a property and '%' a variable, so neither is
            // taken as a separator.
            if (!raw.empty() && !std::iswalnum(raw.back()) && raw.back() != L'%' && raw.back() != L']') {
                entry.separator = raw.back();
                raw.pop_back();
            }
        }
        // Formatting comes last, so text that a property expands to cannot be mistaken for a
        // marker or separator.
        entry.value = FormatSessionText(session, raw);
        rows.push_back(std::move(entry));
    }
    return rows;
}

// A variable as read. When present is false, type and text hold only their defaults.
struct EnvironmentValue {
    bool present = false;
    DWORD type = REG_SZ;
    std::wstring text;
};

EnvironmentValue ReadVariableIn(HKEY opened, const std::wstring& name)
{
    EnvironmentValue value;
    DWORD type = 0, size = 0;
    // The first call asks only for type and size. A value that is neither REG_SZ nor REG_EXPAND_SZ
    // reads as absent.
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Sizes are in bytes, two to a character. The text ab with its terminator has size 6, so
        // the buffer holds 4 characters, 3 are kept, and the loop below strips the terminator. A
        // value stored without one comes out the same.
        std::wstring text(size / 2 + 1, L'\0');
        DWORD cb = size;
        if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &cb) == ERROR_SUCCESS) {
            text.resize(cb / 2);
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            value = {true, type, text};
        }
    }
    return value;
}

// Opens the key for reading only, so looking at a variable never creates its key. A key that
// cannot be opened reads as a missing variable.
EnvironmentValue ReadVariable(HKEY hive, const wchar_t* key, const std::wstring& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return EnvironmentValue{};
    EnvironmentValue value = ReadVariableIn(opened, name);
    RegCloseKey(opened);
    return value;
}

// Keeps empty items, so that JoinItems restores the list exactly: a;;b becomes a, an empty item
// and b. An empty list gives one empty item, which callers must allow for.
std::vector<std::wstring> SplitItems(const std::wstring& list, wchar_t separator)
{
    std::vector<std::wstring> items;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(separator, start);
        items.push_back(list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return items;
        start = end + 1;
    }
}

std::wstring JoinItems(const std::vector<std::wstring>& items, wchar_t separator)
{
    std::wstring list;
    for (size_t i = 0; i < items.size(); ++i)
        list += (i ? std::wstring(1, separator) : std::wstring()) + items[i];
    return list;
}

// Compares whole items without regard to case and independent of locale, so C:\Bin and c:\bin
// count as one entry.
bool SameItem(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Reads and changes variables for one action. A key is opened for writing at the first change in
// its hive and then kept, index 0 for the user and 1 for the machine. The destructor closes what
// is still open, so copying is forbidden: two copies would close the same handles.
class EnvironmentEdits {
public:
    explicit EnvironmentEdits(SessionObject& session) : session_(session) {}
    EnvironmentEdits(const EnvironmentEdits&) = delete;
    EnvironmentEdits& operator=(const EnvironmentEdits&) = delete;
    ~EnvironmentEdits() { Close(); }

    // Closes the keys held open for writing; before the registry batch ends.
    void Close()
    {
        for (HKEY& key : written_) {
            if (key != nullptr)
                RegCloseKey(key);
            // Cleared so that a second Close, as from the destructor after an explicit call, does
            // nothing.
            key = nullptr;
        }
    }

    HKEY Hive(const EnvironmentRow& row) const { return row.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
    const wchar_t* Key(const EnvironmentRow& row) const { return row.machine ? kMachineEnvironment : kUserEnvironment; }

    EnvironmentValue Read(const EnvironmentRow& row) const
    {
        // Once a write has opened the key, reads go through it too and spare another open.
        HKEY held = written_[row.machine ? 1 : 0];
        return held != nullptr ? ReadVariableIn(held, row.name) : ReadVariable(Hive(row), Key(row), row.name);
    }

    // Writes the variable, or deletes it when `text` is null.
    bool Write(const EnvironmentRow& row, const EnvironmentValue& old, const std::wstring* text)
    {
        InstallJournal& journal = *session_.install->journal;
        // The key stays open for the action's later rows: each open costs a search of the store.
        HKEY& key = written_[row.machine ? 1 : 0];
        if (key == nullptr)
            key = journal.CreateRegistryKey(Hive(row), 0, Key(row));
        if (key == nullptr)
            return false;
        // The journal must record the old value before the change, or a rollback would have
        // nothing to restore.
        journal.SaveRegistryValue(key, Hive(row), 0, Key(row), row.name);
        LSTATUS status;
        if (text == nullptr) {
            // Deleting a variable that is not there counts as success without asking the registry,
            // which would report an error.
            status = old.present ? RegDeleteValueW(key, row.name.c_str()) : ERROR_SUCCESS;
        } else {
            // An existing variable keeps its type. A new one is expandable only if it holds a '%':
            // %TEMP%\x becomes REG_EXPAND_SZ, C:\bin becomes REG_SZ.
            DWORD type = old.present ? old.type : text->find(L'%') != std::wstring::npos ? REG_EXPAND_SZ : REG_SZ;
            // The size is in bytes and includes the terminator: ab is written as 6 bytes.
            status = RegSetValueExW(key, row.name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text->c_str()),
                                    static_cast<DWORD>((text->size() + 1) * 2));
        }
        return status == ERROR_SUCCESS;
    }

    // Takes the row's value (or item) out of the variable; an empty value takes the variable whatever it holds.
    bool Remove(const EnvironmentRow& row, bool onlyMatching)
    {
        EnvironmentValue old = Read(row);
        if (!old.present)
            return true;
        if (row.part == EnvironmentRow::Part::Whole || row.value.empty()) {
            if (onlyMatching && !row.value.empty() && !SameItem(old.text, row.value))
                return true;
            return Write(row, old, nullptr);
        }
        // Every matching item goes, not just the first: taking b out of a;B;b leaves a.
        std::vector<std::wstring> items = SplitItems(old.text, row.separator), kept;
        for (const auto& item : items)
            if (!SameItem(item, row.value))
                kept.push_back(item);
        // The item was not in the list, so the variable is left alone and nothing is journaled.
        if (kept.size() == items.size())
            return true;
        std::wstring text = JoinItems(kept, row.separator);
        // When nothing is left of the list, the variable is deleted, not kept empty.
        return Write(row, old, text.empty() ? nullptr : &text);
    }

private:
    SessionObject& session_;
    HKEY written_[2] = {nullptr, nullptr};  // the user's and the machine's environment key
};

bool ReportEnvironmentRow(SessionObject& session, const EnvironmentRow& row)
{
    return ReportActionData(session, L"Name: " + row.name + L", Value: " + row.value + L", Action " +
                                         (row.machine ? L"machine" : L"user"), 0);
}

} // namespace

UINT WriteEnvironmentStringsAction(SessionObject& session)
{
    RegistryActionBatch batch(*session.install->journal);
    // Declared after the batch and so destroyed before it: an early return also closes the keys
    // before the batch ends.
    EnvironmentEdits edits(session);
    for (const auto& row : EnvironmentRows(session)) {
        if (!row.set && !row.create)
            continue;
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportEnvironmentRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        EnvironmentValue old = edits.Read(row);
        bool written = true;
        // An empty value with '=' deletes the variable; with '+' alone it changes nothing.
        if (row.value.empty()) {
            if (row.set && old.present)
                written = edits.Write(row, old, nullptr);
        } else if (row.part == EnvironmentRow::Part::Whole) {
            // '+' leaves an existing variable as it is, even when '=' is given too. The comparison
            // is exact, so a value that differs only in case is written again.
            if (!(row.create && old.present) && !(old.present && old.text == row.value))
                written = edits.Write(row, old, &row.value);
        } else {
            // An empty variable must count as having no items: splitting it would give one empty
            // item, and appending x would then produce ;x.
            std::vector<std::wstring> items = old.present && !old.text.empty() ? SplitItems(old.text, row.separator) : std::vector<std::wstring>();
            bool present = false;
            for (const auto& item : items)
                present = present || SameItem(item, row.value);
            // An item already in the list is not added again, so repeated installs do not lengthen
            // it. Otherwise a;b with c becomes a;b;c when appended and c;a;b when prepended.
            if (!present) {
                if (row.part == EnvironmentRow::Part::Append)
                    items.push_back(row.value);
                else
                    items.insert(items.begin(), row.value);
                std::wstring text = JoinItems(items, row.separator);
                written = edits.Write(row, old, &text);
            }
        }
        if (!written) {
            session.install->failure = L"Cannot write the environment variable " + row.name;
            return ERROR_INSTALL_FAILURE;
        }
    }
    edits.Close();
    // The action succeeds only if the batch finishes too, even when each write went through.
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the environment strings";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

UINT RemoveEnvironmentStringsAction(SessionObject& session)
{
    RegistryActionBatch batch(*session.install->journal);
    EnvironmentEdits edits(session);
    for (const auto& row : EnvironmentRows(session)) {
        // This action serves both directions: '-' rows act when their component goes, '!' rows
        // when it is being installed. A row with neither case is not reported.
        bool removing = row.removeOnRemoval && ComponentRemoving(session, *row.component);
        bool installing = row.removeOnInstall && ComponentInstalling(session, *row.component);
        if (!removing && !installing)
            continue;
        if (!ReportEnvironmentRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        // '!' takes the variable only while it holds the row's value; '-' takes what the install put there.
        if (!edits.Remove(row, installing || row.part == EnvironmentRow::Part::Whole)) {
            session.install->failure = L"Cannot remove the environment variable " + row.name;
            return ERROR_INSTALL_FAILURE;
        }
    }
    edits.Close();
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the environment strings";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
