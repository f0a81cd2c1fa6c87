/*
 * Checks the small part of GDI that sizes and describes fonts. Screen values saved in the
 * machine's settings come back through the device context, and a font height worked out from them
 * survives being stored in a font object and read back. The second test needs no machine root: it
 * covers the charset tables and the rounding of MulDiv, on which the font heights rest.
 */
#include "platform/win32/gdi_fonts.h"

#include "platform/win32/machine_settings.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cwchar>

class GdiFontsTest : public MachineRootTest {};

TEST_F(GdiFontsTest, ScreenCapabilitiesComeFromTheMachine)
{
    // Saved before the screen is asked for, with values that are easy to tell apart in the checks
    // below.
    win32::MachineSettings s;
    s.screenLogPixels = 120;
    s.screenBitsPerPixel = 16;
    s.screenWidth = 1920;
    s.screenHeight = 1080;
    s.Save();
    HDC screen = GetDC(nullptr);
    struct Case {
        int index;
        int value;
    };
    // An index that is not known, here 999, gives 0, and so does a handle that is no device
    // context.
    for (const Case& c : {Case{LOGPIXELSY, 120}, Case{LOGPIXELSX, 120}, Case{BITSPIXEL, 16}, Case{HORZRES, 1920},
                          Case{VERTRES, 1080}, Case{PLANES, 1}, Case{999, 0}})
        EXPECT_EQ(GetDeviceCaps(screen, c.index), c.value) << c.index;
    EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(0x1234), LOGPIXELSY), 0);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);

    // The 8-point dialog font at this resolution, as a dialog font is made from a template's size.
    LOGFONTW wanted{};
    // 8 * 120 / 72 is 13.33, rounded to 13. The minus sign asks for a character height, not a cell
    // height.
    wanted.lfHeight = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    wanted.lfWeight = FW_NORMAL;
    CHARSETINFO charset{};
    // For a code page or a charset the number itself travels in the pointer argument; it is not an
    // address.
    ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(1251)), &charset,
                                     TCI_SRCCODEPAGE));
    wanted.lfCharSet = static_cast<BYTE>(charset.ciCharset);
    // The whole field filled, with no terminator: a longer name cannot be stored in it.
    std::wmemcpy(wanted.lfFaceName, L"A face name longer than thirty-one characters", LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&wanted);
    ASSERT_NE(font, nullptr);
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(back.lfCharSet, RUSSIAN_CHARSET);
    // The name field has 32 places, and the last one is given to the terminator, so 31 characters
    // come back.
    EXPECT_STREQ(back.lfFaceName, L"A face name longer than thirty-");
    EXPECT_TRUE(DeleteObject(font));
    // A deleted font is gone: a second delete fails and GetObjectW returns 0.
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(GetObjectW(font, sizeof back, &back), 0);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);

    HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(GetObjectW(gui, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_TRUE(DeleteObject(gui));  // stock objects stay
    // With no buffer GetObjectW returns the size it needs, which also shows that the stock font
    // outlived the delete above.
    EXPECT_EQ(GetObjectW(gui, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
    EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST(GdiFonts, CharsetsCodePagesAndSignaturesTranslate)
{
    struct Case {
        DWORD codePage;
        UINT charset;
        DWORD signature;
    };
    const Case cases[] = {{1252, ANSI_CHARSET, 1u << 0},         {1250, EASTEUROPE_CHARSET, 1u << 1},
                          {932, SHIFTJIS_CHARSET, 1u << 17},      {936, GB2312_CHARSET, 1u << 18},
                          {949, HANGUL_CHARSET, 1u << 19},        {950, CHINESEBIG5_CHARSET, 1u << 20},
                          {1255, HEBREW_CHARSET, 1u << 5},        {874, THAI_CHARSET, 1u << 16}};
    // Each row is looked up from all three sides, so a wrong entry in any column shows.
    for (const Case& c : cases) {
        CHARSETINFO byPage{}, bySet{}, bySignature{};
        ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(c.codePage)), &byPage,
                                         TCI_SRCCODEPAGE));
        EXPECT_EQ(byPage.ciCharset, c.charset);
        EXPECT_EQ(byPage.fs.fsCsb[0], c.signature);
        ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(c.charset)), &bySet,
                                         TCI_SRCCHARSET));
        EXPECT_EQ(bySet.ciACP, c.codePage);
        DWORD signature = c.signature;
        // Here the pointer is a real address, that of the signature bits, unlike the two lookups
        // above.
        ASSERT_TRUE(TranslateCharsetInfo(&signature, &bySignature, TCI_SRCFONTSIG));
        EXPECT_EQ(bySignature.ciACP, c.codePage);
    }
    CHARSETINFO none{};
    // Code page 65001, UTF-8, belongs to no charset, and 7 is not a known kind of lookup.
    EXPECT_FALSE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(65001)), &none, TCI_SRCCODEPAGE));
    EXPECT_FALSE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(1252)), &none, 7));

    struct Rounding {
        int a, b, c, result;
    };
    // Halves round away from zero: -5 * 3 / 2 is -7.5 and gives -8. Division by zero and a result
    // beyond 32 bits both give -1. The product may be wider than 32 bits as long as the quotient
    // fits, as in the last row, where -2^32 / 2 is just INT32_MIN.
    for (const Rounding& r : {Rounding{8, 96, 72, 11}, Rounding{8, 120, 72, 13}, Rounding{-5, 3, 2, -8},
                              Rounding{5, 3, -2, -8}, Rounding{1, 1, 0, -1}, Rounding{0x40000000, 4, 1, -1},
                              Rounding{-0x40000000, 4, 2, INT32_MIN}})
        EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.result) << r.a << "*" << r.b << "/" << r.c;
}
