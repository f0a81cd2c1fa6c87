// The installer maker's shared directory, recorded as QVSHAREDDIR under HKLM\SOFTWARE\Quorvant\Common\Installer.
#pragma once

#include "toolbox/StrictPath.h"

namespace KovoToolbox {

// Fills out with the directory (directory kind). With throwOnError a missing key, a failed read or an empty
// text raise error -12; without, out keeps its text and nothing is logged.
void GetSharedDirectory(StrictPath& out, bool throwOnError);

}  // namespace KovoToolbox
