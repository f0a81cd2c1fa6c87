/*
 * Looks up page texts, first in the language resource module and then in the program itself, and
 * passes on the application's configuration and distribution. A text found in neither place is
 * empty.
 */
#include "wizard/PageServices.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/pe_resources.h"

std::wstring PageString(UINT id)
{
    const wchar_t* text = nullptr;
    // With a buffer length of 0, LoadStringW stores a pointer to the resource's own text. That
    // text need not end in a zero, so the returned length sets the string's end.
    const int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length > 0 && text) return std::wstring(text, static_cast<size_t>(length));
    // A language module without the string: the program's own text.
    const int own = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    return own > 0 && text ? std::wstring(text, static_cast<size_t>(own)) : std::wstring();
}

std::wstring PageStringFormatted(UINT id, const std::wstring& argument)
{
    wchar_t text[2048] = {};
    // The limit leaves the last element of the zeroed buffer untouched, so a result that is too
    // long is cut but still terminated.
    _snwprintf(text, 2047, PageString(id).c_str(), argument.c_str());
    return text;
}

std::wstring PageStringFormatted(UINT id, int number)
{
    wchar_t text[2048] = {};
    _snwprintf(text, 2047, PageString(id).c_str(), number);
    return text;
}

CConfigInfo* PageConfig()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetConfig() : nullptr;
}

CDistribution* PageDistribution()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetDistribution() : nullptr;
}
