/*
 * Provides the Windows service control calls over simulated services: no process is started, and a
 * service is an entry in a text table plus a registry key with its configuration. Opening the
 * manager and then a service gives handles that carry the requested rights. Calls on an open
 * service go through WithService, which checks the handle, loads the table under one process-wide
 * lock, runs the operation and saves the table. Start, query and stop play back the answers
 * scripted in the entry, and the pending steps and refusals are used up one at a time.
 * Configuration goes to the registry, run state to the table.
 */
#include "platform/win32/service_manager.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_file.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace win32 {
namespace {

const char kServiceTableFile[] = "machine-services";
constexpr DWORD kReadControl = 0x20000;
// What an ordinary user may ask of the manager and of a service; anything more needs an administrator.
constexpr DWORD kUserManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS | kReadControl;
// SERVICE_START, SERVICE_STOP, SERVICE_PAUSE_CONTINUE, SERVICE_CHANGE_CONFIG and DELETE are left
// out on purpose: asking for one of them in OpenServiceW needs an elevated administrator.
constexpr DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                     SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | kReadControl;

// Held from the load of the table to its save, so that two threads cannot overwrite each other's
// change. The mutex is not recursive: code that runs under it, such as an operation passed to
// WithService, must not call a function that takes it again. It is never deleted, so calls made
// while static objects are being destroyed can still use it.
std::mutex& ServiceTableLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<std::string> SplitServiceList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    // Empty items are dropped: "5,,7" gives two items and an empty value gives none, which is how
    // a line such as "startPending=" stands for an empty list.
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

// "a:b" as two numbers; a missing ":b" keeps the second's default.
template <class T>
T ServicePair(const std::string& item, DWORD T::*first, DWORD T::*second)
{
    // Without a colon, substr takes the whole item. Base 0 lets the file use decimal or 0x
    // numbers: "0x10:2" gives 16 and 2. Text that is no number makes stoul throw, which ends the
    // caller's line before its list is assigned.
    T pair;
    const size_t colon = item.find(':');
    pair.*first = static_cast<DWORD>(std::stoul(item.substr(0, colon), nullptr, 0));
    if (colon != std::string::npos)
        pair.*second = static_cast<DWORD>(std::stoul(item.substr(colon + 1), nullptr, 0));
    return pair;
}

// Puts one "service.<name>.<field>" line into the table. The numbers are parsed without a catch
// here, so a malformed value leaves as an exception; RestoreServiceEntry turns that into a false
// result.
void ApplyServiceLine(ServiceTable& table, const std::string& key, const std::string& value)
{
    // The last dot splits name from field, so a service name may itself hold dots:
    // "service.a.b.state" is field "state" of service "a.b". This works only as long as no field
    // name has a dot. The 8 is the length of "service.", and a dot at or before index 8 means an
    // empty or missing name, as in "service..state".
    const size_t dot = key.rfind('.');
    if (key.compare(0, 8, "service.") != 0 || dot == std::string::npos || dot <= 8) {
        LogMachineEvent("machine services: unknown key " + key);
        return;
    }
    // The entry is created here if it is new, before the field is looked at, so the first line of
    // a service is enough to put it in the table with defaults for the rest.
    ServiceSettings& s = table[FromUtf8(key.substr(8, dot - 8))];
    const std::string field = key.substr(dot + 1);
    if (field == "installed")
        s.installed = std::stoul(value, nullptr, 0) != 0;
    else if (field == "deletePending")
        s.deletePending = std::stoul(value, nullptr, 0) != 0;
    else if (field == "state")
        s.state = static_cast<DWORD>(std::stoul(value, nullptr, 0));
    else if (field == "startError")
        s.startError = static_cast<DWORD>(std::stoul(value, nullptr, 0));
    else if (field == "startPending") {
        std::vector<ServiceSettings::Pending> pending;  // a bad item spoils the whole line
        for (const auto& item : SplitServiceList(value))
            pending.push_back(
                ServicePair(item, &ServiceSettings::Pending::waitHint, &ServiceSettings::Pending::checkPoint));
        s.startPending = std::move(pending);
    } else if (field == "stopRefusals") {
        std::vector<ServiceSettings::Refusal> refusals;
        for (const auto& item : SplitServiceList(value))
            refusals.push_back(ServicePair(item, &ServiceSettings::Refusal::error, &ServiceSettings::Refusal::state));
        s.stopRefusals = std::move(refusals);
    } else {
        LogMachineEvent("machine services: unknown field " + key);
    }
}

// Finds a service whatever the case of its name, as Windows does, by walking the whole table. Use
// this rather than the table's own lookup for names that come from a caller. The lengths are
// compared first, which keeps the index valid in both strings.
ServiceTable::iterator FindService(ServiceTable& table, const std::wstring& name)
{
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->first.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < name.size(); ++i)
            same = std::towupper(it->first[i]) == std::towupper(name[i]);
        if (same)
            return it;
    }
    return table.end();
}

// Membership alone is not enough: an administrator whose process is not elevated is treated as an
// ordinary user. The settings are read at each call, so a change applies to the next open.
bool MayAdminister()
{
    const MachineSettings settings = MachineSettings::Current();
    return settings.isAdmin && settings.elevated;
}

std::wstring ServiceKeyPath(const std::wstring& name)
{
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name;
}

void DeleteServiceKey(const std::wstring& name)
{
    const std::wstring path = ServiceKeyPath(name);
    // The tree goes first because RegDeleteKeyExW does not remove a key that still has subkeys.
    // Neither result is checked, so a key that is already gone does not stop the caller.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

// Names that the table's lines and the registry's key paths can hold, as Windows limits them.
bool ValidServiceName(const std::wstring& name)
{
    // A slash or backslash would split the registry path, and an equals sign or line break would
    // split the table's "key=value" line. Dots are allowed because ApplyServiceLine looks for the
    // last one.
    return !name.empty() && name.size() <= 256 && name.find_first_of(L"\\/=\r\n") == std::wstring::npos;
}

// The settings of one service as "field=value" items split by ';', the table file's fields in its order.
std::string ServiceFields(const ServiceSettings& s)
{
    // Unlike SaveServiceTable, this writes installed and deletePending in all cases, so the text
    // restores the full entry without leaning on defaults. Two pending steps look like
    // "startPending=1000:1,2000:2", wait hint first. RestoreServiceEntry splits at ';' and '=', so
    // no value may contain a semicolon.
    std::ostringstream out;
    out << "installed=" << (s.installed ? 1 : 0) << ";deletePending=" << (s.deletePending ? 1 : 0) << ";state=" << s.state
        << ";startError=" << s.startError << ";startPending=";
    for (size_t i = 0; i < s.startPending.size(); ++i)
        out << (i ? "," : "") << s.startPending[i].waitHint << ":" << s.startPending[i].checkPoint;
    out << ";stopRefusals=";
    for (size_t i = 0; i < s.stopRefusals.size(); ++i)
        out << (i ? "," : "") << s.stopRefusals[i].error << ":" << s.stopRefusals[i].state;
    return out.str();
}

// A service's configuration as its registry values; the values the call leaves unchanged stay.
struct ServiceConfig {
    // An empty optional or a null pointer means "leave this value alone"; WriteServiceConfig
    // relies on that to serve both creation and partial changes.
    std::optional<DWORD> type, start, errorControl;
    const wchar_t* imagePath = nullptr;
    const wchar_t* group = nullptr;
    const wchar_t* dependencies = nullptr;  // null-separated, doubly ended
    const wchar_t* objectName = nullptr;
    const wchar_t* displayName = nullptr;
};

LSTATUS SetDwordValue(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS SetTextValue(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text)
{
    // WriteServiceConfig depends on this to clear a dependency list: passing an empty list removes
    // whatever value was stored before.
    if (type == REG_MULTI_SZ && text.empty()) {
        RegDeleteValueW(key, name);  // an empty list is no value at all
        return ERROR_SUCCESS;
    }
    // A list's items each end with a null already: one more ends the list. Text ends with its one null.
    const std::wstring stored = text + L'\0';
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(stored.c_str()), static_cast<DWORD>(stored.size() * 2));
}

// Creates the service's key if needed and writes the values that are set in config. It does not
// undo anything on failure; CreateServiceW removes the key itself in that case.
LSTATUS WriteServiceConfig(const std::wstring& name, const ServiceConfig& config)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    // Keeps the first error. The argument is evaluated before the check, so the remaining values
    // are still written after one has failed, and the key is still closed below.
    auto put = [&status](LSTATUS result) {
        if (status == ERROR_SUCCESS)
            status = result;
    };
    if (config.type)
        put(SetDwordValue(key, L"Type", *config.type));
    if (config.start)
        put(SetDwordValue(key, L"Start", *config.start));
    if (config.errorControl)
        put(SetDwordValue(key, L"ErrorControl", *config.errorControl));
    if (config.imagePath)
        put(SetTextValue(key, L"ImagePath", REG_EXPAND_SZ, config.imagePath));
    if (config.displayName)
        put(SetTextValue(key, L"DisplayName", REG_SZ, config.displayName));
    if (config.group) {
        // An empty group removes the value, while a null one never gets here and keeps it.
        if (*config.group)
            put(SetTextValue(key, L"Group", REG_SZ, config.group));
        else
            RegDeleteValueW(key, L"Group");
    }
    if (config.objectName)
        put(SetTextValue(key, L"ObjectName", REG_SZ, config.objectName));
    if (config.dependencies) {
        std::wstring services, groups;
        // Walks the null-separated items up to the empty one that ends the list. Items with a
        // leading '+' name groups and lose the sign. For "A", "+G", "B" the services list becomes
        // A and B and the groups list becomes G, each item with its own null. An empty list of
        // dependencies leaves both empty, and both values are then removed.
        for (const wchar_t* item = config.dependencies; *item; item += std::wcslen(item) + 1) {
            std::wstring& list = *item == L'+' ? groups : services;
            list += std::wstring(*item == L'+' ? item + 1 : item) + L'\0';
        }
        put(SetTextValue(key, L"DependOnService", REG_MULTI_SZ, services));
        put(SetTextValue(key, L"DependOnGroup", REG_MULTI_SZ, groups));
    }
    RegCloseKey(key);
    return status;
}

// A text of the failure actions: null keeps the value, empty takes it away.
LSTATUS SetOrDropText(HKEY key, const wchar_t* name, const wchar_t* text)
{
    if (!text)
        return ERROR_SUCCESS;
    if (!*text) {
        RegDeleteValueW(key, name);
        return ERROR_SUCCESS;
    }
    return SetTextValue(key, name, REG_SZ, text);
}

// Writes the texts first and the action list last. A null lpsaActions leaves the stored list
// alone, and the reset period with it, since both are in the same value; a non-null pointer with a
// count of 0 removes the list.
LSTATUS WriteFailureActions(HKEY key, const SERVICE_FAILURE_ACTIONSW& actions)
{
    LSTATUS status = SetOrDropText(key, L"RebootMessage", actions.lpRebootMsg);
    if (status == ERROR_SUCCESS)
        status = SetOrDropText(key, L"FailureCommand", actions.lpCommand);
    if (status != ERROR_SUCCESS || !actions.lpsaActions)
        return status;
    if (actions.cActions == 0) {
        RegDeleteValueW(key, L"FailureActions");
        return ERROR_SUCCESS;
    }
    // The structure as 32-bit fields: the text fields stay empty (their values are beside it) and the list field
    // says that a list follows.
    std::vector<DWORD> fields{actions.dwResetPeriod, 0, 0, actions.cActions, 1};
    // Each action adds two numbers after the five header fields. A reset period of 86400 with one
    // action of type 1 and delay 60000 is stored as 86400, 0, 0, 1, 1, 1, 60000: seven fields, 28
    // bytes.
    for (DWORD i = 0; i < actions.cActions; ++i) {
        fields.push_back(static_cast<DWORD>(actions.lpsaActions[i].Type));
        fields.push_back(actions.lpsaActions[i].Delay);
    }
    return RegSetValueExW(key, L"FailureActions", 0, REG_BINARY, reinterpret_cast<const BYTE*>(fields.data()),
                          static_cast<DWORD>(fields.size() * sizeof(DWORD)));
}

// Remembers the rights asked for when the manager was opened; CreateServiceW checks them instead
// of asking again who the user is.
class ServiceManagerHandle : public HandleObject {
public:
    explicit ServiceManagerHandle(DWORD access) : access_(access) {}
    DWORD access_;
};

// Holds the service's name, not a place in the table, because the table is loaded anew for each
// call. A handle can therefore outlive its service, and its next use then fails with
// ERROR_SERVICE_DOES_NOT_EXIST.
class ServiceHandle : public HandleObject {
public:
    ServiceHandle(std::wstring name, DWORD access) : name_(std::move(name)), access_(access) {}
    std::wstring name_;
    DWORD access_;
};

BOOL FailService(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Clears the whole structure first, so the exit codes read 0. The type reported is the same for
// all services, whatever their registry configuration says, and a stop is accepted only in the
// running state.
void FillServiceStatus(LPSERVICE_STATUS status, DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0)
{
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = state;
    status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status->dwCheckPoint = checkPoint;
    status->dwWaitHint = waitHint;
}

// Runs one operation on the service behind a handle with the table loaded and saved around it.
template <class Operation>
BOOL WithService(SC_HANDLE handle, DWORD right, Operation operation)
{
    // The operation gets the service's entry by reference, changes it in place and returns 0 or a
    // Windows error code. A wrong handle is reported before a missing right, and both before the
    // table is read.
    const auto service = LookupHandleAs<ServiceHandle>(reinterpret_cast<HANDLE>(handle));
    if (!service)
        return FailService(ERROR_INVALID_HANDLE);
    if ((service->access_ & right) != right)
        return FailService(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> guard(ServiceTableLock());
    ServiceTable table = LoadServiceTable();
    const auto it = FindService(table, service->name_);
    // An entry with installed=0 is only a script waiting for CreateServiceW, so it counts as no
    // service here.
    if (it == table.end() || !it->second.installed)
        return FailService(ERROR_SERVICE_DOES_NOT_EXIST);
    const DWORD error = operation(it->second);
    // A delete takes effect once the service is stopped, whichever call gets it there. Deleting a
    // running service only marks it; a later successful stop sets SERVICE_STOPPED, and this step
    // then removes key and entry. The error was copied out before, because the iterator is no
    // longer valid after the erase.
    if (it->second.deletePending && it->second.state == SERVICE_STOPPED) {
        DeleteServiceKey(it->first);
        table.erase(it);
    }
    // Saved even when the operation failed: a refused stop returns an error but has already taken
    // its refusal off the list, and without the save the same refusal would come back forever.
    SaveServiceTable(table);
    if (error != 0)
        return FailService(error);
    SetLastError(0);
    return TRUE;
}

}  // namespace

std::wstring ServiceRegistryKey(const std::wstring& name)
{
    return ServiceKeyPath(name);
}

// Returns one service's table entry as text for RestoreServiceEntry, or nothing if the table has
// no such entry. The registry configuration is not part of it.
std::optional<std::string> SavedServiceEntry(const std::wstring& name)
{
    std::lock_guard<std::mutex> guard(ServiceTableLock());
    ServiceTable table = LoadServiceTable();
    const auto it = FindService(table, name);
    if (it == table.end())
        return std::nullopt;
    return ServiceFields(it->second);
}

// Puts back what SavedServiceEntry returned; an empty optional means there was no entry, so the
// present one is removed. A false return leaves the table file as it was, because only the loaded
// copy has been changed by then.
bool RestoreServiceEntry(const std::wstring& name, const std::optional<std::string>& saved)
{
    std::lock_guard<std::mutex> guard(ServiceTableLock());
    ServiceTable table = LoadServiceTable();
    const auto it = FindService(table, name);
    // The spelling already in the table wins over the caller's, so a restore does not rename the
    // service.
    const std::wstring kept = it == table.end() ? name : it->first;
    if (it != table.end())
        table.erase(it);
    if (saved) {
        ServiceTable restored;
        std::stringstream in(*saved);
        std::string item;
        try {
            while (std::getline(in, item, ';')) {
                const size_t equals = item.find('=');
                if (equals == std::string::npos)
                    return false;
                // Rebuilds a table line from each item so that the same parser reads it: for
                // service "Spooler" the item "state=4" becomes key "service.Spooler.state" with
                // value "4".
                ApplyServiceLine(restored, "service." + ToUtf8(kept) + "." + item.substr(0, equals), item.substr(equals + 1));
            }
        } catch (const std::exception&) {
            return false;
        }
        // Text without any items creates no entry, and this rejects it.
        if (restored.size() != 1)
            return false;
        table[kept] = restored.begin()->second;
    }
    SaveServiceTable(table);
    return true;
}

// Takes no lock itself: the callers in this file hold ServiceTableLock from here to
// SaveServiceTable. Because the file is read at each use, an edit made by hand or by a test counts
// from the next call on.
ServiceTable LoadServiceTable()
{
    ServiceTable table;
    std::ifstream in(MachineRoot() / kServiceTableFile);
    ReadMachineFile(in, "machine services",
                    [&table](const std::string& key, const std::string& value) { ApplyServiceLine(table, key, value); });
    return table;
}

// Writes the complete table, so an entry missing from the argument is gone from the file. Call it
// with a table that was loaded under the same lock.
void SaveServiceTable(const ServiceTable& table)
{
    std::ostringstream out;
    out << "# The services of this machine. Edit, or write from a test with SaveServiceTable.\n";
    for (const auto& [name, s] : table) {
        const std::string prefix = "service." + ToUtf8(name) + ".";
        // Written only when set: a table of services that are simply there reads as it always did.
        if (!s.installed)
            out << prefix << "installed=0\n";
        // Leaving these two lines out depends on the defaults in ServiceSettings: the loader keeps
        // the default for a field it does not find.
        if (s.deletePending)
            out << prefix << "deletePending=1\n";
        out << prefix << "state=" << s.state << "\n" << prefix << "startError=" << s.startError << "\n";
        out << prefix << "startPending=";
        for (size_t i = 0; i < s.startPending.size(); ++i)
            out << (i ? "," : "") << s.startPending[i].waitHint << ":" << s.startPending[i].checkPoint;
        out << "\n" << prefix << "stopRefusals=";
        for (size_t i = 0; i < s.stopRefusals.size(); ++i)
            out << (i ? "," : "") << s.stopRefusals[i].error << ":" << s.stopRefusals[i].state;
        out << "\n";
    }
    WriteMachineFile(MachineRoot() / kServiceTableFile, "machine services", out.str());
}

}  // namespace win32

using namespace win32;

extern "C" {

// Only this machine and the "ServicesActive" database can be opened; a null or empty machine name
// means this machine. The database name must match exactly, and an empty one is refused where a
// null one is accepted.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    if (machineName && *machineName) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (databaseName && std::wstring_view(databaseName) != L"ServicesActive") {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // One bit outside the user rights is enough to require an elevated administrator.
    // SC_MANAGER_CREATE_SERVICE is such a bit, so an ordinary user is turned away here, before
    // reaching CreateServiceW.
    if ((desiredAccess & ~kUserManagerRights) && !MayAdminister()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(0);
    return reinterpret_cast<SC_HANDLE>(AddHandle(std::make_shared<ServiceManagerHandle>(desiredAccess)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    if (!LookupHandleAs<ServiceManagerHandle>(reinterpret_cast<HANDLE>(manager))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!serviceName || !*serviceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    {
        // The service is looked up before the rights are checked, so a missing service gives
        // ERROR_SERVICE_DOES_NOT_EXIST even to a user who would be denied. The block ends the lock
        // before the remaining checks.
        std::lock_guard<std::mutex> guard(ServiceTableLock());
        ServiceTable table = LoadServiceTable();
        const auto it = FindService(table, serviceName);
        if (it == table.end() || !it->second.installed) {
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return nullptr;
        }
    }
    if ((desiredAccess & ~kUserServiceRights) && !MayAdminister()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(0);
    return reinterpret_cast<SC_HANDLE>(AddHandle(std::make_shared<ServiceHandle>(serviceName, desiredAccess)));
}

// The start arguments are ignored. A scripted startError is not used up, so each start of the
// stopped service fails with it until the table changes. With pending steps listed the service
// enters SERVICE_START_PENDING, and QueryServiceStatus moves it on.
BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*)
{
    return WithService(service, SERVICE_START, [](ServiceSettings& s) -> DWORD {
        if (s.deletePending)
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        if (s.state != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        if (s.startError)
            return s.startError;
        s.state = s.startPending.empty() ? SERVICE_RUNNING : SERVICE_START_PENDING;
        return 0;
    });
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    if (!status)
        return FailService(ERROR_INVALID_PARAMETER);
    return WithService(service, SERVICE_QUERY_STATUS, [status](ServiceSettings& s) -> DWORD {
        // Each query uses up one pending step. With "1000:1,2000:2", the first query reports check
        // point 1 and hint 1000, the second check point 2 and hint 2000, and the third finds the
        // list empty and turns the state to running.
        if (s.state == SERVICE_START_PENDING && s.startPending.empty())
            s.state = SERVICE_RUNNING;
        if (s.state == SERVICE_START_PENDING) {
            FillServiceStatus(status, s.state, s.startPending.front().checkPoint, s.startPending.front().waitHint);
            s.startPending.erase(s.startPending.begin());
        } else {
            FillServiceStatus(status, s.state);
        }
        return 0;
    });
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    if (!status)
        return FailService(ERROR_INVALID_PARAMETER);
    // The right depends on the control code, so it is settled before the handle is checked. Codes
    // from 128 to 255 are the user-defined range; other unknown codes fail without touching the
    // service.
    DWORD right = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP: right = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
    default:
        if (control < 128 || control > 255)
            return FailService(ERROR_INVALID_PARAMETER);
        right = SERVICE_USER_DEFINED_CONTROL;
    }
    return WithService(service, right, [control, status](ServiceSettings& s) -> DWORD {
        const DWORD pendingHint = s.state == SERVICE_START_PENDING && !s.startPending.empty()
                                      ? s.startPending.front().waitHint : 0;
        // Filled before the checks, so the caller also sees the current state when the control
        // fails. The pending step's hint is shown but the step is not used up; only a query does
        // that.
        FillServiceStatus(status, s.state, 0, pendingHint);
        if (s.state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
            return ERROR_INVALID_SERVICE_CONTROL;  // these services take no pause and no codes of their own
        // Refusals come before the running check, so they also answer a stop sent during a pending
        // start. With "1061:4", the first stop fails with error 1061 and reports state 4, which is
        // not stored; the next stop is treated normally.
        if (control == SERVICE_CONTROL_STOP && !s.stopRefusals.empty()) {
            const ServiceSettings::Refusal refusal = s.stopRefusals.front();
            s.stopRefusals.erase(s.stopRefusals.begin());
            FillServiceStatus(status, refusal.state);
            return refusal.error;
        }
        // A service that is starting refuses both stop and interrogate at this point.
        if (s.state != SERVICE_RUNNING)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (control == SERVICE_CONTROL_STOP) {
            s.state = SERVICE_STOPPED;
            FillServiceStatus(status, SERVICE_STOPPED);
        }
        return 0;
    });
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    // The type is checked before the removal, so a handle of another kind passed here by mistake
    // stays open. RemoveHandle can still fail if another thread has just closed the same handle.
    if ((!LookupHandleAs<ServiceHandle>(h) && !LookupHandleAs<ServiceManagerHandle>(h)) || !RemoveHandle(h))
        return FailService(ERROR_INVALID_HANDLE);
    SetLastError(0);
    return TRUE;
}

}  // extern "C"

namespace {

// Returns 0 or an error code, and lets SERVICE_NO_CHANGE through for all three values because
// ChangeServiceConfigW shares it. Type flags may be combined, such as own process with
// interactive, but 0 has no type at all and is refused.
DWORD CheckServiceConfig(DWORD serviceType, DWORD startType, DWORD errorControl)
{
    constexpr DWORD kKnownTypes = SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER | SERVICE_WIN32_OWN_PROCESS |
                                  SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    if (serviceType != SERVICE_NO_CHANGE && (serviceType == 0 || (serviceType & ~kKnownTypes) != 0))
        return ERROR_INVALID_PARAMETER;
    if (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED)
        return ERROR_INVALID_PARAMETER;
    if (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

}  // namespace

extern "C" {

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR /*password: never kept*/)
{
    const auto opened = LookupHandleAs<ServiceManagerHandle>(reinterpret_cast<HANDLE>(manager));
    if (!opened) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((opened->access_ & SC_MANAGER_CREATE_SERVICE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!serviceName || !ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD error = CheckServiceConfig(serviceType, startType, errorControl);
    // SERVICE_NO_CHANGE passed the shared check, but a new service has no earlier value to keep,
    // so it is refused here, as is a missing program path.
    if (error == 0 && (serviceType == SERVICE_NO_CHANGE || startType == SERVICE_NO_CHANGE || errorControl == SERVICE_NO_CHANGE ||
                       !binaryPathName || !*binaryPathName))
        error = ERROR_INVALID_PARAMETER;
    if (error == 0 && tagId != nullptr)
        error = ERROR_INVALID_PARAMETER;  // tags order drivers in their group; this machine loads none
    if (error != 0) {
        SetLastError(error);
        return nullptr;
    }
    // Held to the end of the function, so that two threads creating the same name cannot both find
    // it free.
    std::lock_guard<std::mutex> guard(ServiceTableLock());
    ServiceTable table = LoadServiceTable();
    auto it = FindService(table, serviceName);
    // An entry that is not installed does not block the creation. One still waiting for its
    // deletion gets a different error from one in normal use.
    if (it != table.end() && it->second.installed) {
        SetLastError(it->second.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    const bool process = (serviceType & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)) != 0;
    ServiceConfig config;
    config.type = serviceType;
    config.start = startType;
    config.errorControl = errorControl;
    config.imagePath = binaryPathName;
    config.displayName = displayName && *displayName ? displayName : serviceName;
    config.group = loadOrderGroup && *loadOrderGroup ? loadOrderGroup : nullptr;
    config.dependencies = dependencies;
    // Without an account name, a process service runs as LocalSystem; for a driver type no
    // ObjectName is written.
    config.objectName = serviceStartName && *serviceStartName ? serviceStartName : process ? L"LocalSystem" : nullptr;
    const std::wstring name = it != table.end() ? it->first : std::wstring(serviceName);
    // The registry is written before the table is saved, so if it fails, the key is removed and
    // the table file still shows no new service.
    const LSTATUS status = WriteServiceConfig(name, config);
    if (status != ERROR_SUCCESS) {
        DeleteServiceKey(name);
        SetLastError(static_cast<DWORD>(status));
        return nullptr;
    }
    // Only these three fields are set. A startError, pending steps or stop refusals written for
    // the service beforehand stay and shape its first start and stop.
    ServiceSettings& settings = table[name];  // a waiting script keeps its lines
    settings.installed = true;
    settings.deletePending = false;
    settings.state = SERVICE_STOPPED;
    SaveServiceTable(table);
    SetLastError(0);
    return reinterpret_cast<SC_HANDLE>(AddHandle(std::make_shared<ServiceHandle>(name, desiredAccess)));
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR /*password: never kept*/, LPCWSTR displayName)
{
    // The values are checked before the handle, so a bad value is reported even when the handle is
    // invalid too.
    if (const DWORD error = CheckServiceConfig(serviceType, startType, errorControl))
        return FailService(error);
    if (tagId != nullptr)
        return FailService(ERROR_INVALID_PARAMETER);
    std::wstring name;
    // WithService is used here only for its checks and to get the name; the operation changes
    // nothing in the entry. The name is set only when the handle, the right and the service's
    // existence have passed.
    const BOOL ok = WithService(service, SERVICE_CHANGE_CONFIG, [&name, service](ServiceSettings& s) -> DWORD {
        name = LookupHandleAs<ServiceHandle>(reinterpret_cast<HANDLE>(service))->name_;
        return s.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : 0;
    });
    if (!ok)
        return FALSE;
    ServiceConfig config;
    if (serviceType != SERVICE_NO_CHANGE)
        config.type = serviceType;
    if (startType != SERVICE_NO_CHANGE)
        config.start = startType;
    if (errorControl != SERVICE_NO_CHANGE)
        config.errorControl = errorControl;
    // Empty text means different things here: for the path, account and display name it leaves the
    // old value, while an empty group or dependency list is passed on and removes the stored one.
    config.imagePath = binaryPathName && *binaryPathName ? binaryPathName : nullptr;
    config.group = loadOrderGroup;
    config.dependencies = dependencies;
    config.objectName = serviceStartName && *serviceStartName ? serviceStartName : nullptr;
    config.displayName = displayName && *displayName ? displayName : nullptr;
    const LSTATUS status = WriteServiceConfig(name, config);
    if (status != ERROR_SUCCESS)
        return FailService(static_cast<DWORD>(status));
    SetLastError(0);
    return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
    // The levels between these two bounds are all handled below, so the last else can only be the
    // preshutdown level. A level added beyond the range needs its own branch there as well.
    if (infoLevel < SERVICE_CONFIG_DESCRIPTION || infoLevel > SERVICE_CONFIG_PRESHUTDOWN_INFO)
        return FailService(ERROR_INVALID_LEVEL);
    // Both content checks skip a null info, which the test further down answers with
    // ERROR_INVALID_ADDRESS. All actions are checked before anything is written, so one bad type
    // leaves the stored list as it was.
    if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS && info) {
        const auto* actions = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        for (DWORD i = 0; actions->lpsaActions && i < actions->cActions; ++i)
            if (actions->lpsaActions[i].Type > SC_ACTION_RUN_COMMAND)
                return FailService(ERROR_INVALID_PARAMETER);
    }
    if (infoLevel == SERVICE_CONFIG_SERVICE_SID_INFO && info) {
        const DWORD type = static_cast<SERVICE_SID_INFO*>(info)->dwServiceSidType;
        if (type != 0 && type != 1 && type != 3)
            return FailService(ERROR_INVALID_PARAMETER);
    }
    if (!info)
        return FailService(ERROR_INVALID_ADDRESS);
    std::wstring name;
    if (!WithService(service, SERVICE_CHANGE_CONFIG, [&name, service](ServiceSettings& s) -> DWORD {
            name = LookupHandleAs<ServiceHandle>(reinterpret_cast<HANDLE>(service))->name_;
            return s.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : 0;
        }))
        return FALSE;
    HKEY key = nullptr;
    // Opens the key without creating it: a service in the table that has no registry key gets the
    // open's error instead of a new, nearly empty key.
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
            // A null description keeps the old one; an empty one takes it away.
            const wchar_t* text = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
            if (text && *text)
                status = SetTextValue(key, L"Description", REG_SZ, text);
            else if (text)
                RegDeleteValueW(key, L"Description");
        } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
            status = WriteFailureActions(key, *static_cast<SERVICE_FAILURE_ACTIONSW*>(info));
        } else if (infoLevel == SERVICE_CONFIG_DELAYED_AUTO_START_INFO) {
            status = SetDwordValue(key, L"DelayedAutostart",
                                   static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart ? 1 : 0);
        } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
            status = SetDwordValue(key, L"FailureActionsOnNonCrashFailures",
                                   static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures ? 1 : 0);
        } else if (infoLevel == SERVICE_CONFIG_SERVICE_SID_INFO) {
            status = SetDwordValue(key, L"ServiceSidType", static_cast<SERVICE_SID_INFO*>(info)->dwServiceSidType);
        } else if (infoLevel == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO) {
            std::wstring list;
            // The list has no length, so it is copied item by item up to the empty one. A null or
            // empty list leaves the text empty, and SetTextValue then removes the value.
            for (const wchar_t* item = static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(info)->pmszRequiredPrivileges; item && *item;
                 item += std::wcslen(item) + 1)
                list += std::wstring(item) + L'\0';
            status = SetTextValue(key, L"RequiredPrivileges", REG_MULTI_SZ, list);
        } else {
            status = SetDwordValue(key, L"PreshutdownTimeout", static_cast<SERVICE_PRESHUTDOWN_INFO*>(info)->dwPreshutdownTimeout);
        }
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        return FailService(static_cast<DWORD>(status));
    SetLastError(0);
    return TRUE;
}

// While a marked service is still running, it can be queried and stopped, but a start, a
// configuration change, a second delete or a CreateServiceW of the same name fails with
// ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteServiceW(SC_HANDLE service)
{
    return WithService(service, DELETE, [](ServiceSettings& s) -> DWORD {
        if (s.deletePending)
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        s.deletePending = true;  // WithService takes a stopped service away at once
        return 0;
    });
}

}  // extern "C"
