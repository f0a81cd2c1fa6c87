// The service control manager: a table of services kept in <root>/machine-services, opened, started, queried,
// stopped and closed as Windows does, with its access checks and error codes. Each service can be scripted:
//   service.<Name>.state=<1 stopped | 2 start pending | 4 running ...>
//   service.<Name>.startError=<code>            StartServiceW fails with it (0: starts)
//   service.<Name>.startPending=<hint>:<checkpoint>,...
//                                               after a start, one START_PENDING query answer per item; the query
//                                               after the last one finds the service running
//   service.<Name>.stopRefusals=<error>:<state>,...
//                                               the next stop requests fail with these errors, each reporting that
//                                               state; after them a stop is accepted and the service is stopped
// A pending start moves on only as it is queried. A start, a query and a stop write the table back, so the next
// call, from any process, sees them.
#pragma once

#include "platform/win32/windows_types.h"

#include <map>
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

#define SERVICE_WIN32_OWN_PROCESS 0x10u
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

}  // extern "C"
