// The machine's own log: one line per event the stand-ins must not swallow (a corrupt store, a refused
// shutdown, a failed fallback). Lines go to <root>/machine.log and to standard error.
#pragma once

#include <string_view>

namespace win32 {

void LogMachineEvent(std::string_view line);

} // namespace win32
