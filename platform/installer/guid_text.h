// The text form of product, patch, component and upgrade codes as the service accepts them.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace msi_service {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool IsGuidText(LPCWSTR text);

// The 20-character form of a code in descriptors: its four 32-bit words, each as five base-85 digits, lowest
// first. Empty for text that is not a code.
std::wstring CompressedGuid(const std::wstring& guid);

// The descriptor of an advertised entry point: product, feature, '>' and component, the codes compressed.
// Empty when a code is not one.
std::wstring DarwinDescriptor(const std::wstring& productCode, const std::wstring& feature, const std::wstring& componentCode);

} // namespace msi_service
