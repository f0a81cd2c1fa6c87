// Reading decimal fields from wide text the way the C runtime's formatted scan reads %u, %d, %lu and %I64u,
// for the toolbox's version texts and typed INI values.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// One unsigned field: white space skipped, an optional sign, then decimal digits; at most `width` characters
// after the white space when width > 0. A minus sign negates modulo 2^64, and the digits wrap modulo 2^64, as
// the runtime's scan does. False (cursor unchanged) when no digit follows.
bool ScanUnsignedField(const wchar_t*& cursor, ULONGLONG& value, int width = 0);

// One signed %d field: the same reading, cut to 32 bits.
bool ScanIntField(const wchar_t*& cursor, int& value);

// Reads up to `count` 32-bit unsigned fields separated by one `separator` character each ("%u.%u.%u.%u");
// reading stops at the first character that does not fit. Fields not read are 0. Returns how many were read.
int ScanSeparatedFields(const wchar_t* text, wchar_t separator, DWORD* fields, int count);

}  // namespace KovoToolbox
