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
#include "platform/win32/windows_types.h"

// The object in the registry: one subkey of baseKey per section, one string value per item (quoted values
// keep their quotes). Writing adds and replaces first and only then removes what the object no longer holds.
// Read status: 0, -5001 when the key cannot be opened, -5002 when it cannot be enumerated. Write status:
// 0, -95 when a key cannot be created or a section name holds a backslash, -28 when a value cannot be set.
int Ini_WriteToRegistry(IniHandle* handle, HKEY rootKey, const char* baseKey);
int Ini_ReadFromRegistry(IniHandle* handle, HKEY rootKey, const char* baseKey);
