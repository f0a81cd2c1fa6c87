// The procedural INI library as dorvex carries it: narrow host file names, "%.16g" doubles, long values
// in 80-byte " LineNNNN" items, the line-file reader and the registry transfer of whole objects.
#pragma once

#include "toolbox/IniTextPolicy.h"

using IniHandle = KovoToolbox::Ini::IniObject<KovoToolbox::Ini::NarrowPolicy>;
using IniPathChar = char;

namespace ini_narrow {
// A new empty object; null when memory runs out. dorvex passes 1: names kept in order, files written sorted.
IniHandle* Ini_New(int sorted);
}  // namespace ini_narrow
using ini_narrow::Ini_New;

#include "toolbox/IniTextApi.h"
#include "toolbox/LineFile.h"
