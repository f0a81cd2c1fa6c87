// The sfnt `name` table: the full name (ID 4) in US English from the Windows platform first, then any Windows
// language, then the Macintosh Roman record; the family and style (IDs 1 and 2) where no full name is given.
#include "platform/win32/font_file_names.h"

namespace win32 {
namespace {

// Finds the names a font file gives its faces and builds the registry title from them.
// ReadFontFileName works out where each face's table directory starts: at 0 for a single font, at
// the listed offsets for a collection. FaceName then finds that face's name table, ranks its
// records with RecordRank, decodes the better ones with RecordText and returns the best name.
// FontRegistryTitle works on that finished result alone. U16 and U32 check no bounds, so a range
// has to pass Has before it is read.
constexpr size_t kMaxFaces = 64;  // a collection header may claim any count; no real one comes near

// Big-endian reads over bytes it borrows: the vector must outlive this view and keep its size
// meanwhile.
struct FontBytes {
    const std::vector<uint8_t>& bytes;
    // Compares the length with what is left after the offset, so huge values from the file cannot
    // wrap a sum. With 100 bytes, offset 90 and length 20 fail because 20 is more than 10.
    bool Has(size_t offset, size_t length) const { return offset <= bytes.size() && length <= bytes.size() - offset; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
    uint32_t U32(size_t at) const
    {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
               static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    }
};

bool KnownSfntVersion(uint32_t tag)
{
    return tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */;
}

// Macintosh Roman's upper half, for the names of old Mac-platform records.
wchar_t MacRoman(uint8_t c)
{
    static const wchar_t upper[128] = {
        0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
        0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
        0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0x2260, 0xC6, 0xD8,
        0x221E, 0xB1, 0x2264, 0x2265, 0xA5, 0xB5, 0x2202, 0x2211, 0x220F, 0x3C0, 0x222B, 0xAA, 0xBA, 0x3A9, 0xE6, 0xF8,
        0xBF, 0xA1, 0xAC, 0x221A, 0x192, 0x2248, 0x2206, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
        0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0x25CA, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
        0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
        0xF8FF, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7,
    };
    return c < 0x80 ? static_cast<wchar_t>(c) : upper[c - 0x80];
}

// How well a record fits: higher is better, 0 never used.
int RecordRank(uint16_t platform, uint16_t encoding, uint16_t language)
{
    // Windows records outrank the rest: US English gives 4, another language 3, so a German name
    // stands until an English one turns up.
    if (platform == 3 && (encoding == 1 || encoding == 0 || encoding == 10))
        return language == 0x409 ? 4 : 3;
    if (platform == 0)
        return 2;
    if (platform == 1 && encoding == 0)
        return language == 0 ? 1 : 0;
    return 0;
}

// The caller has checked that the whole range lies in the file. Platform 1 is one byte a
// character, the others UTF-16 big-endian.
std::wstring RecordText(const FontBytes& in, size_t at, size_t length, uint16_t platform)
{
    std::wstring text;
    if (platform == 1) {
        for (size_t i = 0; i < length; ++i)
            text += MacRoman(in.bytes[at + i]);
        return text;
    }
    // An odd last byte is dropped, as it makes no full unit.
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint32_t unit = in.U16(at + i);
        // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A half without its partner is kept as it is.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            uint32_t low = in.U16(at + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

// The name of the face whose table directory starts at `face`; empty when it has none.
std::wstring FaceName(const FontBytes& in, size_t face, bool& postScript)
{
    if (!in.Has(face, 12) || !KnownSfntVersion(in.U32(face)))
        return {};
    postScript = in.U32(face) == 0x4F54544Fu;
    const size_t tables = in.U16(face + 4);
    if (!in.Has(face + 12, tables * 16))
        return {};
    // A zero length also stands for a missing table; the check for the 6-byte header below turns
    // both away.
    size_t nameAt = 0, nameLength = 0;
    for (size_t i = 0; i < tables; ++i) {
        const size_t entry = face + 12 + i * 16;
        if (in.U32(entry) == 0x6E616D65u /* name */) {
            // Table offsets count from the start of the file, not of the face, so `face` is not
            // added.
            nameAt = in.U32(entry + 8);
            nameLength = in.U32(entry + 12);
            break;
        }
    }
    if (nameLength < 6 || !in.Has(nameAt, nameLength))
        return {};
    const size_t count = in.U16(nameAt + 2);
    const size_t storage = nameAt + in.U16(nameAt + 4);
    // The records follow a 6-byte header at 12 bytes each: 10 records need a table of at least 126
    // bytes.
    if (6 + count * 12 > nameLength)
        return {};
    std::wstring best[3];  // full name, family, style
    int bestRank[3] = {0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const size_t record = nameAt + 6 + i * 12;
        const uint16_t platform = in.U16(record), encoding = in.U16(record + 2), language = in.U16(record + 4);
        const uint16_t id = in.U16(record + 6);
        const size_t length = in.U16(record + 8), offset = in.U16(record + 10);
        const int slot = id == 4 ? 0 : id == 1 ? 1 : id == 2 ? 2 : -1;
        // A slot starts at rank 0, so a record ranked 0 never gets in, and of two equal ranks the
        // earlier record stays.
        const int rank = RecordRank(platform, encoding, language);
        // A record must lie inside the name table itself, not merely inside the file.
        if (slot < 0 || rank <= bestRank[slot] || storage + offset + length > nameAt + nameLength)
            continue;
        std::wstring text = RecordText(in, storage + offset, length, platform);
        // An empty name leaves the slot's rank alone, so a later record of lower rank can still
        // fill it.
        if (text.empty())
            continue;
        best[slot] = std::move(text);
        bestRank[slot] = rank;
    }
    if (!best[0].empty())
        return best[0];
    if (best[1].empty())
        return {};
    // "DejaVu Sans" with "Bold" gives "DejaVu Sans Bold"; a "Regular" style is left out.
    return best[2].empty() || best[2] == L"Regular" ? best[1] : best[1] + L" " + best[2];
}

}  // namespace

std::optional<FontFileName> ReadFontFileName(const std::vector<uint8_t>& bytes)
{
    const FontBytes in{bytes};
    if (!in.Has(0, 12))
        return std::nullopt;
    FontFileName name;
    std::vector<size_t> faces;
    if (in.U32(0) == 0x74746366u /* ttcf */) {
        const size_t count = in.U32(8);
        // The count is limited before it sizes anything, and the whole offset list must lie in the
        // file before it is read.
        if (count == 0 || count > kMaxFaces || !in.Has(12, count * 4))
            return std::nullopt;
        for (size_t i = 0; i < count; ++i)
            faces.push_back(in.U32(12 + i * 4));
    } else {
        faces.push_back(0);
    }
    for (size_t face : faces) {
        bool postScript = false;
        std::wstring faceName = FaceName(in, face, postScript);
        // One face without a readable name fails the whole file, so a result never lists just some
        // of the faces.
        if (faceName.empty())
            return std::nullopt;
        name.postScriptOutlines = name.postScriptOutlines || postScript;
        name.faces.push_back(std::move(faceName));
    }
    return name;
}

// Faces "A" and "B" give "A & B (TrueType)"; a single face with PostScript outlines makes the
// whole title "(OpenType)".
std::wstring FontRegistryTitle(const FontFileName& name)
{
    std::wstring title;
    for (const auto& face : name.faces)
        title += (title.empty() ? L"" : L" & ") + face;
    return title + (name.postScriptOutlines ? L" (OpenType)" : L" (TrueType)");
}

}  // namespace win32
