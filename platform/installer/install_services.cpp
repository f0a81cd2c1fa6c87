// Services of an install: the ServiceInstall table's services made (or changed) through the service control
// manager, the ServiceControl table's starts, stops and deletions on install and removal, and the MsiServiceConfig
// tables' further settings. Every service is kept aside in the journal before it changes.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/last_error.h"
#include "platform/win32/service_manager.h"

#include <cwchar>
#include <optional>

namespace msi_service {
namespace {

// ServiceControl events: what to do while the component installs, and while it is removed.
constexpr int kEventStart = 0x1, kEventStop = 0x2, kEventDelete = 0x8;
// The removal events are the install events shifted left by four bits: 0x1, 0x2 and 0x8 become
// 0x10, 0x20 and 0x80.
constexpr int kEventUninstallStart = 0x10, kEventUninstallStop = 0x20, kEventUninstallDelete = 0x80;
// This bit is added to the ErrorControl number by the installer and means nothing to the service
// manager, so InstallOneService masks it out before use.
constexpr int kErrorControlVital = 0x8000;
// A scripted service answers each query at once; this only ends a script that never settles.
constexpr int kMaxServiceWaits = 1000;

// The service control manager, opened at the first row that needs it: a package without services never asks.
class ServiceManagerSession {
public:
    ServiceManagerSession() = default;
    // The manager handle belongs to this object. Callers borrow it from Manager() and must not
    // close it or use it after the object is gone.
    ~ServiceManagerSession()
    {
        if (manager_)
            CloseServiceHandle(manager_);
    }
    // A copy would close the same handle a second time.
    ServiceManagerSession(const ServiceManagerSession&) = delete;
    ServiceManagerSession& operator=(const ServiceManagerSession&) = delete;
    SC_HANDLE Manager()
    {
        // tried_ makes a failed open final, so later calls return null without asking again.
        if (!manager_ && !tried_) {
            tried_ = true;
            manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        }
        return manager_;
    }

private:
    SC_HANDLE manager_ = nullptr;
    bool tried_ = false;
};

// An open service handle, closed when it goes.
class OpenedServiceHandle {
public:
    // Takes ownership of the handle. Null is allowed and means the open or create failed, which
    // callers test through operator bool.
    explicit OpenedServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~OpenedServiceHandle()
    {
        if (handle_)
            CloseServiceHandle(handle_);
    }
    OpenedServiceHandle(const OpenedServiceHandle&) = delete;
    OpenedServiceHandle& operator=(const OpenedServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// "a[~]b[~]c" as a list of names ended by nulls.
std::wstring NullSeparatedList(const std::wstring& text)
{
    std::wstring list;
    size_t start = 0;
    for (;;) {
        const size_t marker = text.find(L"[~]", start);
        // For a[~]b the marker is found at 1, item a is cut, and the search goes on at 4, past the
        // three characters of the marker.
        const std::wstring item = text.substr(start, marker == std::wstring::npos ? std::wstring::npos : marker - start);
        // Empty items are dropped, because an empty string inside such a list would end it early
        // for its reader.
        if (!item.empty())
            list += item + L'\0';
        if (marker == std::wstring::npos)
            break;
        start = marker + 3;
    }
    // The extra null closes the list: a[~]b becomes a, null, b, null, null, and an empty text
    // becomes a single null.
    return list + L'\0';
}

// Keeps the text as the install's failure, logs it, and returns the failure code so that callers
// can leave with one return statement. It needs session.install to be set.
UINT ServiceFailure(SessionObject& session, const std::wstring& text)
{
    session.install->failure = text;
    WriteInstallerLog(INSTALLMESSAGE_INFO, text);
    return ERROR_INSTALL_FAILURE;
}

UINT ManagerFailure(SessionObject& session)
{
    // Reads the last error, so it has to be called straight after Manager() returned null, before
    // another system call replaces the code.
    return ServiceFailure(session, L"The service control manager cannot be opened. (" + std::to_wstring(GetLastError()) + L")");
}

// One ServiceControl row with its texts already formatted. The component is borrowed from the
// session, and rows handed out by ServiceControlRows never have it null.
struct ServiceControlRow {
    std::wstring name;
    int event = 0;
    std::wstring arguments;
    bool wait = true;
    SessionComponent* component = nullptr;
};

// Reads and formats the whole table before any service is touched.
std::vector<ServiceControlRow> ServiceControlRows(SessionObject& session)
{
    std::vector<ServiceControlRow> rows;
    for (auto& row : session.Rows("ServiceControl", "SELECT `Name`, `Event`, `Arguments`, `Wait`, `Component_` FROM `ServiceControl`")) {
        ServiceControlRow entry;
        entry.name = FormatSessionText(session, row[1].AsText());
        entry.event = row[2].AsInteger();
        entry.arguments = FormatSessionText(session, row[3].AsText());
        // A null Wait waits, as 1 does.
        entry.wait = row[4].kind == RecordField::Kind::Null || row[4].AsInteger() != 0;
        entry.component = session.FindComponent(row[5].AsText());
        // Rows without a known component or with an empty name are left out, which lets
        // ControlApplies dereference the component unchecked.
        if (entry.component && !entry.name.empty())
            rows.push_back(std::move(entry));
    }
    return rows;
}

// Whether a row's events ask for `installing` or `removing` in this run.
bool ControlApplies(SessionObject& session, const ServiceControlRow& row, int installing, int removing)
{
    // Event 0x21 means start on install and stop on removal. StopServicesAction passes 0x2 and
    // 0x20, so that row matches there only while its component is being removed.
    return ((row.event & installing) && ComponentInstalling(session, *row.component)) ||
           ((row.event & removing) && ComponentRemoving(session, *row.component));
}

// The service's state after waiting while it is pending; 0 when it cannot be queried.
DWORD SettledServiceState(SC_HANDLE service, DWORD pending)
{
    SERVICE_STATUS status{};
    // Asks until the state differs from `pending`. If it never does, the pending state itself is
    // returned, so a caller that wants another state sees the failure.
    for (int n = 0; n < kMaxServiceWaits; ++n) {
        if (!QueryServiceStatus(service, &status))
            return 0;
        if (status.dwCurrentState != pending)
            return status.dwCurrentState;
    }
    return status.dwCurrentState;
}

UINT StartOneService(SessionObject& session, SC_HANDLE manager, const ServiceControlRow& row)
{
    const std::wstring failed = L"Service '" + row.name + L"' failed to start. Verify that you have sufficient privileges to start system services.";
    OpenedServiceHandle service(OpenServiceW(manager, row.name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    // Unlike stopping and deleting, starting a service that cannot be opened is an error.
    if (!service)
        return ServiceFailure(session, failed + L" (" + std::to_wstring(GetLastError()) + L")");
    // Saved once the service is known to open and before StartServiceW can change its state.
    session.install->journal->SaveService(row.name);
    std::vector<std::wstring> arguments;
    const std::wstring list = NullSeparatedList(row.arguments);
    // Walks the null-separated list. For a[~]b the positions are 0 and 2, and the null at 4 ends
    // the loop. The step uses the item just added, so it must run after the body.
    for (size_t at = 0; at < list.size() && list[at]; at += arguments.back().size() + 1)
        arguments.emplace_back(list.c_str() + at);
    // Pointers are taken only when the list of strings is complete. Adding a string can move the
    // earlier ones and leave pointers to them dangling.
    std::vector<LPCWSTR> pointers;
    for (const auto& argument : arguments)
        pointers.push_back(argument.c_str());
    if (!StartServiceW(service.get(), static_cast<DWORD>(pointers.size()), pointers.empty() ? nullptr : pointers.data())) {
        const DWORD error = GetLastError();
        // A service that already runs is what the row wanted, so this error is passed over and the
        // wait below still checks the state.
        if (error != ERROR_SERVICE_ALREADY_RUNNING)
            return ServiceFailure(session, failed + L" (" + std::to_wstring(error) + L")");
    }
    // Without a wait, an accepted start request is enough and the state is not looked at.
    if (row.wait && SettledServiceState(service.get(), SERVICE_START_PENDING) != SERVICE_RUNNING)
        return ServiceFailure(session, failed + L" It did not reach the running state.");
    return ERROR_SUCCESS;
}

UINT StopOneService(SessionObject& session, SC_HANDLE manager, const ServiceControlRow& row)
{
    OpenedServiceHandle service(OpenServiceW(manager, row.name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service)
        return ERROR_SUCCESS;  // a service that is not there is stopped
    SERVICE_STATUS status{};
    // A service already stopped returns here, before the journal is written, as nothing about it
    // will change.
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SUCCESS;
    session.install->journal->SaveService(row.name);
    for (int n = 0; n < kMaxServiceWaits; ++n) {
        // Ends as soon as the request is accepted, or when the service turns out not to be
        // running.
        if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) || GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
            return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        // A service that is starting or stopping takes no stop yet: with a wait, it is asked again once it settles.
        if (!row.wait || error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
            const std::wstring text = L"Service '" + row.name + L"' could not be stopped. Verify that you have sufficient privileges to stop system services. (" +
                                      std::to_wstring(error) + L")";
            // A row that does not wait turns any refusal into a log line, so it cannot fail the
            // install.
            if (!row.wait) {
                WriteInstallerLog(INSTALLMESSAGE_INFO, text);  // the package does not wait for it
                return ERROR_SUCCESS;
            }
            return ServiceFailure(session, text);
        }
        // On this error ControlService still fills in the status, which gives the state to wait
        // out. A service in START_PENDING is queried until it leaves that state, and then the stop
        // is sent again.
        SettledServiceState(service.get(), status.dwCurrentState);
    }
    return ServiceFailure(session, L"Service '" + row.name + L"' could not be stopped: it never settled.");
}

UINT DeleteOneService(SessionObject& session, SC_HANDLE manager, const ServiceControlRow& row)
{
    OpenedServiceHandle service(OpenServiceW(manager, row.name.c_str(), DELETE | SERVICE_QUERY_STATUS));
    // A service that cannot be opened here counts as already gone.
    if (!service)
        return ERROR_SUCCESS;
    session.install->journal->SaveService(row.name);
    // A service already marked for deletion counts as deleted, so a repeated request does no harm.
    if (!DeleteServiceW(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return ServiceFailure(session, L"Service '" + row.name + L"' could not be deleted. (" + std::to_wstring(GetLastError()) + L")");
    SERVICE_STATUS status{};
    // Windows only marks a running service, and the entry goes once it has stopped and its handles
    // are closed. The log line tells why it may still be listed.
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED)
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Service '" + row.name + L"' is still running: it is deleted when it stops.");
    return ERROR_SUCCESS;
}

// Runs `each` on the ServiceControl rows that ask for these events in this run.
template <class Each>
UINT ControlServices(SessionObject& session, int installing, int removing, Each each)
{
    // One manager connection serves all rows and closes when the loop is left, on every return
    // path.
    ServiceManagerSession scm;
    for (const auto& row : ServiceControlRows(session)) {
        if (!ControlApplies(session, row, installing, removing))
            continue;
        // A false answer means the user cancelled. It is asked before the row's service is
        // touched, so that service stays as it was.
        if (!ReportActionData(session, L"Service: " + row.name, 0))
            return ERROR_INSTALL_USEREXIT;
        if (!scm.Manager())
            return ManagerFailure(session);
        // The first row that fails ends the action, and later rows are not tried.
        if (UINT answer = each(session, scm.Manager(), row); answer != ERROR_SUCCESS)
            return answer;
    }
    return ERROR_SUCCESS;
}

// Creates one service, or reconfigures it if the name is taken. Returns success, a user cancel, or
// a failure when a vital service could not be set up.
UINT InstallOneService(SessionObject& session, SC_HANDLE manager, const std::vector<RecordField>& row, const SessionComponent& component)
{
    const std::wstring name = FormatSessionText(session, row[2].AsText());
    std::wstring display = FormatSessionText(session, row[3].AsText());
    const DWORD type = static_cast<DWORD>(row[4].AsInteger());
    const DWORD start = static_cast<DWORD>(row[5].AsInteger());
    const int errorControl = row[6].AsInteger();
    const std::wstring group = FormatSessionText(session, row[7].AsText());
    const std::wstring dependencies = NullSeparatedList(FormatSessionText(session, row[8].AsText()));
    const std::wstring account = FormatSessionText(session, row[9].AsText());
    // row[10], the password, is handed to nobody: the service manager keeps no secret on this machine.
    const std::wstring arguments = FormatSessionText(session, row[11].AsText());
    const std::wstring description = FormatSessionText(session, row[13].AsText());
    const bool vital = (errorControl & kErrorControlVital) != 0;
    // The [#key] form is formatted into the path of the component's key file. The quotes keep a
    // path with spaces in one piece, and arguments follow outside them: "C:\Program
    // Files\App\svc.exe" -run.
    std::wstring image = L"\"" + FormatSessionText(session, L"[#" + component.keyPath + L"]") + L"\"";
    if (!arguments.empty())
        image += L" " + arguments;
    if (!ReportActionData(session, L"Service: " + (display.empty() ? name : display), 0))
        return ERROR_INSTALL_USEREXIT;
    // Saved before the create, because from here on either the create or the change below may
    // alter the service.
    session.install->journal->SaveService(name);
    // With ErrorControl 0x8001 the service is vital and the service manager gets 1.
    const DWORD control = static_cast<DWORD>(errorControl & ~kErrorControlVital);
    SC_HANDLE made = CreateServiceW(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type, start, control, image.c_str(),
                                    group.c_str(), nullptr, dependencies.c_str(), account.c_str(), nullptr);
    // The error is read straight after the create, before any other call can overwrite it.
    DWORD error = made ? ERROR_SUCCESS : GetLastError();
    OpenedServiceHandle service(made);
    if (error == ERROR_SERVICE_EXISTS) {
        // A repair or an upgrade: the service takes the package's settings.
        OpenedServiceHandle existing(OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
        // If either the open or the change fails, the error of that call is kept. An empty account
        // is passed as null, which leaves the existing account as it is.
        error = existing && ChangeServiceConfigW(existing.get(), type, start, control, image.c_str(), group.c_str(), nullptr,
                                                 dependencies.c_str(), account.empty() ? nullptr : account.c_str(), nullptr,
                                                 display.c_str())
                    ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SUCCESS && !description.empty()) {
            // The structure wants a writable pointer, hence the cast. The result of setting the
            // description is not checked, so it does not affect whether the install succeeds.
            SERVICE_DESCRIPTIONW info{const_cast<LPWSTR>(description.c_str())};
            ChangeServiceConfig2W(existing.get(), SERVICE_CONFIG_DESCRIPTION, &info);
        }
    } else if (error == ERROR_SUCCESS && !description.empty()) {
        SERVICE_DESCRIPTIONW info{const_cast<LPWSTR>(description.c_str())};
        ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info);
    }
    if (error == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    const std::wstring text = L"Service '" + name + L"' (" + display + L") could not be installed. (" + std::to_wstring(error) + L")";
    // Only a vital service stops the install. Otherwise the failure is logged and the caller goes
    // on to the next row.
    if (!vital) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, text + L" The package does not mark it vital: the install goes on.");
        return ERROR_SUCCESS;
    }
    return ServiceFailure(session, text);
}

// A MsiServiceConfig row's setting as the service manager takes it; false for an argument that is no setting.
bool ApplyServiceConfig(SC_HANDLE service, int type, const std::wstring& argument)
{
    // Parses the whole argument or gives nothing. Base 0 accepts several notations, so 0x10 is 16
    // and 010 is 8, while 12x is refused because text is left over. An empty argument takes the
    // fallback.
    auto number = [&argument](DWORD fallback) -> std::optional<DWORD> {
        if (argument.empty())
            return fallback;
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(argument.c_str(), &end, 0);
        return *end == L'\0' ? std::optional<DWORD>(static_cast<DWORD>(value)) : std::nullopt;
    };
    // ConfigType uses the service manager's own setting numbers, so it selects the case without
    // translation.
    switch (type) {
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: {
        auto value = number(0);
        // Any number but 0 switches the flag on. The structure is filled even when parsing failed,
        // but the check of `value` below keeps it from being sent.
        SERVICE_DELAYED_AUTO_START_INFO info{value && *value ? TRUE : FALSE};
        return value && ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: {
        auto value = number(0);
        SERVICE_FAILURE_ACTIONS_FLAG info{value && *value ? TRUE : FALSE};
        return value && ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &info);
    }
    case SERVICE_CONFIG_SERVICE_SID_INFO: {
        auto value = number(0);
        SERVICE_SID_INFO info{value ? *value : 0};
        return value && ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &info);
    }
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
        // A named local, because the structure only points into it and the text has to live until
        // the call is done.
        std::wstring list = NullSeparatedList(argument);
        SERVICE_REQUIRED_PRIVILEGES_INFOW info{list.data()};
        return ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &info);
    }
    case SERVICE_CONFIG_PRESHUTDOWN_INFO: {
        auto value = number(180000);  // empty: the three minutes a service gets by default
        SERVICE_PRESHUTDOWN_INFO info{value ? *value : 0};
        return value && ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info);
    }
    default:
        // Sets an error code because ConfigureServiceRows prints the last error in its message.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
}

// Whether a MsiServiceConfig or MsiServiceConfigFailureActions row's events ask for this run's change of its component.
bool ConfigEventApplies(SessionObject& session, SessionComponent& component, int event)
{
    constexpr int kConfigInstall = 0x1, kConfigUninstall = 0x2, kConfigReinstall = 0x4;
    // A reinstall is kept apart from a first install: event 0x1 does not apply to a reinstalled
    // component, 0x4 applies only to one, and 0x5 covers both.
    const bool reinstalled = ComponentReinstalled(session, component);
    return (reinstalled && (event & kConfigReinstall)) ||
           (!reinstalled && ComponentInstalling(session, component) && (event & kConfigInstall)) ||
           (ComponentRemoving(session, component) && (event & kConfigUninstall));
}

// "a[~]b" as numbers; false when an item is none.
bool NumberList(const std::wstring& text, std::vector<DWORD>& numbers)
{
    const std::wstring list = NullSeparatedList(text);
    // Moves to the character after the item's null. The list always ends with a null, so find
    // cannot miss.
    for (size_t at = 0; at < list.size() && list[at]; at = list.find(L'\0', at) + 1) {
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(list.c_str() + at, &end, 0);
        // Refuses an item with no digits and one with text after them. Numbers read before the bad
        // item stay in `numbers`, so it must not be used after a false result.
        if (end == list.c_str() + at || *end != L'\0')
            return false;
        numbers.push_back(static_cast<DWORD>(value));
    }
    return true;
}

// Sets what the service manager does when the service fails. Action types and delays come from two
// parallel lists, matched by position.
bool ApplyFailureActions(SessionObject& session, SC_HANDLE service, const std::vector<RecordField>& row)
{
    std::vector<DWORD> types, delays;
    if (!NumberList(FormatSessionText(session, row[6].AsText()), types) ||
        !NumberList(FormatSessionText(session, row[7].AsText()), delays)) {
        // The parser sets no system error itself, so one is given here for the caller's message.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<SC_ACTION> actions;
    // A missing delay counts as 0 and surplus delays are ignored: types 1[~]1 with delay 5000 give
    // one restart after 5000 ms and one at once.
    for (size_t i = 0; i < types.size(); ++i)
        actions.push_back({static_cast<SC_ACTION_TYPE>(types[i]), i < delays.size() ? delays[i] : 0});
    // Null texts keep what the service has; a null reset period never resets the failure count.
    std::optional<std::wstring> reboot, command;
    // The optional keeps null apart from empty. Null leaves the pointer null, while an empty text
    // is passed on as an empty string, which Windows takes as clearing the setting.
    if (row[4].kind != RecordField::Kind::Null)
        reboot = FormatSessionText(session, row[4].AsText());
    if (row[5].kind != RecordField::Kind::Null)
        command = FormatSessionText(session, row[5].AsText());
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = row[3].kind == RecordField::Kind::Null ? 0xFFFFFFFFu : static_cast<DWORD>(row[3].AsInteger());
    // These pointers lead into the local strings and the action list, which must stay unchanged
    // until the call below.
    info.lpRebootMsg = reboot ? reboot->data() : nullptr;
    info.lpCommand = command ? command->data() : nullptr;
    info.cActions = static_cast<DWORD>(actions.size());
    // With a null list Windows ignores both the action count and the reset period, so a row
    // without actions changes only the texts.
    info.lpsaActions = actions.empty() ? nullptr : actions.data();
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &info) != FALSE;
}

// Runs `apply` on each row of a MsiServiceConfig table whose events ask for this run, its service kept aside first.
template <class Apply>
UINT ConfigureServiceRows(SessionObject& session, ServiceManagerSession& scm, const char* table, const std::string& sql,
                          size_t componentColumn, DWORD access, Apply apply)
{
    for (auto& row : session.Rows(table, sql)) {
        // Both tables have the name in column 1 and the event in column 2. Only the component's
        // column differs, so the caller passes it.
        SessionComponent* component = session.FindComponent(row[componentColumn].AsText());
        if (!component || !ConfigEventApplies(session, *component, row[2].AsInteger()))
            continue;
        const std::wstring name = FormatSessionText(session, row[1].AsText());
        if (!ReportActionData(session, L"Service: " + name, 0))
            return ERROR_INSTALL_USEREXIT;
        if (!scm.Manager())
            return ManagerFailure(session);
        // Each row opens the service with just the rights its table needs, and the handle closes
        // at the end of the row.
        OpenedServiceHandle service(OpenServiceW(scm.Manager(), name.c_str(), access));
        // The journal entry has to come before `apply`, which changes the service.
        if (service)
            session.install->journal->SaveService(name);
        // A service that cannot be opened fails here too: settings for a missing service are an
        // error, not something to skip.
        if (!service || !apply(service.get(), row))
            return ServiceFailure(session, L"Service '" + name + L"' could not be configured. (" + std::to_wstring(GetLastError()) + L")");
    }
    return ERROR_SUCCESS;
}

} // namespace

UINT MsiConfigureServicesAction(SessionObject& session)
{
    // Shared by both tables, so the manager is opened at most once for the whole action.
    ServiceManagerSession scm;
    UINT answer = ConfigureServiceRows(session, scm, "MsiServiceConfig",
                                       "SELECT `Name`, `Event`, `ConfigType`, `Argument`, `Component_` FROM `MsiServiceConfig`", 5,
                                       SERVICE_CHANGE_CONFIG, [&session](SC_HANDLE service, const std::vector<RecordField>& row) {
                                           return ApplyServiceConfig(service, row[3].AsInteger(), FormatSessionText(session, row[4].AsText()));
                                       });
    // If the first table fails, the failure actions are not applied.
    if (answer != ERROR_SUCCESS)
        return answer;
    // A restart among the failure actions needs the right to start the service.
    return ConfigureServiceRows(session, scm, "MsiServiceConfigFailureActions",
                                "SELECT `Name`, `Event`, `ResetPeriod`, `RebootMessage`, `Command`, `Actions`, `DelayActions`, "
                                "`Component_` FROM `MsiServiceConfigFailureActions`", 8, SERVICE_CHANGE_CONFIG | SERVICE_START,
                                [&session](SC_HANDLE service, const std::vector<RecordField>& row) {
                                    return ApplyFailureActions(session, service, row);
                                });
}

UINT InstallServicesAction(SessionObject& session)
{
    ServiceManagerSession scm;
    for (auto& row : session.Rows("ServiceInstall",
                                  "SELECT `ServiceInstall`, `Name`, `DisplayName`, `ServiceType`, `StartType`, `ErrorControl`, "
                                  "`LoadOrderGroup`, `Dependencies`, `StartName`, `Password`, `Arguments`, `Component_`, `Description` "
                                  "FROM `ServiceInstall`")) {
        SessionComponent* component = session.FindComponent(row[12].AsText());
        // Services are made only for components being installed in this run. Nothing is removed
        // here, as deletion goes through the ServiceControl table.
        if (!component || !ComponentInstalling(session, *component))
            continue;
        // Asked only after a row has qualified, so a package with nothing to install does not need
        // access to the service manager.
        if (!scm.Manager())
            return ManagerFailure(session);
        if (UINT answer = InstallOneService(session, scm.Manager(), row, *component); answer != ERROR_SUCCESS)
            return answer;
    }
    return ERROR_SUCCESS;
}

UINT StartServicesAction(SessionObject& session)
{
    // The pair of event bits picks the rows, one for installing components and one for components
    // being removed, and StartOneService handles each row that matches.
    return ControlServices(session, kEventStart, kEventUninstallStart, StartOneService);
}

UINT StopServicesAction(SessionObject& session)
{
    return ControlServices(session, kEventStop, kEventUninstallStop, StopOneService);
}

UINT DeleteServicesAction(SessionObject& session)
{
    return ControlServices(session, kEventDelete, kEventUninstallDelete, DeleteOneService);
}

} // namespace msi_service
