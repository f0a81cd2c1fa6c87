// Rich-edit formats between records, values and Qt's text formats.
#include "platform/ui/rich_edit_format.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextList>

#include <algorithm>
#include <cwchar>

namespace ui {

namespace {

// Each Qt format this code builds carries two layers. User properties hold the rich edit's own
// values, unrounded and in twips, while the ordinary Qt properties hold pixels, points and colours
// for drawing. Reading back uses only the user properties, so indents, offsets and colours that Qt
// cannot express still return unchanged. Records from callers go through the Apply functions into
// RichCharProps or RichParaProps, then through ToQt into the document; queries run the other way
// through FromQt and Fill.
enum RichEditProperty {
    kRichEffects = QTextFormat::UserProperty + 0x5200,
    kRichHeight,
    kRichOffset,
    kRichColor,
    kRichCharSet,
    kRichPitchAndFamily,
    kRichFace,
    kRichStartIndent,
    kRichRightIndent,
    kRichParaOffset,
    kRichAlignment,
    kRichNumbering,
    kRichSpaceBefore,
    kRichSpaceAfter,
    kRichTabs,
};

QString RichWideToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Takes long long so that a sum of two LONG values reaches the clamp without overflowing first.
LONG RichClampTwips(long long twips)
{
    return static_cast<LONG>(std::clamp<long long>(twips, -kRichMaxTwips, kRichMaxTwips));
}

QColor RichColorFromRef(COLORREF color)
{
    // A COLORREF keeps red in the low byte and blue in the third: 0x00FF0000 gives QColor(0, 0,
    // 255), which is blue.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace

bool RichCharProps::operator==(const RichCharProps& other) const
{
    // With automatic colour the stored colour has no visible effect, so it is ignored. Testing
    // this side alone is enough: if only one side has the flag, the effects comparison fails.
    const bool sameColor = (effects & CFE_AUTOCOLOR) || color == other.color;
    return effects == other.effects && height == other.height && offset == other.offset && sameColor &&
           charSet == other.charSet && pitchAndFamily == other.pitchAndFamily && face == other.face;
}

bool RichParaProps::operator==(const RichParaProps& other) const
{
    return startIndent == other.startIndent && rightIndent == other.rightIndent && offset == other.offset &&
           alignment == other.alignment && numbering == other.numbering && spaceBefore == other.spaceBefore &&
           spaceAfter == other.spaceAfter && tabs == other.tabs;
}

qreal RichTwipsToPixels(LONG twips)
{
    // 1440 twips to the inch at 96 pixels to the inch gives 15 twips per pixel, so 720 twips
    // become 48 pixels.
    return static_cast<qreal>(twips) / 15.0;
}

QTextCharFormat ToQtCharFormat(const RichCharProps& props)
{
    QTextCharFormat format;
    // This property is always written and doubles as the marker FromQtCharFormat looks for. The
    // DWORD goes through qlonglong because its high bits would not fit a signed int.
    format.setProperty(kRichEffects, static_cast<qlonglong>(props.effects));
    format.setProperty(kRichHeight, static_cast<int>(props.height));
    format.setProperty(kRichOffset, static_cast<int>(props.offset));
    format.setProperty(kRichColor, static_cast<qlonglong>(props.color));
    format.setProperty(kRichCharSet, static_cast<int>(props.charSet));
    format.setProperty(kRichPitchAndFamily, static_cast<int>(props.pitchAndFamily));
    format.setProperty(kRichFace, RichWideToQString(props.face));

    format.setFontFamilies(QStringList{RichWideToQString(props.face)});
    // Heights are in twips, 20 to the point: 240 gives 12 pt. A height of zero or less leaves Qt's
    // size unset but is still kept in kRichHeight.
    if (props.height > 0)
        format.setFontPointSize(static_cast<qreal>(props.height) / 20.0);
    format.setFontWeight((props.effects & CFE_BOLD) ? QFont::Bold : QFont::Normal);
    format.setFontItalic((props.effects & CFE_ITALIC) != 0);
    format.setFontStrikeOut((props.effects & CFE_STRIKEOUT) != 0);
    const bool link = (props.effects & CFE_LINK) != 0;
    format.setFontUnderline((props.effects & CFE_UNDERLINE) != 0 || link);
    // Link look wins over the character's own colour and underline for drawing only; the effects
    // and colour stored above stay as they were. Without a link, automatic colour leaves the
    // foreground unset, so the default text colour applies.
    if (link) {
        format.setAnchor(true);
        format.setForeground(QColor(0, 0, 255));
    } else if (!(props.effects & CFE_AUTOCOLOR)) {
        format.setForeground(RichColorFromRef(props.color));
    }
    // Only the sign of the offset affects drawing. Its size survives in kRichOffset alone.
    if (props.offset > 0)
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (props.offset < 0)
        format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    return format;
}

RichCharProps FromQtCharFormat(const QTextCharFormat& format, const RichCharProps& fallback)
{
    // Text formatted by something other than ToQtCharFormat has no marker, so the caller's
    // fallback stands in for the whole set rather than for single fields.
    if (!format.hasProperty(kRichEffects))
        return fallback;
    RichCharProps props;
    props.effects = static_cast<DWORD>(format.property(kRichEffects).toLongLong());
    props.height = format.property(kRichHeight).toInt();
    props.offset = format.property(kRichOffset).toInt();
    props.color = static_cast<COLORREF>(format.property(kRichColor).toLongLong());
    props.charSet = static_cast<BYTE>(format.property(kRichCharSet).toInt());
    props.pitchAndFamily = static_cast<BYTE>(format.property(kRichPitchAndFamily).toInt());
    props.face = format.property(kRichFace).toString().toStdWString();
    return props;
}

QTextBlockFormat ToQtBlockFormat(const RichParaProps& props)
{
    QTextBlockFormat format;
    format.setProperty(kRichStartIndent, static_cast<int>(props.startIndent));
    format.setProperty(kRichRightIndent, static_cast<int>(props.rightIndent));
    format.setProperty(kRichParaOffset, static_cast<int>(props.offset));
    format.setProperty(kRichAlignment, static_cast<int>(props.alignment));
    format.setProperty(kRichNumbering, static_cast<int>(props.numbering));
    format.setProperty(kRichSpaceBefore, static_cast<int>(props.spaceBefore));
    format.setProperty(kRichSpaceAfter, static_cast<int>(props.spaceAfter));
    // The stops are kept twice: as twips for reading back and as pixels for Qt's layout.
    QList<QVariant> tabs;
    QList<QTextOption::Tab> qtTabs;
    for (LONG tab : props.tabs) {
        tabs.append(static_cast<int>(tab));
        qtTabs.append(QTextOption::Tab(RichTwipsToPixels(tab), QTextOption::LeftTab));
    }
    format.setProperty(kRichTabs, tabs);
    format.setTabPositions(qtTabs);

    // Qt indents every line by the left margin and the first line further by the text indent.
    format.setLeftMargin(std::max<qreal>(0, RichTwipsToPixels(props.startIndent) + RichTwipsToPixels(props.offset)));
    // The offset is the hanging indent of the lines after the first. With start indent 360 and
    // offset 360, the left margin is 48 pixels and the text indent -24, so the first line starts
    // at 24 pixels and later lines at 48.
    format.setTextIndent(-RichTwipsToPixels(props.offset));
    format.setRightMargin(std::max<qreal>(0, RichTwipsToPixels(props.rightIndent)));
    format.setTopMargin(std::max<qreal>(0, RichTwipsToPixels(props.spaceBefore)));
    format.setBottomMargin(std::max<qreal>(0, RichTwipsToPixels(props.spaceAfter)));
    switch (props.alignment) {
    case PFA_RIGHT:
        // AlignAbsolute keeps right as right in right-to-left paragraphs, where Qt would otherwise
        // mirror it.
        format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        break;
    case PFA_CENTER:
        format.setAlignment(Qt::AlignHCenter);
        break;
    case PFA_JUSTIFY:
        format.setAlignment(Qt::AlignJustify);
        break;
    default:
        format.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        break;
    }
    return format;
}

RichParaProps FromQtBlockFormat(const QTextBlockFormat& format)
{
    RichParaProps props;
    // A block never formatted here reads as default paragraph values; Qt margins set by other
    // means are not converted.
    if (!format.hasProperty(kRichStartIndent))
        return props;
    props.startIndent = format.property(kRichStartIndent).toInt();
    props.rightIndent = format.property(kRichRightIndent).toInt();
    props.offset = format.property(kRichParaOffset).toInt();
    props.alignment = static_cast<WORD>(format.property(kRichAlignment).toInt());
    props.numbering = static_cast<WORD>(format.property(kRichNumbering).toInt());
    props.spaceBefore = format.property(kRichSpaceBefore).toInt();
    props.spaceAfter = format.property(kRichSpaceAfter).toInt();
    for (const QVariant& tab : format.property(kRichTabs).toList())
        props.tabs.push_back(tab.toInt());
    return props;
}

// cbSize tells which record the caller passed; any other size returns false with props untouched.
// Fields outside dwMask keep their old values.
bool ApplyCharRecord(RichCharProps& props, const CHARFORMATW& record)
{
    if (record.cbSize != kCharFormatWSize && record.cbSize != kCharFormat2WSize)
        return false;
    constexpr DWORD effectBits = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK;
    const DWORD mask = record.dwMask;
    // Clears the masked effects, then copies their new state. With bold and underline set, a mask
    // of bold and italic and effects of italic, the result is italic and underline.
    props.effects = (props.effects & ~(mask & effectBits)) | (record.dwEffects & mask & effectBits);
    if (mask & CFM_COLOR) {
        props.effects = (props.effects & ~CFE_AUTOCOLOR) | (record.dwEffects & CFE_AUTOCOLOR);
        props.color = record.crTextColor;
    }
    // A height of zero or less is ignored even when the mask asks for it.
    if ((mask & CFM_SIZE) && record.yHeight > 0)
        props.height = record.yHeight;
    if (mask & CFM_OFFSET)
        props.offset = RichClampTwips(record.yOffset);
    if (mask & CFM_CHARSET)
        props.charSet = record.bCharSet;
    if (mask & CFM_FACE) {
        // The bounded length copes with a face name that fills the array without a terminator.
        props.face.assign(record.szFaceName, wcsnlen(record.szFaceName, LF_FACESIZE));
        props.pitchAndFamily = record.bPitchAndFamily;
    }
    // Runs after the effect bits, so when a record gives both bold and a weight, the weight
    // decides: 600 clears bold, 700 sets it. The downcast relies on cbSize, since the smaller
    // record has no wWeight.
    if (record.cbSize == kCharFormat2WSize && (mask & CFM_WEIGHT)) {
        const auto& extended = static_cast<const CHARFORMAT2W&>(record);
        props.effects = extended.wWeight >= FW_BOLD ? (props.effects | CFE_BOLD) : (props.effects & ~CFE_BOLD);
    }
    return true;
}

// The caller must set cbSize beforehand, as it decides how much of the record may be written.
bool FillCharRecord(CHARFORMATW& record, const RichCharProps& props)
{
    if (record.cbSize != kCharFormatWSize && record.cbSize != kCharFormat2WSize)
        return false;
    record.dwMask = CFM_ALL;
    record.dwEffects = props.effects;
    record.yHeight = props.height;
    record.yOffset = props.offset;
    record.crTextColor = props.color;
    record.bCharSet = props.charSet;
    record.bPitchAndFamily = props.pitchAndFamily;
    // Longer names are cut to leave room for the terminator.
    const size_t length = std::min<size_t>(props.face.size(), LF_FACESIZE - 1);
    std::wmemcpy(record.szFaceName, props.face.data(), length);
    record.szFaceName[length] = L'\0';
    if (record.cbSize == kCharFormat2WSize) {
        auto& extended = static_cast<CHARFORMAT2W&>(record);
        record.dwMask |= CFM_WEIGHT;
        // Only the bold bit is stored, so a weight applied as 900 reads back as 700.
        extended.wWeight = (props.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    }
    return true;
}

bool ApplyParaRecord(RichParaProps& props, const PARAFORMAT& record)
{
    if (record.cbSize != kParaFormatSize && record.cbSize != kParaFormat2Size)
        return false;
    const DWORD mask = record.dwMask;
    // An absolute start indent takes precedence over a relative one. The relative form adds to the
    // current value: 720 with -360 gives 360.
    if (mask & PFM_STARTINDENT)
        props.startIndent = RichClampTwips(record.dxStartIndent);
    else if (mask & PFM_OFFSETINDENT)
        props.startIndent = RichClampTwips(static_cast<long long>(props.startIndent) + record.dxStartIndent);
    if (mask & PFM_RIGHTINDENT)
        props.rightIndent = RichClampTwips(record.dxRightIndent);
    if (mask & PFM_OFFSET)
        props.offset = RichClampTwips(record.dxOffset);
    // An alignment outside the known range leaves the current one in place.
    if ((mask & PFM_ALIGNMENT) && record.wAlignment >= PFA_LEFT && record.wAlignment <= PFA_JUSTIFY)
        props.alignment = record.wAlignment;
    // Every numbering style other than bullets is stored as none.
    if (mask & PFM_NUMBERING)
        props.numbering = record.wNumbering == PFN_BULLET ? PFN_BULLET : 0;
    if (mask & PFM_TABSTOPS) {
        // The count comes from the caller, so it is held within the array. Zero or a negative
        // count clears all stops, because the new list replaces the old one.
        const int count = std::clamp<int>(record.cTabCount, 0, MAX_TAB_STOPS);
        props.tabs.clear();
        for (int i = 0; i < count; ++i)
            props.tabs.push_back(RichClampTwips(record.rgxTabs[i]));
    }
    if (record.cbSize == kParaFormat2Size) {
        const auto& extended = static_cast<const PARAFORMAT2&>(record);
        if (mask & PFM_SPACEBEFORE)
            props.spaceBefore = RichClampTwips(extended.dySpaceBefore);
        if (mask & PFM_SPACEAFTER)
            props.spaceAfter = RichClampTwips(extended.dySpaceAfter);
    }
    return true;
}

bool FillParaRecord(PARAFORMAT& record, const RichParaProps& props)
{
    if (record.cbSize != kParaFormatSize && record.cbSize != kParaFormat2Size)
        return false;
    record.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_TABSTOPS | PFM_NUMBERING;
    record.wNumbering = props.numbering;
    record.dxStartIndent = props.startIndent;
    record.dxRightIndent = props.rightIndent;
    record.dxOffset = props.offset;
    record.wAlignment = props.alignment;
    record.cTabCount = static_cast<SHORT>(std::min<size_t>(props.tabs.size(), MAX_TAB_STOPS));
    // Zeroes the whole array first so that entries past cTabCount hold no leftovers from the
    // caller's buffer.
    std::fill(std::begin(record.rgxTabs), std::end(record.rgxTabs), 0);
    std::copy_n(props.tabs.begin(), record.cTabCount, record.rgxTabs);
    if (record.cbSize == kParaFormat2Size) {
        auto& extended = static_cast<PARAFORMAT2&>(record);
        record.dwMask |= PFM_SPACEBEFORE | PFM_SPACEAFTER;
        extended.dySpaceBefore = props.spaceBefore;
        extended.dySpaceAfter = props.spaceAfter;
    }
    return true;
}

// Formats the paragraph and brings its list membership into line with props.numbering. The list
// step handles only the block at the cursor's position, so paragraphs are to be passed one at a
// time.
void SetRichBlockFormat(QTextCursor& cursor, const RichParaProps& props)
{
    QTextBlockFormat format = ToQtBlockFormat(props);
    // A rich edit draws the bullet at the paragraph's start indent and the text after it; Qt draws the bullet in
    // the margin left of the text, so the text moves right by the bullet's room.
    if (props.numbering == PFN_BULLET) {
        // The extra room is measured in the cursor's font: a 5 pixel bullet and 4 pixel spaces add
        // 13 pixels. It goes only into Qt's margin, so the start indent read back by
        // FromQtBlockFormat does not grow.
        const QFontMetricsF metrics(cursor.charFormat().font());
        format.setLeftMargin(format.leftMargin() + metrics.horizontalAdvance(QChar(0x2022)) +
                             2 * metrics.horizontalAdvance(QLatin1Char(' ')));
    }
    cursor.setBlockFormat(format);
    QTextBlock block = cursor.block();
    QTextList* list = block.textList();
    if (props.numbering == PFN_BULLET) {
        if (list)
            return;
        const QTextBlock previous = block.previous();
        // Joins the list of the bulleted paragraph just above, so consecutive bullets share one
        // QTextList. A new list is created only when there is none to join.
        if (previous.isValid() && previous.textList() &&
            FromQtBlockFormat(previous.blockFormat()).numbering == PFN_BULLET) {
            previous.textList()->add(block);
            return;
        }
        QTextListFormat bullets;
        bullets.setStyle(QTextListFormat::ListDisc);
        // Qt's own list indent would add to the left margin worked out above, so it is set to
        // zero.
        bullets.setIndent(0);
        cursor.createList(bullets);
    } else if (list) {
        // Bullets are drawn through list membership, so clearing the numbering value alone would
        // leave the bullet visible.
        list->remove(block);
    }
}

}  // namespace ui
