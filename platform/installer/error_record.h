// The calling thread's last error record: set by a failing installer call, handed out and cleared by
// MsiGetLastErrorRecord. Field 1 holds the installer's error number, later fields its inserts.
#pragma once

#include <initializer_list>
#include <string>

namespace msi_service {

// Error numbers of the records the stand-in leaves.
inline constexpr int kErrorCannotOpenDatabase = 2203;
inline constexpr int kErrorUnknownTable = 2228;
inline constexpr int kErrorBadQuery = 2232;
inline constexpr int kErrorTableUpdateFailed = 2259;

void SetLastErrorRecord(int number, std::initializer_list<std::wstring> inserts);
void ClearLastErrorRecord();

} // namespace msi_service
