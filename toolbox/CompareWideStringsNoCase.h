// Case-insensitive comparison of two wide strings, as the runtime's _wcsicmp orders them.
#pragma once

#include <string>

// Negative, zero or positive; zero when the texts are equal ignoring case.
int CompareWideStringsNoCase(const std::wstring& self, const std::wstring& other);
