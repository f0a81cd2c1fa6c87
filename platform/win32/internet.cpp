/*
 * Answers whether the machine is online from one copy of its settings, filling the optional flags
 * before the connected check so that a FALSE answer still delivers them.
 */
#include "platform/win32/internet.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

extern "C" BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved)
{
    if (reserved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const win32::MachineSettings settings = win32::MachineSettings::Current();
    if (flags)
        *flags = settings.internetFlags;
    if (!settings.internetConnected) {
        SetLastError(settings.internetLastError);
        return FALSE;
    }
    return TRUE;
}
