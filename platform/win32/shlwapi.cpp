// Path and URL helpers of shlwapi.dll over wide buffers.
#include "platform/win32/shlwapi.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// `length` must be the text's own wcslen: the searches below stop at the terminator, and the last
// test counts from the end.
bool IsRootText(LPCWSTR path, size_t length)
{
    if (length == 1 && path[0] == L'\\')
        return true;
    if (length == 3 && path[1] == L':' && path[2] == L'\\')
        return true;
    if (length > 2 && path[0] == L'\\' && path[1] == L'\\') {
        // "\\server\share\" with nothing after the share.
        const wchar_t* server = std::wcschr(path + 2, L'\\');
        if (!server)
            return false;
        const wchar_t* share = std::wcschr(server + 1, L'\\');
        // The backslash that closes the share must be the last character, and the share's name
        // must not be empty. In "\\srv\pub\" (length 10) it stands at 9, so this is a root; in
        // "\\srv\pub\x\" it also stands at 9, but the text ends at 11.
        return share && share == path + length - 1 && share > server + 1;
    }
    return false;
}

// A path separator rather than an unsafe character: in file URLs and drive paths.
bool BackslashIsSeparator(LPCWSTR url)
{
    if (url[0] && url[1] == L':' && std::iswalpha(static_cast<wint_t>(url[0])))
        return true;
    return _wcsnicmp(url, L"file:", 5) == 0;
}

bool IsUnsafe(wchar_t c, DWORD flags, bool backslashSeparates)
{
    // Tested first because this flag narrows the answer to the space, whatever the later tests
    // would say.
    if (flags & URL_ESCAPE_SPACES_ONLY)
        return c == L' ';
    if (c <= 0x20 || c == 0x7F)
        return true;
    if (c == L'\\')
        return !backslashSeparates;
    // A percent sign stays by default, so text that already holds "%20" does not turn into
    // "%2520".
    if (c == L'%')
        return (flags & URL_ESCAPE_PERCENT) != 0;
    if (flags & URL_ESCAPE_SEGMENT_ONLY) {
        if (c == L'/' || c == L'?' || c == L'#')
            return true;
    }
    // A zero `c` would match the list's terminator in wcschr; the test for `c <= 0x20` has already
    // returned for it. Characters above 0x7F are not in the list and count as harmless here.
    return std::wcschr(L"\"<>^`{|}[]", c) != nullptr;
}

void AppendEscaped(std::wstring& out, unsigned byte)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    out += L'%';
    out += digits[(byte >> 4) & 0xF];
    out += digits[byte & 0xF];
}

// Takes characters above 0x7F, as the caller ensures, so there is no one-byte form. U+00E9 gives
// 0xC0 | 3 and then 0x80 | 0x29: "%C3%A9". The last byte is common to the three lengths and is
// added at the end.
void AppendUtf8Escaped(std::wstring& out, wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x800) {
        AppendEscaped(out, 0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        AppendEscaped(out, 0xE0 | (code >> 12));
        AppendEscaped(out, 0x80 | ((code >> 6) & 0x3F));
    } else {
        AppendEscaped(out, 0xF0 | (code >> 18));
        AppendEscaped(out, 0x80 | ((code >> 12) & 0x3F));
        AppendEscaped(out, 0x80 | ((code >> 6) & 0x3F));
    }
    AppendEscaped(out, 0x80 | (code & 0x3F));
}

}  // namespace

extern "C" {

LPWSTR PathAddBackslashW(LPWSTR path)
{
    if (!path)
        return nullptr;
    size_t length = std::wcslen(path);
    if (length == 0)
        return path;
    if (path[length - 1] != L'\\') {
        // Room is needed for the backslash and the terminator. With MAX_PATH at 260, a path of 258
        // characters grows to 259 and just fits; one of 259 is refused and left unchanged.
        if (length + 1 >= MAX_PATH)
            return nullptr;
        path[length++] = L'\\';
        path[length] = L'\0';
    }
    return path + length;
}

LPWSTR PathRemoveBackslashW(LPWSTR path)
{
    if (!path)
        return nullptr;
    const size_t length = std::wcslen(path);
    if (length == 0)
        return path;
    if (path[length - 1] == L'\\' && !IsRootText(path, length)) {
        path[length - 1] = L'\0';
        return path + length - 1;
    }
    // Nothing was removed, so this points at the last character: for "C:\" at its backslash, path
    // + 2.
    return path + length - 1;
}

BOOL PathIsRelativeW(LPCWSTR path)
{
    if (!path || !*path)
        return TRUE;
    if (path[0] == L'\\' || path[1] == L':')
        return FALSE;
    return TRUE;
}

BOOL PathIsUNCW(LPCWSTR path)
{
    if (!path || path[0] != L'\\' || path[1] != L'\\')
        return FALSE;
    // The "\\?\" prefix also introduces drive paths, so the answer depends on "UNC\" coming next,
    // in either case of letters.
    if (path[2] == L'?' && path[3] == L'\\')
        return _wcsnicmp(path + 4, L"UNC\\", 4) == 0;
    return TRUE;
}

UINT PathGetCharTypeW(WCHAR ch)
{
    if (ch < 0x20 || ch == L'"' || ch == L'<' || ch == L'>' || ch == L'|')
        return GCT_INVALID;
    if (ch == L'*' || ch == L'?')
        return GCT_WILD;
    if (ch == L'\\' || ch == L'/' || ch == L':')
        return GCT_SEPARATOR;
    // Valid in long names only: 8.3 names refuse them.
    if (ch == L' ' || ch == L',' || ch == L';' || ch == L'+' || ch == L'=' || ch == L'[' || ch == L']')
        return GCT_LFNCHAR;
    return GCT_LFNCHAR | GCT_SHORTCHAR;
}

BOOL PathFileExistsW(LPCWSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

HRESULT UrlEscapeW(LPCWSTR url, LPWSTR escaped, LPDWORD escapedSize, DWORD flags)
{
    // A null buffer is accepted with a size of zero, to ask for the room needed. The result takes
    // at least one character, so such a call ends in E_POINTER below and does not reach the copy.
    if (!url || !escapedSize || (!escaped && *escapedSize))
        return E_INVALIDARG;
    if ((flags & URL_ESCAPE_SPACES_ONLY) && (flags & (URL_ESCAPE_PERCENT | URL_ESCAPE_SEGMENT_ONLY)))
        return E_INVALIDARG;
    const bool backslashSeparates = BackslashIsSeparator(url);
    // The whole result is built here before the caller's buffer is touched, so `escaped` may be
    // the same memory as `url`.
    std::wstring out;
    bool extra = false;  // after the first '#' or '?': the query and the fragment
    for (const wchar_t* p = url; *p; ++p) {
        const wchar_t c = *p;
        if (!extra && !(flags & URL_ESCAPE_SEGMENT_ONLY) && (c == L'#' || c == L'?')) {
            extra = true;
            out += c;
            continue;
        }
        bool escape;
        // Behind the first '#' or '?' a space is the one character that can be escaped, and then
        // just under URL_ESCAPE_SPACES_ONLY without URL_DONT_ESCAPE_EXTRA_INFO.
        if (extra)
            escape = (flags & URL_ESCAPE_SPACES_ONLY) && !(flags & URL_DONT_ESCAPE_EXTRA_INFO) && c == L' ';
        else
            escape = IsUnsafe(c, flags, backslashSeparates);
        if (!escape && c > 0x7F && !extra && (flags & URL_ESCAPE_AS_UTF8)) {
            AppendUtf8Escaped(out, c);
            continue;
        }
        if (escape)
            AppendEscaped(out, static_cast<unsigned>(c) & 0xFF);
        else
            out += c;
    }
    // The needed size counts the terminator and the written size does not. "a b" becomes "a%20b":
    // room for 5 fails and reports 6, room for 6 succeeds and reports 5.
    if (*escapedSize < out.size() + 1) {
        *escapedSize = static_cast<DWORD>(out.size() + 1);
        return E_POINTER;
    }
    std::wmemcpy(escaped, out.c_str(), out.size() + 1);
    *escapedSize = static_cast<DWORD>(out.size());
    return S_OK;
}

}  // extern "C"
