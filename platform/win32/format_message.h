// FormatMessageW: message texts from a string, from a module's message table or from the system,
// with numbered inserts; and LocalAlloc/LocalFree, which own the buffers it allocates.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef HANDLE HLOCAL;

extern "C" {

// Inserts: %1..%99 (as %n!s!), %n!printf spec! through the C runtime dialect formatter; a '*'
// in the printf part takes the width or precision from the insert with the next number. %0 ends the
// text without a line break, %n (letter) is CR LF, %r CR, %t a tab, %% % and "% ", "%.", "%!" the
// character. Arguments is a va_list* or, with FORMAT_MESSAGE_ARGUMENT_ARRAY, a DWORD_PTR array;
// a va_list is copied, so a caller may pass the same one again (to retry with a bigger buffer).
// Floating-point insert specs are refused. The low byte of dwFlags: 0 keeps the text's line
// breaks, FORMAT_MESSAGE_MAX_WIDTH_MASK turns them into blanks, other values also wrap lines at
// that width. Returns the characters stored without the terminator; 0 on failure with
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_MR_MID_NOT_FOUND (no such message) or
// ERROR_RESOURCE_LANG_NOT_FOUND (the system's texts are English only).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL on success; a handle LocalAlloc did not give (or already freed) comes back with ERROR_INVALID_HANDLE.
HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

namespace win32 {

// The inserts of a message text filled from strings: %n and %n!spec! take args[n-1] (a numeric
// spec reads the string as a number); an insert without argument stays as written.
std::wstring FormatInserts(std::wstring_view text, const std::vector<std::wstring>& args);

// Where FORMAT_MESSAGE_FROM_HMODULE finds texts: the message table of a module (null module: the
// program). Returns the text or sets *error (ERROR_MR_MID_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND,
// ERROR_RESOURCE_DATA_NOT_FOUND...). Without a source every module lacks message tables.
using ModuleMessageSource =
    std::function<std::optional<std::wstring>(HMODULE module, DWORD messageId, DWORD languageId, DWORD* error)>;
void SetModuleMessageSource(ModuleMessageSource source);

}  // namespace win32
