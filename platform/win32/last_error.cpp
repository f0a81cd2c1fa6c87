// One value per thread, starting at ERROR_SUCCESS, as a new Windows thread starts.
#include "platform/win32/last_error.h"

namespace {
thread_local DWORD lastError = 0;
}

extern "C" {

DWORD GetLastError(void) {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

}  // extern "C"
