// The rich edit's character and paragraph formats as values (twips, the record's effect bits), their exchange
// with the format records by mask, and their home in Qt's text formats: the exact values ride as user
// properties, Qt's own attributes only draw them.
#pragma once

#include "platform/ui/rich_edit_types.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <string>
#include <vector>

namespace ui {

// The largest indent, space, tab position or character offset the control keeps, in twips, either way; larger
// values are clamped to it, so that the sums the layout makes of two of them stay in range.
constexpr LONG kRichMaxTwips = 0x00FFFFFF;

struct RichCharProps {
    DWORD effects = CFE_AUTOCOLOR;  // CFE_ bits
    LONG height = 200;              // twips
    LONG offset = 0;                // twips above the base line
    COLORREF color = 0;
    BYTE charSet = ANSI_CHARSET;
    BYTE pitchAndFamily = 0;
    std::wstring face = L"MS Sans Serif";

    bool operator==(const RichCharProps& other) const;
    bool operator!=(const RichCharProps& other) const { return !(*this == other); }
};

struct RichParaProps {
    LONG startIndent = 0;  // first line, twips
    LONG rightIndent = 0;
    LONG offset = 0;  // the other lines, relative to the first
    WORD alignment = PFA_LEFT;
    WORD numbering = 0;
    LONG spaceBefore = 0;
    LONG spaceAfter = 0;
    std::vector<LONG> tabs;

    bool operator==(const RichParaProps& other) const;
    bool operator!=(const RichParaProps& other) const { return !(*this == other); }
};

// Screen pixels (96 per inch) for twips.
qreal RichTwipsToPixels(LONG twips);

QTextCharFormat ToQtCharFormat(const RichCharProps& props);
// The values kept in the format; a format that holds none (text Qt made itself) gives the fallback.
RichCharProps FromQtCharFormat(const QTextCharFormat& format, const RichCharProps& fallback);
QTextBlockFormat ToQtBlockFormat(const RichParaProps& props);
RichParaProps FromQtBlockFormat(const QTextBlockFormat& format);

// The fields the record's mask names, as far as its size (cbSize) reaches; false for a size the control does not
// know.
bool ApplyCharRecord(RichCharProps& props, const CHARFORMATW& record);
bool FillCharRecord(CHARFORMATW& record, const RichCharProps& props);
// PFM_OFFSETINDENT adds dxStartIndent to the indent only when PFM_STARTINDENT does not set it outright. Twips
// values are clamped to kRichMaxTwips.
bool ApplyParaRecord(RichParaProps& props, const PARAFORMAT& record);
bool FillParaRecord(PARAFORMAT& record, const RichParaProps& props);

// Sets the block format of the cursor's block and keeps the block in a bullet list exactly when it is numbered.
void SetRichBlockFormat(QTextCursor& cursor, const RichParaProps& props);

}  // namespace ui
