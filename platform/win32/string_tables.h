// The program's own string tables as its resource module holds them, and the RT_STRING block format
// (16 strings per block, each a 16-bit length and that many UTF-16 units).
#pragma once

#include "platform/win32/windows_types.h"

#include <span>
#include <string>
#include <vector>

namespace win32 {

struct StringTableEntry {
    UINT id;
    const wchar_t* text;
};

struct StringTableLanguage {
    LANGID language;
    const StringTableEntry* entries;
    size_t count;
};

// Every language of the program's resource module, English first, then by language id; entries by id.
const std::vector<StringTableLanguage>& ProgramStringTables();

// Encodes 16 texts as one block (texts beyond 16 are ignored; missing ones are empty).
std::vector<BYTE> EncodeStringBlock(const std::vector<std::wstring>& texts);

// Reads string `index` (0..15) of a block; false when the block is cut short.
bool ReadStringFromBlock(std::span<const BYTE> block, UINT index, std::wstring& text);

// UTF-16 code units of a wide text (characters beyond the BMP become surrogate pairs) and back.
std::u16string ToUtf16(const std::wstring& text);
std::wstring FromUtf16(const char16_t* units, size_t count);

}  // namespace win32
