// The one formatter for format strings in the Microsoft C runtime's printf dialect, narrow and wide.
// Windows-dialect formats never go to glibc's printf family; they come here.
#pragma once

// The dialect as this formatter speaks it:
// - In wide formats %s/%c are wide and %S/%C narrow; in narrow formats the other way round; %hs/%hc
//   are always narrow, %ls/%lc/%ws/%wc always wide. Text of the other width goes through the ANSI
//   code page. A null string prints "(null)".
// - Sizes: %h (16 bits), %hh, %l and %I32 (32 bits: long is 32 bits here), %ll, %I64, %I, %j, %z, %t
//   (64 bits), %L (long double, printed as a double).
// - %p prints all 16 upper-case hexadecimal digits of a 64-bit pointer.
// - Doubles: at most 17 significant digits, then zeros; rounding half up; exponents with at least
//   three digits ("%.14e" of 0.1 is "1.00000000000000e-001"); infinities and NaNs as "1.#INF00",
//   "1.#QNAN0", "-1.#IND00" (rounded like digits: "%.2f" gives "1.#J"). %a uses 13 hexadecimal digits.
// - The zero flag pads every conversion, strings included.
// - %n, unknown conversions and a dangling % are refused: the functions return -1.

#include <cstdarg>
#include <cstddef>
#include <string>

#ifndef _TRUNCATE
// Count value for the secure functions: fill what fits, terminate, return -1.
#define _TRUNCATE (static_cast<size_t>(-1))
#endif

extern "C" {

// Secure wide forms. With count == _TRUNCATE they fill what fits and return -1 on truncation;
// otherwise at most count characters are written and a result that does not fit returns -1
// with buffer[0] = 0. An invalid format (%n, bad spec) returns -1 with buffer[0] = 0.
int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, va_list args);
int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...);
int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list args);
int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...);

// Secure narrow forms, same protocol.
int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args);
int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...);
int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args);
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...);

// Non-secure forms: write at most count characters; no terminator when the text fills count
// exactly; -1 when it does not fit (the first count characters are still written).
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);

// Length the formatted text would have, without the terminator; -1 for an invalid format.
int _vscwprintf(const wchar_t* format, va_list args);
int _scwprintf(const wchar_t* format, ...);
int _vscprintf(const char* format, va_list args);
int _scprintf(const char* format, ...);

}  // extern "C"

namespace win32 {

// Format into a string of any length. An invalid format yields an empty string (and a log line).
std::wstring FormatW(const wchar_t* fmt, ...);
std::wstring VFormatW(const wchar_t* fmt, va_list args);
std::string FormatA(const char* fmt, ...);
std::string VFormatA(const char* fmt, va_list args);

}  // namespace win32
