// BSTRs carry their length in front of the text; VARIANTs own the BSTR or the reference they hold.
#include "platform/win32/oleaut.h"

#include "platform/win32/host_path.h"

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>

namespace {

// The length sits in a header as wide as the largest alignment, so the text stays aligned.
constexpr size_t kHeader = alignof(std::max_align_t);

// The character count lies at the very start of the header, kHeader bytes before the text, so
// `text` must be a non-null pointer that SysAllocStringLen returned.
UINT& LengthOf(BSTR text) { return *reinterpret_cast<UINT*>(reinterpret_cast<char*>(text) - kHeader); }

// Reads a value as a signed 64-bit integer, the common step of the conversions in
// VariantChangeType. No value comes back for a type not listed, such as VT_NULL or VT_UNKNOWN, or
// for a text that is not wholly a decimal number.
std::optional<long long> ToInteger(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return 0;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    case VT_UI8:
        // Above the signed maximum the cast would turn the number negative, so there is no answer
        // instead.
        if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(v.ullVal);
    case VT_BOOL: return v.boolVal ? -1 : 0;
    case VT_BSTR: {
        // A null BSTR counts as 0, while an allocated one of length 0 is refused below.
        if (!v.bstrVal) return 0;
        std::wstring text(v.bstrVal, SysStringLen(v.bstrVal));
        if (win32::SameNameNoCase(text, L"True")) return -1;
        if (win32::SameNameNoCase(text, L"False")) return 0;
        wchar_t* end = nullptr;
        // wcstoll reports overflow only through errno and never clears it, so an older error would
        // otherwise spoil a good number.
        errno = 0;
        long long value = std::wcstoll(text.c_str(), &end, 10);
        // The empty text needs its own test: nothing is parsed, yet `end` already stands on the
        // terminator. "12x" fails because `end` stops at the x.
        if (text.empty() || errno != 0 || *end != L'\0') return std::nullopt;
        return value;
    }
    default: return std::nullopt;
    }
}

template <typename T>
bool Fits(long long value)
{
    return value >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           static_cast<unsigned long long>(value) <= static_cast<unsigned long long>(std::numeric_limits<T>::max()) &&
           (value >= 0 || std::numeric_limits<T>::is_signed);
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

// Copies exactly `ui` characters, nulls among them included, and adds a terminator that the stored
// length does not count. With a null strIn the text is filled with zeros, and SysStringLen still
// reports `ui`.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Keeps header, text and terminator together within the range of a UINT, so the size passed to
    // malloc cannot wrap.
    if (ui > (std::numeric_limits<UINT>::max() - kHeader) / sizeof(OLECHAR) - 1) return nullptr;
    char* block = static_cast<char*>(std::malloc(kHeader + (static_cast<size_t>(ui) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    BSTR text = reinterpret_cast<BSTR>(block + kHeader);
    LengthOf(text) = ui;
    if (strIn)
        std::memcpy(text, strIn, ui * sizeof(OLECHAR));
    else
        std::memset(text, 0, ui * sizeof(OLECHAR));
    text[ui] = L'\0';
    return text;
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? LengthOf(pbstr) : 0; }

void SysFreeString(BSTR bstrString)
{
    if (bstrString) std::free(reinterpret_cast<char*>(bstrString) - kHeader);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr) return FALSE;
    // The new text is made before the old one is freed: psz may point into the old text, and a
    // failed allocation leaves *pbstr as it was.
    BSTR fresh = SysAllocString(psz ? psz : L"");
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

// Overwrites without releasing, so it is for fresh memory or for contents already released; a
// VARIANT that still owns something goes through VariantClear.
void VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) pvarg->punkVal->Release();
    // Resetting to VT_EMPTY drops the stale pointer, so clearing the same VARIANT again releases
    // nothing twice.
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // The copy is completed in a local first, so running out of memory leaves the destination
    // untouched.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    }
    // The reference is taken before the destination is cleared, since the destination may hold the
    // last other reference to the same object.
    if (copy.vt == VT_UNKNOWN && copy.punkVal) copy.punkVal->AddRef();
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

// Builds the converted value in a local and replaces the destination only at the end, so source
// and destination may be the same VARIANT and a failure changes neither.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (pvarSrc->vt == vt) return VariantCopy(pvargDest, pvarSrc);
    VARIANT result;
    VariantInit(&result);
    result.vt = vt;
    if (vt == VT_EMPTY) {
    } else if (vt == VT_BSTR) {
        std::wstring text;
        if (pvarSrc->vt == VT_BOOL) {
            text = pvarSrc->boolVal ? L"True" : L"False";
        } else if (pvarSrc->vt == VT_UI8) {
            // Printed directly because ToInteger refuses the upper half of the range, such as
            // 18446744073709551615.
            text = std::to_wstring(pvarSrc->ullVal);
        } else {
            auto value = ToInteger(*pvarSrc);
            if (!value) return DISP_E_TYPEMISMATCH;
            text = pvarSrc->vt == VT_EMPTY ? L"" : std::to_wstring(*value);
        }
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!result.bstrVal) return E_OUTOFMEMORY;
    } else {
        if (pvarSrc->vt == VT_UI8 && vt == VT_UI8) {
            result.ullVal = pvarSrc->ullVal;
        } else {
            auto value = ToInteger(*pvarSrc);
            // A text that does not parse is a mismatch of content; a source such as VT_NULL or
            // VT_UNKNOWN has no integer form at all.
            if (!value) return pvarSrc->vt == VT_BSTR ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
            const long long v = *value;
            switch (vt) {
            // Whatever is not zero becomes VARIANT_TRUE, so 5 is stored as -1.
            case VT_BOOL: result.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; break;
            case VT_I2: if (!Fits<SHORT>(v)) return DISP_E_OVERFLOW; result.iVal = static_cast<SHORT>(v); break;
            case VT_I4: if (!Fits<LONG>(v)) return DISP_E_OVERFLOW; result.lVal = static_cast<LONG>(v); break;
            case VT_INT: if (!Fits<INT>(v)) return DISP_E_OVERFLOW; result.intVal = static_cast<INT>(v); break;
            case VT_UI4: if (!Fits<ULONG>(v)) return DISP_E_OVERFLOW; result.ulVal = static_cast<ULONG>(v); break;
            case VT_UINT: if (!Fits<UINT>(v)) return DISP_E_OVERFLOW; result.uintVal = static_cast<UINT>(v); break;
            case VT_I8: result.llVal = v; break;
            // Only the sign needs a test, as no long long exceeds the unsigned range.
            case VT_UI8: if (v < 0) return DISP_E_OVERFLOW; result.ullVal = static_cast<ULONGLONG>(v); break;
            default: return DISP_E_BADVARTYPE;
            }
        }
    }
    // The old contents are released only now; `result` then hands its BSTR over to the
    // destination, so it must not be cleared here.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}

}  // extern "C"
