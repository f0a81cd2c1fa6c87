// Copying, mirroring and moving the files that match a pattern, optionally through a whole directory tree,
// and moving a directory with everything in it.
#pragma once

namespace KovoToolbox {

enum CopyFilesFlags : unsigned {
    kCopySkipNotOlder = 0x1,      // keep a target that is not older than its source
    kCopyMirror = 0x2,            // delete target files that match the pattern and have no source
    kCopyRecurse = 0x4,           // also the subdirectories of the source that match the pattern
    kCopySourcesRequired = 0x8,   // a missing source directory or no match is an error
    kCopyMove = 0x10,             // move instead of copy
};

// sourcePattern is a directory and a name pattern ("C:\src\*.dll"); with newName every match goes to that one
// name in the target directory. A tree is never copied or moved into itself (error -30).
void CopyFiles(const wchar_t* sourcePattern, const wchar_t* targetDirectory, const wchar_t* newName, unsigned flags);
void CopyFiles_recurse(const wchar_t* sourcePattern, const wchar_t* targetDirectory, const wchar_t* newName,
                       unsigned flags, bool& somethingCopied);

// Moves every file and subdirectory of source into target, then removes source. A source that is a root or
// a link itself is refused (error -30) before anything moves.
void MoveDirectory(const wchar_t* source, const wchar_t* target);

}  // namespace KovoToolbox
