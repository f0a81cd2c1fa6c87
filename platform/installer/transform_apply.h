// Applying a transform to an open database: the whole transform is read and checked against the
// database first (the error conditions it would meet), then its changes run as statements.
#pragma once

#include "platform/installer/compound_file.h"
#include "platform/installer/database_object.h"
#include "platform/win32/winerror.h"

#include <string>

namespace msi_service {

// ERROR_SUCCESS, or ERROR_INSTALL_TRANSFORM_FAILURE with `problem` for a damaged transform or one
// that meets a condition outside `errorConditions` (MSITRANSFORM_ERROR bits); then nothing changed.
UINT ApplyTransform(DatabaseObject& db, const CompoundFile& transform, int errorConditions, std::string& problem);

} // namespace msi_service
