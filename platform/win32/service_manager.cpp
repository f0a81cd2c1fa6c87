#include "platform/win32/service_manager.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_file.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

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
constexpr DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                     SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | kReadControl;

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
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

// "a:b" as two numbers; a missing ":b" keeps the second's default.
template <class T>
T ServicePair(const std::string& item, DWORD T::*first, DWORD T::*second)
{
    T pair;
    const size_t colon = item.find(':');
    pair.*first = static_cast<DWORD>(std::stoul(item.substr(0, colon), nullptr, 0));
    if (colon != std::string::npos)
        pair.*second = static_cast<DWORD>(std::stoul(item.substr(colon + 1), nullptr, 0));
    return pair;
}

void ApplyServiceLine(ServiceTable& table, const std::string& key, const std::string& value)
{
    const size_t dot = key.rfind('.');
    if (key.compare(0, 8, "service.") != 0 || dot == std::string::npos || dot <= 8) {
        LogMachineEvent("machine services: unknown key " + key);
        return;
    }
    ServiceSettings& s = table[FromUtf8(key.substr(8, dot - 8))];
    const std::string field = key.substr(dot + 1);
    if (field == "state")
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

bool MayAdminister()
{
    const MachineSettings settings = MachineSettings::Current();
    return settings.isAdmin && settings.elevated;
}

class ServiceManagerHandle : public HandleObject {
public:
    explicit ServiceManagerHandle(DWORD access) : access_(access) {}
    DWORD access_;
};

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
    const auto service = LookupHandleAs<ServiceHandle>(reinterpret_cast<HANDLE>(handle));
    if (!service)
        return FailService(ERROR_INVALID_HANDLE);
    if ((service->access_ & right) != right)
        return FailService(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> guard(ServiceTableLock());
    ServiceTable table = LoadServiceTable();
    const auto it = FindService(table, service->name_);
    if (it == table.end())
        return FailService(ERROR_SERVICE_DOES_NOT_EXIST);
    const DWORD error = operation(it->second);
    SaveServiceTable(table);
    if (error != 0)
        return FailService(error);
    SetLastError(0);
    return TRUE;
}

}  // namespace

ServiceTable LoadServiceTable()
{
    ServiceTable table;
    std::ifstream in(MachineRoot() / kServiceTableFile);
    ReadMachineFile(in, "machine services",
                    [&table](const std::string& key, const std::string& value) { ApplyServiceLine(table, key, value); });
    return table;
}

void SaveServiceTable(const ServiceTable& table)
{
    std::ostringstream out;
    out << "# The services of this machine. Edit, or write from a test with SaveServiceTable.\n";
    for (const auto& [name, s] : table) {
        const std::string prefix = "service." + ToUtf8(name) + ".";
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
        std::lock_guard<std::mutex> guard(ServiceTableLock());
        ServiceTable table = LoadServiceTable();
        if (FindService(table, serviceName) == table.end()) {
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

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*)
{
    return WithService(service, SERVICE_START, [](ServiceSettings& s) -> DWORD {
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
        FillServiceStatus(status, s.state, 0, pendingHint);
        if (s.state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
            return ERROR_INVALID_SERVICE_CONTROL;  // these services take no pause and no codes of their own
        if (control == SERVICE_CONTROL_STOP && !s.stopRefusals.empty()) {
            const ServiceSettings::Refusal refusal = s.stopRefusals.front();
            s.stopRefusals.erase(s.stopRefusals.begin());
            FillServiceStatus(status, refusal.state);
            return refusal.error;
        }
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
    if ((!LookupHandleAs<ServiceHandle>(h) && !LookupHandleAs<ServiceManagerHandle>(h)) || !RemoveHandle(h))
        return FailService(ERROR_INVALID_HANDLE);
    SetLastError(0);
    return TRUE;
}

}  // extern "C"
