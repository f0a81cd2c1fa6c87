// The module every installer error loads its message from: the configuration's language resource module
// once one is loaded, else the program's own module.
#pragma once

#include "platform/win32/windows_types.h"

// The argument is the error code, which the choice does not depend on.
HMODULE GetErrorMessageModule(int code);
