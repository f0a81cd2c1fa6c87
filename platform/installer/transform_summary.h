// The summary information of a transform: which databases it joins (templates, product codes and
// versions) and the error conditions and validations its user asked for.
#pragma once

#include "platform/installer/database_object.h"

#include <string>

namespace msi_service {

// The bytes of the summary-information property set for a transform from `reference` to `database`.
std::string TransformSummaryStream(DatabaseObject& database, DatabaseObject& reference, int errorConditions, int validation);

} // namespace msi_service
