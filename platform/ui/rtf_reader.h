// Our RTF reader: the text, fonts, colours, character formats (\b \i \ul \strike \fs \f \cf \up \dn) and
// paragraph formats (\pard \li \ri \fi \sb \sa \q*, \tx, bullets) of an RTF document, read into paragraphs of
// runs and put into a Qt text document at a cursor. Bytes (\'hh and 8-bit text) go through the code page of the
// run's font or of \ansicpg; \uN with \ucN. Unknown {\*...} destinations, pictures and the other non-text
// destinations are skipped. Group depth and \bin are capped: such a document is refused, never half read. Twips
// values (\li \fi \ri \sb \sa \tx, \up \dn) are clamped to what the control keeps.
#pragma once

#include "platform/ui/rich_edit_format.h"

#include <QString>
#include <QTextCursor>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct RtfRun {
    QString text;
    RichCharProps props;
};

struct RtfParagraph {
    std::vector<RtfRun> runs;
    RichParaProps props;
    bool ended = false;  // closed by \par (a paragraph mark follows its text)
};

struct RtfDocument {
    std::vector<RtfParagraph> paragraphs;

    QString PlainText() const;  // paragraphs joined by '\n'
    // Equal neighbouring runs joined, empty runs dropped.
    void Normalize();
};

bool operator==(const RtfRun& a, const RtfRun& b);
bool operator==(const RtfParagraph& a, const RtfParagraph& b);
bool operator==(const RtfDocument& a, const RtfDocument& b);

constexpr int kRtfMaxGroupDepth = 1000;
constexpr long long kRtfMaxBinBytes = 64ll * 1024 * 1024;

// Whether the bytes begin as an RTF document does ("{\rtf").
bool LooksLikeRtf(std::string_view data);

// Reads the document; false with the reason for one the reader refuses (nesting deeper than kRtfMaxGroupDepth,
// \bin larger than the rest of the input or than kRtfMaxBinBytes, no "{\rtf" at the start). codePage is the
// code page of bytes before any \ansicpg.
bool ParseRtf(std::string_view data, UINT codePage, RtfDocument& document, std::string& error);

// Hands over the next block of a document, appended to `bytes`; false at its end or when reading failed.
using RtfSource = std::function<bool(std::string& bytes)>;

// The same for a document that begins with `first` and goes on with what `source` gives. With maxCharacters >= 0
// reading stops once the paragraphs hold more than that many characters (a paragraph mark counts one): the rest
// of the document is neither read nor kept, so a huge one costs no more than its first part.
bool ParseRtfStream(std::string_view first, const RtfSource& source, UINT codePage, long long maxCharacters,
                    RtfDocument& document, std::string& error);

// Puts the paragraphs at the cursor, replacing its selection. Returns the number of characters inserted. The last
// paragraph, when no \par ends it, keeps the format of the paragraph it lands in unless that one was empty.
int InsertRtfDocument(QTextCursor& cursor, const RtfDocument& document);

// The code page of a font character set (\fcharset); 0 when text in it has no code page of its own.
UINT CodePageOfCharSet(int charSet);

}  // namespace ui
