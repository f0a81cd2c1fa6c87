// Which .NET Framework versions the machine has (their setup keys' "Install" values), whether the imaging
// codecs .NET 4.0 needs are present, and the dism.exe command line that turns on .NET 3.5.
#pragma once

#include <string>

namespace KovoToolbox {

bool IsDotNet40FullInstalled();
bool IsDotNet20Installed();
bool IsDotNet35Installed();
bool IsWindowsCodecsPresent();
// Empty when a system folder cannot be queried.
std::wstring GetEnableNetFx3CommandLine();

}  // namespace KovoToolbox
