// A new directory of its own in the temporary folder, for work files that must not meet anyone else's.
#pragma once

#include "toolbox/StrictPath.h"

namespace KovoToolbox {

// Creates <temporary folder>\<prefix><number>\ that did not exist before and assigns it to out.
void CreateUniqueTempDirectory(const wchar_t* prefix, StrictPath& out);

}  // namespace KovoToolbox
