// The check a package, transform or patch passes before libmsi or libgsf sees it: the compound-file
// structure, the summary information, and for databases the system tables and every table stream.
#pragma once

#include "platform/win32/windows_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace msi_service {

// SummaryHolder: a database or a transform, opened only for its summary information.
enum class PackageKind { Database, Transform, Patch, SummaryHolder };

// ERROR_SUCCESS; ERROR_OPEN_FAILED for a missing file or a folder; ERROR_INSTALL_PACKAGE_INVALID for
// anything else, with `problem` naming the fault.
UINT CheckPackageFile(const std::string& hostPath, PackageKind kind, std::string& problem);

// The bytes `text` takes in the code page a string pool declares (0: the one libmsi falls back to);
// nothing when the code page has no exact form for it. Lone surrogates have none in any.
std::optional<size_t> StoredLength(unsigned codepage, std::wstring_view text);
// The longest string libmsi writes whole into a pool, in bytes: longer ones come back cut.
constexpr size_t kMaxStoredStringBytes = 0x1FFFF;
// Whether `bytes` are a valid text in the code page (0 as above).
bool BytesValidInCodepage(unsigned codepage, std::string_view bytes);

} // namespace msi_service
