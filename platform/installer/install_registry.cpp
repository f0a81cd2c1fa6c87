// Registry values of an install: the Registry and RemoveRegistry tables written into the machine's
// registry (root -1 follows ALLUSERS; value prefixes #x #% # and [~] lists; key markers + - *), and
// removed again with the keys they leave empty when their component goes.
#include "platform/installer/install_run.h"
#include "platform/installer/install_registry_batch.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/host_path.h"

#include <algorithm>
#include <cwctype>
#include <set>
#include <tuple>

namespace msi_service {
namespace {

// Turns rows of the Registry and RemoveRegistry tables into registry changes, each recorded in the
// install journal before it is made. RegistryRows resolves a row's hive, key, name and component,
// and ParseRegistryValue turns its raw value text into typed bytes. The write action then creates
// keys and sets values, while the remove action deletes values, list items or whole trees and
// prunes emptied keys afterwards. Both actions run inside a RegistryActionBatch, which must be
// finished after the last change and whose result decides whether the action succeeded. The
// journaled helpers outside the unnamed namespaces are declared for other actions too.
struct RegistryRow {
    HKEY hive = nullptr;
    std::wstring hiveName;
    std::wstring key;
    std::wstring name;
    // Raw table text: ParseRegistryValue has to see the prefix before any formatting, so only key
    // and name are formatted when the row is read.
    std::wstring value;
    // Tells a null Value from an empty one; with an empty name, null means the row creates just
    // the key. Stays true for tables read without a value column.
    bool valueNull = true;
    // Not null in the rows RegistryRows returns, so the actions dereference it without a test.
    SessionComponent* component = nullptr;
};

// Maps a Root number to its hive and display name. Root -1 becomes 2 (HKEY_LOCAL_MACHINE) when
// ALLUSERS is 1, or is 2 with Privileged set, and 1 (HKEY_CURRENT_USER) otherwise. Any other
// number outside 0 to 3 gives null, and hiveName is then left untouched.
HKEY RowHive(SessionObject& session, int root, std::wstring& hiveName)
{
    if (root == -1) {
        std::wstring allUsers = session.Property(L"ALLUSERS");
        bool machine = allUsers == L"1" || (allUsers == L"2" && !session.Property(L"Privileged").empty());
        root = machine ? 2 : 1;
    }
    static const wchar_t* const names[] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"};
    if (root < 0 || root > 3)
        return nullptr;
    hiveName = names[root];
    return HiveFromNumber(root);
}

// Reads a table into resolved rows. The column order of the SQL matters, because fields are taken
// by position, counted from 1.
std::vector<RegistryRow> RegistryRows(SessionObject& session, const char* table, const char* sql, bool withValue)
{
    std::vector<RegistryRow> rows;
    for (auto& row : session.Rows(table, sql)) {
        RegistryRow entry;
        entry.hive = RowHive(session, row[1].AsInteger(), entry.hiveName);
        entry.key = FormatSessionText(session, row[2].AsText());
        // "Key\" names the same key as "Key": one spelling, so that its removal prunes the parents it made.
        while (!entry.key.empty() && entry.key.back() == L'\\')
            entry.key.pop_back();
        entry.name = FormatSessionText(session, row[3].AsText());
        // Without a Value column the component moves up from the fifth column to the fourth.
        size_t componentColumn = withValue ? 5 : 4;
        if (withValue) {
            entry.valueNull = row[4].kind == RecordField::Kind::Null;
            entry.value = row[4].AsText();
        }
        entry.component = session.FindComponent(row[componentColumn].AsText());
        // Rows with an unknown root or component are passed over. An empty key must not get
        // through either: opening an empty subkey yields the hive itself, which a tree removal
        // would then clear. A key of only backslashes has been trimmed to empty by now and is
        // dropped here too.
        if (entry.hive && entry.component && !entry.key.empty())
            rows.push_back(std::move(entry));
    }
    return rows;
}

bool IsKeyMarker(const std::wstring& name)
{
    return name == L"+" || name == L"-" || name == L"*";
}

// The typed bytes of a Registry value as RegSetValueExW takes them (string sizes in UTF-16 bytes).
struct TypedValue {
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    // The byte count handed to RegSetValueExW, terminators included for text.
    DWORD size = 0;
    // Used for REG_MULTI_SZ only: whether the items replace the stored list or join it at its end
    // or front.
    enum class ListMode { Replace, Append, Prepend } listMode = ListMode::Replace;
    // The row's own list items, kept apart from the bytes so that they can be merged on install
    // and picked out again on removal.
    std::vector<std::wstring> items;
};

// Stores text with its terminating NUL; "ab" gives a size of 6. The type is left alone, so it
// serves REG_SZ and REG_EXPAND_SZ alike.
void SetWideText(TypedValue& typed, const std::wstring& text)
{
    typed.bytes.assign(reinterpret_cast<const BYTE*>(text.c_str()), reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
    typed.size = static_cast<DWORD>((text.size() + 1) * 2);
}

// Joins the items in multi-string form, a NUL after each item and one more to end the list: "a"
// and "b" become a, NUL, b, NUL, NUL, a size of 10.
void SetMultiText(TypedValue& typed, const std::vector<std::wstring>& items)
{
    std::wstring joined;
    for (const auto& item : items)
        joined += item + L'\0';
    joined += L'\0';
    typed.bytes.assign(reinterpret_cast<const BYTE*>(joined.data()), reinterpret_cast<const BYTE*>(joined.data() + joined.size()));
    typed.size = static_cast<DWORD>(joined.size() * 2);
}

// Chooses the type from the prefix of the raw text and formats the remainder afterwards, so a
// property that expands to something starting with # does not change the type. Gives nullopt for
// malformed hex or a malformed number. The two-character prefixes must be tested before the plain
// # of a number, which would otherwise claim them.
std::optional<TypedValue> ParseRegistryValue(SessionObject& session, const std::wstring& raw)
{
    TypedValue typed;
    if (raw.size() >= 2 && raw[0] == L'#' && (raw[1] == L'x' || raw[1] == L'X')) {
        typed.type = REG_BINARY;
        std::wstring hex;
        // White space is dropped, so the hex digits may be grouped.
        for (wchar_t c : FormatSessionText(session, raw.substr(2)))
            if (!std::iswspace(c))
                hex += c;
        // An odd count gets a leading zero: "ABC" is read as 0A BC.
        if (hex.size() % 2)
            hex.insert(hex.begin(), L'0');
        for (size_t i = 0; i < hex.size(); i += 2) {
            if (!std::iswxdigit(hex[i]) || !std::iswxdigit(hex[i + 1]))
                return std::nullopt;
            typed.bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        typed.size = static_cast<DWORD>(typed.bytes.size());
        return typed;
    }
    if (raw.size() >= 2 && raw[0] == L'#' && raw[1] == L'%') {
        typed.type = REG_EXPAND_SZ;
        SetWideText(typed, FormatSessionText(session, raw.substr(2)));
        return typed;
    }
    if (raw.size() >= 2 && raw[0] == L'#' && raw[1] == L'#') {
        // Cuts off just the first #, so "##5" is stored as the string "#5".
        SetWideText(typed, FormatSessionText(session, raw.substr(1)));
        return typed;
    }
    if (!raw.empty() && raw[0] == L'#') {
        std::wstring digits = FormatSessionText(session, raw.substr(1));
        wchar_t* end = nullptr;
        long long number = std::wcstoll(digits.c_str(), &end, 10);
        // The empty test is needed on its own: with no digits, end already points at the
        // terminator and would look like a complete parse. Trailing characters reject the value.
        if (digits.empty() || *end != L'\0')
            return std::nullopt;
        // A negative number wraps, so "#-1" is stored as 0xFFFFFFFF.
        DWORD value = static_cast<DWORD>(number);
        typed.type = REG_DWORD;
        typed.bytes.assign(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4);
        typed.size = 4;
        return typed;
    }
    if (raw.find(L"[~]") != std::wstring::npos) {
        typed.type = REG_MULTI_SZ;
        // A marker at one end only stands for the list already stored: "[~]a" appends a, "a[~]"
        // prepends it. With markers at both ends or only between items, the list replaces the
        // stored one.
        bool leading = raw.compare(0, 3, L"[~]") == 0;
        bool trailing = raw.size() >= 3 && raw.compare(raw.size() - 3, 3, L"[~]") == 0;
        if (leading && !trailing)
            typed.listMode = TypedValue::ListMode::Append;
        else if (trailing && !leading)
            typed.listMode = TypedValue::ListMode::Prepend;
        size_t start = 0;
        for (;;) {
            size_t marker = raw.find(L"[~]", start);
            // The raw text is split first and each piece formatted by itself. Empty pieces, such
            // as the one before a leading marker, are dropped.
            std::wstring item = FormatSessionText(session, raw.substr(start, marker == std::wstring::npos ? std::wstring::npos : marker - start));
            if (!item.empty())
                typed.items.push_back(item);
            if (marker == std::wstring::npos)
                break;
            start = marker + 3;
        }
        SetMultiText(typed, typed.items);
        return typed;
    }
    // No prefix and no list marker: a plain REG_SZ. Empty text is valid and gives just the
    // terminator.
    SetWideText(typed, FormatSessionText(session, raw));
    return typed;
}

// Reads a multi-string value into its items. An absent value, or one of another type, counts as an
// empty list, so a merge then starts from nothing.
std::vector<std::wstring> ExistingList(HKEY key, const std::wstring& name)
{
    std::vector<std::wstring> items;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ)
        return items;
    // The extra character leaves room when the stored size is an odd number of bytes.
    std::wstring text(size / 2 + 1, L'\0');
    DWORD cb = size;
    RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &cb);
    text.resize(cb / 2);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\0', start);
        // Data lacking its final NUL still yields its last item.
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Takes the items a list value added out of the value again; the items others put there stay.
void RemoveListItems(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name,
                     const std::vector<std::wstring>& ours)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &opened) != ERROR_SUCCESS)
        return;
    std::vector<std::wstring> items = ExistingList(opened, name);
    std::vector<std::wstring> kept;
    for (const auto& item : items)
        if (std::find(ours.begin(), ours.end(), item) == ours.end())
            kept.push_back(item);
    // Nothing is journaled or rewritten when none of our items is in the list.
    if (kept.size() != items.size()) {
        journal.SaveRegistryValue(hive, view, key, name);
        // An emptied list is deleted rather than stored empty; a remaining value would keep its
        // key from being pruned.
        if (kept.empty()) {
            RegDeleteValueW(opened, name.c_str());
        } else {
            TypedValue typed;
            SetMultiText(typed, kept);
            RegSetValueExW(opened, name.c_str(), 0, REG_MULTI_SZ, typed.bytes.data(), typed.size);
        }
    }
    RegCloseKey(opened);
}

} // namespace

void DeleteRegistryKeyTree(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &opened) != ERROR_SUCCESS)
        return;
    // The tree must be saved while it still exists.
    journal.SaveRegistryTree(hive, view, key);
    // With a null subkey this clears the values and subkeys of the opened key but leaves the key
    // itself, which RegDeleteKeyExW below removes in the same view.
    RegDeleteTreeW(opened, nullptr);
    RegCloseKey(opened);
    RegDeleteKeyExW(hive, key.c_str(), view, 0);
}

// Keys every machine has, which stay even when an install leaves them empty.
static bool MachineOwnedKey(HKEY hive, const std::wstring& key)
{
    if (hive == HKEY_CLASSES_ROOT)
        return false;
    for (const wchar_t* owned : {L"Software\\Classes", L"Software\\WOW6432Node", L"Software\\Microsoft", L"Software\\Policies"})
        if (win32::SameNameNoCase(key, owned))
            return true;
    return false;
}

// Removes the keys on a path that are left with no values and no subkeys, deepest first. The keys right
// under HKLM and HKCU (Software, ...) belong to the machine and stay; those right under HKCR are a product's
// own (a ProgId, an extension) and go too.
void PruneEmptyKeys(InstallJournal& journal, HKEY hive, REGSAM view, std::wstring key)
{
    // Climbs one path segment per pass. Under HKLM, "Software\Vendor\App" is tried first, then
    // "Software\Vendor", and the climb stops at "Software". It also ends at the first key that is
    // not deleted.
    for (;;) {
        if (key.empty() || MachineOwnedKey(hive, key))
            break;
        size_t slash = key.find_last_of(L'\\');
        if ((slash == std::wstring::npos && hive != HKEY_CLASSES_ROOT) || !journal.DeleteEmptyRegistryKey(hive, view, key))
            break;
        if (slash == std::wstring::npos)
            break;
        key.resize(slash);
    }
}

bool SetJournaledRegistryValue(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name,
                               DWORD type, const void* data, DWORD size)
{
    HKEY opened = journal.CreateRegistryKey(hive, view, key);
    if (!opened)
        return false;
    journal.SaveRegistryValue(opened, hive, view, key, name);
    // Nothing is written once the journal has failed, since the change might then have no record
    // to roll back from.
    const bool written = !journal.Failed() && RegSetValueExW(opened, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written;
}

void DeleteRegistryValue(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_ALL_ACCESS | view, &opened) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    // Asks only whether the value exists, so that no record is made for a value that is not there.
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS) {
        journal.SaveRegistryValue(hive, view, key, name);
        RegDeleteValueW(opened, name.c_str());
    }
    RegCloseKey(opened);
}

namespace {

// The key the last row wrote to, closed when another is opened or the action ends.
struct OpenRegistryKey {
    HKEY key = nullptr;
    HKEY hive = nullptr;
    REGSAM view = 0;
    std::wstring path;
    // Compares the path exactly; a different spelling of the same key merely causes another open.
    bool Holds(HKEY otherHive, REGSAM otherView, const std::wstring& otherPath) const
    {
        return key != nullptr && hive == otherHive && view == otherView && path == otherPath;
    }
    // Takes ownership of the opened handle and closes the one held before. Passing null just
    // releases the current key.
    void Take(HKEY otherHive, REGSAM otherView, const std::wstring& otherPath, HKEY opened)
    {
        if (key != nullptr)
            RegCloseKey(key);
        key = opened;
        hive = otherHive;
        view = otherView;
        path = otherPath;
    }
    OpenRegistryKey() = default;
    // A copy would close the same handle twice.
    OpenRegistryKey(const OpenRegistryKey&) = delete;
    OpenRegistryKey& operator=(const OpenRegistryKey&) = delete;
    ~OpenRegistryKey()
    {
        if (key != nullptr)
            RegCloseKey(key);
    }
};

} // namespace

// Writes the values of components being installed, in table order. It stops at the first invalid
// value, failed write or cancel; rows written before that stay in the journal for the rollback.
UINT WriteRegistryValuesAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    RegistryActionBatch batch(journal);
    auto rows = RegistryRows(session, "Registry", "SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`", true);
    // Declared after the batch, so on an early return the key is closed before the batch's
    // destructor finishes the transaction.
    OpenRegistryKey open;
    for (auto& row : rows) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        REGSAM view = ComponentRegistryView(*row.component);
        if (row.name == L"-")
            continue;  // a key removed on uninstall only
        // Such a row creates its key without setting a value.
        bool keyOnly = row.valueNull && (row.name.empty() || IsKeyMarker(row.name));
        // A marker is not a value name: if the row does carry a value, it goes to the key's
        // default value.
        std::wstring name = IsKeyMarker(row.name) ? std::wstring() : row.name;
        std::optional<TypedValue> typed;
        if (!keyOnly) {
            typed = ParseRegistryValue(session, row.value);
            if (!typed) {
                session.install->failure = L"Registry value " + row.key + L"\\" + name + L" is not valid: " + row.value;
                return ERROR_INSTALL_FAILURE;
            }
        }
        std::wstring shown = keyOnly ? std::wstring() : FormatSessionText(session, row.value);
        // A NUL in the formatted text is shown as [~] again, so the message is not cut short
        // there.
        for (size_t nul; (nul = shown.find(L'\0')) != std::wstring::npos;)
            shown.replace(nul, 1, L"[~]");
        if (!ReportActionData(session, L"Key: " + row.hiveName + L"\\" + row.key + L", Name: " + name + L", Value: " + shown, 0))
            return ERROR_INSTALL_USEREXIT;
        // Rows of one key mostly follow each other: the key stays open for the next row.
        if (!open.Holds(row.hive, view, row.key))
            open.Take(row.hive, view, row.key, journal.CreateRegistryKey(row.hive, view, row.key));
        HKEY key = open.key;
        if (key == nullptr) {
            session.install->failure = L"Cannot create the registry key " + row.hiveName + L"\\" + row.key;
            return ERROR_INSTALL_FAILURE;
        }
        LSTATUS status = ERROR_SUCCESS;
        if (!keyOnly) {
            if (typed->type == REG_MULTI_SZ && typed->listMode != TypedValue::ListMode::Replace) {
                // Merges with the stored list and skips items already present, so a repeated
                // install adds no duplicates: stored a, b with "[~]b[~]c" becomes a, b, c.
                std::vector<std::wstring> items = ExistingList(key, name);
                for (const auto& item : typed->items) {
                    bool present = std::find(items.begin(), items.end(), item) != items.end();
                    if (!present) {
                        if (typed->listMode == TypedValue::ListMode::Append)
                            items.push_back(item);
                        else
                            items.insert(items.begin(), item);
                    }
                }
                SetMultiText(*typed, items);
            }
            // Must come before the write, while the old value can still be read.
            journal.SaveRegistryValue(key, row.hive, view, row.key, name);
            status = RegSetValueExW(key, name.c_str(), 0, typed->type, typed->bytes.data(), typed->size);
        }
        if (status != ERROR_SUCCESS) {
            session.install->failure = L"Cannot write the registry value " + row.hiveName + L"\\" + row.key + L"\\" + name;
            return ERROR_INSTALL_FAILURE;
        }
    }
    // Releases the last key before the transaction is closed.
    open.Take(nullptr, 0, std::wstring(), nullptr);
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the registry values";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Undoes Registry rows for components that leave, prunes the keys those rows touched, then carries
// out RemoveRegistry rows for components being installed.
UINT RemoveRegistryValuesAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    RegistryActionBatch batch(journal);
    // Values of components that go; a new install removes none, and its Registry rows need not be read for nothing.
    const bool removing = std::any_of(session.components.begin(), session.components.end(),
                                      [&](const SessionComponent& component) { return ComponentRemoving(session, component); });
    const auto rows = removing ? RegistryRows(session, "Registry", "SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`", true)
                               : std::vector<RegistryRow>();
    // Each key is pruned once, after all its rows: a removal only takes away, so a key is empty then exactly when
    // the last of its rows left it empty, and looking after every row read the key's remaining values again each time.
    std::vector<std::tuple<HKEY, REGSAM, std::wstring>> toPrune;
    std::set<std::tuple<HKEY, REGSAM, std::wstring>> pruneKeys;
    for (const auto& row : rows) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        REGSAM view = ComponentRegistryView(*row.component);
        if (!ReportActionData(session, L"Key: " + row.hiveName + L"\\" + row.key + L", Name: " + row.name, 0))
            return ERROR_INSTALL_USEREXIT;
        // Both markers take the whole key on removal. A "+" row, or one with neither name nor
        // value, deletes nothing itself and leaves its key to the pruning below.
        if (row.name == L"-" || row.name == L"*") {
            DeleteRegistryKeyTree(journal, row.hive, view, row.key);
        } else if (!IsKeyMarker(row.name) && !(row.valueNull && row.name.empty())) {
            // Parsed again to learn which list items the row had added. Only an appending or
            // prepending list is taken apart; any other value, including one that no longer
            // parses, is deleted whole.
            auto typed = ParseRegistryValue(session, row.value);
            if (typed && typed->type == REG_MULTI_SZ && typed->listMode != TypedValue::ListMode::Replace)
                RemoveListItems(journal, row.hive, view, row.key, row.name, typed->items);
            else
                DeleteRegistryValue(journal, row.hive, view, row.key, row.name);
        }
        // The folded name makes spellings that differ in case count as one key, while toPrune
        // keeps the first spelling and the order of the rows.
        if (pruneKeys.emplace(row.hive, view, win32::FoldName(row.key)).second)
            toPrune.emplace_back(row.hive, view, row.key);
    }
    for (const auto& [hive, view, key] : toPrune)
        PruneEmptyKeys(journal, hive, view, key);
    // RemoveRegistry rows of components that are installed.
    for (auto& row : RegistryRows(session, "RemoveRegistry", "SELECT `Root`, `Key`, `Name`, `Component_` FROM `RemoveRegistry`", false)) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        REGSAM view = ComponentRegistryView(*row.component);
        if (!ReportActionData(session, L"Key: " + row.hiveName + L"\\" + row.key + L", Name: " + row.name, 0))
            return ERROR_INSTALL_USEREXIT;
        // In this table only "-" means the whole key; any other name is taken as a value name, an
        // empty one being the default value. Keys left empty here are not pruned.
        if (row.name == L"-") {
            DeleteRegistryKeyTree(journal, row.hive, view, row.key);
        } else {
            DeleteRegistryValue(journal, row.hive, view, row.key, row.name);
        }
    }
    // The removals last only if this succeeds, so its failure fails the action even though each
    // row went through.
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the registry values";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
