// The names fonts give themselves: real DejaVu files, and small files made here for each record kind, collection
// and damage.
#include "platform/win32/font_file_names.h"
#include "testing/font_file_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using kovo_testing::FontNameRecord;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, not an error,
// so callers must check for empty before they judge the name.
std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::wstring Title(const std::vector<uint8_t>& bytes)
{
    auto name = win32::ReadFontFileName(bytes);
    return name ? win32::FontRegistryTitle(*name) : L"<none>";
}

TEST(FontFileNames, RealFontsNameThemselves)
{
    const auto regular = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const auto bold = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    // Stops here if the DejaVu fonts are not installed, since an empty file would otherwise show
    // up below as a wrong title.
    ASSERT_FALSE(regular.empty());
    ASSERT_FALSE(bold.empty());
    EXPECT_EQ(Title(regular), L"DejaVu Sans (TrueType)");
    EXPECT_EQ(Title(bold), L"DejaVu Sans Bold (TrueType)");
}

TEST(FontFileNames, TheBestRecordWins)
{
    // The fields are platform, encoding, language, name id, then the text as UTF-16 or as single
    // bytes. Platform 1 is Macintosh and 3 is Windows; id 4 is the full name, 1 the family and 2
    // the style. Byte 0x8E is é in Mac Roman.
    const FontNameRecord macFull{1, 0, 0, 4, u"", "Caf\x8E Mac"};
    const FontNameRecord german{3, 1, 0x407, 4, u"Schrift Deutsch", ""};
    const FontNameRecord english{3, 1, 0x409, 4, u"Font English", ""};
    const FontNameRecord family{3, 1, 0x409, 1, u"Kovo Sans", ""};
    const FontNameRecord italic{3, 1, 0x409, 2, u"Italic", ""};
    const FontNameRecord regular{3, 1, 0x409, 2, u"Regular", ""};
    const FontNameRecord clef{3, 10, 0x409, 4, u"Clef \U0001D11E", ""};
    // The version word spells "OTTO", the mark of a font with CFF outlines; the title then ends in
    // "(OpenType)".
    auto otf = kovo_testing::FontFace(0x4F54544Fu, {english});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::wstring title;
    };
    const Case cases[] = {
        {"US English over other languages and the Mac record", kovo_testing::TrueTypeFont({macFull, german, english}),
         L"Font English (TrueType)"},
        {"another Windows language over the Mac record", kovo_testing::TrueTypeFont({macFull, german}), L"Schrift Deutsch (TrueType)"},
        {"the Mac record in Mac Roman", kovo_testing::TrueTypeFont({macFull}), L"Caf\u00E9 Mac (TrueType)"},
        {"family and style without a full name", kovo_testing::TrueTypeFont({family, italic}), L"Kovo Sans Italic (TrueType)"},
        {"a regular style is not named", kovo_testing::TrueTypeFont({regular, family}), L"Kovo Sans (TrueType)"},
        {"a surrogate pair is one character", kovo_testing::TrueTypeFont({clef}), L"Clef \U0001D11E (TrueType)"},
        {"CFF outlines make an OpenType font", otf, L"Font English (OpenType)"},
        {"a collection names every face", kovo_testing::FontCollection({{english}, {family, italic}}),
         L"Font English & Kovo Sans Italic (TrueType)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Title(c.bytes), c.title);
    }
}

TEST(FontFileNames, DamagedFilesNameNothing)
{
    const FontNameRecord english{3, 1, 0x409, 4, u"Font English", ""};
    const auto good = kovo_testing::TrueTypeFont({english});
    // Overwrites bytes of the good font in place. The offsets follow its layout: a 12-byte header
    // with the table count at 4, one 16-byte directory entry with offset at 20 and length at 24,
    // then the name table at 28. A length of 0xFFFFFFFF added to 28 gives 27 in 32 bits, which
    // would pass a careless end check.
    auto with = [&good](size_t at, std::vector<uint8_t> bytes) {
        auto out = good;
        for (size_t i = 0; i < bytes.size(); ++i)
            out[at + i] = bytes[i];
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a font", std::vector<uint8_t>(64, 'x')},
        {"cut inside the name table", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"a directory that claims many tables", with(4, {0xFF, 0xFF})},
        {"a name table beyond the file", with(20, {0x7F, 0xFF, 0xFF, 0xFF})},
        {"a name table whose length wraps past the end", with(24, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"more records than the table holds", with(28 + 2, {0x7F, 0xFF})},
        {"strings beyond the table", with(28 + 4, {0xFF, 0x00})},
        {"a record longer than its table", with(28 + 6 + 8, {0x7F, 0xFF})},
        {"a collection of a billion faces", kovo_testing::FontCollection({{english}})},
        {"a face outside its collection", kovo_testing::FontCollection({{english}})},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The last two cases start as sound collections and are spoiled here by index, so a case added
    // before them shifts both numbers. Offset 8 holds the face count and offset 12 the place of
    // the first face.
    kovo_testing::PutU32(all[9].bytes, 8, 1000000000u);
    kovo_testing::PutU32(all[10].bytes, 12, 0xFFFFFFF0u);
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Title(c.bytes), L"<none>");
    }
}

} // namespace
