// Our RTF writer: what it writes reads back the same through our reader and through unrtf, and no character is
// lost to the code page.
#include "platform/ui/rtf_writer.h"

#include "platform/ui/tests/rich_edit_test_support.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

using rich_edit_tests::Describe;

namespace {

// A document drawn from the seed: paragraphs with every paragraph property, runs with every character property.
ui::RtfDocument GenerateRtfDocument(std::mt19937& random)
{
    // The faces are picked at random per run, so neighbouring runs can share a face or change it.
    static const wchar_t* const kFaces[] = {L"Arial", L"Times New Roman", L"Courier New", L"MS Sans Serif"};
    // The words mix RTF's own special characters (braces, backslash), a tab, doubled spaces, a
    // U+2028 separator and letters of several scripts. None of the three code pages tested below
    // holds all of them, so both the byte escapes and the Unicode escapes get exercised.
    static const char* const kWords[] = {"alpha", "Beta", "{brace}", "back\\slash", "tab\tstop", "café", "naïve",
                                         "€uro", "Ωmega", "日本語", "Привет", "  two  spaces", "x\u2028y", "…"};
    // Yields 0 to n-1 from the raw generator output. The standard fixes the numbers of mt19937 but
    // not those of its distributions, so a plain modulo keeps the draw tied to the seed.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    ui::RtfDocument document;
    const int paragraphs = 1 + pick(6);
    for (int p = 0; p < paragraphs; ++p) {
        ui::RtfParagraph paragraph;
        paragraph.props.startIndent = pick(5) * 180;
        // Ranges from -180 to 180, so hanging and first-line indents both occur, even beside a
        // start indent of 0.
        paragraph.props.offset = (pick(5) - 2) * 90;
        paragraph.props.rightIndent = pick(3) * 120;
        paragraph.props.spaceBefore = pick(3) * 60;
        paragraph.props.spaceAfter = pick(3) * 40;
        paragraph.props.alignment = static_cast<WORD>(1 + pick(4));
        paragraph.props.numbering = pick(3) == 0 ? PFN_BULLET : 0;
        // Each stop is placed from the number already there, so two draws give 720 and then 1440:
        // ascending and without duplicates.
        for (int t = pick(3); t > 0; --t)
            paragraph.props.tabs.push_back(720 * (static_cast<LONG>(paragraph.props.tabs.size()) + 1));
        // Zero runs is a wanted outcome: an empty paragraph must survive the round trip too.
        const int runs = pick(4);
        for (int r = 0; r < runs; ++r) {
            ui::RtfRun run;
            run.text = QString::fromUtf8(kWords[pick(std::size(kWords))]);
            run.props.face = kFaces[pick(std::size(kFaces))];
            run.props.height = (8 + pick(12)) * 20;
            // The low four bits are bold, italic, underline and strikeout in any combination;
            // automatic colour is a separate flag far above them.
            run.props.effects = static_cast<DWORD>(pick(16)) | (pick(2) ? CFE_AUTOCOLOR : 0);
            // With automatic colour the colour value has no meaning, so it is held at 0 and a
            // leftover value cannot upset the comparison.
            run.props.color = (run.props.effects & CFE_AUTOCOLOR) ? 0 : RGB(pick(256), pick(256), pick(256));
            run.props.offset = (pick(3) - 1) * 60;
            paragraph.runs.push_back(run);
        }
        // The last paragraph stays open: of three paragraphs, the first two are ended and the
        // third is not.
        paragraph.ended = p + 1 < paragraphs;
        document.paragraphs.push_back(paragraph);
    }
    // The test normalizes what it reads back as well, so Describe compares two documents in the
    // same form.
    document.Normalize();
    return document;
}

// Writes the RTF into the scratch folder, runs unrtf there through the shell and returns the bytes
// it printed. A failed run is reported, but the function still returns whatever text there is.
std::string RunUnrtf(const kovo_testing::ScratchFolder& scratch, const std::string& rtf)
{
    scratch.Write("out.rtf", rtf);
    const std::string command = "cd '" + scratch.Path().string() +
                                "' && timeout 60 unrtf --text out.rtf > out.txt 2>/dev/null";
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. A missing
    // program or the 60 second limit also ends in a non-zero status.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(scratch.Path() / "out.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// unrtf's text without its banner: the lines after the dashed line.
std::string UnrtfBody(const std::string& output)
{
    // The 18 added below steps over the matched dashes and their newline. Without such a line the
    // whole output is returned, so a failed comparison shows everything unrtf said.
    const size_t rule = output.find("-----------------\n");
    return rule == std::string::npos ? output : output.substr(rule + 18);
}

}  // namespace

// Each of the 300 seeds makes one document, which goes through RTF text in three code pages and
// then once through a Qt document. The first mismatch stops the test and names its seed.
TEST(RtfWriter, ReadingWhatItWroteGivesTheSameDocument)
{
    rich_edit_tests::EnsureRichEditApplication();
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const ui::RtfDocument original = GenerateRtfDocument(random);
        for (UINT codePage : {1252u, 1251u, 932u}) {
            const std::string rtf = ui::SerializeRtf(original, codePage);
            ui::RtfDocument read;
            std::string error;
            // The reader is given 1252 whichever code page was written, so text written for 1251
            // or 932 comes back right only if the RTF itself tells how to decode it.
            ASSERT_TRUE(ui::ParseRtf(rtf, 1252, read, error)) << error;
            read.Normalize();
            ASSERT_EQ(Describe(read), Describe(original)) << "seed " << seed << " code page " << codePage << "\n" << rtf;
        }
        // And through a Qt document, as the rich edit keeps it.
        QTextDocument document;
        QTextCursor cursor(&document);
        ui::InsertRtfDocument(cursor, original);
        // The extracted document is compared without a Normalize call, so the extraction has to
        // deliver the normalized form itself.
        ASSERT_EQ(Describe(ui::ExtractRtfDocument(document, 0, -1)), Describe(original)) << "seed " << seed;
    }
}

TEST(RtfWriter, ABulletParagraphWithoutOtherPropertiesGainsNoBlank)
{
    ui::RtfDocument document;
    ui::RtfParagraph paragraph;
    paragraph.props.numbering = PFN_BULLET;
    paragraph.runs.push_back(ui::RtfRun{QString("item"), ui::RichCharProps{}});
    paragraph.ended = true;
    document.paragraphs.push_back(paragraph);
    // The second paragraph has a bullet but no run, so the bullet must come back without any text
    // to hang on.
    document.paragraphs.emplace_back();
    document.paragraphs.back().props.numbering = PFN_BULLET;
    const std::string rtf = ui::SerializeRtf(document, 1252);
    ui::RtfDocument read;
    std::string error;
    ASSERT_TRUE(ui::ParseRtf(rtf, 1252, read, error)) << error;
    read.Normalize();
    EXPECT_EQ(Describe(read), Describe(document)) << rtf;
}

TEST(RtfWriter, CharactersTheCodePageLacksAreWrittenAsUnicode)
{
    const struct {
        const char* text;
        UINT codePage;
        const char* escaped;
    } cases[] = {
        {"café", 1252, "caf\\'e9"},
        {"Ω€", 1252, "{\\uc1\\u937?}\\'80"},
        {"Привет", 1252, "{\\uc1\\u1055?}{\\uc1\\u1088?}{\\uc1\\u1080?}{\\uc1\\u1074?}{\\uc1\\u1077?}{\\uc1\\u1090?}"},
        {"Пр", 1251, "\\'cf\\'f0"},
        {"日", 932, "\\'93\\'fa"},
        {"\xEF\xBF\xBD\xEE\x80\x80", 1252, "{\\uc1\\u-3?}{\\uc1\\u-8192?}"},
        {"{a}\\\tb", 1252, "\\{a\\}\\\\\\tab b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::EscapeRtfText(QString::fromUtf8(c.text), c.codePage), c.escaped) << c.text;
}

// A second, independent reader guards against a mistake that our writer and our reader share and
// that a round trip would therefore hide.
TEST(RtfWriter, UnrtfReadsOurOutputToTheSameText)
{
    kovo_testing::ScratchFolder scratch("rtf_unrtf");
    ui::RtfDocument document;
    const char* const paragraphs[] = {"First paragraph with {braces} and a back\\slash.", "Bold and plain.",
                                      "Indented bullet line", "Last line"};
    for (size_t i = 0; i < std::size(paragraphs); ++i) {
        ui::RtfParagraph paragraph;
        paragraph.props.startIndent = static_cast<LONG>(i) * 360;
        // The third paragraph gets the bullet and, below, the second gets bold; neither may add or
        // remove a character in the plain text.
        paragraph.props.numbering = i == 2 ? PFN_BULLET : 0;
        ui::RtfRun run;
        run.text = QString::fromUtf8(paragraphs[i]);
        run.props.face = L"Arial";
        run.props.effects = i == 1 ? (CFE_BOLD | CFE_AUTOCOLOR) : CFE_AUTOCOLOR;
        paragraph.runs.push_back(run);
        paragraph.ended = i + 1 < std::size(paragraphs);
        document.paragraphs.push_back(paragraph);
    }
    const std::string text = UnrtfBody(RunUnrtf(scratch, ui::SerializeRtf(document, 1252)));
    // Three newlines for four paragraphs: the last one is not ended, so nothing follows its text.
    EXPECT_EQ(text, "First paragraph with {braces} and a back\\slash.\nBold and plain.\nIndented bullet line\nLast line");
}
