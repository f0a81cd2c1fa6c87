// A dotted version text "a.b.c.d" as one 64-bit number of four 16-bit fields, most significant first.
#pragma once

#include <cstdint>

// Missing fields are 0; an empty or non-numeric text gives 0. Each half is (a << 16 | b) and (c << 16 | d)
// kept to 32 bits.
uint64_t QVParseVersion(const wchar_t* version);
