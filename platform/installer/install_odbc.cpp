// ODBC of an install, as the registry entries ODBC keeps: drivers and translators in ODBCINST.INI (their files,
// setup files, attributes and usage counts, listed under "ODBC Drivers" and "ODBC Translators"), data sources
// in the machine's or the user's ODBC.INI (their driver's file and attributes, listed under "ODBC Data Sources").
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"

#include <map>

namespace msi_service {
namespace {

// Both paths are relative to a hive. Under each, an entry has a subkey of its own name and is also
// listed as a value in a sibling list key, so installing and removing must touch both places.
// Drivers and translators go under HKEY_LOCAL_MACHINE; data sources go under the hive of their
// row.
const wchar_t kOdbcInst[] = L"SOFTWARE\\ODBC\\ODBCINST.INI";
const wchar_t kOdbcIni[] = L"SOFTWARE\\ODBC\\ODBC.INI";

// A driver or a translator.
struct OdbcModuleRow {
    // The row's key in its table, needed to find its attributes; the registry subkey is named by
    // the description instead.
    std::wstring key;
    std::wstring description;
    std::wstring file;   // the installed module, a whole path
    std::wstring setup;  // its setup module; empty when it has none
    // Not null in the rows ModuleRows returns, so its callers dereference it unchecked.
    SessionComponent* component = nullptr;
};

// What differs between drivers and translators, so that InstallModules and RemoveModules serve
// both. The table and column names are spliced into SQL text, so they must stay constants of the
// code.
struct OdbcModuleKind {
    const char* table;
    const char* keyColumn;
    // Used as the registry value's name and also as the label in progress and failure messages.
    const wchar_t* fileValue;  // "Driver" or "Translator"
    const wchar_t* listKey;    // "ODBC Drivers" or "ODBC Translators"
    // InstallModules looks rows up by a "Driver_" column, which a table named here must have.
    const char* attributes;    // the table of its attributes; null for none
};

const OdbcModuleKind kDrivers{"ODBCDriver", "Driver", L"Driver", L"ODBC Drivers", "ODBCAttribute"};
const OdbcModuleKind kTranslators{"ODBCTranslator", "Translator", L"Translator", L"ODBC Translators", nullptr};

// Lets the session's formatting resolve the file key: "drv" is formatted as "[#drv]". An empty key
// gives an empty path without formatting, which is how a module without a setup file is recognized
// later.
std::wstring InstalledFilePath(SessionObject& session, const std::wstring& file)
{
    return file.empty() ? std::wstring() : FormatSessionText(session, L"[#" + file + L"]");
}

std::vector<OdbcModuleRow> ModuleRows(SessionObject& session, const OdbcModuleKind& kind)
{
    std::vector<OdbcModuleRow> rows;
    const std::string sql = std::string("SELECT `") + kind.keyColumn + "`, `Component_`, `Description`, `File_`, `File_Setup` FROM `" +
                            kind.table + "`";
    // Fields count from 1 in the order of the SELECT, so a change to the column list must be
    // matched below.
    for (auto& row : session.Rows(kind.table, sql)) {
        OdbcModuleRow entry;
        entry.key = row[1].AsText();
        entry.component = session.FindComponent(row[2].AsText());
        entry.description = row[3].AsText();
        entry.file = InstalledFilePath(session, row[4].AsText());
        entry.setup = InstalledFilePath(session, row[5].AsText());
        // The description becomes the last part of a registry path. If it were empty, the path
        // would end at ODBCINST.INI itself, and RemoveModules would pass that to a tree deletion.
        if (entry.component && !entry.description.empty())
            rows.push_back(std::move(entry));
    }
    return rows;
}

// The Attribute and Value rows of one driver or data source.
std::vector<std::pair<std::wstring, std::wstring>> OdbcAttributes(SessionObject& session, const char* table, const char* keyColumn,
                                                                  const std::wstring& key)
{
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    const std::string sql = std::string("SELECT `Attribute`, `Value` FROM `") + table + "` WHERE `" + keyColumn + "`=?";
    // The row key is bound to the "?" rather than spliced in, so quotes in it cannot break the
    // query. Values are formatted as session text, names are taken as they stand.
    for (auto& row : session.Rows(table, sql, {RecordField::Str(key)}))
        attributes.emplace_back(row[1].AsText(), FormatSessionText(session, row[2].AsText()));
    return attributes;
}

bool SetText(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name, const std::wstring& text)
{
    // The size is in bytes and includes the terminator: "Installed" has 9 characters, so (9 + 1) *
    // 2 = 20.
    return SetJournaledRegistryValue(journal, hive, view, key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

DWORD UsageCount(HKEY hive, REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    DWORD count = 0, size = sizeof count, type = 0;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return 0;
    // A value of another type may already have put its bytes into count, so count is cleared
    // again. A missing key, a missing value and a wrong type thus all read as 0.
    if (RegQueryValueExW(opened, L"UsageCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS || type != REG_DWORD)
        count = 0;
    RegCloseKey(opened);
    return count;
}

UINT OdbcFailure(SessionObject& session, const std::wstring& text)
{
    // RunPackageInstall logs this text as the reason for the rollback, and RunExecuteSequence puts
    // in a general one only when it is empty.
    session.install->failure = text;
    WriteInstallerLog(INSTALLMESSAGE_INFO, text);
    return ERROR_INSTALL_FAILURE;
}

// Registers each module whose component is being installed and stops at the first cancel or
// failure. Entries written before that stay in the journal for the run's rollback to undo.
UINT InstallModules(SessionObject& session, const OdbcModuleKind& kind)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : ModuleRows(session, kind)) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportActionData(session, std::wstring(kind.fileValue) + L": " + row.description, 0))
            return ERROR_INSTALL_USEREXIT;
        const REGSAM view = ComponentRegistryView(*row.component);
        const std::wstring key = std::wstring(kOdbcInst) + L"\\" + row.description;
        // Each product that installs the module counts once; a repair of the same one counts nothing more.
        DWORD count = UsageCount(HKEY_LOCAL_MACHINE, view, key);
        // A new install over a count of 1 makes it 2. A repair keeps 1, but a repair that finds 0,
        // because the count is gone, sets it to 1 again.
        if (row.component->installed != INSTALLSTATE_LOCAL || count == 0)
            ++count;
        // The chain stops at the first write that fails, so later values are not attempted.
        bool written = SetText(journal, HKEY_LOCAL_MACHINE, view, key, kind.fileValue, row.file) &&
                       (row.setup.empty() || SetText(journal, HKEY_LOCAL_MACHINE, view, key, L"Setup", row.setup)) &&
                       SetJournaledRegistryValue(journal, HKEY_LOCAL_MACHINE, view, key, L"UsageCount", REG_DWORD, &count, sizeof count) &&
                       SetText(journal, HKEY_LOCAL_MACHINE, view, std::wstring(kOdbcInst) + L"\\" + kind.listKey, row.description, L"Installed");
        // Attributes go into the module's own key after the fixed values, so one named like a
        // fixed value replaces it.
        if (written && kind.attributes)
            for (const auto& [name, value] : OdbcAttributes(session, kind.attributes, "Driver_", row.key))
                written = written && SetText(journal, HKEY_LOCAL_MACHINE, view, key, name, value);
        if (!written)
            return OdbcFailure(session, L"Cannot register the ODBC " + std::wstring(kind.fileValue) + L" " + row.description);
    }
    return ERROR_SUCCESS;
}

UINT RemoveModules(SessionObject& session, const OdbcModuleKind& kind)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : ModuleRows(session, kind)) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        if (!ReportActionData(session, std::wstring(kind.fileValue) + L": " + row.description, 0))
            return ERROR_INSTALL_USEREXIT;
        const REGSAM view = ComponentRegistryView(*row.component);
        const std::wstring key = std::wstring(kOdbcInst) + L"\\" + row.description;
        const std::wstring list = std::wstring(kOdbcInst) + L"\\" + kind.listKey;
        DWORD count = UsageCount(HKEY_LOCAL_MACHINE, view, key);
        // A count of 2 drops to 1 and the entry stays. Both 1 and 0 fall through to the deletion,
        // so a module without a readable count is removed too.
        if (count > 1) {
            // Another product still uses the module.
            --count;
            if (!SetJournaledRegistryValue(journal, HKEY_LOCAL_MACHINE, view, key, L"UsageCount", REG_DWORD, &count, sizeof count))
                return OdbcFailure(session, L"Cannot unregister the ODBC " + std::wstring(kind.fileValue) + L" " + row.description);
            continue;
        }
        DeleteRegistryKeyTree(journal, HKEY_LOCAL_MACHINE, view, key);
        DeleteRegistryValue(journal, HKEY_LOCAL_MACHINE, view, list, row.description);
        // Comes after the value's deletion, since the list key cannot be empty before.
        PruneEmptyKeys(journal, HKEY_LOCAL_MACHINE, view, list);
    }
    return ERROR_SUCCESS;
}

struct DataSourceRow {
    std::wstring key;
    std::wstring name;
    // The driver's description, which is its subkey name under ODBCINST.INI, not a path.
    std::wstring driver;
    HKEY hive = HKEY_LOCAL_MACHINE;
    SessionComponent* component = nullptr;
};

std::vector<DataSourceRow> DataSourceRows(SessionObject& session)
{
    std::vector<DataSourceRow> rows;
    for (auto& row : session.Rows("ODBCDataSource",
                                  "SELECT `DataSource`, `Component_`, `Description`, `DriverDescription`, `Registration` FROM `ODBCDataSource`")) {
        DataSourceRow entry;
        entry.key = row[1].AsText();
        entry.component = session.FindComponent(row[2].AsText());
        entry.name = row[3].AsText();
        entry.driver = row[4].AsText();
        // Only a Registration of 1 selects the user's hive; any other value means the machine's.
        entry.hive = row[5].AsInteger() == 1 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        // As with modules, an empty name would make the source's path end at ODBC.INI itself.
        if (entry.component && !entry.name.empty())
            rows.push_back(std::move(entry));
    }
    return rows;
}

// The file of an installed driver, as ODBCINST.INI lists it; empty when the machine has no such driver.
std::wstring DriverFile(REGSAM view, const std::wstring& driver)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kOdbcInst) + L"\\" + driver).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return {};
    wchar_t path[1024] = {};
    // One character of the zeroed buffer is held back, so text stored without a terminator still
    // ends. A path that does not fit fails the query and counts as no driver.
    DWORD size = sizeof path - sizeof(wchar_t), type = 0;
    const bool found = RegQueryValueExW(key, L"Driver", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    return found ? std::wstring(path) : std::wstring();
}

} // namespace

// Drivers must be registered before data sources, because DriverFile reads a source's driver path
// back from the registry. That also lets a source use a driver that another product installed.
UINT InstallODBCAction(SessionObject& session)
{
    if (UINT answer = InstallModules(session, kDrivers); answer != ERROR_SUCCESS)
        return answer;
    if (UINT answer = InstallModules(session, kTranslators); answer != ERROR_SUCCESS)
        return answer;
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : DataSourceRows(session)) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportActionData(session, L"Data source: " + row.name, 0))
            return ERROR_INSTALL_USEREXIT;
        const REGSAM view = ComponentRegistryView(*row.component);
        // Looked up in the view of the source's own component, and under the machine's hive even
        // for a user's source.
        const std::wstring driverFile = DriverFile(view, row.driver);
        if (driverFile.empty())
            return OdbcFailure(session, L"The ODBC data source " + row.name + L" names the driver " + row.driver +
                                            L", which this machine does not have.");
        const std::wstring key = std::wstring(kOdbcIni) + L"\\" + row.name;
        // The source's own key holds the driver's file, while the list maps the source's name to
        // the driver's description.
        bool written = SetText(journal, row.hive, view, key, L"Driver", driverFile) &&
                       SetText(journal, row.hive, view, std::wstring(kOdbcIni) + L"\\ODBC Data Sources", row.name, row.driver);
        for (const auto& [name, value] : OdbcAttributes(session, "ODBCSourceAttribute", "DataSource_", row.key))
            written = written && SetText(journal, row.hive, view, key, name, value);
        if (!written)
            return OdbcFailure(session, L"Cannot register the ODBC data source " + row.name);
    }
    return ERROR_SUCCESS;
}

UINT RemoveODBCAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    // Data sources first: they name their drivers.
    for (const auto& row : DataSourceRows(session)) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        if (!ReportActionData(session, L"Data source: " + row.name, 0))
            return ERROR_INSTALL_USEREXIT;
        const REGSAM view = ComponentRegistryView(*row.component);
        const std::wstring list = std::wstring(kOdbcIni) + L"\\ODBC Data Sources";
        // Data sources have no usage count, so the whole key goes at once, attributes included.
        DeleteRegistryKeyTree(journal, row.hive, view, std::wstring(kOdbcIni) + L"\\" + row.name);
        DeleteRegistryValue(journal, row.hive, view, list, row.name);
        PruneEmptyKeys(journal, row.hive, view, list);
    }
    // Runs in the reverse order of InstallODBCAction; a cancel or failure here leaves the drivers
    // untouched.
    if (UINT answer = RemoveModules(session, kTranslators); answer != ERROR_SUCCESS)
        return answer;
    return RemoveModules(session, kDrivers);
}

} // namespace msi_service
