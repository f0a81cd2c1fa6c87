// What every page reaches through the application: its texts (the language resource module's, else the
// program's own), the configuration and the distribution.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

class CConfigInfo;
class CDistribution;

std::wstring PageString(UINT id);
// The string with its one "%s" or "%d" style argument put in through the program's formatter.
std::wstring PageStringFormatted(UINT id, const std::wstring& argument);
std::wstring PageStringFormatted(UINT id, int number);

// Null without an application (or before it made them).
CConfigInfo* PageConfig();
CDistribution* PageDistribution();
