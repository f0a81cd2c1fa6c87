// Transforms made from two databases: the rows, tables and columns that turn the reference into the
// database, as the compound file libmsi applies.
#pragma once

#include "platform/installer/compound_file.h"
#include "platform/installer/database_object.h"
#include "platform/win32/winerror.h"

#include <string>

namespace msi_service {

// The class id a transform's root storage carries.
extern const std::array<uint8_t, 16> kTransformClassId;

// Fills `file` with the differences; ERROR_NO_DATA when there are none, ERROR_INSTALL_TRANSFORM_FAILURE
// (with `problem`) for differences a transform cannot carry (a column changed or removed).
UINT BuildTransform(DatabaseObject& database, DatabaseObject& reference, CompoundFile& file, std::string& problem);

} // namespace msi_service
