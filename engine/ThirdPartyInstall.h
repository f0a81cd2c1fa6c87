// Running the commands of a part that runs its own installer (a package of another maker or its executable),
// given the folder the part's package lies in.
#pragma once

#include <string>

class CDistribution;
class CPart;

// Results that count as an installed part: done, done with a restart required, done with a restart started.
bool IsInstalledPartResult(int result);

// The commands in order, relative to the folder of packagePath. The first failing result is kept, else the
// last one; 0 when nothing ran. executableLaunched is set when an executable command came up.
int RunThirdPartyCommands(CPart& part, CDistribution& distribution, const std::wstring& packagePath,
                          bool& executableLaunched);
