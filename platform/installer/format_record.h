// Formatting a record's template: field references [n], escapes [\x], [~], groups {...} and nested
// references. What a non-numeric reference means is the resolver's business (a session resolves
// properties; without one the reference stays as written).
#pragma once

#include "platform/installer/record_object.h"

#include <functional>
#include <optional>
#include <string>

namespace msi_service {

// Answers the text of a non-numeric reference (the text between the brackets), or nullopt when it
// does not resolve.
using ReferenceResolver = std::function<std::optional<std::wstring>(const std::wstring& reference)>;

// The formatted text of the record (its fields listed as "1: [1] 2: [2] ..." when field 0 is null).
std::wstring FormatRecordText(const RecordObject& record, const ReferenceResolver& resolve);

// How MsiFormatRecordW formats with a session handle; installed by the session half of the installer.
using SessionFormatter = std::function<UINT(MSIHANDLE install, const RecordObject& record, std::wstring& out)>;
void SetSessionFormatter(SessionFormatter formatter);

} // namespace msi_service
