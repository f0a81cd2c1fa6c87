// Worker threads: every thread of setup but the main one runs one callback inside the error frames of
// TOrlaThread, with the creator's thread locale and the structured-exception translator, and ends with the
// callback's result (or the frames' code) as its exit code.
#pragma once

#include "app/OrlaThread.h"
#include "platform/win32/win_thread.h"

typedef UINT (*OrlaWorkerCallback)(CCmdTarget* target);

class COrlaWorkerThread : public TOrlaThread<CWinThread> {
public:
    COrlaWorkerThread(OrlaWorkerCallback callback, CCmdTarget* target);

protected:
    // Installs the translator and the locale, runs the callback, keeps its result; FALSE, so no loop runs.
    BOOL InitInstanceBody() override;

private:
    friend COrlaWorkerThread* StartWorkerThread(OrlaWorkerCallback, CCmdTarget*, int, UINT, DWORD,
                                                LPSECURITY_ATTRIBUTES);
    OrlaWorkerCallback callback_;
    CCmdTarget* target_;
    LCID threadLocale_ = 0;
};

// Made held, given the creator's locale and the priority, then resumed unless the caller asked for it held (to
// clear m_bAutoDelete and read the exit code itself). Null when the thread cannot be made.
COrlaWorkerThread* StartWorkerThread(OrlaWorkerCallback callback, CCmdTarget* target, int priority, UINT stackSize,
                                     DWORD flags, LPSECURITY_ATTRIBUTES security);
