// The English system texts of the Windows error codes, as FormatMessageW reads them from the system.
#pragma once

#include "platform/win32/windows_types.h"

namespace win32 {

// The text of a Win32 error code, or of an HRESULT (a Win32 code wrapped as 0x8007xxxx gives the
// code's text). Each ends in CR LF. nullptr when the system has no text for the code.
const wchar_t* SystemErrorText(DWORD code);

}  // namespace win32
