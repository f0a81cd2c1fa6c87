// The code page of what devices send: Windows-1252, the German Windows code page the program was
// made for. Received text becomes the program's own text (UTF-8) here and nowhere else.
#pragma once

#include <cstddef>
#include <string>

// Each byte is one character of Windows-1252, so a chunk never ends inside a character.
std::string device_text_to_utf8(const char* bytes, size_t count);
