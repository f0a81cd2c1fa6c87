/*
 * Sorts one argument at a time into the fields; unknown switches and later plain arguments are
 * ignored without an error.
 */
#include "platform/win32/command_line_info.h"

#include "platform/win32/case_compare.h"

void CCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL)
{
    if (bFlag) {
        if (_wcsicmp(pszParam, L"nologo") == 0) m_bShowSplash = FALSE;
        return;
    }
    if (m_strFileName.empty()) {
        m_strFileName = pszParam;
        m_nShellCommand = FileOpen;
    }
}
