/*
 * Keeps the program's application object and starts the program through it. The CWinApp
 * constructor publishes the object in an atomic pointer, so it must exist before AfxWinMain runs;
 * AfxWinMain then fills in the command line and thread and hands over to RunThreadBody. The Afx
 * functions read the same pointer, and the resource handle falls back to the instance handle while
 * none is set.
 */
#include "platform/win32/win_app.h"

#include "platform/win32/command_line.h"
#include "platform/win32/module.h"
#include "platform/win32/security.h"

#include <atomic>

namespace {

std::atomic<CWinApp*> theApplication{nullptr};
std::atomic<HINSTANCE> resourceHandle{nullptr};

std::wstring ProgramNameWithoutExtension()
{
    WCHAR path[1024] = {};
    if (!GetModuleFileNameW(nullptr, path, 1024)) return L"";
    std::wstring name = path;
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    // "C:\Apps\tool.v2.exe" ends as "tool.v2"; a name whose only dot comes first is kept whole.
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

CWinApp::CWinApp(LPCWSTR lpszAppName)
{
    exeName_ = ProgramNameWithoutExtension();
    appName_ = lpszAppName ? lpszAppName : exeName_;
    // These point into the object's own strings, so appName_ and exeName_ must not change
    // afterwards.
    m_pszAppName = appName_.c_str();
    m_pszExeName = exeName_.c_str();
    m_hInstance = GetModuleHandleW(nullptr);
    m_hThread = GetCurrentThread();
    m_nThreadID = GetCurrentThreadId();
    m_bAutoDelete = FALSE;
    theApplication = this;
}

CWinApp::~CWinApp()
{
    CWinApp* self = this;
    // Clears the pointer only if it still names this object; one constructed later stays
    // registered.
    theApplication.compare_exchange_strong(self, nullptr);
    m_hThread = nullptr;  // the thread's pseudo handle is not ours to close
}

BOOL CWinApp::InitApplication() { return TRUE; }

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo)
{
    const auto arguments = win32::SplitCommandLine(GetCommandLineW());
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        // For "app /s a.txt" ParseParam gets "s" as a flag, then "a.txt" as a plain and last
        // argument. Only one mark is removed, so "--x" arrives as "-x".
        const bool flag = !argument.empty() && (argument[0] == L'/' || argument[0] == L'-');
        rCmdInfo.ParseParam(argument.c_str() + (flag ? 1 : 0), flag ? TRUE : FALSE,
                            i + 1 == arguments.size() ? TRUE : FALSE);
    }
}

CWinApp* AfxGetApp() { return theApplication.load(); }

LPCWSTR AfxGetAppName()
{
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_hInstance ? app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    HINSTANCE handle = resourceHandle.load();
    return handle ? handle : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstResource) { resourceHandle = hInstResource; }

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow)
{
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    if (hInstance) app->m_hInstance = hInstance;
    if (lpCmdLine) {
        app->commandTail_ = lpCmdLine;
    } else {
        // The text after the program name, as GetCommandLineW holds it.
        const std::wstring line = GetCommandLineW();
        size_t i = 0;
        if (!line.empty() && line[0] == L'"') {
            i = line.find(L'"', 1);
            // An unclosed quote makes the whole line the program name and leaves the tail empty.
            i = i == std::wstring::npos ? line.size() : i + 1;
        } else {
            while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
        }
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
        app->commandTail_ = line.substr(i);
    }
    app->m_lpCmdLine = app->commandTail_.data();
    app->m_nCmdShow = nCmdShow;
    app->m_hThread = GetCurrentThread();
    // Set again because the object may have been constructed on another thread; AfxGetThread
    // compares this id.
    app->m_nThreadID = GetCurrentThreadId();
    if (!app->InitApplication()) return app->ExitInstance();
    return app->RunThreadBody();
}
