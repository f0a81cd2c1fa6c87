// The service control manager: a table of services kept in <root>/machine-services, created, opened, started,
// queried, stopped, deleted and closed as Windows does, with its access checks and error codes. A service's
// configuration lives in the registry as Windows keeps it (HKLM\SYSTEM\CurrentControlSet\Services\<Name>); its
// program never runs here: how it starts and stops is what the table scripts. Each service can be scripted:
//   service.<Name>.installed=0                  a script waiting for the service: it exists once created
//   service.<Name>.state=<1 stopped | 2 start pending | 4 running ...>
//   service.<Name>.startError=<code>            StartServiceW fails with it (0: starts)
//   service.<Name>.startPending=<hint>:<checkpoint>,...
//                                               after a start, one START_PENDING query answer per item; the query
//                                               after the last one finds the service running
//   service.<Name>.stopRefusals=<error>:<state>,...
//                                               the next stop requests fail with these errors, each reporting that
//                                               state; after them a stop is accepted and the service is stopped
//   service.<Name>.deletePending=1              deleted while it ran: it goes when it stops
// A pending start moves on only as it is queried. A start, a query and a stop write the table back, so the next
// call, from any process, sees them.
#pragma once

#include "platform/win32/windows_types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u
#define SERVICE_CONTINUE_PENDING 5u
#define SERVICE_PAUSE_PENDING 6u
#define SERVICE_PAUSED 7u

#define SERVICE_KERNEL_DRIVER 0x1u
#define SERVICE_FILE_SYSTEM_DRIVER 0x2u
#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_WIN32_SHARE_PROCESS 0x20u
#define SERVICE_INTERACTIVE_PROCESS 0x100u
#define SERVICE_NO_CHANGE 0xFFFFFFFFu

#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u

#define SERVICE_ERROR_IGNORE 0u
#define SERVICE_ERROR_NORMAL 1u
#define SERVICE_ERROR_SEVERE 2u
#define SERVICE_ERROR_CRITICAL 3u

#define SERVICE_CONFIG_DESCRIPTION 1u
#define SERVICE_CONFIG_FAILURE_ACTIONS 2u
#define SERVICE_CONFIG_DELAYED_AUTO_START_INFO 3u
#define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4u
#define SERVICE_CONFIG_SERVICE_SID_INFO 5u
#define SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO 6u
#define SERVICE_CONFIG_PRESHUTDOWN_INFO 7u

typedef struct _SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
} SERVICE_DESCRIPTIONW;

typedef struct _SERVICE_DELAYED_AUTO_START_INFO {
    BOOL fDelayedAutostart;
} SERVICE_DELAYED_AUTO_START_INFO;

typedef enum _SC_ACTION_TYPE : DWORD {  // fixed: callers may pass any number, which is refused
    SC_ACTION_NONE = 0,
    SC_ACTION_RESTART = 1,
    SC_ACTION_REBOOT = 2,
    SC_ACTION_RUN_COMMAND = 3,
} SC_ACTION_TYPE;

typedef struct _SC_ACTION {
    SC_ACTION_TYPE Type;
    DWORD Delay;
} SC_ACTION;

// Null texts and a null list keep what the service had; an empty text takes it away.
typedef struct _SERVICE_FAILURE_ACTIONSW {
    DWORD dwResetPeriod;
    LPWSTR lpRebootMsg;
    LPWSTR lpCommand;
    DWORD cActions;
    SC_ACTION* lpsaActions;
} SERVICE_FAILURE_ACTIONSW;

typedef struct _SERVICE_FAILURE_ACTIONS_FLAG {
    BOOL fFailureActionsOnNonCrashFailures;
} SERVICE_FAILURE_ACTIONS_FLAG;

typedef struct _SERVICE_SID_INFO {
    DWORD dwServiceSidType;
} SERVICE_SID_INFO;

typedef struct _SERVICE_REQUIRED_PRIVILEGES_INFOW {
    LPWSTR pmszRequiredPrivileges;  // names each ended by a null, the list ended by one more
} SERVICE_REQUIRED_PRIVILEGES_INFOW;

typedef struct _SERVICE_PRESHUTDOWN_INFO {
    DWORD dwPreshutdownTimeout;
} SERVICE_PRESHUTDOWN_INFO;
#define SERVICE_ACCEPT_STOP 0x1u

#define SERVICE_CONTROL_STOP 1u
#define SERVICE_CONTROL_PAUSE 2u
#define SERVICE_CONTROL_CONTINUE 3u
#define SERVICE_CONTROL_INTERROGATE 4u

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu

#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0xF01FFu

#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#endif
#ifndef ERROR_SERVICE_EXISTS
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_DUPLICATE_SERVICE_NAME 1078L
#endif
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif

namespace win32 {

struct ServiceSettings {
    struct Pending {
        DWORD waitHint = 0;
        DWORD checkPoint = 0;
    };
    struct Refusal {
        DWORD error = 0;
        DWORD state = SERVICE_RUNNING;
    };
    bool installed = true;
    bool deletePending = false;
    DWORD state = SERVICE_STOPPED;
    DWORD startError = 0;
    std::vector<Pending> startPending;
    std::vector<Refusal> stopRefusals;
};

// Service names compare without regard to case, as Windows does; the table keeps them as written.
using ServiceTable = std::map<std::wstring, ServiceSettings>;

// The table of the current machine root (empty when it has none).
ServiceTable LoadServiceTable();
void SaveServiceTable(const ServiceTable& table);

// The registry key of a service's configuration, under HKLM.
std::wstring ServiceRegistryKey(const std::wstring& name);

// One service's entry, for those who keep it aside and put it back (an installer's rollback): its settings in
// one line of text, or nothing when the table has no such service.
std::optional<std::string> SavedServiceEntry(const std::wstring& name);
// Puts an entry back as SavedServiceEntry gave it (nothing: the entry goes); false for text it did not give.
bool RestoreServiceEntry(const std::wstring& name, const std::optional<std::string>& saved);

}  // namespace win32

extern "C" {

// Only the local machine (null or empty name) and its active database are there.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, LPCWSTR* arguments);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// A refused control still fills the status with the service's state.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL CloseServiceHandle(SC_HANDLE handle);

// `dependencies` is a list of names each ended by a null, the list ended by one more ('+' marks a load group);
// a password is never kept: the service's account is named, its secret is not stored on this machine.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
// SERVICE_NO_CHANGE and null arguments keep what the service had.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
// The description, the failure actions (kept as the "FailureActions" bytes: the reset period, two empty text
// fields, the count and a list field, 32 bits each, then each action's type and delay), the delayed automatic
// start, failure actions on non-crash failures, the service SID type, the required privileges and the
// pre-shutdown timeout.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);
// A stopped service goes at once; a running one is marked and goes when it stops.
BOOL DeleteServiceW(SC_HANDLE service);

}  // extern "C"
