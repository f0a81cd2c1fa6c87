// The thread entry marks the object as the thread's own, runs its hooks and reads m_bAutoDelete only after them, so
// a creator may change the flag while the thread is held or running.
#include "platform/win32/win_thread.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/win_app.h"

namespace {
// Set by ThreadEntry alone, so it stays null on the thread that runs AfxWinMain.
thread_local CWinThread* threadObjectOfThisThread = nullptr;
}  // namespace

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC procedure, LPVOID parameter)
    : m_pfnThreadProc(procedure), m_pThreadParams(parameter)
{
}

CWinThread::~CWinThread()
{
    // The lookup keeps a value that is not in the handle table from being closed.
    if (m_hThread && win32::LookupHandle(m_hThread)) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    // Always held first, so that the object knows its handle before its thread looks at it.
    DWORD id = 0;
    HANDLE thread = ::CreateThread(lpSecurityAttrs, nStackSize, ThreadEntry, this,
                                   dwCreateFlags | CREATE_SUSPENDED, &id);
    if (!thread) return FALSE;
    m_hThread = thread;
    m_nThreadID = id;
    if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(thread);
    return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }
DWORD CWinThread::SuspendThread() { return ::SuspendThread(m_hThread); }
int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
BOOL CWinThread::SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run()
{
    while (PumpMessage()) {
    }
    return ExitInstance();
}

// PostQuitMessage(3) ends the loop with WM_QUIT and wParam 3, so the result is 3; without WM_QUIT
// as the last message it is 0.
int CWinThread::ExitInstance() { return m_msgCur.message == WM_QUIT ? static_cast<int>(m_msgCur.wParam) : 0; }

BOOL CWinThread::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWinThread::PumpMessage()
{
    const BOOL got = GetMessageW(&m_msgCur, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 a failed call; both end Run.
    if (got == 0 || got == -1) return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

void CWinThread::Delete() { delete this; }

int CWinThread::RunThreadBody()
{
    // A thread with a procedure skips InitInstance, Run and ExitInstance; the procedure's result
    // is the exit code.
    if (m_pfnThreadProc) return static_cast<int>(m_pfnThreadProc(m_pThreadParams));
    if (!InitInstance()) return ExitInstance();
    return Run();
}

DWORD CWinThread::ThreadEntry(LPVOID self)
{
    auto* thread = static_cast<CWinThread*>(self);
    threadObjectOfThisThread = thread;
    const int result = thread->RunThreadBody();
    threadObjectOfThisThread = nullptr;
    // The result is already in a local, since the object may be gone after this call.
    if (thread->m_bAutoDelete) thread->Delete();
    return static_cast<DWORD>(result);
}

CWinThread* AfxGetThread()
{
    if (threadObjectOfThisThread) return threadObjectOfThisThread;
    CWinApp* app = AfxGetApp();
    // The application object was not started through ThreadEntry, so it is recognised by its
    // recorded thread id; other threads get null.
    return app && app->m_nThreadID == GetCurrentThreadId() ? app : nullptr;
}

CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    auto* thread = new CWinThread(procedure, parameter);
    // Held even if the caller did not ask for it, so that the priority is set before the procedure
    // starts.
    if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(nPriority);
    // From here the thread may finish and, with m_bAutoDelete set, delete the object; a caller
    // that needs the pointer should ask for CREATE_SUSPENDED.
    if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
    return thread;
}
