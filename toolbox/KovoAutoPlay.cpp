// The AutoPlay suppressor: one process-wide instance behind one lock, and its thread's message loop.
#include "toolbox/KovoAutoPlay.h"

#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "toolbox/CriticalSection.h"
#include "toolbox/KovoOutput.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace KovoToolbox {

// Counts nested requests to hold AutoPlay back and passes the first begin and the last end to a
// COM server used from a thread of its own. Callers take the instance lock, check the thread's
// state and post thread messages, which the thread's loop turns into server calls. State, thread
// id and the ready and finished flags travel through a shared block with a lock of its own. The
// thread must report ready before anything is posted to it, and it does not take the instance lock
// here, so a caller can wait for it while holding that lock.
const CLSID CLSID_KovoAutoPlaySuppressor = {0xCF42CB5F, 0xB750, 0x4E6D, {0xAD, 0xE6, 0xD2, 0x73, 0x76, 0xCF, 0x37, 0xDF}};
const IID IID_IKovoAutoPlaySuppressor = {0xD908E8B7, 0x137A, 0x4030, {0x96, 0xB2, 0x5D, 0x0C, 0x6A, 0x42, 0x53, 0xD4}};

namespace {

constexpr auto kShutdownWait = std::chrono::milliseconds(4000);

// What the thread and the instance share; the thread keeps it alive even if it outlives the instance.
struct ThreadSignals {
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;  // the manual-reset ready event
    bool finished = false;
    AutoPlayThreadState state = AutoPlayNotStarted;
    DWORD threadId = 0;

    // State, id and ready change under one lock, so a waiter that sees ready also sees the state
    // and id that belong to it. The failure paths call this too; otherwise the wait in StartThread
    // would not end.
    void SetReady(AutoPlayThreadState newState, DWORD id)
    {
        std::lock_guard<std::mutex> guard(lock);
        state = newState;
        threadId = id;
        ready = true;
        changed.notify_all();
    }
};

struct AutoPlayInstance {
    std::shared_ptr<ThreadSignals> signals;
    std::thread thread;
    LONG count = 0;

    AutoPlayThreadState State() const
    {
        std::lock_guard<std::mutex> guard(signals->lock);
        return signals->state;
    }
};

CriticalSection& InstanceLock()
{
    // Allocated once and not deleted, so the lock still works for calls made while static objects
    // are being destroyed.
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}

AutoPlayInstance*& Instance()
{
    static AutoPlayInstance* instance = nullptr;
    return instance;
}

DWORD RunMessageLoop(IKovoAutoPlaySuppressor* server)
{
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW answers 0 for WM_QUIT and -1 for an error, so the result cannot be tested as
        // a plain true or false.
        if (got == 0)
            return 1;
        if (got == -1)
            return 3;
        // Messages for a window are dispatched before the numbers are compared: a window may use
        // the same numbers from WM_USER up for purposes of its own.
        if (message.hwnd) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else if (message.message == kAutoPlayBeginMessage) {
            server->BeginSuppression();
        } else if (message.message == kAutoPlayEndMessage) {
            server->EndSuppression();
        } else if (message.message == kAutoPlayShutdownMessage) {
            return 2;
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

DWORD AutoPlayThread(ThreadSignals& signals)
{
    const DWORD self = GetCurrentThreadId();
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        signals.SetReady(AutoPlayError, self);
        return 3;
    }
    IKovoAutoPlaySuppressor* server = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KovoAutoPlaySuppressor, nullptr, CLSCTX_LOCAL_SERVER, IID_IKovoAutoPlaySuppressor,
                                reinterpret_cast<void**>(&server)))) {
        CoUninitialize();
        signals.SetReady(AutoPlayError, self);
        return 3;
    }
    MSG message{};
    // Looking for a message makes Windows create this thread's queue, and PM_NOREMOVE leaves
    // anything found in place. Without a queue, a message posted right after ready is reported
    // would fail.
    PeekMessageW(&message, nullptr, kAutoPlayBeginMessage, kAutoPlayBeginMessage, PM_NOREMOVE);
    signals.SetReady(AutoPlayRunning, self);
    const DWORD result = RunMessageLoop(server);
    // The server pointer has to be released while COM is still initialized on this thread.
    server->Release();
    CoUninitialize();
    win32::DestroyThreadQueue();
    return result;
}

// Waits for the previous thread of the instance, which has ended or is about to (it failed to start serving).
void JoinEndedThread(AutoPlayInstance& instance)
{
    if (instance.thread.joinable())
        instance.thread.join();
}

// Call this only when the thread is not serving, as the join has no time limit. Each attempt gets
// a fresh signal block, so the ready flag of a failed attempt cannot satisfy the new wait.
void StartThread(AutoPlayInstance& instance)
{
    JoinEndedThread(instance);
    instance.signals = std::make_shared<ThreadSignals>();
    KovoOutput::DebugPrint(L"Creating Autoplay thread...");
    std::shared_ptr<ThreadSignals> signals = instance.signals;
    try {
        instance.thread = std::thread([signals] {
            AutoPlayThread(*signals);
            std::lock_guard<std::mutex> guard(signals->lock);
            signals->finished = true;
            signals->changed.notify_all();
        });
    } catch (const std::system_error& error) {
        // No thread exists to report ready, so the error state is set here and the wait below is
        // skipped.
        KovoOutput::DebugPrint(L"The AutoPlay thread could not be created: %hs", error.what());
        std::lock_guard<std::mutex> guard(signals->lock);
        signals->state = AutoPlayError;
        return;
    }
    std::unique_lock<std::mutex> wait(signals->lock);
    signals->changed.wait(wait, [&] { return signals->ready; });
}

void Post(const AutoPlayInstance& instance, UINT message)
{
    DWORD threadId = 0;
    {
        std::lock_guard<std::mutex> guard(instance.signals->lock);
        threadId = instance.signals->threadId;
    }
    if (!PostThreadMessageW(threadId, message, 0, 0))
        KovoOutput::DebugPrint(L"AutoPlay message %u could not be posted to thread %u.", message, threadId);
}

}  // namespace

void SuppressAutoPlay()
{
    CriticalSectionLock lock(&InstanceLock());
    AutoPlayInstance*& instance = Instance();
    if (!instance) {
        KovoOutput::DebugPrint(L"Initializing KovoAutoPlay instance");
        instance = new AutoPlayInstance;
        StartThread(*instance);
        // The first request gets a second attempt at once; a later request that finds the thread
        // not running makes one attempt.
        if (instance->State() != AutoPlayRunning)
            StartThread(*instance);
    } else if (instance->State() != AutoPlayRunning) {
        StartThread(*instance);
    }
    // A request that could not reach a running thread is not counted.
    if (instance->State() != AutoPlayRunning)
        return;
    if (instance->count == 0) {
        KovoOutput::DebugPrint(L"Sending message to begin AutoPlay supression!");
        Post(*instance, kAutoPlayBeginMessage);
    }
    // Two requests take the count to 1 and 2, and only the first posts a begin; two restores take
    // it to 1 and 0, and only the second posts the end.
    ++instance->count;
}

void RestoreAutoPlay()
{
    CriticalSectionLock lock(&InstanceLock());
    AutoPlayInstance* instance = Instance();
    // A restore without an open request is ignored, so the count does not fall below zero.
    if (!instance || instance->State() != AutoPlayRunning || instance->count == 0)
        return;
    if (--instance->count == 0)
        Post(*instance, kAutoPlayEndMessage);
}

void ShutdownAutoPlaySuppression()
{
    CriticalSectionLock lock(&InstanceLock());
    AutoPlayInstance*& instance = Instance();
    if (!instance)
        return;
    if (instance->State() == AutoPlayRunning)
        Post(*instance, kAutoPlayShutdownMessage);
    if (instance->thread.joinable()) {
        std::unique_lock<std::mutex> wait(instance->signals->lock);
        // The flag is waited for because std::thread::join has no timeout. A thread that failed to
        // start serving sets it as well.
        const bool ended =
            instance->signals->changed.wait_for(wait, kShutdownWait, [&] { return instance->signals->finished; });
        wait.unlock();
        if (ended) {
            instance->thread.join();
        } else {
            // Its shared signals stay alive with it; nothing it touches goes away.
            KovoOutput::DebugPrint(L"The AutoPlay thread did not end within %u ms; it is left to finish alone.",
                                   static_cast<unsigned>(kShutdownWait.count()));
            instance->thread.detach();
        }
    }
    // The thread has been joined or detached by now; destroying a std::thread that is still
    // joinable would terminate the process.
    delete instance;
    instance = nullptr;
}

AutoPlayStatus GetAutoPlayStatus()
{
    CriticalSectionLock lock(&InstanceLock());
    const AutoPlayInstance* instance = Instance();
    if (!instance)
        return {};
    return {true, instance->State(), instance->count};
}

}  // namespace KovoToolbox
