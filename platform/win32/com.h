// COM's apartments, class table, object creation and GUID texts for the classes this process serves itself.
#pragma once

#include "platform/win32/windows_types.h"

#include <functional>

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_ALL 0x17u
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define NOERROR S_OK

typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

extern const IID IID_IUnknown;

extern "C" {

HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize(void);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoCreateGuid(GUID* pguid);
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal of either case; anything else is CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid);
// Writes the braced upper-case text; returns the characters written with the terminator (39), 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
BOOL IsEqualGUID(REFGUID a, REFGUID b);

}  // extern "C"

namespace win32 {

// Makes a new object of the class with one reference; null when it cannot be made.
using ComFactory = std::function<IUnknown*()>;

// Adds or replaces a class that CoCreateInstance can make in this process, for the server kinds in `contexts`
// (a request for another kind finds no class); a null factory removes it.
void RegisterComClass(const CLSID& clsid, ComFactory factory,
                      DWORD contexts = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);

}  // namespace win32
