// The font a dialog template names (DS_SETFONT), read from the template's bytes, classic or extended.
#pragma once

#include "platform/win32/gdi_fonts.h"

#include <cstddef>
#include <string>

// False when the template names no font or is cut short or damaged.
bool ReadDialogTemplateFont(const unsigned char* bytes, size_t size, std::wstring& face, int& points);

// The logical font of the application's dialogs for a language: the face and size that dialog template 233 of the
// program's resources names (else "MS Sans Serif" 8), weight 400, the character set of the language's ANSI code page.
LOGFONTW MakeDialogLogFont(LANGID language);
