// The commented template of the answer file that drives an unattended installation: how to use it, then the
// sections [UserInfo], [Features], [Directories], [Settings] and [DisableDialogs] with their keys commented.
#pragma once

#include <string>

namespace KovoToolbox {

// Texts from the program's string table in the logging channel's language; every line ends with CR LF.
void FormatSpecFileTemplate(std::wstring& text);

}  // namespace KovoToolbox
