/*
 * Answers questions about the system's edition and screen from the current MachineSettings, read
 * anew on each call. The two remaining functions do no real work: one only checks its argument's
 * size field, the other clears the result pointer and reports E_NOTIMPL.
 */
#include "platform/win32/system_editions.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* productType)
{
    if (!productType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *productType = win32::MachineSettings::Current().edition;
    return TRUE;
}

int GetSystemMetrics(int index)
{
    const win32::MachineSettings settings = win32::MachineSettings::Current();
    switch (index) {
    case SM_CXSCREEN: return settings.screenWidth;
    case SM_CYSCREEN: return settings.screenHeight;
    case SM_STARTER: return settings.edition == PRODUCT_STARTER ? 1 : 0;
    // An index not listed gives 0 and sets no error.
    default: return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    return controls && controls->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

HRESULT CreateStdAccessibleObject(HWND, LONG, const GUID&, void** object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    return E_NOTIMPL;
}
