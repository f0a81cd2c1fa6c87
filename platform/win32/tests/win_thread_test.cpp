/*
 * Checks thread objects and the application object through their hooks: a started thread runs
 * InitInstance, then its loop if that succeeded, then ExitInstance, whose result becomes the exit
 * code. Recording subclasses note which hooks ran and on which thread, and the tests read the
 * notes after waiting for the thread. Objects the test still needs after the thread ends have
 * automatic deletion turned off, before the start or while the thread is held. The application
 * tests also share process-wide state, namely the command line, the current application and the
 * resource handle.
 */
#include "platform/win32/win_app.h"

#include "platform/win32/command_line.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/locale.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A thread object that records what ran and whether it was deleted.
class HookRecordingThread : public CWinThread {
public:
    HookRecordingThread(BOOL initResult, std::atomic<bool>* deleted) : initResult_(initResult), deleted_(deleted) {}
    ~HookRecordingThread() override
    {
        if (deleted_) *deleted_ = true;
    }
    BOOL InitInstance() override
    {
        sawItself = AfxGetThread() == this;
        sawItsId = m_nThreadID == GetCurrentThreadId();
        // The quit message is posted before the loop starts and waits in this thread's queue, so
        // the loop ends at once with 41.
        if (initResult_) PostQuitMessage(41);  // Run's loop takes this and ends with its code
        return initResult_;
    }
    int ExitInstance() override
    {
        exitCalls++;
        // After a successful start the base class returns the quit code 41 and this adds 1, so 42
        // shows that both the loop's code and this override were used. After a failed start the
        // result is 12.
        return initResult_ ? CWinThread::ExitInstance() + 1 : 12;
    }
    // Atomic because the new thread writes these while the test's thread owns the object and reads
    // them.
    std::atomic<bool> sawItself{false};
    std::atomic<bool> sawItsId{false};
    std::atomic<int> exitCalls{0};

private:
    BOOL initResult_;
    std::atomic<bool>* deleted_;
};

}  // namespace

TEST(WinThread, FailedInitInstanceEndsWithExitInstancesCodeAndARunningLoopWithTheQuitCode)
{
    struct Case {
        BOOL init;
        DWORD expected;
    };
    for (const Case& c : {Case{FALSE, 12u}, Case{TRUE, 42u}}) {
        HookRecordingThread thread(c.init, nullptr);
        // The object lives on the stack, so the thread must not delete it when it ends.
        thread.m_bAutoDelete = FALSE;
        ASSERT_TRUE(thread.CreateThread());
        ASSERT_NE(thread.m_hThread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(thread.exitCalls, 1);
        EXPECT_TRUE(thread.sawItself);
        EXPECT_TRUE(thread.sawItsId);
    }
}

TEST(WinThread, AutoDeleteDeletesTheObjectAndAHeldThreadCanKeepIt)
{
    // The baseline for the leak check at the end, taken before either thread exists.
    const size_t handlesBefore = win32::OpenHandleCount();
    std::atomic<bool> deleted{false};
    auto* kept = new HookRecordingThread(FALSE, &deleted);
    ASSERT_TRUE(kept->CreateThread(CREATE_SUSPENDED));
    kept->m_bAutoDelete = FALSE;  // changed while held, as a creator that reads the code does
    // The result is the suspend count before the call, so 1 means that this call let the thread
    // go.
    EXPECT_EQ(kept->ResumeThread(), 1u);
    WaitForSingleObject(kept->m_hThread, INFINITE);
    EXPECT_FALSE(deleted);
    DWORD code = 0;
    GetExitCodeThread(kept->m_hThread, &code);
    EXPECT_EQ(code, 12u);
    delete kept;
    EXPECT_TRUE(deleted);

    // Reset because the first object's destructor has already set it.
    deleted = false;
    auto* self = new HookRecordingThread(FALSE, &deleted);
    // From here on the object may be deleted at any moment, so the test looks only at the flag and
    // the handle count and no longer uses the pointer.
    ASSERT_TRUE(self->CreateThread());
    // The object goes first and its handle as the thread ends: wait for both, however busy the machine.
    for (int i = 0; i < 3000 && !(deleted && win32::OpenHandleCount() == handlesBefore); ++i) Sleep(10);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(win32::OpenHandleCount(), handlesBefore);  // its handle went with it
}

TEST(WinThread, BeginThreadRunsTheProcedureWithItsPriority)
{
    struct Seen {
        // No thread priority has this value, so the later check also proves that the procedure ran
        // and wrote to the record.
        int priority = -100;
        LCID locale = 0;
    } seen;
    CWinThread* thread = AfxBeginThread(
        [](LPVOID raw) -> UINT {
            auto* s = static_cast<Seen*>(raw);
            s->priority = GetThreadPriority(GetCurrentThread());
            return 77;
        },
        &seen, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // Set while the thread is held, because once resumed it could finish and delete the object
    // before this line ran.
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    // The procedure writes to a local of this test, so the test must not go on to read it, or
    // return, before the thread has ended.
    WaitForSingleObject(*thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(*thread, &code);
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(seen.priority, THREAD_PRIORITY_BELOW_NORMAL);
    delete thread;
}

TEST(WinThread, ThreadLocaleIsPerThread)
{
    // Run on a thread of its own, so that this test leaves the main thread's locale unset.
    std::thread([] {
        ASSERT_TRUE(SetThreadLocale(0x407));
        LCID other = 0;
        CWinThread* thread = AfxBeginThread(
            [](LPVOID raw) -> UINT {
                *static_cast<LCID*>(raw) = GetThreadLocale();
                // Changes the new thread's locale as well, so the last check shows that the change
                // does not reach back to the creator.
                SetThreadLocale(0x40C);
                return 0;
            },
            &other, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
        WaitForSingleObject(*thread, INFINITE);
        delete thread;
        EXPECT_NE(other, 0x407u);  // a new thread starts from the user default, not the creator's
        EXPECT_EQ(GetThreadLocale(), 0x407u);
    }).join();
}

namespace {

struct ParamCall {
    std::wstring text;
    BOOL flag;
    BOOL last;
    bool operator==(const ParamCall&) const = default;
};

class RecordingCommandLine : public CCommandLineInfo {
public:
    // Records the call first and then passes it on, so the test sees both the raw arguments and
    // what the base class makes of them.
    void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast) override
    {
        calls.push_back({pszParam, bFlag, bLast});
        CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
    std::vector<ParamCall> calls;
};

class HookRecordingApp : public CWinApp {
public:
    explicit HookRecordingApp(LPCWSTR name = nullptr) : CWinApp(name) {}
    BOOL InitInstance() override
    {
        initThread = GetCurrentThreadId();
        return initResult;
    }
    // A distinctive code, so that a test can tell this result from a default one.
    int ExitInstance() override { return 1602; }
    BOOL initResult = FALSE;
    DWORD initThread = 0;
};

}  // namespace

TEST(WinApp, ParseCommandLineHandsEachArgumentWithItsPrefixRemoved)
{
    HookRecordingApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    // The program path is skipped, and one leading slash or dash marks a flag and is removed.
    // Quotes keep "C:\a b\spec.ini" in one piece, and the empty pair of quotes still counts as an
    // argument, so it is the one that carries the last mark.
    win32::SetProcessCommandLine(LR"("C:\My Dist\setup.exe" /q -lang 1031 "C:\a b\spec.ini" /nologo "")");
    RecordingCommandLine info;
    app.ParseCommandLine(info);
    const std::vector<ParamCall> expected{
        {L"q", TRUE, FALSE},           {L"lang", TRUE, FALSE},   {L"1031", FALSE, FALSE},
        {L"C:\\a b\\spec.ini", FALSE, FALSE}, {L"nologo", TRUE, FALSE}, {L"", FALSE, TRUE},
    };
    EXPECT_EQ(info.calls, expected);
    EXPECT_EQ(info.m_strFileName, L"1031");  // the default keeps the first plain argument
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_FALSE(info.m_bShowSplash);

    // With only the program name there is nothing to hand over, so ParseParam is not called at
    // all, not even with an empty text.
    win32::SetProcessCommandLine(L"setup.exe");
    RecordingCommandLine none;
    app.ParseCommandLine(none);
    EXPECT_TRUE(none.calls.empty());
}

TEST(WinApp, WinMainRunsTheHooksOnItsThreadAndGivesTheirCode)
{
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, 1), -1);  // no application object
    {
        // The inner scope matters: the object becomes the current application when constructed and
        // stops being it when destroyed, which the check after the scope relies on.
        HookRecordingApp app(L"Software Installer");
        EXPECT_STREQ(AfxGetAppName(), L"Software Installer");
        EXPECT_STRNE(app.m_pszExeName, L"");
        win32::SetProcessCommandLine(LR"("C:\Dist\setup.exe"  /q /l* log.txt)");
        EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, 1), 1602);  // InitInstance FALSE: ExitInstance's code
        // The program name and both spaces after it are gone, and the rest is kept as typed,
        // prefixes included.
        EXPECT_STREQ(app.m_lpCmdLine, L"/q /l* log.txt");
        EXPECT_EQ(app.initThread, GetCurrentThreadId());
        EXPECT_EQ(AfxGetThread(), &app);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(WinApp, ResourceHandleDefaultsToTheProgram)
{
    HookRecordingApp app;
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr));
    EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleW(nullptr));
    // A made-up handle is enough here, since it is only stored and compared.
    HINSTANCE other = reinterpret_cast<HINSTANCE>(0x7A000000);
    AfxSetResourceHandle(other);
    EXPECT_EQ(AfxGetResourceHandle(), other);
    // Null brings back the default and also leaves the shared setting clean for later tests.
    AfxSetResourceHandle(nullptr);
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr));
}
