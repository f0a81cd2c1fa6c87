// The C run-time's locale by Windows name ("German_Germany.1252"): _wsetlocale keeps the run-time's name and
// sets glibc's locale to the same language and country (UTF-8), or C.UTF-8 where the host lacks that locale.
#pragma once

#include <clocale>

extern "C" {

// category is glibc's (LC_ALL, LC_CTYPE, ...). A null locale asks for the current name; "" is the user's default
// locale; "C" the C locale; otherwise "Language[_Country][.CodePage]" in English names. Null for a name that
// names no locale. The text answered stays valid until the next call.
wchar_t* _wsetlocale(int category, const wchar_t* locale);

}  // extern "C"
