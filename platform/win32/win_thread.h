// The class library's command target and thread object: a CWinThread runs InitInstance, then Run's message loop
// or ExitInstance, on its own thread, and deletes itself at the end when m_bAutoDelete is set.
#pragma once

#include "platform/win32/message_queue.h"
#include "platform/win32/thread.h"
#include "platform/win32/windows_types.h"

// The base of every object that receives commands; a worker's callback takes one.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
};

typedef UINT (*AFX_THREADPROC)(LPVOID parameter);

class CWinThread : public CCmdTarget {
public:
    CWinThread();
    // A thread that runs the procedure instead of InitInstance and Run.
    CWinThread(AFX_THREADPROC procedure, LPVOID parameter);
    ~CWinThread() override;  // closes m_hThread

    // Starts the thread (held until ResumeThread with CREATE_SUSPENDED); FALSE with the object unchanged on failure.
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
    DWORD ResumeThread();
    DWORD SuspendThread();
    int GetThreadPriority();
    BOOL SetThreadPriority(int nPriority);
    operator HANDLE() const { return m_hThread; }

    // TRUE runs Run next; FALSE goes straight to ExitInstance, whose result ends the thread.
    virtual BOOL InitInstance();
    // Pumps messages until WM_QUIT, then returns ExitInstance's result.
    virtual int Run();
    // The WM_QUIT code that ended Run (0 when none came).
    virtual int ExitInstance();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Takes and dispatches one message; FALSE once WM_QUIT arrives.
    virtual BOOL PumpMessage();
    // Called with auto-delete set when the thread has ended: deletes the object.
    virtual void Delete();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    MSG m_msgCur{};

protected:
    // The thread entry's own work, for the application object, which runs on the thread it was made on.
    int RunThreadBody();

private:
    static DWORD ThreadEntry(LPVOID self);

    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
};

// The CWinThread of the calling thread: the one running there, else the application object on its thread.
CWinThread* AfxGetThread();

// A worker running the procedure with the parameter; null when the thread cannot be made.
CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
