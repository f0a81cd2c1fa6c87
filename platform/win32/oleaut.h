// Automation values: length-prefixed BSTR texts and VARIANTs of the types the program passes around.
#pragma once

#include "platform/win32/com.h"

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)

enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UNKNOWN = 13,
    VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        ULONG ulVal;
        LONGLONG llVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};
typedef VARIANT VARIANTARG;

extern "C" {

// A null text gives a null BSTR (SysAllocString) or an uninitialised one of that length (SysAllocStringLen).
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
UINT SysStringLen(BSTR pbstr);
void SysFreeString(BSTR bstrString);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);

void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Between the numbers, VT_BOOL and VT_BSTR (decimal texts, "True"/"False" for booleans), and to VT_EMPTY.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

}  // extern "C"
