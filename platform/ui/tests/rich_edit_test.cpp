// The rich-edit control through its messages: streaming in and out, formats, selection, limits and links.
#include "platform/ui/rich_edit.h"

#include "platform/ui/rtf_writer.h"
#include "platform/ui/tests/rich_edit_test_support.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cwchar>

using rich_edit_tests::ByteFeed;
using rich_edit_tests::Describe;
using rich_edit_tests::StreamInto;
using rich_edit_tests::StreamOutOf;

namespace {

// Drives a ui::RichEditControl mainly by calling HandleMessage with the messages and records a
// program would send, so no parent window or message queue is needed. Text goes in through a
// ByteFeed and StreamInto and comes back through StreamOutOf. ReadBack parses streamed RTF again,
// so tests compare runs and paragraphs and not the exact markup. Each test gets its own control,
// built after the application object it depends on.
class RichEditTest : public ::testing::Test {
protected:
    std::wstring Text()
    {
        // The first message gives the length and the second fills the buffer. Twice the length
        // plus 8 leaves room for the terminator even if each paragraph end, counted once, comes
        // back as two characters.
        std::vector<wchar_t> buffer(control.HandleMessage(0x000E, 0, 0) * 2 + 8);
        control.HandleMessage(0x000D, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
        // The vector starts zero-filled, and the result is cut at the first null.
        return buffer.data();
    }

    // Positions count a paragraph end as one character, so in "abc\r\ndef" the d is at 4.
    LRESULT Select(LONG start, LONG end)
    {
        CHARRANGE range{start, end};
        return control.HandleMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }

    ui::RtfDocument ReadBack(const std::string& rtf)
    {
        ui::RtfDocument document;
        std::string error;
        // A parse failure is reported with the parser's own message, but the document is still
        // returned so the comparison after it runs too.
        EXPECT_TRUE(ui::ParseRtf(rtf, 1252, document, error)) << error;
        document.Normalize();
        return document;
    }

    // Members are built in the order they are declared, so this constructor runs before the
    // control's. A QWidget cannot be built without a QApplication, so moving this below control
    // would break every test here.
    struct ApplicationFirst {
        ApplicationFirst() { rich_edit_tests::EnsureRichEditApplication(); }
    } application_;
    ui::RichEditControl control{nullptr, 0};
};

std::string RichEditUtf16Bytes(const std::u16string& text)
{
    // Two bytes for each UTF-16 unit in the machine's own byte order. The size is given explicitly
    // because ordinary letters contain zero bytes.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

}  // namespace

TEST_F(RichEditTest, AMegabyteOfTextArrivesWholeThroughFourKilobyteFeeds)
{
    std::u16string text;
    // Counts UTF-16 units, so half a mebi of them makes at least a megabyte of bytes.
    for (int line = 0; text.size() < 512 * 1024; ++line)
        text += u"line " + std::u16string(1, static_cast<char16_t>(u'a' + line % 26)) + u" of the long text\r\n";
    ByteFeed feed{RichEditUtf16Bytes(text)};
    ASSERT_GE(feed.bytes.size(), 1024u * 1024u);
    // Must come before the stream: the default limit of 32767 characters would cut the text short.
    control.HandleMessage(EM_EXLIMITTEXT, 0, 2 * 1024 * 1024);
    // Starts at a value that is not 0, so the 0 checked below shows that the stream wrote the
    // field.
    DWORD error = 99;
    const LRESULT inserted = StreamInto(control, SF_TEXT | SF_UNICODE, feed, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(feed.largestRequest, 4096);
    // The stream ends on an empty feed and not on a short one. 10000 bytes would take 4096, 4096,
    // 1808 and 0, so 2 full feeds plus 2; an exact multiple of 4096 needs just one extra call.
    EXPECT_EQ(feed.calls, static_cast<int>(feed.bytes.size() / 4096) + (feed.bytes.size() % 4096 ? 2 : 1));
    std::u16string crlfLess = text;
    std::u16string expected;
    // Builds what the control stores, where a paragraph end is a single \r: the \r of each \r\n is
    // dropped and the \n becomes \r, so "a\r\nb" counts 3.
    for (size_t i = 0; i < crlfLess.size(); ++i)
        if (!(crlfLess[i] == u'\r' && i + 1 < crlfLess.size() && crlfLess[i + 1] == u'\n'))
            expected += crlfLess[i] == u'\n' ? u'\r' : crlfLess[i];
    EXPECT_EQ(inserted, static_cast<LRESULT>(expected.size()));
    // With GTL_USECRLF each paragraph end counts as two again, which gives back the length of the
    // original text; 1200 is the UTF-16 code page.
    GETTEXTLENGTHEX crlf{GTL_USECRLF, 1200};
    EXPECT_EQ(control.HandleMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&crlf), 0),
              static_cast<LRESULT>(text.size()));
    // Streaming out restores the \r\n pairs, so the bytes match the input exactly.
    EXPECT_EQ(StreamOutOf(control, SF_TEXT | SF_UNICODE), feed.bytes);
}

TEST_F(RichEditTest, TheTextLimitCutsWhatIsStreamedIn)
{
    ByteFeed feed{std::string(40000, 'x')};
    EXPECT_EQ(control.HandleMessage(EM_GETLIMITTEXT, 0, 0), 32767);
    EXPECT_EQ(StreamInto(control, SF_TEXT, feed), 32767);
    // A limit of 0 does not mean unlimited or empty: it sets 65536.
    control.HandleMessage(EM_EXLIMITTEXT, 0, 0);
    EXPECT_EQ(control.HandleMessage(EM_GETLIMITTEXT, 0, 0), 65536);
}

TEST_F(RichEditTest, AFeedErrorStopsTheStreamAndLandsInDwError)
{
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"kept"));
    ByteFeed feed{std::string(10000, 'y')};
    // The first feed succeeds and the second fails. The old text survives, so the control must not
    // replace it until the whole stream has been read.
    feed.failAt = 2;
    feed.failCode = 38;
    DWORD error = 0;
    EXPECT_EQ(StreamInto(control, SF_TEXT, feed, &error), 0);
    EXPECT_EQ(error, 38u);
    EXPECT_EQ(feed.calls, 2);
    EXPECT_EQ(Text(), L"kept");

    // The braces balance, so what gets refused is the nesting 2000 groups deep. The error is set
    // by the control this time, as the feed itself does not fail.
    ByteFeed rtf{"{\\rtf1 " + std::string(2000, '{') + "x" + std::string(2000, '}') + "}"};
    EXPECT_EQ(StreamInto(control, SF_RTF, rtf, &error), 0);
    EXPECT_EQ(error, 13u);
    EXPECT_EQ(Text(), L"kept");
}

TEST_F(RichEditTest, RtfStreamedInComesOutWithTheSameRunsAndParagraphs)
{
    const std::string rtf =
        R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss Arial;}{\f1\froman Times New Roman;}}{\colortbl ;\red255\green0\blue0;})"
        R"(\pard\li180\ri180\sb60 {\b\ul\f0\fs24 Title}\par\pard{\*\pn\pnlvlblt}\fi-180\li540 \f1\fs20 bullet \cf1 red\par)"
        R"(\pard\qc\f0 caf\'e9 \u937?mega})";
    ByteFeed feed{rtf};
    // Title and its end make 6, the second paragraph 11 and the last one 10, in all 27.
    EXPECT_EQ(StreamInto(control, SF_RTF, feed), 27);
    EXPECT_EQ(Text(), L"Title\r\nbullet red\r\ncaf\u00e9 \u03a9mega");
    const std::vector<std::string> expected = Describe(ReadBack(rtf));
    EXPECT_EQ(Describe(ReadBack(StreamOutOf(control, SF_RTF))), expected);

    // Into the selection: the words replace "bullet".
    Select(6, 12);
    ByteFeed piece{R"({\rtf1{\fonttbl{\f0 Courier New;}}\f0\i new words})"};
    EXPECT_EQ(StreamInto(control, SF_RTF | SFF_SELECTION, piece), 9);
    EXPECT_EQ(Text(), L"Title\r\nnew words red\r\ncaf\u00e9 \u03a9mega");
    // The 9 new characters start at 6, where "bullet" began, so they end at 15.
    Select(6, 15);
    // The paragraph keeps its own format and only the run is new. Its start is 540 - 180 = 360
    // with an offset of 180, and the size is 240 twips because the piece names none and RTF
    // defaults to 12 points.
    EXPECT_EQ(Describe(ReadBack(StreamOutOf(control, SF_RTF | SFF_SELECTION))),
              (std::vector<std::string>{"start 360 offset 180 right 0 before 0 after 0 align 1 bullet (last)",
                                        "  \"new words\" 240 i Courier New"}));
    EXPECT_EQ(StreamOutOf(control, SF_TEXT | SFF_SELECTION), "new words");
}

TEST_F(RichEditTest, CharacterFormatsTakeTheMaskedFieldsOfBothRecordSizes)
{
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"one two"));
    Select(0, 3);
    CHARFORMAT2W format{};
    format.cbSize = kCharFormat2WSize;
    // Only the fields named in the mask are applied; the rest of the record is ignored.
    format.dwMask = CFM_BOLD | CFM_SIZE | CFM_COLOR | CFM_FACE;
    format.dwEffects = CFE_BOLD;
    // Heights are in twips, twenty to a point, so this is 12 points.
    format.yHeight = 240;
    format.crTextColor = RGB(255, 0, 0);
    std::wcscpy(format.szFaceName, L"Arial");
    EXPECT_EQ(control.HandleMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)), 1);

    CHARFORMATW basic{};
    basic.cbSize = kCharFormatWSize;
    basic.dwMask = CFM_UNDERLINE;
    basic.dwEffects = CFE_UNDERLINE;
    // Overlaps the bold range by one character, which leaves four runs: "on" bold, "o" bold and
    // underlined, " t" underlined, "wo" plain.
    Select(2, 5);
    EXPECT_EQ(control.HandleMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&basic)), 1);

    CHARFORMAT2W read{};
    read.cbSize = kCharFormat2WSize;
    // Takes only the first run, so the format is uniform and every bit of CFM_ALL comes back set.
    Select(0, 2);
    const LRESULT mask = control.HandleMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&read));
    EXPECT_EQ(static_cast<DWORD>(mask) & CFM_ALL, static_cast<DWORD>(CFM_ALL));
    // Setting a colour must also clear the automatic colour effect, or the red would not count.
    EXPECT_EQ(read.dwEffects & (CFE_BOLD | CFE_UNDERLINE | CFE_AUTOCOLOR), static_cast<DWORD>(CFE_BOLD));
    EXPECT_EQ(read.yHeight, 240);
    EXPECT_EQ(read.crTextColor, RGB(255, 0, 0));
    EXPECT_EQ(std::wstring(read.szFaceName), L"Arial");
    // The weight was not in the mask; it follows from the bold effect.
    EXPECT_EQ(read.wWeight, FW_BOLD);

    // Over runs that differ, the mask drops what they do not share.
    Select(0, 7);
    CHARFORMATW mixed{};
    mixed.cbSize = kCharFormatWSize;
    const DWORD mixedMask =
        static_cast<DWORD>(control.HandleMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&mixed)));
    EXPECT_EQ(mixedMask & (CFM_BOLD | CFM_UNDERLINE | CFM_SIZE | CFM_FACE | CFM_COLOR), 0u);
    // A set bit means the whole selection agrees, not that the effect is on: no character here is
    // italic.
    EXPECT_EQ(mixedMask & CFM_ITALIC, static_cast<DWORD>(CFM_ITALIC));

    CHARFORMATW wrongSize{};
    // cbSize tells the control which record it has been given, so a size that fits neither is
    // refused with 0.
    wrongSize.cbSize = 60;
    wrongSize.dwMask = CFM_BOLD;
    EXPECT_EQ(control.HandleMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&wrongSize)), 0);
}

TEST_F(RichEditTest, ParagraphFormatsOfBothRecordSizes)
{
    // The second paragraph runs from 6 to 12, so a caret at 8 lies inside it; a paragraph format
    // needs no selected text.
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"first\r\nsecond\r\nthird"));
    Select(8, 8);
    PARAFORMAT2 format{};
    format.cbSize = kParaFormat2Size;
    format.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_NUMBERING | PFM_SPACEBEFORE;
    format.dxStartIndent = 540;
    format.dxRightIndent = 180;
    format.dxOffset = 90;
    format.wAlignment = PFA_CENTER;
    format.wNumbering = PFN_BULLET;
    format.dySpaceBefore = 120;
    EXPECT_EQ(control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format)), 1);

    // A relative indent over the basic record adds to what is there.
    PARAFORMAT relative{};
    relative.cbSize = kParaFormatSize;
    // PFM_OFFSETINDENT makes dxStartIndent a difference: 540 + 360 gives the 900 read below, and
    // the unmasked fields keep their values.
    relative.dwMask = PFM_OFFSETINDENT;
    relative.dxStartIndent = 360;
    EXPECT_EQ(control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&relative)), 1);

    PARAFORMAT2 read{};
    read.cbSize = kParaFormat2Size;
    control.HandleMessage(EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&read));
    EXPECT_EQ(read.dxStartIndent, 900);
    EXPECT_EQ(read.dxRightIndent, 180);
    EXPECT_EQ(read.dxOffset, 90);
    EXPECT_EQ(read.wAlignment, PFA_CENTER);
    EXPECT_EQ(read.wNumbering, PFN_BULLET);
    EXPECT_EQ(read.dySpaceBefore, 120);

    // Only the paragraph with the caret changed; its neighbours still have no indents and no
    // bullet.
    EXPECT_EQ(Describe(ReadBack(StreamOutOf(control, SF_RTF))),
              (std::vector<std::string>{"start 0 offset 0 right 0 before 0 after 0 align 1", "  \"first\" 160 MS Sans Serif",
                                        "start 900 offset 90 right 180 before 120 after 0 align 3 bullet",
                                        "  \"second\" 160 MS Sans Serif",
                                        "start 0 offset 0 right 0 before 0 after 0 align 1 (last)",
                                        "  \"third\" 160 MS Sans Serif"}));

    PARAFORMAT wrongSize{};
    wrongSize.cbSize = 100;
    EXPECT_EQ(control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&wrongSize)), 0);
}

TEST_F(RichEditTest, SelectionReplaceAndLengths)
{
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"abc\r\ndef"));
    GETTEXTLENGTHEX plain{GTL_DEFAULT, 1200};
    GETTEXTLENGTHEX crlf{GTL_USECRLF, 1200};
    GETTEXTLENGTHEX bytes{GTL_NUMBYTES, 1200};
    // Three letters, one paragraph end and three letters make 7; counting \r\n as two gives 8, and
    // two bytes a character gives 14.
    EXPECT_EQ(control.HandleMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&plain), 0), 7);
    EXPECT_EQ(control.HandleMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&crlf), 0), 8);
    EXPECT_EQ(control.HandleMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&bytes), 0), 14);

    // -1 for both ends puts the caret after the last character, and the reply is that position, 7.
    EXPECT_EQ(Select(-1, -1), 7);
    control.HandleMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"!"));
    // Selects just the "b". The two letters that replace it end at 3, where the caret is left with
    // nothing selected.
    control.HandleMessage(EM_SETSEL, 1, 2);
    control.HandleMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"XY"));
    EXPECT_EQ(Text(), L"aXYc\r\ndef!");
    CHARRANGE range{};
    control.HandleMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.cpMin, 3);
    EXPECT_EQ(range.cpMax, 3);
    // An end of -1 reaches to the end of the text, so the next message removes everything.
    Select(0, -1);
    control.HandleMessage(0x0303, 0, 0);
    EXPECT_EQ(Text(), L"");
}

TEST_F(RichEditTest, AClickOnADetectedLinkReachesTheOwnerAsEnLink)
{
    // The clicks below aim at positions on screen, so the control needs a size and must be shown.
    control.resize(400, 120);
    control.show();
    // Detection and the event mask are both switched on before the text is set, so that the link
    // is found and its clicks are passed on.
    control.HandleMessage(EM_AUTOURLDETECT, 1, 0);
    control.HandleMessage(EM_SETEVENTMASK, 0, ENM_LINK);
    control.SetNotifyIdentity(reinterpret_cast<HWND>(0x1234), 1077);
    std::vector<std::wstring> seen;
    control.SetNotifyHandler([&](const NMHDR& header) -> LRESULT {
        // ENLINK begins with the NMHDR, so the header handed over is the start of the full record.
        const auto& link = reinterpret_cast<const ENLINK&>(header);
        wchar_t text[256];
        TEXTRANGEW range{link.chrg, text};
        control.HandleMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
        seen.push_back(std::to_wstring(header.idFrom) + L" " + std::to_wstring(header.code) + L" " +
                       std::to_wstring(link.msg) + L" " + text);
        return 0;
    });
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"See https://example.com/docs, or mail."));
    ASSERT_EQ(control.Links().size(), 1u);
    // "See " takes 4 characters and the address 24, so the link spans 4 to 28 and the comma after
    // it is left out.
    EXPECT_EQ(control.Links()[0].cpMin, 4);
    EXPECT_EQ(control.Links()[0].cpMax, 28);

    QTextCursor atLink(control.document());
    atLink.setPosition(10);
    // The cursor rectangle is the thin line between two characters; one pixel to the right lands
    // on the character itself.
    const QPoint linkPoint = control.cursorRect(atLink).center() + QPoint(1, 0);
    QTest::mouseClick(control.viewport(), Qt::LeftButton, {}, linkPoint);
    // Position 1 is inside "See", so this second click must add nothing to the list.
    atLink.setPosition(1);
    QTest::mouseClick(control.viewport(), Qt::LeftButton, {}, control.cursorRect(atLink).center() + QPoint(1, 0));
    // Each entry holds the id, the notification code, the mouse message and the link text; 513 is
    // the button press and 514 the release.
    const std::vector<std::wstring> expected = {L"1077 1803 513 https://example.com/docs",
                                                L"1077 1803 514 https://example.com/docs"};
    EXPECT_EQ(seen, expected);
}

TEST_F(RichEditTest, FormattedTextIsDrawnAsFormatted)
{
    const std::string rtf =
        R"({\rtf1\ansi{\fonttbl{\f0\fswiss Arial;}}{\colortbl ;\red200\green0\blue0;\red0\green0\blue160;})"
        R"(\pard\sb60\sa60 {\f0\fs32\b\ul Installation summary}\par)"
        R"(\pard\li180 {\f0\fs20 The following features will be installed:}\par)"
        R"(\pard{\*\pn\pnlvlblt}\fi-180\li540 {\f0\fs20 Program files}\par)"
        R"(\pard{\*\pn\pnlvlblt}\fi-180\li540 {\f0\fs20 Documentation}\par)"
        R"(\pard\li900 {\f0\fs20\i Examples (a feature under one shown ancestor)}\par)"
        R"(\pard\qc {\f0\fs20\b\cf1 WARNING:}{\f0\fs20  Drivers will no longer be available}\par)"
        R"(\pard\qr {\f0\fs18\cf2 right aligned, see www.example.com}})";
    control.resize(460, 260);
    control.HandleMessage(EM_AUTOURLDETECT, 1, 0);
    ByteFeed feed{rtf};
    ASSERT_GT(StreamInto(control, SF_RTF, feed), 0);
    control.show();
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    const QImage image = control.grab().toImage();
    const std::string path = std::string(KOVO_BINARY_DIR) + "/rich_edit_formatted.png";
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
    // Red of the warning and blue of the last line are on the screen.
    bool red = false, blue = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Letter edges blend into the background, so the limits are looser than the exact
            // colours (200 red, 160 blue), and a single matching pixel is enough.
            red = red || (c.red() > 150 && c.green() < 60 && c.blue() < 60);
            blue = blue || (c.blue() > 120 && c.red() < 60 && c.green() < 60);
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);
}
