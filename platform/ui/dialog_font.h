// Fonts of dialogs: a logical font's face mapped to a font installed on this machine, and the dialog base units
// measured on that font, as the dialog manager measures its font.
#pragma once

#include "platform/win32/gdi_fonts.h"

#include <QFont>
#include <string>

namespace ui {

struct BaseUnits {
    int x = 1;
    int y = 1;
};

// The installed family a Windows face name stands for (the sans-serif faces map to one sans family).
QString InstalledFamily(const std::wstring& face);
QFont QFontFromLogFont(const LOGFONTW& font);
// A null or unknown handle gives the default dialog font.
QFont QFontFromHandle(HFONT font);
// x: (width of the 52 letters A-Z a-z / 26 + 1) / 2; y: the font's height.
BaseUnits MeasureBaseUnits(const QFont& font);
// "MS Sans Serif" 8 at the screen's vertical resolution, weight 400; one handle per resolution.
HFONT DefaultDialogFont();
// A font of the face and size in points at the screen's resolution.
HFONT CreatePointFont(const std::wstring& face, int points, int weight = FW_NORMAL);

}  // namespace ui
