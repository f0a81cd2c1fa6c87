// The procedural INI library as setup uses it: file paths are Windows paths in wide text.
// dorvex uses the narrow build (IniTextNarrow.h); a translation unit includes one of the two.
#pragma once

#include "toolbox/IniTextPolicy.h"

using IniHandle = KovoToolbox::Ini::IniObject<KovoToolbox::Ini::WidePolicy>;
using IniPathChar = wchar_t;

// A new empty object; null when memory runs out. A sorted object keeps sections and items in name order.
IniHandle* Ini_New(int sorted);

#include "toolbox/IniTextApi.h"
