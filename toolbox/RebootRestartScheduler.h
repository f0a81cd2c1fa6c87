// Makes the installer run again after a reboot: a value under the machine's Run key (RunOnce on 64-bit
// Windows 7) holding the quoted program path and its arguments. Answers Windows error codes and a text for the log.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

class RebootRestartScheduler {
public:
    static LONG SetRestartKey(const wchar_t* runRegValueName, const wchar_t* arguments, std::wstring& message);
    static LONG RemoveRestartKey(const wchar_t* runRegValueName, std::wstring& message);
    // The key the value lives under, below HKEY_LOCAL_MACHINE.
    static const wchar_t* RunKeyPath();
};

}  // namespace KovoToolbox
