// Null-safe copies of the texts that records are built from.
#pragma once

#include <string>

// A null text is an empty one.
inline std::wstring QVTextOf(const wchar_t* text) { return text ? text : L""; }
