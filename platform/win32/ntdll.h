// ntdll.dll as a built-in module: its message table holds this system's own texts for the exception codes, which
// reports of structured exceptions read (the access violation's text is a template: instruction address,
// accessed address, "read" or "written").
#pragma once

#include "platform/win32/pe_resources.h"
#include "platform/win32/windows_types.h"

namespace win32 {

// The module's resources: message table 1 in the neutral language and in US English.
const ResourceTree& NtdllResources();

}  // namespace win32
