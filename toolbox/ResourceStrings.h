// Reading one message of a module's string table in a chosen language, and changing one string of a string
// table inside a module file on disk; the string table is handled one block of 16 strings at a time.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// One string-table block in memory; allocated by LoadStringBlock, freed only by DeleteStringBlock.
struct StringBlock {
    DWORD blockName;     // ids 16*(blockName-1) .. +15
    DWORD language;      // full language identifier
    wchar_t* strings[16];
};

StringBlock* LoadStringBlock(HMODULE module, DWORD blockName, WORD language, bool optional);
void DeleteStringBlock(StringBlock* block);
// With a buffer of at least length + 1 characters the text is copied; otherwise only *size is set to length + 1.
void GetString(StringBlock* block, UINT index, wchar_t* buffer, UINT* size);
void SetString(StringBlock* block, UINT index, const wchar_t* text);
BOOL UpdateStringBlock(const wchar_t* modulePath, StringBlock* block);

void LoadStringFromResource(HMODULE module, UINT stringId, wchar_t* buffer, UINT* size, WORD language, bool optional,
                            bool* found);
void LoadStringFromResource(const wchar_t* modulePath, UINT stringId, wchar_t* buffer, UINT* size, WORD language,
                            bool optional, bool* found);
void LoadStringFromResource(HMODULE module, UINT stringId, std::wstring& text, WORD language, bool optional,
                            bool* found);
void LoadStringFromResource(const wchar_t* modulePath, UINT stringId, std::wstring& text, WORD language,
                            bool optional, bool* found);

void UpdateResourceString(const wchar_t* modulePath, UINT stringId, const wchar_t* newText, WORD language);

}  // namespace KovoToolbox
