// A new SQLite store of the machine made in one piece: built beside its place under a name of its own, synced once
// and linked into place with its write-ahead log only while nothing is there, so that a first use pays one sync
// instead of a journal's.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace win32 {

struct StoreImage;

// Builds the store for `path` when there is none yet: `build` turns a fresh connection to the write-ahead log
// before anything else, then fills it (its last answer true on success); the result, synced, then takes `path`
// unless another process made one first, whose store is kept.
// Nothing is made when `path` exists or anything fails: the caller opens (and if need be creates) the store as ever.
// True when the store at `path` is the one just built here.
// A build made ahead for `path` (MakeNewStoreFileAhead) is taken instead of building again.
// `image`, when given, is what `build` makes: its bytes are written instead, and `build` runs only when they
// cannot be.
bool MakeNewStoreFile(const std::string& path, const std::function<bool(sqlite3*)>& build,
                      const StoreImage* image = nullptr);

// Starts the build of the store for `path`, when there is none yet, on a thread of the process's own: the
// MakeNewStoreFile call for the same path waits for it and links what it built. Nothing takes `path` before that
// call, so a run that never writes the store leaves no store behind.
// `then`, when given, runs on that thread once the build is over, or at once when the store is there already, but
// not when no store could be made: a caller that will open the store anyway opens it there.
void MakeNewStoreFileAhead(const std::string& path, std::function<bool(sqlite3*)> build,
                           std::function<void()> then = {}, const StoreImage* image = nullptr);

// Waits for the builds made ahead and removes what no call took; at exit, and for tests.
void FinishStoreFilesAhead();

} // namespace win32
