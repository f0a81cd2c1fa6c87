// A seekable GIO input stream over the cabinet library's read and seek callbacks, so that libgcab reads a cabinet
// through whatever the caller's callbacks read from.
#pragma once

#include "platform/cabinet/fdi.h"

#include <gio/gio.h>

namespace cabinet {

// A new stream (one reference, the caller's) reading the open handle from its start; the handle stays the caller's.
GInputStream* NewCallbackInputStream(INT_PTR handle, PFNREAD read, PFNSEEK seek);

}  // namespace cabinet
