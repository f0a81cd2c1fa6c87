// The toolbox's registry wrappers.
#include "toolbox/KovoRegistry.h"

#include "platform/win32/winerror.h"

#include <cstring>
#include <cwchar>

namespace KovoToolbox {

namespace {

// Registry byte counts of wide text are UTF-16 bytes: two a character, whatever wchar_t is here.
constexpr DWORD kBytesPerChar = 2;

// Turns a zero-padded buffer into its text: 65 characters starting with "abc" and a null become a
// string of length 3.
void CutAtTerminator(std::wstring& text)
{
    const auto end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
}

}  // namespace

LONG KovoRegOpenKeyEx(HKEY key, const wchar_t* subKey, REGSAM access, PHKEY result)
{
    return RegOpenKeyExW(key, subKey, 0, access, result);
}

LONG KovoRegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition)
{
    DWORD localDisposition = 0;
    return RegCreateKeyExW(key, subKey, 0, nullptr, options, access, security, result,
                           disposition ? disposition : &localDisposition);
}

LONG KovoRegCloseKey(HKEY* key)
{
    if (!key)
        return ERROR_INVALID_DATA;
    const LONG status = RegCloseKey(*key);
    // A failed close leaves the caller's handle as it was.
    if (status == ERROR_SUCCESS)
        *key = nullptr;
    return status;
}

LONG KovoRegQueryDword(HKEY key, const wchar_t* valueName, DWORD* value)
{
    // Room for a short text too: text of four UTF-16 bytes arrives here as two wchar_t.
    wchar_t buffer[sizeof(DWORD)] = {};
    DWORD type = REG_DWORD;
    // Four bytes are offered although the buffer is larger, so longer data answers
    // ERROR_MORE_DATA.
    DWORD size = sizeof(DWORD);
    const LONG status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // ERROR_MORE_DATA goes on to the type check, so a long text is reported as the wrong type, not
    // as too long.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        return status;
    if (type != REG_DWORD)
        return ERROR_INVALID_DATA;
    // The caller's number is written on success alone; a null value just tests for a REG_DWORD.
    if (status == ERROR_SUCCESS && value)
        std::memcpy(value, buffer, sizeof(DWORD));
    return status;
}

LONG KovoRegSetDword(HKEY key, const wchar_t* valueName, DWORD value)
{
    return RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(DWORD));
}

LONG KovoRegSetValueEx(HKEY key, const wchar_t* valueName, const wchar_t* text)
{
    // The size includes the terminator: "abc" gives (3 + 1) * 2 = 8 bytes.
    const DWORD size = text ? static_cast<DWORD>((std::wcslen(text) + 1) * kBytesPerChar) : 0;
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

LONG KovoRegDeleteValue(HKEY key, const wchar_t* valueName) { return RegDeleteValueW(key, valueName); }

// Windows refuses to delete a key that still has subkeys.
LONG KovoRegDeleteKey(HKEY key, const wchar_t* subKey) { return RegDeleteKeyW(key, subKey); }

LONG KovoRegQueryString(HKEY key, const wchar_t* valueName, std::wstring& out)
{
    // One character more than the call is told about, so text stored without a terminator still
    // ends in a null.
    out.assign(65, L'\0');
    DWORD type = REG_SZ;
    DWORD size = 64 * kBytesPerChar;
    LONG status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
    CutAtTerminator(out);
    if (status == ERROR_MORE_DATA) {
        // size now holds the bytes needed. For 200 it becomes 202, and the buffer gets 202 / 2 + 1
        // = 102 characters, again one to spare. There is one retry; if the value has grown
        // meanwhile, the error is returned.
        size += kBytesPerChar;
        out.assign(size / kBytesPerChar + 1, L'\0');
        status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        CutAtTerminator(out);
    }
    if (status == ERROR_SUCCESS && type != REG_SZ)
        status = ERROR_INVALID_DATA;
    // A refused value leaves no text behind: callers that ignore the answer must not read another type's bytes.
    if (status != ERROR_SUCCESS)
        out.clear();
    return status;
}

LONG KovoRegEnumKey(HKEY key, DWORD index, std::wstring& out)
{
    DWORD room = 64;
    LONG status;
    // The call doesn't tell the length needed, so the buffer grows from 65 to 129 to 257
    // characters, enough for the 255 a key name may have. Other results, such as
    // ERROR_NO_MORE_ITEMS past the last subkey, end the loop and are returned.
    do {
        out.assign(room + 1, L'\0');
        // Set anew in each round because the call overwrites it.
        DWORD length = room + 1;
        status = RegEnumKeyExW(key, index, out.data(), &length, nullptr, nullptr, nullptr, nullptr);
        CutAtTerminator(out);
        room *= 2;
    } while (status == ERROR_MORE_DATA);
    return status;
}

}  // namespace KovoToolbox
