// The class library's application object: the one CWinApp of the program, reached through AfxGetApp, its names and
// module handles, the standard entry AfxWinMain and the resource handle every resource load starts from.
#pragma once

#include "platform/win32/command_line_info.h"
#include "platform/win32/win_thread.h"

#include <string>

class CWinApp : public CWinThread {
public:
    // Becomes the program's application object (the last one constructed, until it is destroyed).
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    // The application runs on the thread that called AfxWinMain; it is never deleted by its thread.
    BOOL InitInstance() override;
    // Hands each argument of GetCommandLineW after the program name to the information's ParseParam.
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    LPCWSTR m_pszAppName = nullptr;  // the name given, else the program's file name without extension
    LPCWSTR m_pszExeName = nullptr;  // the program's file name without extension
    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;    // the command line after the program name
    int m_nCmdShow = 1;

private:
    friend int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int);
    std::wstring appName_;
    std::wstring exeName_;
    std::wstring commandTail_;
};

CWinApp* AfxGetApp();
LPCWSTR AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
// The module resources load from: set by AfxSetResourceHandle, else the program's own module.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// The class library's standard entry: sets up the application object, runs InitApplication and InitInstance, then
// Run, or ExitInstance when InitInstance fails; the result is the program's exit code. -1 without an application.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
