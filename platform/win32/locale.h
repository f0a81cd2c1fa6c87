// Locales for the ported code: user/system default LANGID and LCID, the thread locale and UI language, GetLocaleInfoW
// for the locale values the programs read. The defaults are the machine's settings (userLocale, systemLocale,
// uiLanguage).
#pragma once

#include "platform/win32/windows_types.h"


typedef DWORD LCTYPE;

#define LANG_NEUTRAL 0x00
#define LANG_ARABIC 0x01
#define LANG_CHINESE 0x04
#define LANG_DANISH 0x06
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_SPANISH 0x0a
#define LANG_FRENCH 0x0c
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define LANG_DUTCH 0x13
#define LANG_NORWEGIAN 0x14
#define LANG_PORTUGUESE 0x16
#define LANG_RUSSIAN 0x19
#define LANG_SWEDISH 0x1d
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0
#define MAKELCID(lgid, srtid) (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_RETURN_NUMBER 0x20000000u
#define LOCALE_ILANGUAGE 0x00000001u
#define LOCALE_SLANGUAGE 0x00000002u
#define LOCALE_SENGLANGUAGE 0x00001001u
#define LOCALE_SABBREVLANGNAME 0x00000003u
#define LOCALE_SNATIVELANGNAME 0x00000004u
#define LOCALE_ICOUNTRY 0x00000005u
#define LOCALE_SENGCOUNTRY 0x00001002u
#define LOCALE_SABBREVCTRYNAME 0x00000007u
#define LOCALE_IDEFAULTLANGUAGE 0x00000009u
#define LOCALE_IDEFAULTCOUNTRY 0x0000000Au
#define LOCALE_IDEFAULTCODEPAGE 0x0000000Bu
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004u
#define LOCALE_SISO639LANGNAME 0x00000059u
#define LOCALE_SISO3166CTRYNAME 0x0000005Au
#define LOCALE_SNAME 0x0000005Cu

extern "C" {

LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultUILanguage();
LANGID GetSystemDefaultUILanguage();
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
// The language the system's own windows on this thread speak (the common dialogs): the one set, else the user's
// UI language. Setting 0 goes back to the user's; the result is the language set.
LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID language);
BOOL IsValidLocale(LCID locale, DWORD flags);
// Returns the characters written with the terminator; with size 0 the size needed. 0 on failure
// (ERROR_INVALID_PARAMETER for an unknown locale or value, ERROR_INSUFFICIENT_BUFFER for a short buffer).
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);

}  // extern "C"

