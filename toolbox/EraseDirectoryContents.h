// Erasing what a directory holds, and with it the directory itself when asked.
#pragma once

namespace KovoToolbox {

// Deletes the files and subdirectories of an existing directory (nothing happens when it is not one), then the
// directory itself when deleteDirectory is set. Subdirectories whose names begin with a dot are left alone;
// a linked directory is unlinked, never entered. Refuses (error -30) an empty path, a path on no drive of the
// machine, the roots of drives, shares, the host and the machine, and a link given as the directory itself when
// only its contents are to go (with deleteDirectory the link alone is removed).
void EraseDirectoryContents(const wchar_t* path, bool deleteDirectory);

}  // namespace KovoToolbox
