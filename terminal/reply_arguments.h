// Joins of the current reply line's arguments and a character search, for the device modules.
#pragma once

constexpr int GETALLARG_SIZE = 80;   // 79 characters and the terminator

// Arguments from `first` to the last, one blank between them; "" when first is not below argc.
const char* allargstr(signed char first);
// The same, cut at 79 characters.
const char* getallarg(signed char first);
// Index of the first c in text, or -1.
int strpos(const char* text, char c);
