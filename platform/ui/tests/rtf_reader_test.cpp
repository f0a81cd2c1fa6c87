// Our RTF reader on hand-made documents, on documents latex2rtf writes, and on hostile ones.
#include "platform/ui/rtf_reader.h"

#include "platform/ui/tests/rich_edit_test_support.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <fstream>
#include <sstream>

using rich_edit_tests::Describe;

namespace {

// 1252 is only the starting code page; a document's own \ansicpg or font charset overrides it. A
// failed parse is recorded without ending the test, because a function that returns a value cannot
// use ASSERT, so the caller still gets whatever was read.
ui::RtfDocument ReadRtfOrFail(const std::string& rtf)
{
    ui::RtfDocument document;
    std::string error;
    EXPECT_TRUE(ui::ParseRtf(rtf, 1252, document, error)) << error << "\n" << rtf;
    document.Normalize();
    return document;
}

}  // namespace

TEST(RtfReader, ReadsRunsAndParagraphFormats)
{
    const struct {
        const char* rtf;
        // These are Describe's lines, matched to the character. A run without a font name ends in
        // a space, because the space before the name is written regardless. Colours show red in
        // the lowest byte, so \red255 reads #0000ff. A closing \par leaves one more, empty
        // paragraph marked (last), which keeps the format in force.
        std::vector<std::string> lines;
    } cases[] = {
        {R"({\rtf1 a{\b b}c})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"a\" 240 ", "  \"b\" 240 b ",
          "  \"c\" 240 "}},
        {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"При\" 240 "}},
        {R"({\rtf1\ansi{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\fnil\fcharset204 Tahoma;}}\f1 \'cf\f0 \'e9})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"П\" 240 Tahoma", "  \"é\" 240 Arial"}},
        {R"({\rtf1 a\u8364?b\uc2\u8364xyc\uc0\u8364 d\uc1\u-4064?})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"a€b€c€d\xEF\x80\xA0\" 240 "}},
        {R"({\rtf1{\colortbl ;\red255\green0\blue0;\red0\green128\blue255;}\cf1 red\cf2 blue\cf0 auto})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"red\" 240 #0000ff ",
          "  \"blue\" 240 #ff8000 ", "  \"auto\" 240 "}},
        {R"({\rtf1 x{\*\unknown hidden}{\pict\pngblip 89504e47}{\stylesheet{\s0 Normal;}}{\info{\title t}}y})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"xy\" 240 "}},
        {"{\\rtf1 a\\bin3 {}}b}",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"ab\" 240 "}},
        {R"({\rtf1\pard{\pntext\'b7\tab}{\*\pn\pnlvlblt\pnf1\pnindent0{\pntxtb\'b7}}\fi-360\li360 item\par\pard next})",
         {"start 0 offset 360 right 0 before 0 after 0 align 1 bullet", "  \"item\" 240 ",
          "start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"next\" 240 "}},
        {R"({\rtf1\pard\li720\ri360\fi-180\sb120\sa240\qc\tx1440\tx2880 {\b bold}{\i it}\ul u\ulnone n\fs30 big\up4 up\par})",
         {"start 540 offset 180 right 360 before 120 after 240 align 3 tab 1440 tab 2880", "  \"bold\" 240 b ",
          "  \"it\" 240 i ", "  \"u\" 240 ul ", "  \"n\" 240 ", "  \"big\" 300 ", "  \"up\" 300 up40 ",
          "start 540 offset 180 right 360 before 120 after 240 align 3 tab 1440 tab 2880 (last)"}},
        {R"({\rtf1\qr\b\fs40 x\pard\plain y\par})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1", "  \"x\" 400 b ", "  \"y\" 240 ",
          "start 0 offset 0 right 0 before 0 after 0 align 1 (last)"}},
        {R"({\rtf1 \{\}\\\tab x\line y\emdash\~z\bullet})",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)",
          "  \"{}\\\tx\xE2\x80\xA8y\xE2\x80\x94\xC2\xA0z\xE2\x80\xA2\" 240 "}},
        {"{\\rtf1{\\fonttbl{\\f0 {\\uc1\\u-3?}A\\'01\\tab B;}{\\f1 Second}}\\f0 x\\f1 y}",
         {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"x\" 240 \xEF\xBF\xBD" "AB",
          "  \"y\" 240 Second"}},
        {R"({\rtf1 unterminated)", {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"unterminated\" 240 "}},
        {R"({\rtf1 end} after)", {"start 0 offset 0 right 0 before 0 after 0 align 1 (last)", "  \"end\" 240 "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ReadRtfOrFail(c.rtf)), c.lines) << c.rtf;
}

TEST(RtfReader, DoubleByteCodePagesDecodeByteSequencesTogether)
{
    // Each character takes two bytes, 93 FA and 96 7B, so decoding every escape by itself would
    // give wrong text. The byte 7B is also an ASCII opening brace, but written as an escape it
    // must not open a group.
    const ui::RtfDocument document =
        ReadRtfOrFail(R"({\rtf1\ansi\ansicpg932{\fonttbl{\f0\fcharset128 MS Gothic;}}\f0 \'93\'fa\'96\'7b})");
    ASSERT_EQ(document.paragraphs.size(), 1u);
    EXPECT_EQ(document.PlainText(), QString::fromUtf8("日本"));
}

TEST(RtfReader, RefusesHostileDocumentsCleanly)
{
    // The braces balance, so depth is the sole reason for refusal.
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i)
        deep += "{";
    deep += "x";
    for (int i = 0; i < 100000; ++i)
        deep += "}";
    deep += "}";

    // The outer group counts too: one less than the limit inside it makes exactly the limit, which
    // is still accepted.
    std::string nearlyDeep = "{\\rtf1 ";
    for (int i = 0; i < ui::kRtfMaxGroupDepth - 1; ++i)
        nearlyDeep += "{\\b";
    nearlyDeep += " x";
    for (int i = 0; i < ui::kRtfMaxGroupDepth - 1; ++i)
        nearlyDeep += "}";
    nearlyDeep += "}";

    const struct {
        std::string rtf;
        bool accepted;
        const char* error;
    } cases[] = {
        {deep, false, "RTF groups are nested deeper than 1000 levels"},
        {nearlyDeep, true, ""},
        {"{\\rtf1 \\bin99999999999999999999 x}", false,
         "\\bin announces 999999999999999 bytes: not a size the document holds or the reader takes"},
        {"{\\rtf1 \\bin10 abc}", false, "\\bin announces 10 bytes: not a size the document holds or the reader takes"},
        {"{\\rtf1 \\bin-5 abc}", false, "\\bin announces -5 bytes: not a size the document holds or the reader takes"},
        {"plain text", false, "the text does not begin with {\\rtf"},
        {"{\\rtf1 \\'", true, ""},
        {"{\\rtf1 \\u", true, ""},
        {"{\\rtf1 {\\fonttbl{\\f0", true, ""},
        {"{\\rtf1 {\\colortbl\\red999999999999;}\\cf1 x}", true, ""},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so an accepted document must leave its own error string empty.
        ui::RtfDocument document;
        std::string error;
        // Only the first 60 bytes are printed, as the deep case runs to over 200,000.
        EXPECT_EQ(ui::ParseRtf(c.rtf, 1252, document, error), c.accepted) << c.rtf.substr(0, 60);
        EXPECT_EQ(error, c.error) << c.rtf.substr(0, 60);
    }
}

TEST(RtfReader, InsertsParagraphsWithTheirFormatsIntoADocument)
{
    // Has to come before the QTextDocument, whose fonts and layout need a Qt application.
    rich_edit_tests::EnsureRichEditApplication();
    // Three paragraphs, each with something its neighbours lack: an indent, a bullet with a
    // hanging first line, centring. The \pard before each one clears what the last one set.
    const ui::RtfDocument read = ReadRtfOrFail(
        R"({\rtf1{\fonttbl{\f0 Arial;}}\pard\li360 {\b one}\par\pard{\*\pn\pnlvlblt}\fi-200\li400 two\par\pard\qc three})");
    QTextDocument document;
    QTextCursor cursor(&document);
    // The count includes the two paragraph breaks: 3 + 1 + 3 + 1 + 5 = 13.
    EXPECT_EQ(ui::InsertRtfDocument(cursor, read), 13);
    EXPECT_EQ(document.toPlainText(), QString("one\ntwo\nthree"));
    EXPECT_EQ(document.blockCount(), 3);
    EXPECT_NE(document.findBlockByNumber(1).textList(), nullptr);
    EXPECT_EQ(document.findBlockByNumber(0).textList(), nullptr);
    EXPECT_EQ(document.findBlockByNumber(2).textList(), nullptr);
    // \li400 with \fi-200 starts the first line at 200.
    EXPECT_EQ(ui::FromQtBlockFormat(document.findBlockByNumber(1).blockFormat()).startIndent, 200);
    // The mask drops the vertical alignment bits, which share the same flags value.
    EXPECT_EQ(document.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

namespace {

// latex2rtf's translation of a LaTeX source, made in the scratch folder.
std::string Latex2Rtf(const kovo_testing::ScratchFolder& scratch, const std::string& source)
{
    scratch.Write("doc.tex", source);
    // The scratch path stands in single quotes, so it must not contain one itself. A converter
    // that hangs is stopped after 60 seconds, which gives a non-zero status and fails the check
    // below.
    const std::string command = "cd '" + scratch.Path().string() + "' && timeout 60 latex2rtf doc.tex >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // If the converter wrote nothing, the stream fails to open and the result is an empty string,
    // which the caller has to check.
    std::ifstream in(scratch.Path() / "doc.rtf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(RtfReader, ReadsWhatLatex2rtfWritesToTheExpectedRunsAndTwips)
{
    // Needs latex2rtf on the PATH of the machine running the tests.
    kovo_testing::ScratchFolder scratch("rtf_latex2rtf");
    const std::string rtf = Latex2Rtf(scratch, R"(\documentclass{article}
\begin{document}
Plain text and \textbf{bold words} and \underline{underlined} text.

{\Large Large text} caf\'e na\"ive.

\begin{itemize}
\item First item
\item Second item
\end{itemize}

\begin{quote}
Quoted paragraph.
\end{quote}
\end{document}
)");
    // Stops here when there was no output, instead of reporting a mismatch in every line.
    ASSERT_FALSE(rtf.empty());
    // These lines follow the converter's own choices, so a latex2rtf that lays out differently
    // changes them. Its bullets are plain text, a bullet and a tab, so the item paragraphs are not
    // marked as bulleted. Start 300 with offset 300 is a hanging indent, the later lines at 600;
    // the quote's start 812 with offset -300 puts its later lines at 512.
    const std::vector<std::string> expected = {
        "start 0 offset 0 right 0 before 0 after 0 align 4",
        "  \"Plain text and \" 200 Times New Roman",
        "  \"bold words\" 200 b Times New Roman",
        "  \" and \" 200 Times New Roman",
        "  \"underlined\" 200 ul Times New Roman",
        "  \" text.\" 200 Times New Roman",
        "start 300 offset -300 right 0 before 0 after 0 align 4",
        "  \"Large text\" 280 Times New Roman",
        "  \" café naïve.\" 200 Times New Roman",
        "start 300 offset 300 right 0 before 50 after 120 align 1 tab 283",
        "  \"•\tFirst item \" 200 Times New Roman",
        "start 300 offset 300 right 0 before 50 after 120 align 1 tab 283",
        "  \"•\tSecond item \" 200 Times New Roman",
        "start 812 offset -300 right 512 before 120 after 0 align 4",
        "  \"Quoted paragraph. \" 200 Times New Roman",
        "start 0 offset 0 right 0 before 0 after 0 align 4 (last)",
    };
    EXPECT_EQ(Describe(ReadRtfOrFail(rtf)), expected) << rtf;
}
