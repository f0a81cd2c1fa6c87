// Creating a directory together with the parents it lacks.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

class CreatedItemsRecord;

// Creates every missing directory of the path below its volume root, parents first; each one created is
// added to the record (with its trailing backslash) when a record is given. Existing directories are kept.
void CreateDirectoryRecurse(const wchar_t* path, LPSECURITY_ATTRIBUTES security, CreatedItemsRecord* record);

}  // namespace KovoToolbox
