// GUID texts over the platform's GUID functions.
#include "msi/GuidText.h"

#include "platform/win32/com.h"
#include "toolbox/PylonString.h"

#include <cwchar>
#include <new>

// Converts GUIDs to and from text through the COM functions; a braced text is 38 characters plus
// the terminator, so it fits the 40 used here.
void BracedGuidText(const GUID& guid, IPylonString& text)
{
    wchar_t buffer[40] = {};
    if (StringFromGUID2(guid, buffer, 40) == 0)
        throw std::bad_alloc();
    text = buffer;
}

GUID NewGuid()
{
    GUID guid{};
    if (CoCreateGuid(&guid) < 0)
        throw std::bad_alloc();
    return guid;
}

void BracedGuidToIdentifier(IPylonString& text)
{
    // "{AB-CD}" has length 7, so the middle 5 characters stay and become AB_CD. Shorter than two
    // gives an empty text.
    const int length = text.GetLength();
    if (length >= 2)
        text.Mid(1, length - 2);
    else
        text.Empty();
    text.ReplaceAll(L"-", L"_");
}

bool ParseGuidText(const wchar_t* text, GUID& guid)
{
    // The length is checked before the braces that CLSIDFromString expects are added, so an
    // already braced text is refused.
    if (text == nullptr || std::wcslen(text) != 36)
        return false;
    std::wstring braced = L"{";
    braced += text;
    braced += L"}";
    return CLSIDFromString(braced.c_str(), &guid) >= 0;
}
