// What a program asks about the running Windows beyond its version record: the edition (GetProductInfo),
// the screen and Starter metrics, and the common-controls and accessibility libraries the windows need.
#pragma once

#include "platform/win32/windows_types.h"

#define PRODUCT_ULTIMATE 0x00000001u
#define PRODUCT_STARTER 0x0000000Bu

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_STARTER 88

#define ICC_WIN95_CLASSES 0x000000FFu

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};

extern "C" {

// The machine's edition; FALSE with ERROR_INVALID_PARAMETER for a null result.
BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor, DWORD* productType);
// The screen's size and whether the edition is Starter; 0 for metrics the machine does not model.
int GetSystemMetrics(int index);
// Nothing to register here: TRUE for a record of the right size.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
// No accessibility server is modelled: E_NOTIMPL, and the object is null.
HRESULT CreateStdAccessibleObject(HWND window, LONG objectId, const GUID& iid, void** object);

}  // extern "C"
