// The one formatter for format strings in the Microsoft C runtime's printf dialect, narrow and wide.
// Windows-dialect formats never go to glibc's printf family; they come here.
#pragma once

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
