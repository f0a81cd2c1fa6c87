// Code pages: MultiByteToWideChar/WideCharToMultiByte with the Win32 buffer protocol, the ANSI
// and OEM code pages of the process, and lead bytes of the double-byte code pages.
// Sizes on the wide side count wchar_t units, one per code point (no surrogate pairs here);
// sizes on the byte side count bytes, as Windows reports them.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <string_view>

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF16LE 1200u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

extern "C" {

// cbMultiByte -1: the text up to and including its terminator. cchWideChar 0: returns the size
// needed. Too small a buffer: 0 and ERROR_INSUFFICIENT_BUFFER. With MB_ERR_INVALID_CHARS an
// undecodable byte sequence gives 0 and ERROR_NO_UNICODE_TRANSLATION; without it, U+FFFD.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// A character the code page lacks becomes lpDefaultChar (else the code page's default, "?") and
// sets *lpUsedDefaultChar. For UTF-8 both must be null; WC_ERR_INVALID_CHARS makes a value that
// is no Unicode scalar fail with ERROR_NO_UNICODE_TRANSLATION instead of becoming U+FFFD.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

UINT GetACP(void);
UINT GetOEMCP(void);
BOOL IsValidCodePage(UINT CodePage);
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);

}  // extern "C"

namespace win32 {

// The process's code pages (1252 and 437 until set). Invalid numbers are refused (false).
bool SetAnsiCodePage(UINT codePage);
bool SetOemCodePage(UINT codePage);

// Conversions that always give a text: undecodable bytes become U+FFFD, characters the code
// page lacks its default character. CP_ACP and CP_OEMCP are resolved; an unknown code page
// gives an empty text.
std::wstring MultiByteToWide(UINT codePage, std::string_view text);
std::string WideToMultiByte(UINT codePage, std::wstring_view text);

}  // namespace win32
