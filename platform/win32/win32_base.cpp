// Anchor of the platform_win32 library; the facilities live in their own files beside it.
#include "platform/win32/windows_types.h"
