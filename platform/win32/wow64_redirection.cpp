// The redirection state lives per thread, as on Windows; the previous state travels as an opaque value.
#include "platform/win32/wow64_redirection.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

namespace {

// Each thread starts with redirection on, whatever the thread that made it had set.
thread_local bool redirectionDisabled = false;

// Off travels as the pointer value 1 and on as null; the result is a token and must not be
// dereferenced.
PVOID Encode(bool disabled) { return disabled ? reinterpret_cast<PVOID>(uintptr_t(1)) : nullptr; }

bool RunsUnderWow64()
{
    if (win32::MachineSettings::Current().IsWow64())
        return true;
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
}

}  // namespace

extern "C" {

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue)
{
    if (!oldValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!RunsUnderWow64())
        return FALSE;
    *oldValue = Encode(redirectionDisabled);
    // Calls nest: a second disable hands out 1, so its revert leaves redirection off until the
    // outer revert passes null.
    redirectionDisabled = true;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID oldValue)
{
    if (!RunsUnderWow64())
        return FALSE;
    // Null is a valid value here, meaning on. Anything but the two encodings leaves the state as
    // it was.
    if (oldValue != Encode(true) && oldValue != Encode(false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    redirectionDisabled = oldValue == Encode(true);
    return TRUE;
}

}  // extern "C"

namespace win32 {

bool IsWow64RedirectionDisabled() { return redirectionDisabled; }

}  // namespace win32
