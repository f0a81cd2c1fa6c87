/*
 * Runs one callback on its own thread entirely within InitInstanceBody, after StartWorkerThread
 * has created the thread suspended and filled in what it needs.
 */
#include "app/OrlaWorkerThread.h"

#include "app/StructuredException.h"
#include "platform/win32/locale.h"

COrlaWorkerThread::COrlaWorkerThread(OrlaWorkerCallback callback, CCmdTarget* target)
    : callback_(callback), target_(target)
{
}

BOOL COrlaWorkerThread::InitInstanceBody()
{
    // The translator belongs to one thread, so each worker installs its own before the callback
    // can fault.
    _set_se_translator(TranslateStructuredException);
    SetThreadLocale(threadLocale_);
    SetExitCode(static_cast<int>(callback_(target_)));
    return FALSE;
}

COrlaWorkerThread* StartWorkerThread(OrlaWorkerCallback callback, CCmdTarget* target, int priority, UINT stackSize,
                                     DWORD flags, LPSECURITY_ATTRIBUTES security)
{
    auto* thread = new COrlaWorkerThread(callback, target);
    thread->m_bAutoDelete = TRUE;
    thread->threadLocale_ = GetThreadLocale();
    // Suspension holds the callback back, so an auto-deleting thread cannot end before its
    // priority is set.
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
    return thread;
}
