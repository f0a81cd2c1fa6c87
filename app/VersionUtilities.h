// Version texts of four 16-bit fields: "a.b.c.d" to a 64-bit value and back.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>

// Reads "%u.%u.%u.%u", missing fields 0: (a << 48) | (b << 32) | (c << 16) | d. A field above 0xFFFF is not
// cut: it spills into its neighbour.
uint64_t ParseVersionString(const wchar_t* text);
// Writes one to four fields (count clamped to 1..4) of high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF; the
// text is cut to the buffer and always terminated.
void FormatVersion(DWORD high, DWORD low, wchar_t* buffer, size_t bufferSize, int fieldCount);
void FormatVersionPair(uint64_t version, wchar_t* buffer, size_t bufferSize, int fieldCount);
