// Text tests and names the shell shares: packed GUIDs in names, letter case, install-state names, the string id
// of a language's display name and the C run-time's name of a locale.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

// Where, in the name, the packed GUID of the text after its last '.' begins; -1 when there is none.
int FindPackedGuid(const wchar_t* name);
bool HasNoLowerCase(const wchar_t* text);
// Every letter upper case; other characters do not count.
bool IsAllUpperCase(const wchar_t* text);
// "Local", "Absent", ... and "Invalid State" for a value outside the table.
const wchar_t* GetInstallStateName(int state);
// The string id of the display name of a primary language number (or 2052); 9 for one not in the table.
UINT GetLanguageNameResourceId(int language);
// "English_United States.1252": what the C run-time's locale function takes for the locale.
std::wstring GetCrtLocaleName(LCID locale);
