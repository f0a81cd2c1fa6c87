// The font a dialog template names (DS_SETFONT), read from the template's bytes, classic or extended.
#pragma once

#include <cstddef>
#include <string>

// False when the template names no font or is cut short or damaged.
bool ReadDialogTemplateFont(const unsigned char* bytes, size_t size, std::wstring& face, int& points);
