// The Windows Installer service before Windows Vista: started before the initialisation, stopped before linked
// distributions run. From Vista on, and for users who may not control services, there is nothing to do.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/SystemUtilities.h"
#include "engine/ServiceControl.h"
#include "platform/win32/clock.h"
#include "platform/win32/error_text.h"
#include "platform/win32/sync.h"
#include "toolbox/WindowsVersion.h"

#include <algorithm>
#include <string>

namespace {

constexpr DWORD kAlreadyRunning = 1056;       // ERROR_SERVICE_ALREADY_RUNNING
constexpr DWORD kInvalidControl = 1052;       // ERROR_INVALID_SERVICE_CONTROL
constexpr DWORD kRequestTimeout = 1053;       // ERROR_SERVICE_REQUEST_TIMEOUT
constexpr DWORD kCannotAcceptControl = 1061;  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
constexpr DWORD kNotActive = 1062;            // ERROR_SERVICE_NOT_ACTIVE
constexpr DWORD kCallNotImplemented = 120;

const wchar_t kInstallerService[] = L"MSIServer";

class MachineServiceControl : public ServiceControl {
public:
    bool OpenManager(DWORD, DWORD& error) override { return Refuse(error); }
    bool OpenService(const wchar_t*, DWORD, DWORD& error) override { return Refuse(error); }
    bool Start(DWORD& error) override { return Refuse(error); }
    bool Query(Status&, DWORD& error) override { return Refuse(error); }
    bool Control(DWORD, Status&, DWORD& error) override { return Refuse(error); }
    void CloseService() override {}
    void CloseManager() override {}

private:
    static bool Refuse(DWORD& error)
    {
        error = kCallNotImplemented;
        return false;
    }
};

std::wstring ServiceErrorText(DWORD code)
{
    const wchar_t* text = win32::SystemErrorText(code);
    return text ? text : L"";
}

bool ServiceControlApplies()
{
    return KovoToolbox::GetNtVersion() < 600 && IsWindowsNT() && IsUserAdmin();
}

// Closes what was opened, also when an error travels on.
class OpenedService {
public:
    explicit OpenedService(ServiceControl& control) : control_(control) {}
    ~OpenedService()
    {
        if (service_)
            control_.CloseService();
        if (manager_)
            control_.CloseManager();
    }
    bool manager_ = false;
    bool service_ = false;

private:
    ServiceControl& control_;
};

}  // namespace

std::unique_ptr<ServiceControl> MakeMachineServiceControl()
{
    return std::make_unique<MachineServiceControl>();
}

void CDistribution::SetServiceControl(std::unique_ptr<ServiceControl> control)
{
    serviceControl_ = std::move(control);
}

ServiceControl& CDistribution::GetServiceControl()
{
    if (!serviceControl_)
        serviceControl_ = MakeMachineServiceControl();
    return *serviceControl_;
}

void CDistribution::StartMSIService()
{
    if (!ServiceControlApplies())
        return;
    ServiceControl& control = GetServiceControl();
    OpenedService opened(control);
    DWORD error = 0;
    if (!(opened.manager_ = control.OpenManager(ServiceControl::kConnect, error)))
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    if (!(opened.service_ =
              control.OpenService(kInstallerService, ServiceControl::kQueryStatus | ServiceControl::kStart, error)))
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    if (!control.Start(error) && error != kAlreadyRunning)
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    ServiceControl::Status status;
    if (!control.Query(status, error))
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    DWORD startTick = GetTickCount();
    DWORD checkPoint = status.checkPoint;
    while (status.state == ServiceControl::kStartPending) {
        Sleep(std::clamp<DWORD>(status.waitHint / 10, 1000, 10000));
        if (!control.Query(status, error))
            break;
        if (status.checkPoint > checkPoint) {
            startTick = GetTickCount();
            checkPoint = status.checkPoint;
        } else if (GetTickCount() - startTick > status.waitHint) {
            break;
        }
    }
    if (status.state != ServiceControl::kRunning)
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
}

void CDistribution::StopMSIService()
{
    if (KovoToolbox::GetNtVersion() >= 600)
        return;
    if (!IsWindowsNT() || !IsUserAdmin())
        return;
    ServiceControl& control = GetServiceControl();
    OpenedService opened(control);
    DWORD error = 0;
    if (!(opened.manager_ = control.OpenManager(ServiceControl::kConnect, error)))
        throw ServiceControlError(__FILE__, __LINE__, kInstallerService, L"OpenSCManager", error,
                                  ServiceErrorText(error).c_str());
    if (!(opened.service_ = control.OpenService(kInstallerService, ServiceControl::kStop, error)))
        throw ServiceControlError(__FILE__, __LINE__, kInstallerService, L"OpenService", error,
                                  ServiceErrorText(error).c_str());
    ServiceControl::Status status;
    bool lastTry = false;
    while (!control.Control(ServiceControl::kControlStop, status, error) && !lastTry) {
        switch (error) {
        case kInvalidControl:
        case kRequestTimeout:
        case kNotActive:
            lastTry = true;
            break;
        case kCannotAcceptControl:
            if (status.state == ServiceControl::kStopPending) {
                lastTry = true;
                break;
            }
            if (status.state == ServiceControl::kStartPending || status.state == ServiceControl::kContinuePending ||
                status.state == ServiceControl::kPausePending)
                break;
            [[fallthrough]];
        default:
            throw ServiceControlError(__FILE__, __LINE__, kInstallerService, L"ControlService", error,
                                      ServiceErrorText(error).c_str());
        }
        Sleep(10);
    }
}
