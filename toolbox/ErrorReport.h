// Error reports of the logging channel: the message that heads the report of each error code, and the
// texts of the structured-exception translator.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// The string-table number of the message that heads a report of `code` (9099 for codes without one).
UINT ErrorCodeMessageId(int code);

// The printf text the translator raises error -10 with for a structured exception code.
const wchar_t* StructuredExceptionText(DWORD exceptionCode);

}  // namespace KovoToolbox
