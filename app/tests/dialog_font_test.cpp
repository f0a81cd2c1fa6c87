// The wizard's dialog font: face and size from dialog 233 of the current resource module (classic and extended
// templates, built by windres), else MS Sans Serif 8; height from the screen's resolution, character set from the
// language; damaged templates name no font.
#include "app/DialogTemplateFont.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

namespace {

LOGFONTW FontOf(HFONT font)
{
    LOGFONTW description{};
    EXPECT_EQ(GetObjectW(font, sizeof description, &description), static_cast<int>(sizeof description));
    return description;
}

TEST(DialogFont, FromTheTemplateOrTheDefaultInTheLanguagesCharacterSet)
{
    kovo_testing::ScratchFolder folder("dialog-font");
    win32::MachineSettings settings;
    settings.screenLogPixels = 120;
    settings.Save();
    kovo_testing::BuildPeDll(folder.Path(), "extended.dll",
                             "LANGUAGE 9, 1\n233 DIALOGEX 0, 0, 100, 50\nSTYLE 0x40\nCAPTION \"Setup\"\n"
                             "FONT 9, \"Tahoma\", 400, 0, 1\nBEGIN\nEND\n");
    kovo_testing::BuildPeDll(folder.Path(), "classic.dll",
                             "LANGUAGE 9, 1\n233 DIALOG 0, 0, 100, 50\nSTYLE 0x40\nFONT 10, \"MS Shell Dlg\"\n"
                             "BEGIN\nEND\n");
    kovo_testing::BuildPeDll(folder.Path(), "nofont.dll", "LANGUAGE 9, 1\n233 DIALOG 0, 0, 100, 50\nBEGIN\nEND\n");
    COrlaInstallerApp app;
    EXPECT_EQ(app.GetDialogFont(), GetStockObject(DEFAULT_GUI_FONT));
    const struct {
        const char* module;  // null: the program's own module, which has no dialog 233
        LANGID language;
        const wchar_t* face;
        LONG height;
        BYTE charset;
    } cases[] = {
        {nullptr, 1033, L"MS Sans Serif", -13, ANSI_CHARSET},
        {nullptr, 1041, L"MS Sans Serif", -13, SHIFTJIS_CHARSET},
        {"extended.dll", 1042, L"Tahoma", -15, HANGUL_CHARSET},
        {"classic.dll", 2052, L"MS Shell Dlg", -17, GB2312_CHARSET},
        {"nofont.dll", 1049, L"MS Sans Serif", -13, RUSSIAN_CHARSET},
    };
    const HINSTANCE before = AfxGetResourceHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module ? c.module : "own module");
        HMODULE module = nullptr;
        if (c.module) {
            module = LoadLibraryW(folder.WindowsPath(c.module).c_str());
            ASSERT_NE(module, nullptr);
            AfxSetResourceHandle(module);
        }
        app.SetDialogFont(c.language);
        const LOGFONTW font = FontOf(app.GetDialogFont());
        EXPECT_STREQ(font.lfFaceName, c.face);
        EXPECT_EQ(font.lfHeight, c.height);
        EXPECT_EQ(font.lfWeight, FW_NORMAL);
        EXPECT_EQ(font.lfCharSet, c.charset);
        AfxSetResourceHandle(before);
        if (module)
            FreeLibrary(module);
    }
}

TEST(DialogFont, DamagedTemplatesNameNoFont)
{
    // An extended template: version 1, signature, help id, extended style, style DS_SETFONT, no items, position,
    // no menu, no class, title "T", 9 points, weight, italic, character set, face "F".
    const std::vector<unsigned char> good = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 0, 'T', 0, 0, 0, 9, 0,
                                             0x90, 1, 0, 1, 'F', 0, 0, 0};
    std::wstring face;
    int points = 0;
    ASSERT_TRUE(ReadDialogTemplateFont(good.data(), good.size(), face, points));
    EXPECT_EQ(face, L"F");
    EXPECT_EQ(points, 9);
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(ReadDialogTemplateFont(good.data(), cut, face, points)) << cut;
    auto noFontStyle = good;
    noFontStyle[12] = 0;
    EXPECT_FALSE(ReadDialogTemplateFont(noFontStyle.data(), noFontStyle.size(), face, points));
    auto emptyFace = good;
    emptyFace[40] = 0;
    EXPECT_FALSE(ReadDialogTemplateFont(emptyFace.data(), emptyFace.size(), face, points));
    EXPECT_FALSE(ReadDialogTemplateFont(nullptr, 100, face, points));
}

}  // namespace
