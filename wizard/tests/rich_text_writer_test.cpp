// The rich-text writer: modifiers over the default formats, lists in order, pieces appended to a real rich edit.
#include "wizard/RichTextWriter.h"

#include "platform/ui/tests/rich_edit_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

using rich_edit_tests::Describe;
using rich_edit_tests::StreamOutOf;

namespace {

// Drives one real rich edit control. The tests append text to it, then read it back either through
// window messages at a character position or by saving it as RTF and parsing that.
class RichTextWriterTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so this one has to stay above control: a Qt
    // widget needs the application object to exist before it is built.
    struct ApplicationFirst {
        ApplicationFirst() { rich_edit_tests::EnsureRichEditApplication(); }
    } application_;
    ui::RichEditControl control{nullptr, 0};

    PARAFORMAT2 ParagraphAt(LONG position)
    {
        // An empty range selects no text but places the caret in the paragraph to be read. The
        // selection stays there afterwards, so reading a format also moves the caret.
        CHARRANGE at{position, position};
        control.HandleMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
        PARAFORMAT2 format{};
        // The caller has to fill in the size before sending the message, because a rich edit tells
        // the older and newer format structures apart by it.
        format.cbSize = kParaFormat2Size;
        control.HandleMessage(EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
        return format;
    }

    CHARFORMAT2W CharactersOf(LONG from, LONG to)
    {
        CHARRANGE range{from, to};
        control.HandleMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format{};
        format.cbSize = kCharFormat2WSize;
        // SCF_SELECTION asks for the format of the range just selected; without it the message
        // reports the control's default format.
        control.HandleMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        return format;
    }

    ui::RtfDocument Saved()
    {
        ui::RtfDocument document;
        std::string error;
        // A parse error is reported here but does not end the test, so the caller still compares
        // whatever was read up to that point.
        EXPECT_TRUE(ui::ParseRtf(StreamOutOf(control, SF_RTF), 1252, document, error)) << error;
        document.Normalize();
        return document;
    }
};

}  // namespace

TEST(FormatModifiers, ChangeTheRecordsAsTheyAreAppliedInOrder)
{
    // The second argument makes an indent relative: it is added to the value reached so far, while
    // an absolute one replaces it. That is why 180 then +360 gives 540, but +360 then 180 gives
    // 180.
    ParaLeftIndentModifier left180(180, false), left360rel(360, true), left90(90, false);
    ParaRightIndentModifier right100(100, false), right50rel(50, true);
    // The first-line indent moves the start and sets the opposite offset, so the following lines
    // stay where they were. From a left indent of 90, 200 gives start 290 and offset -200, and 290
    // - 200 is 90 again. A further +120 gives 410 and -320, which still leaves 90.
    ParaFirstIndentModifier firstAbs(200, false), firstRel(120, true);
    ParaBulletModifier bulletOn(true), bulletOff(false);
    FontSizeModifier size12(12);
    FontEffectModifier<CFE_BOLD> boldOn(true), boldOff(false);
    FontEffectModifier<CFE_UNDERLINE> underline(true);
    FontColorModifier red(RGB(255, 0, 0));
    // Character heights are in twips, twenty to a point, so size 12 becomes 240. Turning an effect
    // off clears only its own bit: bold, underline, then bold off leaves the underline.
    const struct {
        std::vector<IFormatModifier*> modifiers;
        LONG start, offset, right;
        WORD numbering;
        LONG height;
        DWORD effects;
    } cases[] = {
        {{}, 0, 0, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&left180, &left360rel}, 540, 0, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&left360rel, &left180}, 180, 0, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&left90, &firstAbs}, 290, -200, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&left90, &firstAbs, &firstRel}, 410, -320, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&right100, &right50rel, &bulletOn}, 0, 0, 150, PFN_BULLET, FormatModifierList::DefaultCharacterFormat().yHeight, 0},
        {{&bulletOn, &bulletOff, &size12}, 0, 0, 0, 0, 240, 0},
        {{&boldOn, &underline, &red}, 0, 0, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight,
         CFE_BOLD | CFE_UNDERLINE},
        {{&boldOn, &underline, &boldOff}, 0, 0, 0, 0, FormatModifierList::DefaultCharacterFormat().yHeight,
         CFE_UNDERLINE},
    };
    for (const auto& c : cases) {
        // The list holds pointers to modifiers that live on the test's stack and are shared
        // between cases, so they have to outlive each list and are not the list's to delete.
        FormatModifierList list;
        for (IFormatModifier* modifier : c.modifiers)
            list.Add(modifier);
        // Both records go in uninitialised. The case without modifiers therefore passes only if
        // Compose writes the default formats itself before applying anything.
        PARAFORMAT2 paragraph;
        CHARFORMAT2W characters;
        list.Compose(paragraph, characters);
        EXPECT_EQ(paragraph.dxStartIndent, c.start) << c.modifiers.size();
        EXPECT_EQ(paragraph.dxOffset, c.offset);
        EXPECT_EQ(paragraph.dxRightIndent, c.right);
        EXPECT_EQ(paragraph.wNumbering, c.numbering);
        EXPECT_EQ(characters.yHeight, c.height);
        EXPECT_EQ(characters.dwEffects, c.effects);
    }
}

TEST(FormatModifiers, DefaultFormatsCarryEveryMaskBitAndTheWindowTextColour)
{
    // The array constructor reads up to a null pointer, so an array holding just the terminator
    // gives an empty list.
    IFormatModifier* none[] = {nullptr};
    FormatModifierList list(none);
    EXPECT_EQ(list.GetCount(), 0);
    const PARAFORMAT2& paragraph = FormatModifierList::DefaultParagraphFormat();
    const CHARFORMAT2W& characters = FormatModifierList::DefaultCharacterFormat();
    EXPECT_EQ(paragraph.cbSize, 188u);
    // A rich edit applies only the fields whose mask bit is set, so a bit lost from the defaults
    // would make a composed value silently do nothing.
    EXPECT_EQ(paragraph.dwMask, 0x8000003Fu);
    EXPECT_EQ(paragraph.wAlignment, PFA_LEFT);
    EXPECT_EQ(characters.cbSize, 116u);
    EXPECT_EQ(characters.dwMask, 0xF800003Fu);
    EXPECT_EQ(characters.dwEffects, 0u);
    EXPECT_EQ(characters.crTextColor, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(std::wstring(characters.szFaceName), L"MS Sans Serif");
    // 160 twips are 8 points.
    EXPECT_EQ(characters.yHeight, 160);

    ParaBulletModifier bullet(true);
    FontSizeModifier size(10);
    IFormatModifier* two[] = {&bullet, &size, nullptr};
    FormatModifierList built(two);
    EXPECT_EQ(built.GetCount(), 2);
    FormatModifierList copy(built);
    // Positions count from one. Add returns 3 for the third entry, and RemoveAt(1) takes out the
    // first bullet, leaving the size and the second bullet; hence a bullet and a height of 10 * 20
    // = 200 below.
    EXPECT_EQ(copy.Add(&bullet), 3);
    copy.RemoveAt(1);
    PARAFORMAT2 p;
    CHARFORMAT2W c;
    copy.Compose(p, c);
    EXPECT_EQ(p.wNumbering, PFN_BULLET);
    EXPECT_EQ(c.yHeight, 200);
    // The copy has its own array of pointers, so adding to it and removing from it leave the
    // source at two.
    EXPECT_EQ(built.GetCount(), 2);
}

TEST_F(RichTextWriterTest, IndentsAndSizesReachTheControlInTwips)
{
    ParaLeftIndentModifier left180(180, false), left360rel(360, true);
    FontSizeModifier size12(12);
    FormatModifierList forward, reversed;
    forward.Add(&left180);
    forward.Add(&left360rel);
    forward.Add(&size12);
    reversed.Add(&left360rel);
    reversed.Add(&left180);
    AppendFormattedText(control, L"forward\r\n", forward, false);
    AppendFormattedText(control, L"reversed", reversed, false);
    // The control stores the line break as one character, so "forward" occupies positions 0 to 6,
    // the break is 7 and "reversed" runs from 8 to 15. Position 10 is thus inside the second
    // paragraph.
    EXPECT_EQ(ParagraphAt(2).dxStartIndent, 540);
    EXPECT_EQ(ParagraphAt(10).dxStartIndent, 180);
    EXPECT_EQ(CharactersOf(0, 7).yHeight, 240);
    EXPECT_EQ(CharactersOf(8, 16).yHeight, FormatModifierList::DefaultCharacterFormat().yHeight);
    // Read back with our RTF reader from what the control saves.
    const std::vector<std::string> saved = Describe(Saved());
    const std::vector<std::string> expected = {"start 540 offset 0 right 0 before 0 after 0 align 1",
                                               "  \"forward\" 240 #000000 MS Sans Serif",
                                               "start 180 offset 0 right 0 before 0 after 0 align 1 (last)",
                                               "  \"reversed\" 160 #000000 MS Sans Serif"};
    EXPECT_EQ(saved, expected);
}

TEST_F(RichTextWriterTest, AMegabyteArrivesWholeThroughFourKilobyteFeeds)
{
    // Raises the limit to 2,097,152 characters, well above the text built below. That text has at
    // least 524,288 UTF-16 units of two bytes each, which makes the megabyte.
    control.HandleMessage(EM_EXLIMITTEXT, 0, 1 << 21);
    std::wstring text;
    // The running number makes each piece different, so a block that is dropped, repeated or
    // swapped between feeds shows up in the comparison.
    for (int i = 0; text.size() < 512 * 1024; ++i)
        text += L"piece " + std::to_wstring(i) + L" \u00e9\u4e2d ";
    AppendFormattedText(control, text, FormatModifierList(), false);
    const std::string saved = StreamOutOf(control, SF_TEXT | SF_UNICODE);
    // The stream holds bytes, two for each UTF-16 unit, so its size is halved to get the length in
    // units.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.data()), saved.size() / 2).toStdWString(),
              text);

    // The feed continues where the previous call stopped.
    const std::string bytes(10000, 'z');
    // The same cookie goes to each call and carries the read position between them; the buffer is
    // simply overwritten.
    RichTextStreamCookie cookie{reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), 0, false};
    BYTE buffer[4096];
    LONG done = -1;
    std::vector<LONG> pieces;
    // Runs until a call delivers nothing, which is how a stream-in callback reports the end: 10000
    // bytes arrive as 4096, 4096 and the remaining 1808, then 0.
    do {
        EXPECT_EQ(RichTextStreamCallback(reinterpret_cast<DWORD_PTR>(&cookie), buffer, 4096, &done), 0u);
        pieces.push_back(done);
    } while (done > 0);
    EXPECT_EQ(pieces, (std::vector<LONG>{4096, 4096, 1808, 0}));
}

TEST_F(RichTextWriterTest, RtfKeepsItsOwnFormatsAndNoCharacterIsLost)
{
    FontEffectModifier<CFE_UNDERLINE> underline(true);
    FormatModifierList list;
    list.Add(&underline);
    AppendFormattedText(control, L"plain ", list, false);
    // The same underline list is passed, yet the expected run has no "ul": RTF brings its own
    // formats. \fs counts half-points, so 30 is 15 points or 300 twips. The Greek and Japanese
    // characters are outside code page 1252 and would be lost if the text were narrowed to it.
    AppendFormattedText(control, L"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs30\\b \u03a9 caf\u00e9 \u65e5}", list, true);
    const std::vector<std::string> expected = {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)",
                                               "  \"plain \" 160 ul #000000 MS Sans Serif",
                                               "  \"Ω café 日\" 300 b Arial"};
    EXPECT_EQ(Describe(Saved()), expected);
}

TEST_F(RichTextWriterTest, AnEmptyTextSetsTheFormatOfWhatIsTypedNext)
{
    // The control is shown and later given the focus because the last step types with simulated
    // keys.
    control.resize(300, 100);
    control.show();
    FontEffectModifier<CFE_BOLD> bold(true);
    FontColorModifier red(RGB(255, 0, 0));
    FormatModifierList list;
    list.Add(&bold);
    list.Add(&red);
    AppendFormattedText(control, L"before ", FormatModifierList(), false);
    // Appending nothing adds no characters but leaves the list's format at the insertion point,
    // where the next typed characters take it up.
    AppendFormattedText(control, L"", list, false);
    EXPECT_EQ(control.toPlainText(), QString("before "));
    control.setFocus();
    QTest::keyClicks(&control, "typed");
    // The colour is printed as a COLORREF, which keeps red in its lowest byte, so RGB(255, 0, 0)
    // reads #0000ff.
    const std::vector<std::string> expected = {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)",
                                               "  \"before \" 160 #000000 MS Sans Serif",
                                               "  \"typed\" 160 b #0000ff MS Sans Serif"};
    EXPECT_EQ(Describe(Saved()), expected);
}
