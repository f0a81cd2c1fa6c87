// The service control manager as the installer-service operations use it: the manager, one service, start,
// status, control and close, with Windows error codes. The default one is the machine's service manager.
#pragma once

#include "platform/win32/windows_types.h"

#include <memory>

class ServiceControl {
public:
    // The states and controls the operations use.
    static constexpr DWORD kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4, kContinuePending = 5,
                           kPausePending = 6;
    static constexpr DWORD kControlStop = 1;
    static constexpr DWORD kConnect = 0x0001, kQueryStatus = 0x0004, kStart = 0x0010, kStop = 0x0020;

    struct Status {
        DWORD state = kStopped;
        DWORD checkPoint = 0;
        DWORD waitHint = 0;
    };

    virtual ~ServiceControl() = default;
    // Each answers false with the Windows error code on failure.
    virtual bool OpenManager(DWORD access, DWORD& error) = 0;
    virtual bool OpenService(const wchar_t* name, DWORD access, DWORD& error) = 0;
    virtual bool Start(DWORD& error) = 0;
    virtual bool Query(Status& status, DWORD& error) = 0;
    // A refused control still reports the service's status.
    virtual bool Control(DWORD control, Status& status, DWORD& error) = 0;
    virtual void CloseService() = 0;
    virtual void CloseManager() = 0;
};

std::unique_ptr<ServiceControl> MakeMachineServiceControl();
