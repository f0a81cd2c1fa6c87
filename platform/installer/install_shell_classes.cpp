// File associations of an install as the shell reads them from the classes key (Software\Classes of HKLM for
// per-machine installs, of HKCU for per-user ones): Extension rows and their verbs, the ProgIds they name and
// the MIME types they carry, written when their component installs and taken away when it goes.
#include "platform/installer/install_run.h"
#include "platform/installer/install_registry_batch.h"

#include "platform/installer/msi_text.h"

#include <cwchar>
#include <map>
#include <set>

namespace msi_service {
namespace {

// Turns the rows of the package's tables into flat lists of registry values and then writes or
// deletes those lists. Each action pair shares one builder (ExtensionValues, ClassValues,
// TypeLibValues, ProgIdValues or MimeValues); its list goes to WriteShellClassValues or
// RemoveShellClassValues, which pick values by the state of the component each one carries.
// Removal works from the tables and not from what was written, so a change to how a builder forms
// a key or value name also changes what an uninstall finds. Builders check names that become keys
// and throw before the registry is touched.
struct ShellClassValue {
    std::wstring key;    // under the classes key
    // Empty for the key's default value.
    std::wstring name;
    std::wstring value;
    // Not owned, and must not be null in a finished list: both workers dereference it unchecked,
    // so the builders drop rows whose component is not found.
    SessionComponent* component = nullptr;
    std::wstring shown;  // the item's ACTIONDATA
    REGSAM view = 0;     // class keys of 32-bit components go to the 32-bit view; the rest is shared
};

struct ShellClassRoot {
    HKEY hive;
    // Ends in a backslash, so a value's key can be appended as it is.
    std::wstring prefix;
};

// ALLUSERS=1 means the machine's hive; ALLUSERS=2 means it when Privileged is not empty, and
// otherwise the user's. Any other value, an empty one included, gives the user's hive. Writing and
// removing both ask here, so the two must see the same properties to reach the same keys.
ShellClassRoot ShellClassesRoot(SessionObject& session)
{
    std::wstring allUsers = session.Property(L"ALLUSERS");
    bool machine = allUsers == L"1" || (allUsers == L"2" && !session.Property(L"Privileged").empty());
    return {machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Classes\\"};
}

using ShellRows = std::vector<std::vector<RecordField>>;

// The rows of one table grouped by the text of one column, read in one query: a query per item would search the
// table once per item. Rows keep the table's order within a group.
class ShellTableIndex {
public:
    // The column counts from 1, like the fields of a row. A row with null in that column joins no
    // group, so for ProgIds grouped by parent the rows without a parent drop out here.
    ShellTableIndex(SessionObject& session, const std::string& table, const std::string& sql, size_t column)
    {
        // The group's key is taken as text before push_back moves the row away, so the row must
        // not be used after that statement.
        for (auto& row : session.Rows(table, sql))
            if (row[column].kind != RecordField::Kind::Null)
                groups_[row[column].AsText()].push_back(std::move(row));
    }
    // An unknown key gives a shared empty list, so callers can loop without a test. The reference
    // points into the index and lasts as long as it does.
    const ShellRows& Of(const std::wstring& key) const
    {
        static const ShellRows kNone;
        auto found = groups_.find(key);
        return found == groups_.end() ? kNone : found->second;
    }

private:
    std::map<std::wstring, ShellRows> groups_;
};

// The ProgId table read once, by name and by parent. Fields: 1 ProgId, 2 ProgId_Parent, 3 Class_, 4 Description.
struct ShellProgIds {
    // Runs the same query twice because each index moves its rows into its own map; sharing one
    // result would leave the second index with emptied rows.
    explicit ShellProgIds(SessionObject& session)
        : byName(session, "ProgId", kSql, 1), byParent(session, "ProgId", kSql, 2) {}
    static constexpr const char* kSql = "SELECT `ProgId`, `ProgId_Parent`, `Class_`, `Description` FROM `ProgId`";
    ShellTableIndex byName;
    ShellTableIndex byParent;
};

// A name that becomes one key of the classes key: a backslash would put the row's values under another key.
bool ShellClassKeyName(const std::wstring& name)
{
    // A forward slash passes, which MIME types such as text/plain need, since the registry splits
    // paths at backslashes alone. Empty names fail, so callers with an optional name test for
    // emptiness first.
    return !name.empty() && name.find(L'\\') == std::wstring::npos && name != L"." && name != L"..";
}

// The registry form of the TypeLib rows: the library's version key with its description, flags, help folder
// and the file for its language and platform. The interfaces inside the file are not read.
std::vector<ShellClassValue> TypeLibValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    for (auto& row : session.Rows("TypeLib", "SELECT `LibID`, `Language`, `Component_`, `Version`, `Description`, `Directory_` FROM `TypeLib`")) {
        SessionComponent* component = session.FindComponent(row[3].AsText());
        std::wstring libId = row[1].AsText();
        if (component == nullptr)
            continue;
        if (!ShellClassKeyName(libId))
            throw std::runtime_error("the TypeLib row " + ToUtf8(libId) + " names a key outside the classes key");
        // High byte and low byte of the version become major and minor, printed in hexadecimal as
        // type library keys are: 258 is 0x102 and gives "1.2", 2560 is 0xA00 and gives "a.0". A
        // null version counts as 0 and gives "0.0".
        int version = row[4].kind == RecordField::Kind::Null ? 0 : row[4].AsInteger();
        wchar_t number[32];
        std::swprintf(number, 32, L"%x.%x", (version >> 8) & 0xFFFF, version & 0xFF);
        std::wstring key = L"TypeLib\\" + libId + L"\\" + number;
        std::wstring shown = L"LibID: " + libId;
        auto add = [&](const std::wstring& subkey, const std::wstring& value) {
            values.push_back({subkey, L"", value, component, shown, 0});
        };
        if (!row[5].AsText().empty())
            add(key, row[5].AsText());
        add(key + L"\\FLAGS", L"0");
        // The language is hexadecimal without leading zeros, so 1033 becomes "409". The buffer can
        // be reused because key already holds its own copy of the version text.
        std::swprintf(number, 32, L"%x", row[2].AsInteger());
        // The component's 0x100 attribute bit picks the platform subkey. The registry view is 0
        // either way, so both kinds of library share one version key and differ below the
        // language.
        bool wide = (component->attributes & 0x100) != 0;
        add(key + L"\\" + number + (wide ? L"\\win64" : L"\\win32"), FormatSessionText(session, L"[#" + component->keyPath + L"]"));
        // A row without a folder, or one whose folder resolves to nothing, gets no HELPDIR rather
        // than an empty one.
        std::wstring help = row[6].AsText().empty() ? std::wstring() : session.FolderPath(row[6].AsText());
        if (!help.empty())
            add(key + L"\\HELPDIR", help);
    }
    return values;
}

struct ShellExtension {
    std::wstring extension;  // without its dot
    std::wstring progId;
    std::wstring mime;
    SessionComponent* component = nullptr;
};

// The package's Extension rows with a component; throws (failing the action) on a name that leaves its key.
std::vector<ShellExtension> ShellExtensions(SessionObject& session)
{
    std::vector<ShellExtension> extensions;
    for (auto& row : session.Rows("Extension", "SELECT `Extension`, `Component_`, `ProgId_`, `MIME_` FROM `Extension`")) {
        // Field order in the query differs from member order: component is field 2 but comes last
        // here. The three strings have one type, so a swapped pair would still compile.
        ShellExtension entry{row[1].AsText(), row[3].AsText(), row[4].AsText(), session.FindComponent(row[2].AsText())};
        if (entry.component == nullptr)
            continue;
        // The ProgId may be missing but must be a valid key name when present. The MIME type is
        // not checked because it is written here as a value's content; MimeValues checks the types
        // it uses as keys.
        if (!ShellClassKeyName(entry.extension) || (!entry.progId.empty() && !ShellClassKeyName(entry.progId)))
            throw std::runtime_error("the Extension row " + ToUtf8(entry.extension) + " names a key outside the classes key");
        extensions.push_back(std::move(entry));
    }
    return extensions;
}

// With extension "txt", ProgId "App.Doc" and verb "open", the list holds .txt = App.Doc, the
// command line under App.Doc\shell\open\command and, if the verb has a sequence, App.Doc\shell =
// open. Without a ProgId the shell keys hang under .txt itself.
std::vector<ShellClassValue> ExtensionValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    // Fields: 1 Verb, 2 Sequence, 3 Command, 4 Argument, 5 Extension_.
    const ShellTableIndex verbs(session, "Verb", "SELECT `Verb`, `Sequence`, `Command`, `Argument`, `Extension_` FROM `Verb`", 5);
    for (const auto& extension : ShellExtensions(session)) {
        std::wstring key = L"." + extension.extension;
        std::wstring shown = L"Extension: " + extension.extension;
        if (!extension.progId.empty())
            values.push_back({key, L"", extension.progId, extension.component, shown});
        if (!extension.mime.empty())
            values.push_back({key, L"Content Type", extension.mime, extension.component, shown});
        // Verbs go to the extension's ProgId, or to the extension itself when it names none.
        std::wstring base = extension.progId.empty() ? key : extension.progId;
        // The program is the key file of the extension's component, so the verbs of one extension
        // start the same file and differ in their arguments.
        std::wstring program = FormatSessionText(session, L"[#" + extension.component->keyPath + L"]");
        std::wstring firstVerb;
        int firstSequence = 0;
        for (auto& verb : verbs.Of(extension.extension)) {
            std::wstring name = verb[1].AsText();
            if (!ShellClassKeyName(name))
                throw std::runtime_error("the Verb row " + ToUtf8(name) + " names a key outside the classes key");
            std::wstring verbKey = base + L"\\shell\\" + name;
            // The Command column is the verb's display text, stored as the verb key's default
            // value; the command line to run goes to the subkey below.
            if (verb[3].kind != RecordField::Kind::Null && !verb[3].AsText().empty())
                values.push_back({verbKey, L"", verb[3].AsText(), extension.component, shown});
            std::wstring arguments = FormatSessionText(session, verb[4].AsText());
            // The program is quoted so that a path with spaces stays one word. The arguments
            // follow unquoted, so a package that needs quotes around a parameter puts them in the
            // Argument column.
            values.push_back({verbKey + L"\\command", L"", L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments),
                              extension.component, shown});
            // Finds the verb with the lowest sequence for the default value of the shell key.
            // Sequences 2, 1, 1 pick the second verb, as a tie keeps the earlier row. Verbs
            // without a sequence are not candidates, and the test for an empty firstVerb keeps the
            // initial 0 from being compared as if it were a real sequence.
            if (verb[2].kind != RecordField::Kind::Null && (firstVerb.empty() || verb[2].AsInteger() < firstSequence)) {
                firstVerb = name;
                firstSequence = verb[2].AsInteger();
            }
        }
        if (!firstVerb.empty())
            values.push_back({base + L"\\shell", L"", firstVerb, extension.component, shown});
    }
    return values;
}

struct ShellClass {
    std::wstring clsid;
    std::wstring context;
    std::wstring progId;
    std::wstring description;
    std::wstring appId;
    std::wstring fileTypeMask;
    std::wstring argument;
    // Kept as a field and not as text, so ClassValues can tell a null handler from one that is
    // present.
    RecordField handler;
    SessionComponent* component = nullptr;
};

// The package's Class rows with a component; throws (failing the action) on a name that leaves its key.
std::vector<ShellClass> ShellClasses(SessionObject& session)
{
    std::vector<ShellClass> classes;
    for (auto& row : session.Rows("Class", "SELECT `CLSID`, `Context`, `Component_`, `ProgId_Default`, `Description`, `AppId_`, "
                                           "`FileTypeMask`, `DefInprocHandler`, `Argument` FROM `Class`")) {
        // The initializers follow the members, not the query: Argument is field 9 and comes before
        // the handler, field 8. Keep the query, these indexes and the struct in step when adding a
        // column.
        ShellClass entry{row[1].AsText(), row[2].AsText(), row[4].AsText(), row[5].AsText(), row[6].AsText(),
                         row[7].AsText(), FormatSessionText(session, row[9].AsText()), row[8], session.FindComponent(row[3].AsText())};
        if (entry.component == nullptr)
            continue;
        // CLSID and context are both required, as each is a part of the server's key; an empty one
        // throws. ProgId and AppId below may be empty, which means the class has none.
        for (const auto* name : {&entry.clsid, &entry.context})
            if (!ShellClassKeyName(*name))
                throw std::runtime_error("the Class row " + ToUtf8(entry.clsid) + " names a key outside the classes key");
        if ((!entry.progId.empty() && !ShellClassKeyName(entry.progId)) || (!entry.appId.empty() && !ShellClassKeyName(entry.appId)))
            throw std::runtime_error("the Class row " + ToUtf8(entry.clsid) + " names a key outside the classes key");
        classes.push_back(std::move(entry));
    }
    return classes;
}

// A class's key with its server, ProgIds, handler, AppID and file types; the AppId row's key beside it.
std::vector<ShellClassValue> ClassValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    const ShellProgIds progIds(session);
    // Fields: 1 AppId, then 2..7 as the AppId table orders them from RemoteServerName on.
    const ShellTableIndex appIds(session, "AppId", "SELECT `AppId`, `RemoteServerName`, `LocalService`, `ServiceParameters`, `DllSurrogate`, "
                                                   "`ActivateAtStorage`, `RunAsInteractiveUser` FROM `AppId`", 1);
    for (const auto& entry : ShellClasses(session)) {
        // This view applies to the values under CLSID. The FileType and AppID keys are added with
        // view 0, so they are shared by 32-bit and 64-bit components.
        REGSAM view = ComponentRegistryView(*entry.component);
        std::wstring key = L"CLSID\\" + entry.clsid;
        std::wstring shown = L"Class Id: " + entry.clsid;
        auto add = [&](const std::wstring& subkey, const std::wstring& name, const std::wstring& value, REGSAM valueView) {
            values.push_back({subkey, name, value, entry.component, shown, valueView});
        };
        if (!entry.description.empty())
            add(key, L"", entry.description, view);
        std::wstring program = FormatSessionText(session, L"[#" + entry.component->keyPath + L"]");
        // Matches LocalServer and LocalServer32 by prefix. These hold a command line, so the path
        // is quoted and the argument appended; for other contexts the value is the bare path and
        // the argument is not used.
        bool localServer = entry.context.compare(0, 11, L"LocalServer") == 0;
        add(key + L"\\" + entry.context, L"",
            localServer ? L"\"" + program + L"\"" + (entry.argument.empty() ? L"" : L" " + entry.argument) : program, view);
        if (!entry.progId.empty()) {
            add(key + L"\\ProgID", L"", entry.progId, view);
            // The children of the class's ProgId are its version-independent names. If there are
            // several, each is written to the same value and the last one stands. A name unfit for
            // a key is passed over here, while AddProgIdValues throws on it.
            for (auto& child : progIds.byParent.Of(entry.progId))
                if (ShellClassKeyName(child[1].AsText()))
                    add(key + L"\\VersionIndependentProgID", L"", child[1].AsText(), view);
        }
        if (entry.handler.kind != RecordField::Kind::Null) {
            std::wstring handler = entry.handler.AsText();
            // "1" gives the 16-bit handler, "2" the 32-bit one and "3" both. Other text is taken
            // as the handler's own file and goes to InprocHandler32; the last test keeps "1" from
            // being written there as a file name.
            if (handler == L"1" || handler == L"3")
                add(key + L"\\InprocHandler", L"", L"ole2.dll", view);
            if (handler == L"2" || handler == L"3")
                add(key + L"\\InprocHandler32", L"", L"ole32.dll", view);
            else if (handler != L"1")
                add(key + L"\\InprocHandler32", L"", handler, view);
        }
        if (!entry.fileTypeMask.empty()) {
            size_t start = 0;
            // Splits the mask at semicolons and names the values by position: "a;b" gives 0 = a,
            // then start moves to 2, no further semicolon is found, and 1 = b ends the loop. A
            // trailing semicolon adds a last, empty value.
            for (int index = 0;; ++index) {
                size_t end = entry.fileTypeMask.find(L';', start);
                add(L"FileType\\" + entry.clsid, std::to_wstring(index), entry.fileTypeMask.substr(start, end == std::wstring::npos ? end : end - start), 0);
                if (end == std::wstring::npos)
                    break;
                start = end + 1;
            }
        }
        if (entry.appId.empty())
            continue;
        // Written even when the AppId table has no row for this id; the loop below then adds
        // nothing.
        add(key, L"AppID", entry.appId, view);
        for (auto& row : appIds.Of(entry.appId)) {
            std::wstring appKey = L"AppID\\" + entry.appId;
            const wchar_t* const names[] = {L"RemoteServerName", L"LocalService", L"ServiceParameters", L"DllSurrogate"};
            // Name i belongs to field i + 2, so the array must keep the order of the query. A null
            // field is skipped but an empty text is written, which matters for DllSurrogate, where
            // COM reads an empty value as the system's own surrogate.
            for (size_t i = 0; i < 4; ++i)
                if (row[i + 2].kind != RecordField::Kind::Null)
                    add(appKey, names[i], FormatSessionText(session, row[i + 2].AsText()), 0);
            if (row[6].kind != RecordField::Kind::Null && row[6].AsInteger() == 1)
                add(appKey, L"ActivateAtStorage", L"Y", 0);
            if (row[7].kind != RecordField::Kind::Null && row[7].AsInteger() == 1)
                add(appKey, L"RunAs", L"Interactive User", 0);
        }
    }
    return values;
}

// A ProgId's description and class, and the version-independent ProgIds that point at it (CurVer).
void AddProgIdValues(const ShellProgIds& progIds, const std::wstring& progId, const std::wstring& clsid, SessionComponent* component,
                     std::vector<ShellClassValue>& values)
{
    // Takes the class from the caller if it has one and otherwise from the ProgId row. For
    // "App.Doc.1" with a child "App.Doc", the child gets CurVer = App.Doc.1 and, when the caller
    // passed a class, the same CLSID. It goes one level down and does not follow children of
    // children. A ProgId with no row and no children adds nothing.
    std::wstring shown = L"ProgId: " + progId;
    for (auto& row : progIds.byName.Of(progId)) {
        if (!row[4].AsText().empty())
            values.push_back({progId, L"", row[4].AsText(), component, shown});
        std::wstring classId = clsid.empty() ? row[3].AsText() : clsid;
        if (!classId.empty())
            values.push_back({progId + L"\\CLSID", L"", classId, component, shown});
    }
    for (auto& child : progIds.byParent.Of(progId)) {
        std::wstring name = child[1].AsText();
        if (!ShellClassKeyName(name))
            throw std::runtime_error("the ProgId row " + ToUtf8(name) + " names a key outside the classes key");
        if (!child[4].AsText().empty())
            values.push_back({name, L"", child[4].AsText(), component, L"ProgId: " + name});
        if (!clsid.empty())
            values.push_back({name + L"\\CLSID", L"", clsid, component, L"ProgId: " + name});
        values.push_back({name + L"\\CurVer", L"", progId, component, L"ProgId: " + name});
    }
}

// The ProgIds the classes and extensions name.
std::vector<ShellClassValue> ProgIdValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    // Component key and ProgId joined by a newline. The component is part of it because the same
    // ProgId named by two components needs values for each, so that it is written when either
    // installs and kept while either stays.
    std::set<std::wstring> done;
    const ShellProgIds progIds(session);
    // Classes go before extensions: when both name the same ProgId in one component, the first
    // entry wins, and a class brings a CLSID that an extension cannot supply.
    for (const auto& entry : ShellClasses(session))
        if (!entry.progId.empty() && done.insert(entry.component->key + L"\n" + entry.progId).second)
            AddProgIdValues(progIds, entry.progId, entry.clsid, entry.component, values);
    for (const auto& extension : ShellExtensions(session)) {
        if (!extension.progId.empty() && done.insert(extension.component->key + L"\n" + extension.progId).second)
            AddProgIdValues(progIds, extension.progId, L"", extension.component, values);
    }
    return values;
}

// Starts from the extensions, so a MIME row counts only when its extension has a row with a known
// component, and it installs and goes with that component. Two extensions of one type write the
// same Extension value, and the later one stands.
std::vector<ShellClassValue> MimeValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    // Fields: 1 ContentType, 2 CLSID, 3 Extension_.
    const ShellTableIndex types(session, "MIME", "SELECT `ContentType`, `CLSID`, `Extension_` FROM `MIME`", 3);
    for (const auto& extension : ShellExtensions(session)) {
        for (auto& row : types.Of(extension.extension)) {
            std::wstring type = row[1].AsText();
            if (!ShellClassKeyName(type))
                throw std::runtime_error("the MIME row " + ToUtf8(type) + " names a key outside the classes key");
            std::wstring key = L"MIME\\Database\\Content Type\\" + type;
            std::wstring shown = L"MIME Content Type: " + type + L", Extension: " + extension.extension;
            values.push_back({key, L"Extension", L"." + extension.extension, extension.component, shown});
            if (!row[2].AsText().empty())
                values.push_back({key, L"CLSID", row[2].AsText(), extension.component, shown});
        }
    }
    return values;
}

UINT WriteShellClassValues(SessionObject& session, const std::vector<ShellClassValue>& values)
{
    InstallJournal& journal = *session.install->journal;
    RegistryActionBatch batch(journal);
    ShellClassRoot root = ShellClassesRoot(session);
    std::wstring lastShown;
    for (const auto& value : values) {
        if (!ComponentInstalling(session, *value.component))
            continue;
        // Progress is reported once per run of values with the same text, so builders must keep an
        // item's values together or it is announced again. A refused report ends the action as a
        // user cancel.
        if (value.shown != lastShown && !ReportActionData(session, value.shown, 0))
            return ERROR_INSTALL_USEREXIT;
        lastShown = value.shown;
        std::wstring key = root.prefix + value.key;
        HKEY opened = journal.CreateRegistryKey(root.hive, value.view, key);
        // A key that could not be opened leaves this error in place and so takes the same failure
        // path as a value that could not be set.
        LSTATUS status = ERROR_CANNOT_MAKE;
        if (opened != nullptr) {
            // Must come before the write: the journal has to see the value as it was, not the new
            // one.
            journal.SaveRegistryValue(opened, root.hive, value.view, key, value.name);
            // The size is in bytes and includes the closing null, at two bytes for each wide
            // character: "open" is (4 + 1) * 2 = 10.
            status = RegSetValueExW(opened, value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.value.c_str()),
                                    static_cast<DWORD>((value.value.size() + 1) * 2));
            RegCloseKey(opened);
        }
        if (status != ERROR_SUCCESS) {
            session.install->failure = L"Cannot write the registry value " + key + L"\\" + value.name;
            return ERROR_INSTALL_FAILURE;
        }
    }
    // The action succeeds only if the batch finishes too, even when each value has been set.
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the file associations";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Takes away the values of components that go; a value another component keeps installed stays.
UINT RemoveShellClassValues(SessionObject& session, const std::vector<ShellClassValue>& values)
{
    InstallJournal& journal = *session.install->journal;
    RegistryActionBatch batch(journal);
    ShellClassRoot root = ShellClassesRoot(session);
    // Filled in a pass of its own, before the first delete, because the component that keeps a
    // value may come later in the list than the one that goes. Entries are view, key and name
    // without the content, so if two components claim .txt with different ProgIds and one stays,
    // the value is left as it is.
    std::set<std::wstring> kept;
    for (const auto& value : values) {
        const SessionComponent& component = *value.component;
        // A component keeps its values if it is being installed now, or if it is installed locally
        // and not being removed. One that is neither installed nor installing does not hold a
        // value back.
        if (ComponentInstalling(session, component) || (component.installed == INSTALLSTATE_LOCAL && !ComponentRemoving(session, component)))
            kept.insert(std::to_wstring(value.view) + value.key + L"\n" + value.name);
    }
    std::wstring lastShown;
    for (const auto& value : values) {
        if (!ComponentRemoving(session, *value.component) || kept.count(std::to_wstring(value.view) + value.key + L"\n" + value.name))
            continue;
        if (value.shown != lastShown && !ReportActionData(session, value.shown, 0))
            return ERROR_INSTALL_USEREXIT;
        lastShown = value.shown;
        // The value goes first, since its key may become empty only through this delete.
        DeleteRegistryValue(journal, root.hive, value.view, root.prefix + value.key, value.name);
        PruneEmptyKeys(journal, root.hive, value.view, root.prefix + value.key);
    }
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the file associations";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace

// The full list is built before the worker starts, so a bad name in the last row throws while the
// registry is still unchanged. The same holds for the other actions below.
UINT RegisterExtensionInfoAction(SessionObject& session)
{
    return WriteShellClassValues(session, ExtensionValues(session));
}

// Rebuilds and checks the same rows as the registration, so a name that leaves its key fails the
// removal as well.
UINT UnregisterExtensionInfoAction(SessionObject& session)
{
    return RemoveShellClassValues(session, ExtensionValues(session));
}

UINT RegisterClassInfoAction(SessionObject& session)
{
    return WriteShellClassValues(session, ClassValues(session));
}

UINT UnregisterClassInfoAction(SessionObject& session)
{
    return RemoveShellClassValues(session, ClassValues(session));
}

UINT RegisterTypeLibrariesAction(SessionObject& session)
{
    return WriteShellClassValues(session, TypeLibValues(session));
}

UINT UnregisterTypeLibrariesAction(SessionObject& session)
{
    return RemoveShellClassValues(session, TypeLibValues(session));
}

// Adds the ProgIds' own keys. The values that refer to them, in the extension and CLSID keys, come
// from the extension and class actions.
UINT RegisterProgIdInfoAction(SessionObject& session)
{
    return WriteShellClassValues(session, ProgIdValues(session));
}

UINT UnregisterProgIdInfoAction(SessionObject& session)
{
    return RemoveShellClassValues(session, ProgIdValues(session));
}

UINT RegisterMIMEInfoAction(SessionObject& session)
{
    return WriteShellClassValues(session, MimeValues(session));
}

UINT UnregisterMIMEInfoAction(SessionObject& session)
{
    return RemoveShellClassValues(session, MimeValues(session));
}

} // namespace msi_service
