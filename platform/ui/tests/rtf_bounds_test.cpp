// The reader and the control against values and sizes no real document has: twips at the ends of a 32-bit
// number are clamped (and survive a write and a read), and a document far larger than the text limit is read
// only as far as the limit reaches.
#include "platform/ui/rich_edit.h"
#include "platform/ui/rtf_reader.h"
#include "platform/ui/rtf_writer.h"
#include "platform/ui/tests/rich_edit_test_support.h"
#include "testing/fault_stride.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

using rich_edit_tests::Describe;

struct ExtremeCase {
    const char* rtf;
    const char* paragraph;  // as Describe writes it
    LONG charOffset;
};

TEST(RtfBounds, TwipsAtTheEndsOfTheRangeAreClampedAndSurviveAWriteAndARead)
{
    rich_edit_tests::EnsureRichEditApplication();
    const std::string max = std::to_string(ui::kRichMaxTwips);
    const std::string min = std::to_string(-ui::kRichMaxTwips);
    const ExtremeCase cases[] = {
        {R"({\rtf1\li2147483647\fi2147483647 x})", "start 33554430 offset -16777215", 0},
        {R"({\rtf1\fi2147483647\li2147483647 x})", "start 33554430 offset -16777215", 0},
        {R"({\rtf1\li-2147483648\fi-2147483648 x})", "start -33554430 offset 16777215", 0},
        {R"({\rtf1\fi-99999999999999999999\li99999999999999999999 x})", "start 0 offset 16777215", 0},
        {R"({\rtf1\ri2147483647\sb-2147483648\sa2147483647\tx2147483647 x})", "start 0 offset 0", 0},
        {R"({\rtf1\up2147483647 x})", "start 0 offset 0", 16777210},
        {R"({\rtf1\dn2147483647 x})", "start 0 offset 0", -16777210},
        {R"({\rtf1\up-2147483648 x})", "start 0 offset 0", -16777210},
        {R"({\rtf1\dn-2147483648 x})", "start 0 offset 0", 16777210},
    };
    for (const ExtremeCase& c : cases) {
        SCOPED_TRACE(c.rtf);
        ui::RtfDocument read;
        std::string error;
        ASSERT_TRUE(ui::ParseRtf(c.rtf, 1252, read, error)) << error;
        ASSERT_EQ(read.paragraphs.size(), 1u);
        ASSERT_EQ(read.paragraphs[0].runs.size(), 1u);
        const std::string described = Describe(read)[0];
        EXPECT_EQ(described.substr(0, std::strlen(c.paragraph)), c.paragraph);
        EXPECT_EQ(read.paragraphs[0].runs[0].props.offset, c.charOffset);
        const ui::RichParaProps& p = read.paragraphs[0].props;
        for (LONG value : {p.rightIndent, p.spaceBefore, p.spaceAfter, p.offset})
            EXPECT_LE(std::abs(value), ui::kRichMaxTwips);
        for (LONG tab : p.tabs)
            EXPECT_EQ(tab, ui::kRichMaxTwips);
        // Laid out, taken back, written and read again: the same document.
        QTextDocument document;
        document.setTextWidth(400);
        QTextCursor cursor(&document);
        ui::InsertRtfDocument(cursor, read);
        EXPECT_GT(document.size().height(), 0);
        const ui::RtfDocument kept = ui::ExtractRtfDocument(document, 0, -1);
        ui::RtfDocument again;
        ASSERT_TRUE(ui::ParseRtf(ui::SerializeRtf(kept, 1252), 1252, again, error)) << error;
        again.Normalize();
        EXPECT_EQ(Describe(again), Describe(kept));
    }
}

TEST(RtfBounds, FormatRecordsAtTheEndsOfTheRangeAreClamped)
{
    rich_edit_tests::EnsureRichEditApplication();
    ui::RichEditControl control{nullptr, 0};
    control.HandleMessage(0x000C, 0, reinterpret_cast<LPARAM>(L"text"));
    control.HandleMessage(EM_SETSEL, 0, -1);
    PARAFORMAT2 para{};
    para.cbSize = kParaFormat2Size;
    para.dwMask = PFM_STARTINDENT | PFM_OFFSET | PFM_RIGHTINDENT | PFM_SPACEBEFORE | PFM_TABSTOPS;
    para.dxStartIndent = INT_MAX;
    para.dxOffset = INT_MIN;
    para.dxRightIndent = INT_MIN;
    para.dySpaceBefore = INT_MAX;
    para.cTabCount = 1;
    para.rgxTabs[0] = INT_MIN;
    ASSERT_TRUE(control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&para)));
    // Added to an indent already at the end: still at the end.
    para.dwMask = PFM_OFFSETINDENT;
    ASSERT_TRUE(control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&para)));
    PARAFORMAT2 got{};
    got.cbSize = kParaFormat2Size;
    control.HandleMessage(EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.dxStartIndent, ui::kRichMaxTwips);
    EXPECT_EQ(got.dxOffset, -ui::kRichMaxTwips);
    EXPECT_EQ(got.dxRightIndent, -ui::kRichMaxTwips);
    EXPECT_EQ(got.dySpaceBefore, ui::kRichMaxTwips);
    EXPECT_EQ(got.rgxTabs[0], -ui::kRichMaxTwips);

    CHARFORMAT2W chars{};
    chars.cbSize = kCharFormat2WSize;
    chars.dwMask = CFM_OFFSET;
    chars.yOffset = INT_MIN;
    ASSERT_TRUE(control.HandleMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&chars)));
    CHARFORMAT2W back{};
    back.cbSize = kCharFormat2WSize;
    control.HandleMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&back));
    EXPECT_EQ(back.yOffset, -ui::kRichMaxTwips);
    // Written out and read again without a sanitizer's word.
    EXPECT_FALSE(rich_edit_tests::StreamOutOf(control, SF_RTF).empty());
}

std::chrono::nanoseconds ThreadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// 200 MB of "\par" made on the fly, counting what was asked for.
struct ParagraphFlood {
    size_t total = 200u * 1024 * 1024;
    size_t served = 0;
    static DWORD Callback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
    {
        auto* flood = reinterpret_cast<ParagraphFlood*>(cookie);
        static const char kHead[] = "{\\rtf1\\ansi ";
        size_t count = 0;
        while (count < static_cast<size_t>(size) && flood->served < flood->total) {
            const size_t at = flood->served;
            buffer[count++] = static_cast<BYTE>(at < sizeof kHead - 1 ? kHead[at] : "\\par"[(at - (sizeof kHead - 1)) % 4]);
            ++flood->served;
        }
        *done = static_cast<LONG>(count);
        return 0;
    }
};

TEST(RtfBounds, TwoHundredMegabytesOfParagraphsAreReadOnlyUpToTheTextLimit)
{
    rich_edit_tests::EnsureRichEditApplication();
    ui::RichEditControl control{nullptr, 0};
    control.HandleMessage(EM_EXLIMITTEXT, 0, 300000);
    ParagraphFlood flood;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&flood), 0, &ParagraphFlood::Callback};
    // The thread's own time: a loaded machine stretches the wall clock, not the work done.
    const auto start = ThreadTime();
    const LRESULT inserted = control.HandleMessage(EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    const auto took = ThreadTime() - start;
    EXPECT_EQ(stream.dwError, 0u);
    EXPECT_EQ(inserted, 300000);
    GETTEXTLENGTHEX length{GTL_DEFAULT, 1200};
    EXPECT_EQ(control.HandleMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0), 300000);
    // A few paragraphs' bytes past the limit, not the flood.
    EXPECT_LT(flood.served, 2u * 1024 * 1024);
    // Reading the whole flood took minutes; what is left is the control taking 300,000 paragraphs, which is
    // 1.3-3.5 s of this thread's time on a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
              testing_support::FaultStride(10000, 60000));

    // Text without paragraph marks is cut at the same place, read no further.
    ui::RtfDocument document;
    std::string error;
    size_t offered = 0;
    const ui::RtfSource letters = [&](std::string& bytes) {
        if (offered >= 100u * 1024 * 1024)
            return false;
        bytes.append(65536, 'a');
        offered += 65536;
        return true;
    };
    ASSERT_TRUE(ui::ParseRtfStream("{\\rtf1 ", letters, 1252, 300000, document, error)) << error;
    EXPECT_GT(document.PlainText().size(), 300000);
    EXPECT_LT(offered, 1024u * 1024);
}

// Found by the coverage-guided fuzzer: text in the Vietnamese code page lost its last character, which the
// converter keeps back in case a combining mark follows, so a font name read and written differed.
TEST(RtfBounds, TheLastCharacterOfVietnameseTextIsKept)
{
    rich_edit_tests::EnsureRichEditApplication();
    ui::RtfDocument document;
    std::string error;
    ASSERT_TRUE(ui::ParseRtf(R"({\rtf1{\fonttbl{\f0\fcharset163 Time{\u255?}e;}}\f0 Ho\'ec x\ansicpg1258\f1 Time})", 1252,
                             document, error))
        << error;
    ASSERT_EQ(document.paragraphs.size(), 1u);
    ASSERT_EQ(document.paragraphs[0].runs.size(), 2u);
    EXPECT_EQ(document.paragraphs[0].runs[0].props.face, L"Time\u00ffe");
    EXPECT_EQ(document.paragraphs[0].runs[0].text.toStdWString(), L"Ho\u0301 x");
    EXPECT_EQ(document.paragraphs[0].runs[1].text.toStdWString(), L"Time");
}

}  // namespace
