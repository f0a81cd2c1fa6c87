// The Windows Installer service before Windows Vista: started before the initialisation, stopped before linked
// distributions run. From Vista on, and for users who may not control services, there is nothing to do.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/SystemUtilities.h"
#include "toolbox/WindowsVersion.h"

namespace {

bool ServiceControlApplies()
{
    return KovoToolbox::GetNtVersion() < 600 && IsWindowsNT() && IsUserAdmin();
}

// The machine model has no service control manager yet: on older Windows versions the calls fail as
// ERROR_CALL_NOT_IMPLEMENTED would.
const wchar_t kNoServiceManager[] = L"This machine has no service control manager.";

}  // namespace

void CDistribution::StartMSIService()
{
    if (!ServiceControlApplies())
        return;
    throw MSIServiceStartError(__FILE__, __LINE__, kNoServiceManager);
}

void CDistribution::StopMSIService()
{
    if (!ServiceControlApplies())
        return;
    throw ServiceControlError(__FILE__, __LINE__, L"MSIServer", L"OpenSCManager", 120, kNoServiceManager);
}
