// The property lookup that merges the command line over setup.ini: /prop entries first, then the
// [MergedProperties] entries, both by exact, case-sensitive name.
#pragma once

#include <string>

// False for an empty name or a name neither holds; the value is empty then.
bool GetPropertyValue(const wchar_t* name, std::wstring& value);
