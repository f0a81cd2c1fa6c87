// Whole-query reads for the layers above the installer: the rows of a plain SELECT that the package's stored tables
// answer, read in place without a view handle or a record handle per row.
#pragma once

#include "platform/installer/record_object.h"
#include "platform/installer/view_stored.h"
#include "platform/win32/windows_types.h"

#include <functional>
#include <vector>

namespace msi_service {

// Every row of `query` on `database`, as a view executed with `parameters` (fields [1..], or null for none) would
// fetch them, each handed to `each` to read in place for the call. False, before any row,
// when only a view can answer it (another statement, a changed or writable database, a text the stored tables
// cannot match): the caller then opens a view, which also gives the errors.
bool ReadStoredRows(MSIHANDLE database, LPCWSTR query, const std::vector<RecordField>* parameters,
                    const std::function<void(const StoredRow&)>& each);

} // namespace msi_service
