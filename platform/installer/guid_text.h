// The text form of product, patch, component and upgrade codes as the service accepts them.
#pragma once

#include "platform/win32/windows_types.h"

namespace msi_service {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool IsGuidText(LPCWSTR text);

} // namespace msi_service
