// The rich edit's messages over QTextEdit.
#include "platform/ui/rich_edit.h"

#include "platform/ui/rtf_reader.h"
#include "platform/ui/rtf_writer.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

// Window messages the rich edit answers besides its own.
constexpr UINT kRichSetText = 0x000C;
constexpr UINT kRichGetText = 0x000D;
constexpr UINT kRichGetTextLength = 0x000E;
constexpr UINT kRichSetFont = 0x0030;
constexpr UINT kRichClear = 0x0303;
// These three mouse numbers are not answered in HandleMessage; the mouse overrides put them into
// the link notice as its msg.
constexpr UINT kRichMouseMove = 0x0200;
constexpr UINT kRichLButtonDown = 0x0201;
constexpr UINT kRichLButtonUp = 0x0202;

// Style bits the control reads.
constexpr DWORD kRichStyleReadOnly = 0x0800;
constexpr DWORD kRichStyleVScroll = 0x00200000;
constexpr DWORD kRichStyleHScroll = 0x00100000;

// Bytes asked for or handed over in one callback call, in both directions.
constexpr LONG kRichStreamBuffer = 4096;
// A feed that never ends is cut here; an RTF document holds much more than its text (pictures).
constexpr size_t kRichMaxStreamBytes = 256u * 1024 * 1024;
// Goes into dwError when a callback claims more bytes than its buffer holds, or when the RTF
// cannot be parsed.
constexpr DWORD kRichErrorInvalidData = 13;
// Goes into dwError when the feed passes kRichMaxStreamBytes.
constexpr DWORD kRichErrorOutOfMemory = 8;

// Paragraph breaks of streamed text ("\r\n", "\r", "\n") as Qt's; 0x0B as a line break.
QString RichNormalizeBreaks(const QString& text)
{
    // Control characters other than tab and the breaks are dropped. Running this twice changes
    // nothing more, since the separators it writes pass through; streamed and replaced text goes
    // through it again in InsertPlainText.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QChar('\r')) {
            out.append(QChar(QChar::ParagraphSeparator));
            // The second half of a "\r\n" pair is skipped, or it would add an empty paragraph.
            // "a\r\nb" becomes three characters.
            if (i + 1 < text.size() && text[i + 1] == QChar('\n'))
                ++i;
        } else if (c == QChar('\n')) {
            out.append(QChar(QChar::ParagraphSeparator));
        } else if (c == QChar(0x0B)) {
            out.append(QChar(QChar::LineSeparator));
        } else if (c.unicode() >= 0x20 || c == QChar('\t')) {
            out.append(c);
        }
    }
    return out;
}

// Keeps the first `room` characters (a paragraph mark counts as one).
void RichTruncate(RtfDocument& document, LONG room)
{
    // With room for 5, "abc" and its mark use 4, so a following "def" is cut to "d".
    LONG used = 0;
    for (size_t p = 0; p < document.paragraphs.size(); ++p) {
        RtfParagraph& paragraph = document.paragraphs[p];
        for (size_t r = 0; r < paragraph.runs.size(); ++r) {
            RtfRun& run = paragraph.runs[r];
            if (used + run.text.size() > room) {
                run.text.truncate(room - used);
                paragraph.runs.resize(r + 1);
                // A paragraph cut inside its text loses its mark, which would otherwise exceed the
                // room.
                paragraph.ended = false;
                document.paragraphs.resize(p + 1);
                return;
            }
            used += static_cast<LONG>(run.text.size());
        }
        // The text fits but its mark does not: the paragraph stays, unended, as the last one.
        if (paragraph.ended && used + 1 > room) {
            paragraph.ended = false;
            document.paragraphs.resize(p + 1);
            return;
        }
        if (paragraph.ended)
            ++used;
    }
}

QString RichQtText(const wchar_t* text)
{
    // Null counts as empty text, so replacing the selection with null deletes it.
    return text ? QString::fromWCharArray(text) : QString();
}

}  // namespace

RichEditControl::RichEditControl(QWidget* parent, DWORD style) : QTextEdit(parent)
{
    // Pasted or dropped content comes in as plain text; formatting enters through the messages
    // below.
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setReadOnly((style & kRichStyleReadOnly) != 0);
    setVerticalScrollBarPolicy((style & kRichStyleVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy((style & kRichStyleHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // A control with a horizontal scroll bar keeps long lines whole; without one they wrap at the
    // widget's width.
    setLineWrapMode((style & kRichStyleHScroll) ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    document()->setDocumentMargin(1);
    // Twips, 1440 to the inch and 20 to the point, so 160 is 8 points.
    defaultChars_.height = 160;
    QTextCursor cursor(document());
    // An empty document has no text to carry a format: the block's own format and the current one
    // are both set so that the first text typed takes the defaults.
    cursor.setBlockCharFormat(ToQtCharFormat(defaultChars_));
    SetRichBlockFormat(cursor, RichParaProps{});
    setCurrentCharFormat(ToQtCharFormat(defaultChars_));
    // Scans the whole text again after each change. DetectLinks marks links as extra selections,
    // which do not alter the document, so it does not set off this signal again.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (autoUrl_)
            DetectLinks();
    });
}

// The meaning of wParam and lParam depends on the message; pointers arrive as integers and are
// cast back here. Messages not listed return 0.
LRESULT RichEditControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case EM_STREAMIN:
        return StreamIn(static_cast<DWORD>(wParam), reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_STREAMOUT:
        return StreamOut(static_cast<DWORD>(wParam), reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_SETCHARFORMAT:
        return SetCharFormat(wParam, reinterpret_cast<const CHARFORMATW*>(lParam));
    case EM_GETCHARFORMAT:
        return GetCharFormat(wParam, reinterpret_cast<CHARFORMATW*>(lParam));
    case EM_SETPARAFORMAT:
        return SetParaFormat(reinterpret_cast<const PARAFORMAT*>(lParam));
    case EM_GETPARAFORMAT:
        return GetParaFormat(reinterpret_cast<PARAFORMAT*>(lParam));
    case EM_EXLIMITTEXT:
        // Counted in characters, a paragraph break as one. Zero or less restores 65536. Streaming
        // in and EM_REPLACESEL keep to it.
        textLimit_ = lParam <= 0 ? 65536 : static_cast<LONG>(std::min<LPARAM>(lParam, 0x7FFFFFFF));
        return 0;
    case EM_GETLIMITTEXT:
        return textLimit_;
    case EM_SETSEL:
        SetSelection(static_cast<LONG>(static_cast<LPARAM>(wParam)), static_cast<LONG>(lParam));
        return 0;
    case EM_EXSETSEL: {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
        if (!range)
            return 0;
        SetSelection(range->cpMin, range->cpMax);
        // The end actually reached, which is smaller than the one asked for when the range ran
        // past the text.
        return textCursor().selectionEnd();
    }
    case EM_GETSEL: {
        const QTextCursor cursor = textCursor();
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(cursor.selectionStart());
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(cursor.selectionEnd());
        // Start in the low word and end in the high one: 3 to 10 gives 0x000A0003. Each is capped
        // at 0xFFFF, so positions in longer text need the pointers or EM_EXGETSEL.
        return static_cast<LRESULT>(std::min(cursor.selectionStart(), 0xFFFF)) |
               (static_cast<LRESULT>(std::min(cursor.selectionEnd(), 0xFFFF)) << 16);
    }
    case EM_EXGETSEL: {
        auto* range = reinterpret_cast<CHARRANGE*>(lParam);
        if (range) {
            range->cpMin = textCursor().selectionStart();
            range->cpMax = textCursor().selectionEnd();
        }
        return 0;
    }
    case EM_REPLACESEL:
        return ReplaceSelection(RichQtText(reinterpret_cast<const wchar_t*>(lParam)));
    case EM_GETTEXTLENGTHEX:
        return GetTextLengthEx(reinterpret_cast<const GETTEXTLENGTHEX*>(wParam));
    case EM_GETTEXTRANGE:
        return GetTextRange(reinterpret_cast<TEXTRANGEW*>(lParam));
    case EM_AUTOURLDETECT:
        autoUrl_ = wParam != 0;
        // Text already present is scanned now, as the document's signal comes only with its next
        // change. Switching off drops the ranges and their marks.
        if (autoUrl_)
            DetectLinks();
        else
            links_.clear(), setExtraSelections({});
        return 0;
    case EM_SETEVENTMASK: {
        // The old mask goes back to the caller, who can restore it later.
        const DWORD old = eventMask_;
        eventMask_ = static_cast<DWORD>(lParam);
        return old;
    }
    case EM_GETEVENTMASK:
        return eventMask_;
    case EM_SETREADONLY:
        setReadOnly(wParam != 0);
        return TRUE;
    case EM_SETBKGNDCOLOR: {
        // A nonzero wParam picks white and ignores lParam. A COLORREF holds red in its lowest
        // byte, so 0x0000FF is pure red. The previous colour is returned in the same layout.
        QPalette colours = palette();
        const QColor old = colours.color(QPalette::Base);
        const COLORREF wanted = static_cast<COLORREF>(lParam);
        colours.setColor(QPalette::Base, wParam ? QColor(Qt::white)
                                                : QColor(wanted & 0xFF, (wanted >> 8) & 0xFF, (wanted >> 16) & 0xFF));
        setPalette(colours);
        return RGB(static_cast<BYTE>(old.red()), static_cast<BYTE>(old.green()), static_cast<BYTE>(old.blue()));
    }
    case EM_LINESCROLL:
        // lParam counts lines while the bar works in pixels, hence the factor. setValue keeps the
        // result within the bar's range.
        verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                      static_cast<int>(lParam) * fontMetrics().lineSpacing());
        return TRUE;
    case EM_GETFIRSTVISIBLELINE: {
        const QTextCursor top = cursorForPosition(QPoint(0, 0));
        // Counts lines as displayed, so a wrapped paragraph adds several; one without a layout yet
        // counts as 1. After paragraphs of 2 and 3 lines, a view starting at the second line of
        // the next gives 2 + 3 + 1 = 6.
        int line = 0;
        for (QTextBlock block = document()->begin(); block.isValid() && block != top.block(); block = block.next())
            line += std::max(1, block.lineCount());
        return line + (top.block().layout() ? top.block().layout()->lineForTextPosition(top.positionInBlock()).lineNumber() : 0);
    }
    case kRichClear: {
        if (isReadOnly())
            return 0;
        QTextCursor cursor = textCursor();
        cursor.removeSelectedText();
        setTextCursor(cursor);
        return 0;
    }
    case kRichSetText: {
        // Editing through a cursor works on a read-only control too, since that flag restricts the
        // user and not the program.
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        InsertPlainText(cursor, RichQtText(reinterpret_cast<const wchar_t*>(lParam)));
        return TRUE;
    }
    case kRichGetTextLength:
        return TextLength();
    case kRichGetText: {
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        const std::wstring text = document()->toPlainText().replace(QChar('\n'), QString("\r\n")).toStdWString();
        // wParam includes the terminator: with 4, "hello" is copied as "hel" and a zero.
        const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(wParam) - 1);
        std::wmemcpy(buffer, text.data(), count);
        buffer[count] = L'\0';
        return static_cast<LRESULT>(count);
    }
    case kRichSetFont: {
        LOGFONTW font{};
        // A null or unusable font handle leaves the defaults as they were.
        if (wParam && GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof font, &font) > 0) {
            const int dpi = std::max(1, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY));
            // The length is bounded by the array, so a name that fills it without a terminator is
            // not read past its end.
            defaultChars_.face.assign(font.lfFaceName, wcsnlen(font.lfFaceName, LF_FACESIZE));
            // Pixels become twips: a height of -11 at 96 dpi gives 11 * 1440 / 96 = 165. The sign
            // is dropped, and 0 names no size, so the old one stays.
            if (font.lfHeight != 0)
                defaultChars_.height = MulDiv(std::abs(font.lfHeight), 1440, dpi);
            defaultChars_.charSet = font.lfCharSet;
            defaultChars_.pitchAndFamily = font.lfPitchAndFamily;
            defaultChars_.effects = (defaultChars_.effects & ~CFE_BOLD) | (font.lfWeight >= FW_BOLD ? CFE_BOLD : 0);
            // Text already present keeps its formats; an empty control takes the new font for what
            // is typed next.
            if (document()->isEmpty())
                setCurrentCharFormat(ToQtCharFormat(defaultChars_));
        }
        return 0;
    }
    default:
        return 0;
    }
}

// Positions past the text are clamped to its end and a negative end means the end: in ten
// characters, (0, -1) selects 0 to 10 and (4, 50) selects 4 to 10. start becomes the anchor and
// end the caret, so an end before start selects backwards.
void RichEditControl::SetSelection(LONG start, LONG end)
{
    const LONG length = TextLength();
    QTextCursor cursor(document());
    if (start < 0) {
        // No selection: the caret goes to the end.
        cursor.setPosition(length);
    } else {
        const LONG anchor = std::min(start, length);
        const LONG position = end < 0 ? length : std::min(end, length);
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

// How much may replace the selection. With a limit of 100, 90 characters and 20 of them selected,
// 70 stay and 30 fit. Text may already exceed a limit lowered later, hence the floor of 0.
LONG RichEditControl::Room() const
{
    const QTextCursor cursor = textCursor();
    const LONG kept = TextLength() - (cursor.selectionEnd() - cursor.selectionStart());
    return std::max<LONG>(0, textLimit_ - kept);
}

// Replaces the cursor's selection and returns how many characters went in, a paragraph break
// counting as one. The cursor ends behind them; the caller has to set it on the widget to move the
// visible caret.
int RichEditControl::InsertPlainText(QTextCursor& cursor, const QString& text)
{
    const QString normalized = RichNormalizeBreaks(text);
    const int start = cursor.selectionStart();
    // The deletion and the insertions become one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype from = 0;
    // The equality lets text ending in a break finish: for "a" and a separator, from becomes 2,
    // the size, nothing more is inserted and the loop breaks. Empty text just deletes the
    // selection.
    while (from <= normalized.size()) {
        qsizetype stop = normalized.indexOf(QChar(QChar::ParagraphSeparator), from);
        if (stop < 0)
            stop = normalized.size();
        if (stop > from)
            cursor.insertText(normalized.mid(from, stop - from));
        if (stop == normalized.size())
            break;
        // The new paragraph takes over the block and character format at the cursor.
        cursor.insertBlock();
        from = stop + 1;
    }
    cursor.endEditBlock();
    return cursor.position() - start;
}

// Reads and checks the feed before touching the document, so a failed feed leaves the text as it
// was. dwError carries the reason; the result is the number of characters inserted.
LRESULT RichEditControl::StreamIn(DWORD format, EDITSTREAM* stream)
{
    if (!stream || !stream->pfnCallback)
        return 0;
    stream->dwError = 0;
    size_t total = 0;
    bool ended = false;
    // Appends the callback's next block; false at the end of the feed or on its error.
    const auto pull = [&](std::string& bytes) {
        // The callback is not called again once it has ended or failed, even though the loops and
        // the parser share this function.
        if (ended || stream->dwError != 0)
            return false;
        BYTE buffer[kRichStreamBuffer];
        LONG got = 0;
        const DWORD error = stream->pfnCallback(stream->dwCookie, buffer, kRichStreamBuffer, &got);
        // A count larger than the buffer cannot be true and is refused before any byte is used. A
        // feed crossing the size limit is an error as well, not a silent cut.
        if (error == 0 && (got > kRichStreamBuffer || total + static_cast<size_t>(std::max<LONG>(got, 0)) > kRichMaxStreamBytes))
            stream->dwError = got > kRichStreamBuffer ? kRichErrorInvalidData : kRichErrorOutOfMemory;
        else
            stream->dwError = error;
        // The block of a failing call is discarded; a count of 0 without an error is the normal
        // end.
        if (stream->dwError != 0 || got <= 0) {
            ended = true;
            return false;
        }
        total += static_cast<size_t>(got);
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
        return true;
    };

    // Replacing everything frees the old text, so the full limit applies; a selection has only
    // what the rest leaves over.
    const LONG room = (format & SFF_SELECTION) ? Room() : textLimit_;
    std::string bytes;
    // Five bytes cover the opening "{\rtf" by which the format is recognised; a callback may hand
    // over fewer per call.
    while (bytes.size() < 5 && pull(bytes)) {
    }
    RtfDocument rtf;
    QString text;
    // SF_RTF with content that does not look like RTF falls through to plain text instead of
    // failing.
    const bool asRtf = (format & SF_RTF) && LooksLikeRtf(bytes);
    if (asRtf) {
        std::string reason;
        // Only what the control can hold is read: the rest of a huge document costs nothing.
        const bool read = ParseRtfStream(bytes, pull, CP_ACP, room, rtf, reason);
        // Tested before the parser's verdict, so the feed's own error is not replaced by the
        // invalid-data code.
        if (stream->dwError != 0)
            return 0;  // nothing of a broken stream is inserted
        if (!read) {
            stream->dwError = kRichErrorInvalidData;
            return 0;
        }
    } else {
        // A character takes at most four bytes of any code page, a line break two: more than this is cut anyway.
        const size_t enough = static_cast<size_t>(room) * 4 + 8;
        // With room for 10 characters, pulling stops at 48 bytes even if the feed has more.
        while (bytes.size() < enough && pull(bytes)) {
        }
        if (stream->dwError != 0)
            return 0;
        // Two bytes make one UTF-16 unit; the division drops an odd byte at the end.
        if (format & SF_UNICODE)
            text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                      static_cast<qsizetype>(bytes.size() / 2));
        else
            text = QString::fromStdWString(win32::MultiByteToWide(CP_ACP, bytes));
    }

    // Selecting the whole text makes the insertion below replace it. Done this late so that the
    // early returns above keep both the text and the selection.
    if (!(format & SFF_SELECTION))
        SetSelection(0, -1);
    QTextCursor cursor = textCursor();
    int inserted = 0;
    if (asRtf) {
        // Makes the exact cut, with each paragraph mark counted as one character.
        RichTruncate(rtf, room);
        // Replacing the whole text keeps no undo, as setting the text does; a long document inserts much faster.
        const bool undo = document()->isUndoRedoEnabled();
        // Switching undo off also empties the existing history. The earlier setting is put back
        // after the insertion.
        if (!(format & SFF_SELECTION))
            document()->setUndoRedoEnabled(false);
        inserted = InsertRtfDocument(cursor, rtf);
        document()->setUndoRedoEnabled(undo);
    } else {
        text = RichNormalizeBreaks(text);
        if (text.size() > room)
            text.truncate(room);
        inserted = InsertPlainText(cursor, text);
    }
    // textCursor() gave a copy, so the caret moves only when it is set back.
    setTextCursor(cursor);
    return inserted;
}

// The whole output is built first and then handed over in blocks. The result counts bytes for RTF
// and characters for text, and is not lowered when the callback stops early; dwError tells of a
// failure.
LRESULT RichEditControl::StreamOut(DWORD format, EDITSTREAM* stream)
{
    if (!stream || !stream->pfnCallback)
        return 0;
    stream->dwError = 0;
    const QTextCursor selection = textCursor();
    const int from = (format & SFF_SELECTION) ? selection.selectionStart() : 0;
    const int to = (format & SFF_SELECTION) ? selection.selectionEnd() : TextLength();
    std::string bytes;
    LRESULT count = 0;
    if (format & SF_RTF) {
        bytes = SerializeRtf(ExtractRtfDocument(*document(), from, to), CP_ACP);
        count = static_cast<LRESULT>(bytes.size());
    } else {
        QTextCursor range(document());
        range.setPosition(from);
        range.setPosition(to, QTextCursor::KeepAnchor);
        QString text = range.selectedText();
        // The reverse of RichNormalizeBreaks: paragraphs leave as "\r\n" and line breaks as 0x0B.
        // The count is taken after this, so a paragraph break adds two.
        text.replace(QChar(QChar::ParagraphSeparator), QString("\r\n"));
        text.replace(QChar(QChar::LineSeparator), QChar(0x0B));
        count = text.size();
        if (format & SF_UNICODE)
            bytes.assign(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
        else
            bytes = win32::WideToMultiByte(CP_ACP, text.toStdWString());
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // 10000 bytes go out as 4096, 4096 and 1808 when the callback takes each block whole.
        const LONG chunk = static_cast<LONG>(std::min<size_t>(kRichStreamBuffer, bytes.size() - done));
        BYTE buffer[kRichStreamBuffer];
        // The callback receives a writable pointer, so it gets a copy and cannot alter what is
        // still to be sent.
        std::memcpy(buffer, bytes.data() + done, static_cast<size_t>(chunk));
        LONG written = 0;
        const DWORD error = stream->pfnCallback(stream->dwCookie, buffer, chunk, &written);
        if (error != 0) {
            stream->dwError = error;
            break;
        }
        // A callback that takes nothing ends the output without an error; going on would offer the
        // same block forever.
        if (written <= 0)
            break;
        // After a partial write the remainder is offered again. The bound keeps done within the
        // data if more is claimed than was offered.
        done += static_cast<size_t>(std::min(written, chunk));
    }
    return count;
}

LRESULT RichEditControl::SetCharFormat(WPARAM scope, const CHARFORMATW* record)
{
    if (!record)
        return 0;
    // Tries the record on a copy of the defaults, so a refused one changes nothing.
    RichCharProps probe = defaultChars_;
    if (!ApplyCharRecord(probe, *record))
        return 0;
    // Compared as a whole because SCF_DEFAULT is 0 and has no bit to test. Text already present is
    // not reformatted.
    if (scope == SCF_DEFAULT) {
        defaultChars_ = probe;
        return 1;
    }
    QTextCursor cursor = textCursor();
    int from = cursor.selectionStart();
    int to = cursor.selectionEnd();
    if (scope & SCF_ALL) {
        from = 0;
        to = TextLength();
    }
    if (from == to && !(scope & SCF_ALL)) {
        // The insertion point's format: what is typed or streamed in next takes it.
        RichCharProps props = FromQtCharFormat(cursor.charFormat(), defaultChars_);
        ApplyCharRecord(props, *record);
        cursor.setCharFormat(ToQtCharFormat(props));
        setTextCursor(cursor);
        return 1;
    }
    // Each run keeps what the record's mask leaves out.
    std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> changes;
    // Changes are gathered first and applied afterwards: setting a format splits and joins runs,
    // which would upset this iteration.
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips the run to the range: a run from 5 to 15 with 10 to 20 selected changes from
            // 10 to 15.
            const int start = std::max(fragment.position(), from);
            const int stop = std::min(fragment.position() + fragment.length(), to);
            if (start >= stop)
                continue;
            RichCharProps props = FromQtCharFormat(fragment.charFormat(), defaultChars_);
            ApplyCharRecord(props, *record);
            changes.push_back({{start, stop}, ToQtCharFormat(props)});
        }
    }
    QTextCursor editor(document());
    // All runs change as one undo step.
    editor.beginEditBlock();
    for (const auto& change : changes) {
        editor.setPosition(change.first.first);
        editor.setPosition(change.first.second, QTextCursor::KeepAnchor);
        editor.setCharFormat(change.second);
    }
    editor.endEditBlock();
    return 1;
}

// Returns the mask of the properties the record describes, or 0 when the record is missing or
// refused. Without a selection it describes the format at the caret.
LRESULT RichEditControl::GetCharFormat(WPARAM scope, CHARFORMATW* record)
{
    if (!record)
        return 0;
    if (scope == SCF_DEFAULT)
        return FillCharRecord(*record, defaultChars_) ? record->dwMask : 0;
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return FillCharRecord(*record, FromQtCharFormat(cursor.charFormat(), defaultChars_)) ? record->dwMask : 0;
    // A selection of several formats: the mask keeps only what all its runs share.
    bool first = true;
    RichCharProps shared;
    DWORD mask = CFM_ALL;
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Runs of the first and last paragraph may lie outside the selection.
            if (fragment.position() >= to || fragment.position() + fragment.length() <= from)
                continue;
            const RichCharProps props = FromQtCharFormat(fragment.charFormat(), defaultChars_);
            // The first run is the model. Each later one is compared with it alone, since runs
            // that all equal the first also equal each other.
            if (first) {
                shared = props;
                first = false;
                continue;
            }
            // XOR leaves the effects the two runs disagree on. For these six the effect and mask
            // bits have the same values, so a run that alone is bold clears just CFM_BOLD.
            const DWORD differing = shared.effects ^ props.effects;
            mask &= ~(differing & (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK));
            // Automatic colour is kept among the effects but reported under CFM_COLOR, so a
            // difference in either clears that bit.
            if ((differing & CFE_AUTOCOLOR) || shared.color != props.color)
                mask &= ~CFM_COLOR;
            if (shared.height != props.height)
                mask &= ~CFM_SIZE;
            if (shared.offset != props.offset)
                mask &= ~CFM_OFFSET;
            if (shared.face != props.face)
                mask &= ~CFM_FACE;
            if (shared.charSet != props.charSet)
                mask &= ~CFM_CHARSET;
        }
    }
    // When the selection covers no run, as with paragraph marks alone, the defaults are reported.
    if (!FillCharRecord(*record, first ? defaultChars_ : shared))
        return 0;
    record->dwMask &= mask | CFM_WEIGHT;
    return record->dwMask;
}

// Changes each paragraph the selection touches, or the caret's own without a selection, as one
// undo step. Properties the record's mask leaves out stay as they are.
LRESULT RichEditControl::SetParaFormat(const PARAFORMAT* record)
{
    if (!record)
        return 0;
    // A scratch value to test the record on before the document is edited.
    RichParaProps probe;
    if (!ApplyParaRecord(probe, *record))
        return 0;
    const QTextCursor selection = textCursor();
    QTextCursor editor(document());
    editor.beginEditBlock();
    for (QTextBlock block = document()->findBlock(selection.selectionStart()); block.isValid();
         block = block.next()) {
        RichParaProps props = FromQtBlockFormat(block.blockFormat());
        ApplyParaRecord(props, *record);
        editor.setPosition(block.position());
        SetRichBlockFormat(editor, props);
        // A block's length includes its mark. With a first block of length 6 and 0 to 6 selected,
        // 6 > 6 is false, so the next paragraph, where the selection ends, is formatted too.
        if (block.position() + block.length() > selection.selectionEnd())
            break;
    }
    editor.endEditBlock();
    return 1;
}

LRESULT RichEditControl::GetParaFormat(PARAFORMAT* record)
{
    if (!record)
        return 0;
    // Describes the paragraph holding the caret, even when the selection spans several with
    // different formats.
    const RichParaProps props = FromQtBlockFormat(textCursor().block().blockFormat());
    return FillParaRecord(*record, props) ? record->dwMask : 0;
}

LRESULT RichEditControl::ReplaceSelection(const QString& text)
{
    QTextCursor cursor = textCursor();
    QString normalized = RichNormalizeBreaks(text);
    // Cut after normalizing, so that a "\r\n" uses up one character of the room, as it will in the
    // document.
    if (normalized.size() > Room())
        normalized.truncate(Room());
    InsertPlainText(cursor, normalized);
    setTextCursor(cursor);
    return 0;
}

// "a", a break and "b" count 3 characters, 4 with GTL_USECRLF, and 8 when bytes are asked for as
// well in code page 1200. Without a request, code page 1200 and the default flags apply.
LRESULT RichEditControl::GetTextLengthEx(const GETTEXTLENGTHEX* request)
{
    const DWORD flags = request ? request->flags : GTL_DEFAULT;
    const UINT codePage = request ? request->codepage : 1200;
    QString text = document()->toPlainText();
    if (flags & GTL_USECRLF)
        text.replace(QChar('\n'), QString("\r\n"));
    if (!(flags & GTL_NUMBYTES) || codePage == 1200)
        return (flags & GTL_NUMBYTES) ? text.size() * 2 : text.size();
    // The size of a character varies in other code pages, so the text is converted to measure it.
    return static_cast<LRESULT>(win32::WideToMultiByte(codePage, text.toStdWString()).size());
}

// The caller's buffer must hold the range and a terminator; the record carries no size to check
// against. Bounds outside the text are clamped, and a negative cpMax means its end.
LRESULT RichEditControl::GetTextRange(TEXTRANGEW* range)
{
    if (!range || !range->lpstrText)
        return 0;
    const LONG length = TextLength();
    const LONG from = std::clamp<LONG>(range->chrg.cpMin, 0, length);
    const LONG to = range->chrg.cpMax < 0 ? length : std::clamp<LONG>(range->chrg.cpMax, from, length);
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    // One character per break, so that offsets in the copied text match positions in the document.
    const std::wstring text = cursor.selectedText().replace(QChar(QChar::ParagraphSeparator), QChar('\r')).toStdWString();
    std::wmemcpy(range->lpstrText, text.data(), text.size());
    range->lpstrText[text.size()] = L'\0';
    return static_cast<LRESULT>(text.size());
}

// Rebuilds links_ and the blue underlines from scratch, so ranges left by earlier text do not
// linger.
void RichEditControl::DetectLinks()
{
    static const QRegularExpression kUrl(
        QStringLiteral(R"((?:(?:https?|ftp|file|news)://|mailto:|www\.)[^\s<>"{}|\\^`]+)"),
        QRegularExpression::CaseInsensitiveOption);
    links_.clear();
    QList<QTextEdit::ExtraSelection> marks;
    // Breaks are one character here as in the document, so match offsets serve directly as cursor
    // positions.
    const QString text = document()->toPlainText();
    for (auto it = kUrl.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        qsizetype end = match.capturedEnd();
        // Punctuation after a link usually belongs to the sentence: a match ending in ")," loses
        // both characters.
        while (end > match.capturedStart() && QStringLiteral(".,;:!?)'").contains(text[end - 1]))
            --end;
        links_.push_back(CHARRANGE{static_cast<LONG>(match.capturedStart()), static_cast<LONG>(end)});
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(static_cast<int>(match.capturedStart()));
        mark.cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        mark.format.setFontUnderline(true);
        mark.format.setForeground(QColor(0, 0, 255));
        marks.append(mark);
    }
    // Extra selections are drawn over the text and are not part of its formats, so StreamOut and
    // GetCharFormat do not see these marks.
    setExtraSelections(marks);
}

// Tells the owner of a mouse event on a detected link. True means the owner took it, and the
// caller then keeps the event from QTextEdit. Needs detection switched on, ENM_LINK in the event
// mask and a notify_ to call.
bool RichEditControl::MouseOverLink(QMouseEvent* event, UINT message)
{
    if (!autoUrl_ || !(eventMask_ & ENM_LINK) || !notify_ || links_.empty())
        return false;
    // The event counts from the corner of the visible part, while the layout counts from the top
    // of the document; the scroll offsets make up the difference.
    const QPointF inDocument = event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // An exact hit gives -1 beside the text, so empty space after a link does not count as the
    // link.
    const int position = document()->documentLayout()->hitTest(inDocument, Qt::ExactHit);
    if (position < 0)
        return false;
    for (const CHARRANGE& link : links_) {
        if (position < link.cpMin || position >= link.cpMax)
            continue;
        ENLINK notice{};
        notice.nmhdr.hwndFrom = window_;
        notice.nmhdr.idFrom = id_;
        notice.nmhdr.code = EN_LINK;
        notice.msg = message;
        // On a release the button is no longer among buttons(), so this is 0 then.
        notice.wParam = (event->buttons() & Qt::LeftButton) ? 1 : 0;
        const QPoint at = event->position().toPoint();
        // x in the low word and y in the high one: (20, 5) gives 0x00050014.
        notice.lParam = static_cast<LPARAM>((at.x() & 0xFFFF) | ((at.y() & 0xFFFF) << 16));
        notice.chrg = link;
        return notify_(notice.nmhdr) != 0;
    }
    return false;
}

void RichEditControl::keyPressEvent(QKeyEvent* event)
{
    // Read-only, Qt scrolls to the start and the end on Home and End alone; the user also presses them with Ctrl.
    const bool home = event->key() == Qt::Key_Home, end = event->key() == Qt::Key_End;
    // The keypad flag is masked out so that Home and End on the number pad work too. Other
    // combinations, and an editable control, go to QTextEdit.
    if (isReadOnly() && (home || end) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        QTextCursor cursor = textCursor();
        cursor.movePosition(home ? QTextCursor::Start : QTextCursor::End);
        setTextCursor(cursor);
        // Moving the caret scrolls just far enough to show it; this takes the bar to its very end.
        verticalScrollBar()->triggerAction(home ? QAbstractSlider::SliderToMinimum : QAbstractSlider::SliderToMaximum);
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void RichEditControl::mousePressEvent(QMouseEvent* event)
{
    // A press the owner took does not reach QTextEdit, so it neither moves the caret nor starts a
    // selection.
    if (event->button() == Qt::LeftButton && MouseOverLink(event, kRichLButtonDown))
        return;
    QTextEdit::mousePressEvent(event);
}

void RichEditControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && MouseOverLink(event, kRichLButtonUp))
        return;
    QTextEdit::mouseReleaseEvent(event);
}

void RichEditControl::mouseMoveEvent(QMouseEvent* event)
{
    // Reported with or without a button held; a move the owner took does not extend a selection
    // being dragged.
    if (MouseOverLink(event, kRichMouseMove))
        return;
    QTextEdit::mouseMoveEvent(event);
}

}  // namespace ui
