// File associations of an install as the shell reads them from the classes key (Software\Classes of HKLM for
// per-machine installs, of HKCU for per-user ones): Extension rows and their verbs, the ProgIds they name and
// the MIME types they carry, written when their component installs and taken away when it goes.
#include "platform/installer/install_run.h"
#include "platform/installer/install_registry_batch.h"

#include "platform/installer/msi_text.h"

#include <set>

namespace msi_service {
namespace {

struct ShellClassValue {
    std::wstring key;    // under the classes key
    std::wstring name;
    std::wstring value;
    SessionComponent* component = nullptr;
    std::wstring shown;  // the item's ACTIONDATA
};

// Extensions, ProgIds and MIME types are one set for 32- and 64-bit programs: their keys are never redirected.
constexpr REGSAM kShellClassView = 0;

struct ShellClassRoot {
    HKEY hive;
    std::wstring prefix;
};

ShellClassRoot ShellClassesRoot(SessionObject& session)
{
    std::wstring allUsers = session.Property(L"ALLUSERS");
    bool machine = allUsers == L"1" || (allUsers == L"2" && !session.Property(L"Privileged").empty());
    return {machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Classes\\"};
}

// A name that becomes one key of the classes key: a backslash would put the row's values under another key.
bool ShellClassKeyName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\\') == std::wstring::npos && name != L"." && name != L"..";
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
        ShellExtension entry{row[1].AsText(), row[3].AsText(), row[4].AsText(), session.FindComponent(row[2].AsText())};
        if (entry.component == nullptr)
            continue;
        if (!ShellClassKeyName(entry.extension) || (!entry.progId.empty() && !ShellClassKeyName(entry.progId)))
            throw std::runtime_error("the Extension row " + ToUtf8(entry.extension) + " names a key outside the classes key");
        extensions.push_back(std::move(entry));
    }
    return extensions;
}

std::vector<ShellClassValue> ExtensionValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    for (const auto& extension : ShellExtensions(session)) {
        std::wstring key = L"." + extension.extension;
        std::wstring shown = L"Extension: " + extension.extension;
        if (!extension.progId.empty())
            values.push_back({key, L"", extension.progId, extension.component, shown});
        if (!extension.mime.empty())
            values.push_back({key, L"Content Type", extension.mime, extension.component, shown});
        // Verbs go to the extension's ProgId, or to the extension itself when it names none.
        std::wstring base = extension.progId.empty() ? key : extension.progId;
        std::wstring program = FormatSessionText(session, L"[#" + extension.component->keyPath + L"]");
        std::wstring firstVerb;
        int firstSequence = 0;
        for (auto& verb : session.Rows("Verb", "SELECT `Verb`, `Sequence`, `Command`, `Argument` FROM `Verb` WHERE `Extension_`=?",
                                       {RecordField::Str(extension.extension)})) {
            std::wstring name = verb[1].AsText();
            if (!ShellClassKeyName(name))
                throw std::runtime_error("the Verb row " + ToUtf8(name) + " names a key outside the classes key");
            std::wstring verbKey = base + L"\\shell\\" + name;
            if (verb[3].kind != RecordField::Kind::Null && !verb[3].AsText().empty())
                values.push_back({verbKey, L"", verb[3].AsText(), extension.component, shown});
            std::wstring arguments = FormatSessionText(session, verb[4].AsText());
            values.push_back({verbKey + L"\\command", L"", L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments),
                              extension.component, shown});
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

// The ProgIds the extensions name, with the version-independent ProgIds that point at them (CurVer).
std::vector<ShellClassValue> ProgIdValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    std::set<std::wstring> done;
    for (const auto& extension : ShellExtensions(session)) {
        if (extension.progId.empty() || !done.insert(extension.component->key + L"\n" + extension.progId).second)
            continue;
        std::wstring shown = L"ProgId: " + extension.progId;
        for (auto& row : session.Rows("ProgId", "SELECT `Class_`, `Description` FROM `ProgId` WHERE `ProgId`=?",
                                      {RecordField::Str(extension.progId)})) {
            if (!row[2].AsText().empty())
                values.push_back({extension.progId, L"", row[2].AsText(), extension.component, shown});
            if (!row[1].AsText().empty())
                values.push_back({extension.progId + L"\\CLSID", L"", row[1].AsText(), extension.component, shown});
        }
        for (auto& child : session.Rows("ProgId", "SELECT `ProgId`, `Description` FROM `ProgId` WHERE `ProgId_Parent`=?",
                                        {RecordField::Str(extension.progId)})) {
            std::wstring name = child[1].AsText();
            if (!ShellClassKeyName(name))
                throw std::runtime_error("the ProgId row " + ToUtf8(name) + " names a key outside the classes key");
            if (!child[2].AsText().empty())
                values.push_back({name, L"", child[2].AsText(), extension.component, L"ProgId: " + name});
            values.push_back({name + L"\\CurVer", L"", extension.progId, extension.component, L"ProgId: " + name});
        }
    }
    return values;
}

std::vector<ShellClassValue> MimeValues(SessionObject& session)
{
    std::vector<ShellClassValue> values;
    for (const auto& extension : ShellExtensions(session)) {
        for (auto& row : session.Rows("MIME", "SELECT `ContentType`, `CLSID` FROM `MIME` WHERE `Extension_`=?",
                                      {RecordField::Str(extension.extension)})) {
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
        if (value.shown != lastShown && !ReportActionData(session, value.shown, 0))
            return ERROR_INSTALL_USEREXIT;
        lastShown = value.shown;
        std::wstring key = root.prefix + value.key;
        HKEY opened = journal.CreateRegistryKey(root.hive, kShellClassView, key);
        LSTATUS status = ERROR_CANNOT_MAKE;
        if (opened != nullptr) {
            journal.SaveRegistryValue(opened, root.hive, kShellClassView, key, value.name);
            status = RegSetValueExW(opened, value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.value.c_str()),
                                    static_cast<DWORD>((value.value.size() + 1) * 2));
            RegCloseKey(opened);
        }
        if (status != ERROR_SUCCESS) {
            session.install->failure = L"Cannot write the registry value " + key + L"\\" + value.name;
            return ERROR_INSTALL_FAILURE;
        }
    }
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
    std::set<std::wstring> kept;
    for (const auto& value : values) {
        const SessionComponent& component = *value.component;
        if (ComponentInstalling(session, component) || (component.installed == INSTALLSTATE_LOCAL && !ComponentRemoving(session, component)))
            kept.insert(value.key + L"\n" + value.name);
    }
    std::wstring lastShown;
    for (const auto& value : values) {
        if (!ComponentRemoving(session, *value.component) || kept.count(value.key + L"\n" + value.name))
            continue;
        if (value.shown != lastShown && !ReportActionData(session, value.shown, 0))
            return ERROR_INSTALL_USEREXIT;
        lastShown = value.shown;
        DeleteRegistryValue(journal, root.hive, kShellClassView, root.prefix + value.key, value.name);
        PruneEmptyKeys(journal, root.hive, kShellClassView, root.prefix + value.key);
    }
    if (!batch.Finish()) {
        session.install->failure = L"Cannot keep the file associations";
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace

UINT RegisterExtensionInfoAction(SessionObject& session)
{
    return WriteShellClassValues(session, ExtensionValues(session));
}

UINT UnregisterExtensionInfoAction(SessionObject& session)
{
    return RemoveShellClassValues(session, ExtensionValues(session));
}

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
