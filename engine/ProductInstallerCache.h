// Keeping a copy of a core part's product installer files on the machine, given where the part's package lies.
#pragma once

#include "toolbox/StrictPath.h"

#include <functional>
#include <string>

class CPart;

// Copies the part's files with attributes 0 from the folder of its package (raised by the part's core-part
// climb) below the product's cache folder, and records a new cache in the machine's list. A file that is missing,
// fails to copy or whose path leaves the cache folder is logged at level 2, and then no new record is written.
// packagePath is asked only once there is somewhere to copy to; what it raises leaves the copy.
void CopyProductInstaller(CPart& part, const KovoToolbox::StrictPath& cacheRoot,
                          const std::function<std::wstring()>& packagePath);

// A relative path that, joined to a folder, stays inside it: no drive, no root, no climb above the start.
bool StaysInsideFolder(const std::wstring& relativePath);
