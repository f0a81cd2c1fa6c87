// Our RTF writer: paragraphs of runs (or a range of a Qt text document written by the rich edit) as an RTF
// document in a code page: font and colour tables, \pard with the paragraph's indents, spacing, alignment, tabs
// and bullet, each run in a group with its complete character format. A character the code page lacks is written
// as \uN with a '?' for readers without Unicode, so no text is lost.
#pragma once

#include "platform/ui/rtf_reader.h"

#include <QTextDocument>

#include <string>

namespace ui {

// The paragraphs and runs of the characters from..to of the document (to -1: its end).
RtfDocument ExtractRtfDocument(const QTextDocument& document, int from, int to);

std::string SerializeRtf(const RtfDocument& document, UINT codePage);

// A text as RTF text in a code page: the RTF specials escaped, a character the code page lacks as {\uc1\uN?}.
std::string EscapeRtfText(const QString& text, UINT codePage);

}  // namespace ui

namespace ui {

// An RTF document's own text made bytes of a code page for streaming: a non-ASCII character as \'hh, one the
// page lacks as {\uc1\uN?}, so that it reaches the reader instead of turning into '?'.
std::string EncodeRtfSource(const std::wstring& rtf, UINT codePage);

}  // namespace ui
