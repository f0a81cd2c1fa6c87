/*
 * Splits the Logging value of [Debug] at its first blank into a log mode and a log file path, then
 * reads the CostLog switch. Both halves are trimmed and stored before the mode is checked, so a
 * mode reported as bad is still kept. When Logging cannot be read, CostLog is not looked at.
 */
#include "config/DebugInfo.h"

#include "app/PathUtilities.h"

#include <cwchar>

namespace {

const wchar_t kDebugBlanks[] = L" \t";

std::wstring TrimmedDebugText(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(kDebugBlanks);
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kDebugBlanks) - first + 1);
}

bool IsValidLogMode(const std::wstring& mode)
{
    if (mode.empty() || (mode[0] != L'l' && mode[0] != L'L'))
        return false;
    // The test for 0 is needed because wcschr also finds the terminator of the letter list.
    for (size_t i = 1; i < mode.size(); ++i)
        if (!std::wcschr(L"iIwWeEaArRuUcCmMoOpPvV*+!", mode[i]) || mode[i] == 0)
            return false;
    return true;
}

}  // namespace

void CConfigInfo::DebugInfo::Read(IniFileErrors::List& problems)
{
    std::wstring logging;
    if (!config_->ReadString(L"Debug", L"Logging", logging, L"", nullptr))
        return;
    const size_t blank = logging.find_first_of(kDebugBlanks);
    if (blank == std::wstring::npos) {
        IniFileErrors::Add(problems, IniBadValue, L"Debug", L"Logging", logging.c_str());
    } else {
        logMode_ = TrimmedDebugText(logging.substr(0, blank));
        // This half still begins with the blank it was split at; trimming removes it.
        logFilePath_ = TrimmedDebugText(logging.substr(blank));
        ExpandEnvironmentStringsInPlace(logFilePath_);
        if (!IsValidLogMode(logMode_))
            IniFileErrors::Add(problems, IniBadValue, L"Debug", L"Logging", logging.c_str());
    }
    int costLog = 0;
    config_->ReadInt(L"Debug", L"CostLog", costLog, 0, nullptr);
    costLog_ = costLog != 0;
}
