// BSTR and VARIANT conversions of the toolbox's wide and narrow texts.
#include "toolbox/ComTextConversions.h"

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"

#include <atomic>
#include <cstring>

namespace KovoToolbox {
namespace {

// Turns wide and narrow texts into BSTRs and VARIANTs and reads a VARIANT back. Wide texts funnel
// into WideToBstr, narrow ones into the three-argument NarrowToBstr, which reads the shared code
// page. That value is atomic, so it may be set while another thread converts; a conversion that
// has already read it keeps the old one. The caller owns each BSTR handed out and has to free it.
std::atomic<UINT> conversionCodePage{CP_THREAD_ACP};

// A BSTR that failed to come into being can only have lacked memory.
void ReportAllocationFailure(const wchar_t* function)
{
    KovoOutput::ReportWindowsError(function, ERROR_OUTOFMEMORY);
}

BSTR AllocateOrReport(const wchar_t* text)
{
    BSTR result = SysAllocString(text);
    if (!result)
        ReportAllocationFailure(L"SysAllocString");
    return result;
}

}  // namespace

void SetPhoneHomeCodePage(UINT codePage)
{
    conversionCodePage.store(codePage);
}

UINT GetPhoneHomeCodePage()
{
    return conversionCodePage.load();
}

// A null text gives a null BSTR, which is not reported as a failure. What out held before is
// overwritten, not freed.
int WideToBstr(const wchar_t* text, BSTR* out)
{
    if (!out)
        return 0;
    *out = text ? AllocateOrReport(text) : SysAllocString(nullptr);
    return 0;
}

int WideStringToBstr(const std::wstring& text, BSTR* out)
{
    return WideToBstr(text.c_str(), out);
}

int NarrowToBstr(const char* text, BSTR* out, int length)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!text)
        return 0;
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    try {
        // MultiByteToWideChar fails on a length of 0, so an empty text gets its own path and
        // yields a real, empty BSTR rather than null.
        if (length == 0) {
            *out = AllocateOrReport(L"");
            return 0;
        }
        // Read once, so that measuring and converting use the same code page even if it is changed
        // in between.
        const UINT codePage = conversionCodePage.load();
        const int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
        if (needed == 0)
            KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        *out = SysAllocStringLen(nullptr, static_cast<UINT>(needed));
        if (!*out)
            ReportAllocationFailure(L"SysAllocStringLen");
        // With an explicit length, needed counts no added terminator; SysAllocStringLen reserves
        // one character more for it.
        const int converted = MultiByteToWideChar(codePage, 0, text, length, *out, needed);
        if (converted == 0)
            KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        (*out)[converted] = L'\0';
        return 0;
    } catch (...) {
        // SysFreeString accepts null, so this also serves failures before the allocation.
        SysFreeString(*out);
        *out = nullptr;
        KovoOutput::CheckForAbort();
        return KovoOutput::HandleCurrentException();
    }
}

int NarrowToBstr(const char* text, BSTR* out)
{
    return NarrowToBstr(text, out, text ? static_cast<int>(std::strlen(text)) : 0);
}

// Passing the size keeps embedded zero characters, whereas the wide counterpart stops at the first
// one.
int NarrowStringToBstr(const std::string& text, BSTR* out)
{
    return NarrowToBstr(text.data(), out, static_cast<int>(text.size()));
}

int WideToVariant(const wchar_t* text, VARIANT* out)
{
    if (!out)
        return 0;
    // VariantInit does not free old contents, so a VARIANT already in use must be cleared by the
    // caller first.
    VariantInit(out);
    if (const int status = WideToBstr(text, &out->bstrVal))
        return status;
    // Set only once the string is in place; until then the VARIANT stays VT_EMPTY, and clearing it
    // frees nothing.
    out->vt = VT_BSTR;
    return 0;
}

int WideStringToVariant(const std::wstring& text, VARIANT* out)
{
    return WideToVariant(text.c_str(), out);
}

int ChainWideStringToVariant(int previous, const std::wstring& text, VARIANT* out)
{
    return previous != 0 ? previous : WideStringToVariant(text, out);
}

int InitVariant(VARIANT* value)
{
    if (value)
        VariantInit(value);
    return 0;
}

int VariantToWideString(const VARIANT& value, std::wstring& out)
{
    if (value.vt == VT_BSTR && value.bstrVal)
        out.assign(value.bstrVal);
    else
        out.clear();
    return 0;
}

}  // namespace KovoToolbox
