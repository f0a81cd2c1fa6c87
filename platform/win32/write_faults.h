// The machine's writes pass through here: a test, or KOVO_DISK_FULL_AT_WRITE=N for a whole process, makes the disk
// full from the Nth write on (as SQLite's own tests inject I/O faults), and every full disk met is counted, so
// that a run can say why it failed. Counted writes: file data written through WriteFile, folders made, and the
// pages of the registry's and the product store's SQLite files.
#pragma once

#include <sqlite3.h>

namespace win32 {

// Writes from the `first`th on (1-based, counted from this call) find the disk full; 0 turns faults off. With
// `count` above 0 only that many fail, and the disk has room again after them.
void InjectDiskFull(long first, long count = 0);
// Writes counted since the last InjectDiskFull (or the process's start).
long WritesCounted();
// How many writes found the disk full, injected or real.
long DiskFullCount();
// Notes a full disk the system answered.
void NoteDiskFull();

// Called before each write of the machine: false (and errno ENOSPC) when this write finds the disk full.
bool WriteFits();

// The name of the SQLite VFS that runs the stores' writes through WriteFits (registered on first use).
const char* FaultedSqliteVfs();

}  // namespace win32
