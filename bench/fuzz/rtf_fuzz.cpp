// Fuzzing harness of our RTF reader and writer: mutated RTF documents are read; what is read goes into a text
// document, is written and read again and must come back the same. Run by hand, under the sanitizer build:
//   build-asan/bench/rtf_fuzz --seconds 300 --seed 1
#include "bench/fuzz/mutation_loop.h"

#include "platform/ui/rtf_reader.h"
#include "platform/ui/rtf_writer.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Copies from begin to end, so the seed holds the bytes of the string without a terminating zero.
kovo_fuzz::Bytes RtfSeed(const std::string& text)
{
    return kovo_fuzz::Bytes(text.begin(), text.end());
}

// Compares position by position down to the single run, so the same text divided among runs in
// another way counts as a difference. That is why main normalises the document it has read back
// before calling this.
bool SameRtfDocuments(const ui::RtfDocument& a, const ui::RtfDocument& b)
{
    if (a.paragraphs.size() != b.paragraphs.size())
        return false;
    for (size_t i = 0; i < a.paragraphs.size(); ++i) {
        const ui::RtfParagraph& x = a.paragraphs[i];
        const ui::RtfParagraph& y = b.paragraphs[i];
        // Comparing the run counts here lets the loop below index y.runs with r, just as the
        // paragraph count above covers b.paragraphs[i].
        if (x.props != y.props || x.ended != y.ended || x.runs.size() != y.runs.size())
            return false;
        for (size_t r = 0; r < x.runs.size(); ++r)
            if (x.runs[r].text != y.runs[r].text || x.runs[r].props != y.runs[r].props)
                return false;
    }
    return true;
}

// Writes to stderr because main calls it twice right before std::abort, and stderr is not held
// back in a buffer that the abort would lose.
void DumpRtfDocument(const char* title, const ui::RtfDocument& document)
{
    std::fprintf(stderr, "%s:\n", title);
    for (const ui::RtfParagraph& p : document.paragraphs) {
        // Tabs appear as a count, so two paragraphs whose tab stops differ in position but not in
        // number print alike here. The word "last" marks a paragraph whose ended flag is false.
        std::fprintf(stderr, "  paragraph %ld %ld %ld %d %d %ld %ld tabs %zu%s\n", long(p.props.startIndent),
                     long(p.props.offset), long(p.props.rightIndent), p.props.alignment, p.props.numbering,
                     long(p.props.spaceBefore), long(p.props.spaceAfter), p.props.tabs.size(), p.ended ? "" : " last");
        // The temporary strings live until fprintf returns, which keeps their c_str() pointers
        // valid for the call.
        for (const ui::RtfRun& r : p.runs)
            std::fprintf(stderr, "    \"%s\" %lx %ld %ld %lx %d %d %s\n", r.text.toStdString().c_str(),
                         static_cast<unsigned long>(r.props.effects), long(r.props.height), long(r.props.offset),
                         static_cast<unsigned long>(r.props.color), r.props.charSet, r.props.pitchAndFamily,
                         QString::fromStdWString(r.props.face).toStdString().c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to precede the QGuiApplication, which picks its platform plugin on construction;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets an argument list of its own, so --seconds and --seed are left to ParseLoopOptions.
    // QGuiApplication refers to qtArgc and qtArgv for its whole life, hence locals of main
    // declared ahead of it.
    int qtArgc = 1;
    char name[] = "rtf_fuzz";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    // Raw strings keep the backslashes of the control words as written. The second seed has \bin4
    // followed by exactly four bytes, a count that a mutation can make disagree with the data.
    const std::vector<kovo_fuzz::Bytes> seeds = {
        RtfSeed(R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\froman\fcharset204 Times;}})"
                R"({\colortbl ;\red255\green0\blue0;}\pard\li360\ri180\fi-180\sb60\sa60\qj\tx720 {\b\ul\fs30 bold}\par)"
                R"(\pard{\pntext\'b7\tab}{\*\pn\pnlvlblt\pnf0{\pntxtb\'b7}}\f1 \'cf\'f0\cf1 red\u937?\uc2\u8364xy\par})"),
        RtfSeed(R"({\rtf1\ansi\ansicpg932{\fonttbl{\f0\fcharset128 MS Gothic;}}\f0 \'93\'fa{\*\unknown x}{\pict\bin4 abcd}})"),
        RtfSeed(R"({\rtf1{\stylesheet{\s0 Normal;}}{\info{\title t}}{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}\line\tab)"
                R"(\emdash\~\-\_\{\}\\\plain\pard\qc\up6 up\dn4 down\strike s\i i\protect p})"),
    };
    kovo_fuzz::RunMutationLoop("rtf_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const kovo_fuzz::Bytes& input) {
                                   const std::string_view data(reinterpret_cast<const char*>(input.data()), input.size());
                                   ui::RtfDocument read;
                                   std::string error;
                                   if (!ui::ParseRtf(data, 1252, read, error))
                                       return;
                                   QTextDocument document;
                                   QTextCursor cursor(&document);
                                   ui::InsertRtfDocument(cursor, read);
                                   // The reference for the comparison is what the text document
                                   // gives back, not what was first read, so anything lost or
                                   // changed on the way into the QTextDocument is not reported.
                                   const ui::RtfDocument kept = ui::ExtractRtfDocument(document, 0, -1);
                                   const std::string written = ui::SerializeRtf(kept, 1252);
                                   ui::RtfDocument again;
                                   // Refusing the mutated input above is a normal outcome, but
                                   // this text comes from SerializeRtf, so a refusal here aborts.
                                   if (!ui::ParseRtf(written, 1252, again, error)) {
                                       std::fprintf(stderr, "our own RTF was refused: %s\n", error.c_str());
                                       std::abort();
                                   }
                                   again.Normalize();
                                   if (!SameRtfDocuments(kept, again)) {
                                       std::fprintf(stderr, "written and read again differs:\n%s\n", written.c_str());
                                       DumpRtfDocument("kept", kept);
                                       DumpRtfDocument("read again", again);
                                       std::abort();
                                   }
                               });
    return 0;
}
