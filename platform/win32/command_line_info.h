// The class library's command-line information: CWinApp::ParseCommandLine hands it each argument in turn, and a
// program's own class overrides ParseParam to read its switches.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };

    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;

    // Called once per argument after the program name, in order: the text without a leading '/' or '-', whether
    // it had one, and whether it is the last. The default takes the first plain argument as the file to open
    // and "nologo" as the wish for no splash screen.
    virtual void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash = TRUE;
    int m_nShellCommand = FileNew;
    std::wstring m_strFileName;
};
