// The names a TrueType or OpenType file gives itself in its `name` table, as the font folder's registry lists
// them ("DejaVu Sans (TrueType)"); collections name every face. Every offset is checked against the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

struct FontFileName {
    std::vector<std::wstring> faces;  // each face's full name, in file order
    bool postScriptOutlines = false;  // CFF outlines ("OTTO"): an OpenType font
};

// The faces' names, or nothing when the bytes are no font with a readable name table.
std::optional<FontFileName> ReadFontFileName(const std::vector<uint8_t>& bytes);

// The name the Fonts registry key lists a font under: the faces joined with " & " and the outline kind.
std::wstring FontRegistryTitle(const FontFileName& name);

}  // namespace win32
