// Small TrueType, OpenType and collection files made in memory: a table directory and a `name` table with the
// records a test asks for, and nothing else a font needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovo_testing {

struct FontNameRecord {
    uint16_t platform = 3, encoding = 1, language = 0x409, id = 4;
    std::u16string text;        // UTF-16 for platforms 0 and 3
    std::string macText;        // Macintosh Roman bytes for platform 1
};

inline void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

inline void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    PutU16(out, at, value >> 16);
    PutU16(out, at + 2, value & 0xFFFF);
}

inline std::vector<uint8_t> FontNameTable(const std::vector<FontNameRecord>& records)
{
    std::vector<uint8_t> strings;
    std::vector<uint8_t> table(6 + records.size() * 12);
    PutU16(table, 2, static_cast<uint32_t>(records.size()));
    PutU16(table, 4, static_cast<uint32_t>(table.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        const size_t at = 6 + i * 12, offset = strings.size();
        if (r.platform == 1) {
            strings.insert(strings.end(), r.macText.begin(), r.macText.end());
        } else {
            for (char16_t unit : r.text) {
                strings.push_back(static_cast<uint8_t>(unit >> 8));
                strings.push_back(static_cast<uint8_t>(unit));
            }
        }
        PutU16(table, at, r.platform);
        PutU16(table, at + 2, r.encoding);
        PutU16(table, at + 4, r.language);
        PutU16(table, at + 6, r.id);
        PutU16(table, at + 8, static_cast<uint32_t>(strings.size() - offset));
        PutU16(table, at + 10, static_cast<uint32_t>(offset));
    }
    table.insert(table.end(), strings.begin(), strings.end());
    return table;
}

// One face: the sfnt header, one directory entry and its name table, the face starting at `base` of the file.
inline std::vector<uint8_t> FontFace(uint32_t version, const std::vector<FontNameRecord>& records, size_t base = 0)
{
    std::vector<uint8_t> face(12 + 16);
    PutU32(face, 0, version);
    PutU16(face, 4, 1);
    const std::vector<uint8_t> name = FontNameTable(records);
    PutU32(face, 12, 0x6E616D65u);
    PutU32(face, 20, static_cast<uint32_t>(base + face.size()));
    PutU32(face, 24, static_cast<uint32_t>(name.size()));
    face.insert(face.end(), name.begin(), name.end());
    return face;
}

inline std::vector<uint8_t> TrueTypeFont(const std::vector<FontNameRecord>& records)
{
    return FontFace(0x00010000u, records);
}

inline std::vector<uint8_t> FontCollection(const std::vector<std::vector<FontNameRecord>>& faces)
{
    std::vector<uint8_t> file(12 + faces.size() * 4);
    PutU32(file, 0, 0x74746366u);
    PutU32(file, 4, 0x00010000u);
    PutU32(file, 8, static_cast<uint32_t>(faces.size()));
    for (size_t i = 0; i < faces.size(); ++i) {
        PutU32(file, 12 + i * 4, static_cast<uint32_t>(file.size()));
        const std::vector<uint8_t> face = FontFace(0x00010000u, faces[i], file.size());
        file.insert(file.end(), face.begin(), face.end());
    }
    return file;
}

} // namespace kovo_testing
