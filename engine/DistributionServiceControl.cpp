// The Windows Installer service before Windows Vista: started before the initialisation, stopped before linked
// distributions run. From Vista on, and for users who may not control services, there is nothing to do.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/SystemUtilities.h"
#include "engine/ServiceControl.h"
#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/error_text.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sync.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <algorithm>
#include <string>

namespace {

const wchar_t kInstallerService[] = L"MSIServer";

// The machine's own service manager.
class MachineServiceControl : public ServiceControl {
public:
    // The service handle is closed before the manager it was opened through. Both calls do nothing
    // if the handles are already closed.
    ~MachineServiceControl() override
    {
        CloseService();
        CloseManager();
    }
    bool OpenManager(DWORD access, DWORD& error) override
    {
        // The two null arguments choose this machine and its active service database.
        manager_ = OpenSCManagerW(nullptr, nullptr, access);
        return Answer(manager_ != nullptr, error);
    }
    bool OpenService(const wchar_t* name, DWORD access, DWORD& error) override
    {
        // Needs the handle from OpenManager, which therefore has to succeed first.
        service_ = OpenServiceW(manager_, name, access);
        return Answer(service_ != nullptr, error);
    }
    bool Start(DWORD& error) override { return Answer(StartServiceW(service_, 0, nullptr), error); }
    bool Query(Status& status, DWORD& error) override
    {
        SERVICE_STATUS answer{};
        const bool ok = Answer(QueryServiceStatus(service_, &answer), error);
        // A failed query leaves the caller's status as it was, so StartMSIService still sees the
        // last known state after one.
        if (ok)
            status = Status{answer.dwCurrentState, answer.dwCheckPoint, answer.dwWaitHint};
        return ok;
    }
    bool Control(DWORD control, Status& status, DWORD& error) override
    {
        SERVICE_STATUS answer{};
        const bool ok = Answer(ControlService(service_, control, &answer), error);
        // Unlike Query, this fills the status on failure too. StopMSIService needs the state when
        // Windows answers that the service cannot accept the control, and for that error
        // ControlService does report it.
        status = Status{answer.dwCurrentState, answer.dwCheckPoint, answer.dwWaitHint};
        return ok;
    }
    void CloseService() override { Close(service_); }
    void CloseManager() override { Close(manager_); }

private:
    static bool Answer(bool ok, DWORD& error)
    {
        // The error is fetched before any other call can change it.
        error = ok ? 0 : GetLastError();
        return ok;
    }
    static void Close(SC_HANDLE& handle)
    {
        if (handle)
            CloseServiceHandle(handle);
        // Clearing the handle lets the explicit close and the destructor both run without closing
        // it twice.
        handle = nullptr;
    }
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

std::wstring ServiceErrorText(DWORD code)
{
    const wchar_t* text = win32::SystemErrorText(code);
    return text ? text : L"";
}

// 600 is Windows Vista, version 6.0; Windows XP is 501.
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
    // The caller sets each flag from the result of the open call. A flag that stays false keeps
    // the destructor from closing something that was never opened.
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

// Takes ownership and destroys the control set before, so a reference obtained from
// GetServiceControl must not be used after this. With null, the next use creates the machine's
// own.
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

// Asks for the start and then waits until the service runs or stops making progress. Where service
// control applies, each failure leaves as MSIServiceStartError, and opened closes the handles on
// the way out.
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
    // A service that is already running is a success, and the query below confirms its state.
    if (!control.Start(error) && error != ERROR_SERVICE_ALREADY_RUNNING)
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    ServiceControl::Status status;
    if (!control.Query(status, error))
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
    // The unsigned difference of two tick counts stays right when the counter wraps: from
    // 0xFFFFFF00 to 0x100 gives 0x200, or 512 ms.
    DWORD startTick = GetTickCount();
    DWORD checkPoint = status.checkPoint;
    while (status.state == ServiceControl::kStartPending) {
        // Waits a tenth of the service's hint, kept between 1 and 10 seconds: 30000 gives 3000,
        // 2000 gives 1000 and 200000 gives 10000.
        Sleep(std::clamp<DWORD>(status.waitHint / 10, 1000, 10000));
        if (!control.Query(status, error))
            break;
        if (status.checkPoint > checkPoint) {
            // A higher checkpoint is progress, so the service gets its full wait hint again from
            // here.
            startTick = GetTickCount();
            checkPoint = status.checkPoint;
        } else if (GetTickCount() - startTick > status.waitHint) {
            break;
        }
    }
    // Each way out of the loop ends here, and only a running service is accepted.
    if (status.state != ServiceControl::kRunning)
        throw MSIServiceStartError(__FILE__, __LINE__, ServiceErrorText(error).c_str());
}

namespace {

// Lets the linked setups bring their own installer engine: the program binds msi.dll by delayed loading and
// lets it go here; it binds again on the next installer call.
void UnloadInstallerLibrary()
{
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (!msi)
        return;
    wchar_t path[MAX_PATH] = {};
    if (!GetModuleFileNameW(msi, path, MAX_PATH))
        return;
    // The delay-load helper finds the library by the narrow file name it was linked under, not by
    // its full path.
    KovoToolbox::KeepFileName(path);
    std::string narrow;
    KovoToolbox::WideToNarrow(path, narrow, CP_ACP);
    if (!__FUnloadDelayLoadedDLL2(narrow.c_str()))
        throw DllUnloadFailed(__FILE__, __LINE__, path);
}

}  // namespace

// Returns once the stop request is accepted, without waiting for the service to reach the stopped
// state.
void CDistribution::StopMSIService()
{
    if (KovoToolbox::GetNtVersion() >= 600)
        return;
    // Done before the test for administrators, because letting go of the library in this process
    // needs no rights over the service.
    UnloadInstallerLibrary();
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
    // The request is sent before lastTry is looked at. Once the flag is set, one more request goes
    // out, and the loop then ends whether it succeeds or not, without an error.
    while (!control.Control(ServiceControl::kControlStop, status, error) && !lastTry) {
        switch (error) {
        case ERROR_INVALID_SERVICE_CONTROL:
        case ERROR_SERVICE_REQUEST_TIMEOUT:
        case ERROR_SERVICE_NOT_ACTIVE:
            lastTry = true;
            break;
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            // Someone else's stop is already under way, so one more attempt is enough.
            if (status.state == ServiceControl::kStopPending) {
                lastTry = true;
                break;
            }
            // These states pass by themselves, so the request is repeated every 10 ms with no
            // limit on the number of attempts. The break leaves the switch, not the loop.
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
