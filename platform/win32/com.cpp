// COM apartments are per thread (model and nesting count); the class table is process-wide.
#include "platform/win32/com.h"

#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

// Creates COM objects from a table of registered factories and handles GUIDs and task memory.
// RegisterComClass fills the table under classLock; CoCreateInstance looks a class up there, but
// only on a thread that has called CoInitialize or CoInitializeEx and not yet balanced it. The
// GUID and memory functions need neither the table nor an apartment.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// model means something only while count is above 0; the next first initialization overwrites it.
struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

// Orders by raw bytes, which need not be numeric order but agrees with IsEqualGUID on equality.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct ComClass {
    win32::ComFactory factory;
    DWORD contexts = 0;
};

std::mutex classLock;
// Built on first use, so a registration made during static initialization finds a ready map.
// Callers hold classLock.
std::map<GUID, ComClass, GuidLess>& Classes()
{
    static std::map<GUID, ComClass, GuidLess> classes;
    return classes;
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Moves p past the digits read, or leaves it on the first bad character. A terminator is no digit,
// so reading stops there.
bool ReadHex(const wchar_t*& p, int digits, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        int v = HexValue(*p);
        if (v < 0) return false;
        value = value * 16 + static_cast<uint64_t>(v);
    }
    return true;
}

}  // namespace

extern "C" {

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A refused call is not counted and must not be matched by CoUninitialize; S_OK and S_FALSE
    // both must.
    if (apartment.count > 0 && apartment.model != model) return RPC_E_CHANGED_MODE;
    apartment.model = model;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void)
{
    if (apartment.count > 0) --apartment.count;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (apartment.count == 0) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
    // The factory is copied under the lock and run outside it, since one that creates or registers
    // classes itself would block on classLock.
    win32::ComFactory factory;
    {
        std::lock_guard guard(classLock);
        auto it = Classes().find(rclsid);
        if (it == Classes().end() || !(it->second.contexts & dwClsContext)) return REGDB_E_CLASSNOTREG;
        factory = it->second.factory;
    }
    IUnknown* object = factory();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the factory's reference. After a successful QueryInterface the caller holds its own;
    // after a failed one nothing else keeps the object.
    object->Release();
    return hr;
}

HRESULT CoCreateGuid(GUID* pguid)
{
    if (!pguid) return E_INVALIDARG;
    uuid_t id;
    uuid_generate_random(id);
    // Joins the bytes high to low, so StringFromGUID2 prints them in the order they were
    // generated, whatever the host's byte order.
    pguid->Data1 = (uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3];
    pguid->Data2 = static_cast<uint16_t>((id[4] << 8) | id[5]);
    pguid->Data3 = static_cast<uint16_t>((id[6] << 8) | id[7]);
    std::memcpy(pguid->Data4, id + 8, 8);
    return S_OK;
}

// Asks for at least one byte because malloc(0) may return null, which would look like a failure.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid)
{
    if (!pclsid) return E_INVALIDARG;
    // 38 is 32 digits, 4 hyphens and 2 braces. Parsing fills a local GUID, so *pclsid stays
    // unchanged on a format error.
    if (!lpsz || std::wcslen(lpsz) != 38 || lpsz[0] != L'{' || lpsz[37] != L'}') return CO_E_CLASSSTRING;
    const wchar_t* p = lpsz + 1;
    uint64_t v = 0;
    GUID g{};
    if (!ReadHex(p, 8, v) || *p++ != L'-') return CO_E_CLASSSTRING;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(p, 4, v) || *p++ != L'-') return CO_E_CLASSSTRING;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(p, 4, v) || *p++ != L'-') return CO_E_CLASSSTRING;
    g.Data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && *p++ != L'-') return CO_E_CLASSSTRING;
        if (!ReadHex(p, 2, v)) return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *pclsid = g;
    return NOERROR;
}

int StringFromGUID2(REFGUID g, LPWSTR lpsz, int cchMax)
{
    // 39 includes the terminator, as does the returned count.
    if (!lpsz || cchMax < 39) return 0;
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    wchar_t* out = lpsz;
    auto put = [&](uint64_t value, int digits) {
        // Starts at the highest digit: 0x1F with 2 digits gives "1", then "F".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out++ = kHex[(value >> shift) & 0xF];
    };
    *out++ = L'{';
    put(g.Data1, 8);
    *out++ = L'-';
    put(g.Data2, 4);
    *out++ = L'-';
    put(g.Data3, 4);
    *out++ = L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) *out++ = L'-';
        put(g.Data4[i], 2);
    }
    *out++ = L'}';
    *out = L'\0';
    return 39;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // extern "C"

namespace win32 {

// Registering a known class replaces it; an empty factory removes it. A creation that has already
// copied the old factory still runs it.
void RegisterComClass(const CLSID& clsid, ComFactory factory, DWORD contexts)
{
    std::lock_guard guard(classLock);
    if (factory)
        Classes()[clsid] = ComClass{std::move(factory), contexts};
    else
        Classes().erase(clsid);
}

}  // namespace win32
