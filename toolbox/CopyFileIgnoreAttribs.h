// Copying or moving one file robustly: retries while the system refuses, replaces read-only targets, and
// leaves the copy with only the archive attribute.
#pragma once

namespace KovoToolbox {

class CreatedItemsRecord;

// CopyFileExW through the retry loop; true on success, false with the thread's last error set.
bool CopyFileWithRetries(const wchar_t* source, const wchar_t* target, bool failIfExists);

// Copies (or moves) source to target with progress to the logging channel; an abort request cancels it
// (error -100). The target is added to the record's files when a record is given.
void CopyFileIgnoreAttribs(const wchar_t* source, const wchar_t* target, bool failIfExists,
                           CreatedItemsRecord* record, bool move);

}  // namespace KovoToolbox
