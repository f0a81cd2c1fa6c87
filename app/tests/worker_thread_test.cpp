// Worker threads: the callback's result as exit code, errors reported by the thread's frames and turned into
// their codes, and the creator's priority and locale in effect before the callback runs.
#include "app/InstallerErrors.h"
#include "app/OrlaWorkerThread.h"
#include "app/StructuredException.h"
#include "msi/WindowsError.h"
#include "platform/win32/locale.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/win_app.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

// The target a callback gets: what it should do, and what it saw.
class WorkerProbe : public CCmdTarget {
public:
    // Runs inside the worker. Whatever it throws passes through ProbeCallback to the thread's own
    // frames.
    std::function<UINT()> work;
    // No Windows thread priority has this value, so finding it later means that the callback never
    // ran.
    int priority = -100;
    LCID locale = 0;
};

// Stores priority and locale before it calls work, because work may throw or wake the creator, who
// then reads both fields.
UINT ProbeCallback(CCmdTarget* target)
{
    auto* probe = static_cast<WorkerProbe*>(target);
    probe->priority = GetThreadPriority(GetCurrentThread());
    probe->locale = GetThreadLocale();
    return probe->work();
}

// Runs a worker as the load thread is run: held, kept after its end, resumed, waited for, read, deleted.
DWORD RunHeldWorker(WorkerProbe& probe, int priority = THREAD_PRIORITY_NORMAL)
{
    // Started suspended so that m_bAutoDelete can be cleared before the thread gets to run.
    // Otherwise it could end and delete itself while m_hThread is still needed here.
    COrlaWorkerThread* thread = StartWorkerThread(ProbeCallback, &probe, priority, 0, CREATE_SUSPENDED, nullptr);
    EXPECT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    // Without the wait, GetExitCodeThread could report the thread as still active.
    WaitForSingleObject(thread->m_hThread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread->m_hThread, &code);
    // With automatic deletion off, the object belongs to this function. It goes last, since the
    // handle is read through it.
    delete thread;
    return code;
}

}  // namespace

TEST(WorkerThreads, ResultsAndErrorsBecomeTheExitCode)
{
    std::vector<std::wstring> boxes;
    // The list is read only after RunHeldWorker has waited for the thread to end, so it needs no
    // lock.
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        boxes.push_back(request.caption + L"|" + request.text);
        return IDOK;
    });
    struct Case {
        const char* what;
        std::function<UINT()> work;
        DWORD exitCode;
        std::vector<std::wstring> boxes;
    };
    // A returned value becomes the exit code unchanged and shows no box. Errors with a negative
    // code arrive as unsigned: -12003 reads as 4294955293. A standard exception supplies its own
    // text as the title but shares -1 with unknown types.
    const Case cases[] = {
        {"aborted load", [] { return 995u; }, 995, {}},
        {"mutex held elsewhere", []() -> UINT { throw MutexNotGrabbed(__FILE__, __LINE__); },
         static_cast<DWORD>(-12003),
         {L"setup.exe|Error: Another installation/uninstallation session, deployment session, or QV Update Service "
          L"is running.\nFinish that session and try again."}},
        {"unknown type", []() -> UINT { throw 42; }, static_cast<DWORD>(-1),
         {L"setup.exe|Unknown Error\r\n\r\nNo details available"}},
        {"standard exception", []() -> UINT { throw std::runtime_error("disk gone"); }, static_cast<DWORD>(-1),
         {L"setup.exe|disk gone\r\n\r\nNo details available"}},
    };
    for (const Case& c : cases) {
        boxes.clear();
        WorkerProbe probe;
        probe.work = c.work;
        EXPECT_EQ(RunHeldWorker(probe), c.exitCode) << c.what;
        EXPECT_EQ(boxes, c.boxes) << c.what;
    }
    win32::SetMessageBoxHandler(previous);
}

TEST(WorkerThreads, PriorityAndLocaleAreInEffectBeforeTheCallback)
{
    // SetThreadLocale affects only the calling thread, so a thread of its own keeps the test's
    // main thread unchanged. The lambda returns nothing, as ASSERT macros require.
    std::thread([] {
        ASSERT_TRUE(SetThreadLocale(0x407));
        WorkerProbe held;
        held.work = [] { return 0u; };
        EXPECT_EQ(RunHeldWorker(held, THREAD_PRIORITY_BELOW_NORMAL), 0u);
        // Shows that the priority given at the start was set before the callback read it, not at
        // some time after.
        EXPECT_EQ(held.priority, THREAD_PRIORITY_BELOW_NORMAL);
        EXPECT_EQ(held.locale, 0x407u);

        // Started running, deleting itself at its end.
        WorkerProbe running;
        // Manual reset and unset at first, so a signal given before the wait begins is not lost.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The event is set from within work, when ProbeCallback has already filled both fields, so
        // they can be read as soon as the wait succeeds.
        running.work = [&] {
            SetEvent(done);
            return 0u;
        };
        // Without CREATE_SUSPENDED the thread may end and delete its object at any moment. The
        // pointer is therefore only compared with null, and the test waits for its own event
        // instead of the thread's handle.
        ASSERT_NE(StartWorkerThread(ProbeCallback, &running, THREAD_PRIORITY_LOWEST, 0, 0, nullptr), nullptr);
        // The limit of five seconds turns a thread that never calls back into a failure instead of
        // a hang.
        EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(running.priority, THREAD_PRIORITY_LOWEST);
        EXPECT_EQ(running.locale, 0x407u);
        CloseHandle(done);
    }).join();
}

namespace {

// These four objects live at namespace scope, so the pointers that link them stay valid for as
// long as any worker or handler uses them.
DelayLoadInfo missingDll{sizeof(DelayLoadInfo), nullptr, nullptr, "kovohelp.dll", {TRUE, {"KovoStart"}}, nullptr,
                         nullptr, 0};
// A delay-load error carries the address of its DelayLoadInfo as its single parameter, which is
// how the DLL name reaches the title.
EXCEPTION_RECORD delayRecord{DELAYLOAD_MODULE_NOT_FOUND, 0, nullptr, nullptr, 1,
                             {reinterpret_cast<ULONG_PTR>(&missingDll)}};
CONTEXT delayContext{};
// Used for both delay-load errors. The code passed to DelayLoadException tells them apart, not the
// one in delayRecord, which is the same for both.
EXCEPTION_POINTERS delayPointers{&delayRecord, &delayContext};

}  // namespace

TEST(WorkerThreads, EveryKindOfErrorHasItsTitleAndCode)
{
    std::wstring title;
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        // The title is the first line of the box. Without a line break, find returns npos and the
        // whole text is taken.
        title = request.text.substr(0, request.text.find(L"\r\n"));
        return IDOK;
    });
    struct Case {
        const char* what;
        std::function<UINT()> work;
        DWORD exitCode;
        std::wstring title;
    };
    // 126, 127 and 8 are the Win32 codes for a missing module, a missing procedure and too little
    // memory. WindowsError hands on its own code, here 5. An empty title means that the wording is
    // not checked.
    const Case cases[] = {
        {"missing DLL", []() -> UINT { throw DelayLoadException(DELAYLOAD_MODULE_NOT_FOUND, &delayPointers); }, 126,
         L"Unable to find required dll kovohelp.dll."},
        {"missing procedure", []() -> UINT { throw DelayLoadException(DELAYLOAD_PROC_NOT_FOUND, &delayPointers); },
         127, L"Unable to load procedure <Unknown> from module kovohelp.dll."},
        {"Windows error", []() -> UINT { throw WindowsError(5, L"opening the log"); }, 5,
         L"Fatal Error. Unhandled Windows Error."},
        {"aborted", []() -> UINT { throw OperationAborted(__FILE__, __LINE__, L"Loading"); },
         static_cast<DWORD>(-10004), L""},
        {"memory", []() -> UINT { throw std::bad_alloc(); }, 8, L""},
    };
    for (const Case& c : cases) {
        // A marker that no box would carry, so a row without a fixed title can still tell whether
        // something was reported.
        title = L"(none)";
        WorkerProbe probe;
        probe.work = c.work;
        EXPECT_EQ(RunHeldWorker(probe), c.exitCode) << c.what;
        if (!c.title.empty()) {
            EXPECT_EQ(title, c.title) << c.what;
        } else {
            EXPECT_NE(title, L"(none)") << c.what;  // reported
        }
    }
    win32::SetMessageBoxHandler(previous);
}

// With a German language module as the resource handle, the frames' titles are the module's; a title the module
// lacks is the program's own.
TEST(WorkerThreads, TheTitlesComeFromTheLanguageModuleFirst)
{
    kovo_testing::ScratchFolder folder("worker-language");
    // The module holds only strings 5007 and 5012. The title for a missing procedure is left out
    // on purpose, so that row has to fall back on the program's own text.
    kovo_testing::BuildPeDll(folder.Path(), "de.dll",
                             "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n  5007 \"Die ben\xC3\xB6tigte DLL %s wurde nicht gefunden.\"\n"
                             "  5012 \"Schwerer Fehler. Unbehandelter Windows-Fehler.\"\nEND\n");
    // Loaded as data, the module serves only its resources and none of its code runs.
    HMODULE german = LoadLibraryExW(folder.WindowsPath("de.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(german, nullptr);
    std::wstring title;
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        title = request.text.substr(0, request.text.find(L"\r\n"));
        return IDOK;
    });
    struct Case {
        const char* what;
        std::function<UINT()> work;
        // Both titles are equal where the module lacks the string.
        std::wstring german, english;
    };
    const Case cases[] = {
        {"missing DLL", []() -> UINT { throw DelayLoadException(DELAYLOAD_MODULE_NOT_FOUND, &delayPointers); },
         L"Die ben\x00F6tigte DLL kovohelp.dll wurde nicht gefunden.", L"Unable to find required dll kovohelp.dll."},
        {"missing procedure", []() -> UINT { throw DelayLoadException(DELAYLOAD_PROC_NOT_FOUND, &delayPointers); },
         L"Unable to load procedure <Unknown> from module kovohelp.dll.",
         L"Unable to load procedure <Unknown> from module kovohelp.dll."},
        {"Windows error", []() -> UINT { throw WindowsError(5, L"opening the log"); },
         L"Schwerer Fehler. Unbehandelter Windows-Fehler.", L"Fatal Error. Unhandled Windows Error."},
    };
    for (const Case& c : cases)
        for (const bool withModule : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (withModule ? " (German)" : " (own)"));
            // Set before the worker starts, since the titles are looked up while it reports its
            // error. Null selects the program's own strings.
            AfxSetResourceHandle(withModule ? german : nullptr);
            title = L"(none)";
            WorkerProbe probe;
            probe.work = c.work;
            RunHeldWorker(probe);
            EXPECT_EQ(title, withModule ? c.german : c.english);
        }
    // Reset before FreeLibrary, so that no later lookup goes to a module that is no longer loaded.
    AfxSetResourceHandle(nullptr);
    win32::SetMessageBoxHandler(previous);
    FreeLibrary(german);
}
