// The RTF writer.
#include "platform/ui/rtf_writer.h"

#include "platform/win32/code_page.h"

#include <QTextBlock>
#include <QTextFragment>

#include <map>

namespace ui {

namespace {

// The bytes of one character in the code page, or empty when the page lacks it (the conversion would not give
// it back).
std::string RtfEncodeOne(char16_t unit, UINT codePage)
{
    if (codePage == 0)
        return {};
    const wchar_t wide = static_cast<wchar_t>(unit);
    char bytes[8];
    BOOL usedDefault = FALSE;
    const bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
    const int length = WideCharToMultiByte(codePage, 0, &wide, 1, bytes, sizeof bytes, nullptr,
                                           utf ? nullptr : &usedDefault);
    if (length <= 0 || usedDefault || utf)
        return {};
    // usedDefault stays FALSE for a best-fit match, such as U+0100 becoming a plain A in 1252.
    // Converting back and comparing catches that silent loss.
    wchar_t back = 0;
    if (MultiByteToWideChar(codePage, 0, bytes, length, &back, 1) != 1 || back != wide)
        return {};
    return std::string(bytes, static_cast<size_t>(length));
}

void RtfAppendHex(std::string& out, unsigned char byte)
{
    // The high half of the byte comes first: 0xB7 gives \'b7.
    static const char kDigits[] = "0123456789abcdef";
    out += "\\'";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
}

std::string RtfNumber(const char* word, long long value)
{
    // No delimiter is added. The caller must follow the number with a backslash, brace, semicolon
    // or blank, or a digit in the text would join it.
    return std::string("\\") + word + std::to_string(value);
}

}  // namespace

std::string EscapeRtfText(const QString& text, UINT codePage)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()) + 16);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '\\' || c == '{' || c == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\t') {
            // The blank ends the control word and is consumed with it. Without it a following
            // letter would be read as part of the word.
            out += "\\tab ";
        } else if (c == QChar::LineSeparator) {
            out += "\\line ";
        } else if (c >= 0x20 && c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            // Tab is below 0x20 too, so its test has to come before this one.
            continue;  // control characters have no place in a paragraph
        } else {
            const std::string bytes = RtfEncodeOne(c, codePage);
            if (bytes.empty()) {
                out += "{\\uc1\\u" + std::to_string(static_cast<int16_t>(c)) + "?}";
            } else {
                // A double-byte page yields two escapes for one character: U+3042 in page 932
                // becomes \'82\'a0.
                for (char b : bytes)
                    RtfAppendHex(out, static_cast<unsigned char>(b));
            }
        }
    }
    return out;
}

std::string EncodeRtfSource(const std::wstring& rtf, UINT codePage)
{
    const QString text = QString::fromStdWString(rtf);
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Backslashes and braces pass unescaped here, unlike in EscapeRtfText, because the input
        // is already RTF and they are its syntax.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const std::string bytes = RtfEncodeOne(c, codePage);
        if (bytes.empty())
            out += "{\\uc1\\u" + std::to_string(static_cast<int16_t>(c)) + "?}";
        else
            for (char b : bytes)  // as \'hh: a trail byte may be a backslash or a brace
                RtfAppendHex(out, static_cast<unsigned char>(b));
    }
    return out;
}

RtfDocument ExtractRtfDocument(const QTextDocument& document, int from, int to)
{
    RtfDocument result;
    // characterCount includes the final block's mark, so the default end is that mark's position.
    // For "hello" the count is 6 and end is 5, which leaves the last paragraph not ended.
    const int end = to < 0 ? document.characterCount() - 1 : to;
    const RichCharProps fallback;
    // A block that starts exactly at end is still taken. With "ab" and "cd" as blocks and the
    // range 0..3, the first paragraph is ended and an empty second one follows, so the paragraph
    // break is kept.
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= end;
         block = block.next()) {
        RtfParagraph paragraph;
        paragraph.props = FromQtBlockFormat(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips the fragment to the range. One at 10 with length 5 and a range of 12..14 gives
            // mid(2, 2).
            const int start = std::max(fragment.position(), from);
            const int stop = std::min(fragment.position() + fragment.length(), end);
            if (start >= stop)
                continue;
            RtfRun run;
            run.text = fragment.text().mid(start - fragment.position(), stop - start);
            run.props = FromQtCharFormat(fragment.charFormat(), fallback);
            paragraph.runs.push_back(std::move(run));
        }
        // The paragraph mark belongs to the range when the range goes past the block's text.
        paragraph.ended = block.position() + block.length() - 1 < end;
        result.paragraphs.push_back(std::move(paragraph));
    }
    // An invalid start block leaves the loop without a paragraph; callers still get one empty
    // paragraph.
    if (result.paragraphs.empty())
        result.paragraphs.emplace_back();
    result.Normalize();
    return result;
}

// Works in two passes: the first gathers every font and colour used by the runs, since the tables
// must precede the text, and the second writes the paragraphs and looks up the indices by the same
// keys.
std::string SerializeRtf(const RtfDocument& document, UINT codePage)
{
    // \ansicpg needs a real page number, so the CP_ACP placeholder is resolved first.
    if (codePage == CP_ACP)
        codePage = GetACP();
    if (codePage == CP_UTF8 || codePage == CP_UTF7 || !IsValidCodePage(codePage))
        codePage = 1252;
    // Fonts by (face, character set, pitch and family); colours by value, index 0 is the automatic colour.
    std::map<std::tuple<std::wstring, int, int>, int> fonts;
    std::vector<std::tuple<std::wstring, int, int>> fontOrder;
    std::map<COLORREF, int> colors;
    std::vector<COLORREF> colorOrder;
    for (const RtfParagraph& paragraph : document.paragraphs)
        for (const RtfRun& run : paragraph.runs) {
            const auto key = std::make_tuple(run.props.face, int(run.props.charSet), int(run.props.pitchAndFamily));
            // The index is the list's size before the push, so the number in the map equals the
            // position in fontOrder. A repeated key inserts nothing and keeps its first number.
            if (fonts.emplace(key, static_cast<int>(fontOrder.size())).second)
                fontOrder.push_back(key);
            if (!(run.props.effects & CFE_AUTOCOLOR) && colors.emplace(run.props.color, colorOrder.size() + 1).second)
                colorOrder.push_back(run.props.color);
        }
    // With no runs the table would be empty, yet \deff0 in the header refers to font 0.
    if (fontOrder.empty())
        fontOrder.emplace_back(L"MS Sans Serif", 0, 0);

    std::string out = "{\\rtf1\\ansi\\ansicpg" + std::to_string(codePage) + "\\deff0";
    out += "{\\fonttbl";
    static const char* const kFamilies[] = {"fnil", "froman", "fswiss", "fmodern", "fscript", "fdecor"};
    for (size_t i = 0; i < fontOrder.size(); ++i) {
        const auto& [face, charSet, pitch] = fontOrder[i];
        // The high four bits select the family and the low two the pitch: 0x22 gives \fswiss and
        // \fprq2. A family above 5 falls back to \fnil.
        const int family = (pitch >> 4) & 0x0F;
        out += "{" + RtfNumber("f", static_cast<long long>(i)) + "\\" + kFamilies[family <= 5 ? family : 0];
        if (pitch & 3)
            out += RtfNumber("fprq", pitch & 3);
        out += RtfNumber("fcharset", charSet) + " ";
        const UINT fontPage = CodePageOfCharSet(charSet);
        // A semicolon would end the name early.
        std::string name = EscapeRtfText(QString::fromStdWString(face), fontPage ? fontPage : codePage);
        // The replacement holds no semicolon, so searching again from the same place ends.
        for (size_t at = name.find(';'); at != std::string::npos; at = name.find(';', at))
            name.replace(at, 1, "\\'3b");
        out += name + ";}";
    }
    out += "}";
    if (!colorOrder.empty()) {
        // The lone semicolon is entry 0, the automatic colour, which is why the gathered colours
        // count from 1.
        out += "{\\colortbl ;";
        // COLORREF keeps red in the lowest byte: 0x00336699 gives \red153\green102\blue51.
        for (COLORREF color : colorOrder)
            out += RtfNumber("red", color & 0xFF) + RtfNumber("green", (color >> 8) & 0xFF) +
                   RtfNumber("blue", (color >> 16) & 0xFF) + ";";
        out += "}";
    }
    out += "\\uc1\r\n";
    for (const RtfParagraph& paragraph : document.paragraphs) {
        const RichParaProps& para = paragraph.props;
        // \pard clears what the previous paragraph set, so only values that differ from the
        // defaults need writing below.
        out += "\\pard";
        static const char* const kAlignments[] = {"", "\\ql", "\\qr", "\\qc", "\\qj"};
        if (para.alignment >= PFA_RIGHT && para.alignment <= PFA_JUSTIFY)
            out += kAlignments[para.alignment];
        // The first line stands at startIndent, the others at startIndent + offset.
        if (para.offset != 0)
            out += RtfNumber("fi", -static_cast<long long>(para.offset));
        // \fi is relative to \li. A startIndent of 0 with an offset of 360 gives \fi-360\li360:
        // the first line at 0, the rest at 360.
        if (para.startIndent + para.offset != 0)
            out += RtfNumber("li", static_cast<long long>(para.startIndent) + para.offset);
        if (para.rightIndent != 0)
            out += RtfNumber("ri", para.rightIndent);
        if (para.spaceBefore != 0)
            out += RtfNumber("sb", para.spaceBefore);
        if (para.spaceAfter != 0)
            out += RtfNumber("sa", para.spaceAfter);
        for (LONG tab : para.tabs)
            out += RtfNumber("tx", tab);
        // After the bullet's group a blank would be text.
        out += para.numbering == PFN_BULLET ? "{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb\\'b7}}" : " ";
        for (const RtfRun& run : paragraph.runs) {
            const RichCharProps& chars = run.props;
            const auto key = std::make_tuple(chars.face, int(chars.charSet), int(chars.pitchAndFamily));
            // \plain and the group keep one run's format from leaking into the next. The key must
            // be built exactly as in the first pass, because operator[] would quietly add font 0
            // for an unknown one.
            out += "{\\plain" + RtfNumber("f", fonts[key]);
            // Heights are twips and \fs counts half points of 10 twips: 240 gives \fs24, and 165
            // is rounded to \fs17.
            if (chars.height % 10 == 0 && chars.height > 0)
                out += RtfNumber("fs", chars.height / 10);
            else
                out += RtfNumber("fs", (chars.height + 5) / 10);
            if (!(chars.effects & CFE_AUTOCOLOR))
                out += RtfNumber("cf", colors[chars.color]);
            if (chars.effects & CFE_BOLD)
                out += "\\b";
            if (chars.effects & CFE_ITALIC)
                out += "\\i";
            if (chars.effects & CFE_UNDERLINE)
                out += "\\ul";
            if (chars.effects & CFE_STRIKEOUT)
                out += "\\strike";
            if (chars.effects & CFE_PROTECTED)
                out += "\\protect";
            if (chars.offset > 0)
                out += RtfNumber("up", chars.offset / 10);
            else if (chars.offset < 0)
                out += RtfNumber("dn", -chars.offset / 10);
            // This blank only ends the last control word; a blank that begins the run's own text
            // follows it and is kept.
            out += " ";
            // Readers decode \'hh through the page of the run's font, so the bytes must be made
            // with that page, and with the document's only when the font has none.
            const UINT runPage = CodePageOfCharSet(chars.charSet);
            out += EscapeRtfText(run.text, runPage ? runPage : codePage);
            out += "}";
        }
        // An open last paragraph gets no \par, which would add a paragraph mark on reading.
        if (paragraph.ended)
            out += "\\par\r\n";
    }
    out += "}\r\n";
    return out;
}

}  // namespace ui
