// Operating-system versions as the configuration writes them ("major,minor,build,spMajor,spMinor"): their
// fields, the two-word form the operating-system limits compare, and the display name of the system.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// Pieces between commas, trimmed of blanks, tabs, CR and LF; missing fields are 0, pieces after the fifth
// are ignored. The service-pack fields are kept as 16 bits.
void SplitOsVersionFields(const wchar_t* text, DWORD& major, DWORD& minor, DWORD& build, WORD& servicePackMajor,
                          WORD& servicePackMinor);
// First word: major in the high 32 bits, minor in the low. Second word: build in the high 32 bits, the
// service-pack major in bits 31-16 and its minor in bits 15-0.
void MakeVersionWords(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor, WORD servicePackMinor,
                      ULONGLONG& firstWord, ULONGLONG& secondWord);
void ParseVersionWords(const wchar_t* text, ULONGLONG& firstWord, ULONGLONG& secondWord);

// "Windows 7 Service Pack 1" and the like from the program's string table in `language`, English when that
// language lacks it; empty for a system without a name there.
std::wstring GetOsDisplayName(const wchar_t* text, WORD language);

// Removes the leading characters that belong to `characters` (null: blank, tab, CR and LF).
void TrimLeft(std::wstring& text, const wchar_t* characters);

}  // namespace KovoToolbox
