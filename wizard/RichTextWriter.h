// Appending to a rich edit: a plain text with the format of a modifier list, or a ready RTF document with its own
// formats, streamed in at the end of the text.
#pragma once

#include "wizard/FormatModifier.h"

#include <string>

// What the stream feed hands out and how far it got.
struct RichTextStreamCookie {
    const BYTE* bytes = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool isRtf = false;
};

// The EDITSTREAM feed: at most the requested bytes from the position on; 0 bytes when all are out. Never fails.
DWORD RichTextStreamCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done);

// Plain text takes the list's format (an empty text only sets the format of what comes next). An RTF text keeps
// its own formats; it is streamed in the ANSI code page of the distribution's user-interface language, with the
// characters that page lacks as Unicode escapes.
void AppendFormattedText(ui::RichEditControl& control, const std::wstring& text, const FormatModifierList& list,
                         bool isRtf);
