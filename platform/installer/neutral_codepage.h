// The code page libmsi reads and writes the strings of a package of code page 0 (neutral) in.
#pragma once

namespace msi_service {

// libgsf's guess from $WINDOWS_LANGUAGE or the C library's character locale. The C and POSIX locales, the ones
// the program runs in unless the host has the user's own, are answered here (1252, as libgsf answers them), so
// that reading a neutral package loads neither libgsf nor the libraries under it.
unsigned NeutralCodepage();

}  // namespace msi_service
