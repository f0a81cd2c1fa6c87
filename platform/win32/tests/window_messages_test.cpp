/*
 * Checks that a window's messages run on the thread that registered it, whoever sends them. A send
 * blocks until that thread serves it, which can happen in its message loop, in a modal wait or
 * while it is itself blocked in a send; a post only queues. The page double records the serving
 * thread and the notes it got, and tests read these records after joining the thread, which is why
 * the records need no lock. The last test covers windows that are gone or whose thread ends before
 * answering.
 */
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/window_table.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr UINT kAsk = WM_USER + 1027;
constexpr UINT kRelay = WM_USER + 1;
constexpr UINT kNote = WM_USER + 2;

// A page double: answers kAsk with wParam * 2 + the id of the thread it ran on, and records kNote.
struct PageDouble {
    std::vector<DWORD> servedOn;
    std::vector<WPARAM> notes;
};

// The page comes from the window's user data, so a window with this procedure must be registered
// with a PageDouble pointer, and that object must outlive the window. A message other than kAsk is
// recorded and answered with 0.
LRESULT PageDoubleProcedure(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    auto* page = reinterpret_cast<PageDouble*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    page->servedOn.push_back(GetCurrentThreadId());
    if (message == kNote) page->notes.push_back(wParam);
    // A note of 99 is the agreed signal to stop: the quit message makes GetMessageW return 0,
    // which ends the page thread's loop.
    if (message == kNote && wParam == 99) PostQuitMessage(0);
    return message == kAsk ? static_cast<LRESULT>(wParam * 2) : 0;
}

// Runs a page double on its own thread with a message loop (or a modal wait on `modalEnd`, when given).
class PageThread {
public:
    // The constructor returns only once the window exists. The thread fills in id_ and window_
    // before it sets ready_, and since ready_ is atomic, Window() can be read afterwards without a
    // lock.
    explicit PageThread(HANDLE modalEnd = nullptr)
    {
        thread_ = std::thread([this, modalEnd] {
            id_ = GetCurrentThreadId();
            window_ = win32::RegisterWindow(PageDoubleProcedure, reinterpret_cast<LONG_PTR>(&page_));
            ready_ = true;
            if (modalEnd) {
                // The wake mask is 0, so queued messages do not end the wait and only the event
                // does. Messages sent to the window meanwhile must be served inside this call.
                EXPECT_EQ(MsgWaitForMultipleObjects(1, &modalEnd, FALSE, INFINITE, 0), WAIT_OBJECT_0);
                return;
            }
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        while (!ready_) std::this_thread::yield();
    }
    ~PageThread()
    {
        // Covers a test that did not call Join itself. The loop or wait must already have been
        // told to end, or this blocks forever.
        if (thread_.joinable()) thread_.join();
    }
    void Join() { thread_.join(); }
    HWND Window() const { return window_; }
    DWORD Id() const { return id_; }
    PageDouble& Page() { return page_; }

private:
    PageDouble page_;
    std::atomic<bool> ready_{false};
    std::atomic<DWORD> id_{0};
    HWND window_ = nullptr;
    std::thread thread_;
};

}  // namespace

TEST(WindowMessages, SentMessagesRunOnTheWindowsThreadInItsLoopAndPostedOnesQueue)
{
    PageThread page;
    EXPECT_TRUE(IsWindow(page.Window()));
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(page.Window(), &process), page.Id());
    EXPECT_EQ(process, GetCurrentProcessId());

    // The answer 42 is 21 * 2, computed on the page's thread and carried back to this one.
    EXPECT_EQ(SendMessageW(page.Window(), kAsk, 21, 0), 42);
    EXPECT_TRUE(PostMessageW(page.Window(), kNote, 1, 0));
    EXPECT_TRUE(PostMessageW(page.Window(), kNote, 2, 0));
    EXPECT_EQ(SendMessageW(page.Window(), kAsk, 5, 0), 10);  // sent messages overtake posted ones waiting
    EXPECT_TRUE(PostMessageW(page.Window(), kNote, 99, 0));
    page.Join();
    // Posted notes keep their order. Reading them is sound only after Join, since the page's
    // thread writes to the same vector.
    EXPECT_EQ(page.Page().notes, (std::vector<WPARAM>{1, 2, 99}));
    for (DWORD id : page.Page().servedOn) EXPECT_EQ(id, page.Id());
    EXPECT_FALSE(IsWindow(page.Window()));  // the window went with its thread
}

TEST(WindowMessages, AModalWaitServesSentMessages)
{
    // A manual-reset event that starts unsignaled, so the page thread stays in its wait until both
    // sends have been answered.
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PageThread page(end);
    EXPECT_EQ(SendMessageW(page.Window(), kAsk, 8, 0), 16);
    EXPECT_EQ(SendMessageW(page.Window(), kAsk, 9, 0), 18);
    SetEvent(end);
    page.Join();
    EXPECT_EQ(page.Page().servedOn, (std::vector<DWORD>{page.Id(), page.Id()}));
    CloseHandle(end);
}

namespace {

// The sender's thread sets this before it sends kRelay, and the relay reads it only while serving
// that message, so the send itself orders the two accesses.
HWND relayTarget = nullptr;

// Answers kRelay by asking relayTarget, whose thread is itself blocked sending to this window.
LRESULT RelayProcedure(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == kRelay) return SendMessageW(relayTarget, kAsk, wParam, 0) + 1;
    return 0;
}

}  // namespace

TEST(WindowMessages, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    HWND relay = win32::RegisterWindow(RelayProcedure);
    // No answer in this test is -1, so the loop below can use it to mean that the send has not
    // returned yet.
    std::atomic<LRESULT> answer{-1};
    std::atomic<DWORD> senderId{0};
    PageDouble page;
    std::thread sender([&] {
        senderId = GetCurrentThreadId();
        relayTarget = win32::RegisterWindow(PageDoubleProcedure, reinterpret_cast<LONG_PTR>(&page));
        answer = SendMessageW(relay, kRelay, 30, 0);  // served here while waiting: the relay's own send to us
    });
    while (answer == -1) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // serves the sender's message to the relay
        std::this_thread::yield();
    }
    sender.join();
    // The sender asks with 30, the relay asks the sender's window with the same 30 and gets 60,
    // and the relay adds 1.
    EXPECT_EQ(answer, 61);
    EXPECT_EQ(page.servedOn, std::vector<DWORD>{senderId.load()});
    win32::UnregisterWindow(relay);
}

TEST(WindowMessages, GoneWindowsAnswerZeroWithError1400)
{
    PageDouble page;
    HWND window = win32::RegisterWindow(PageDoubleProcedure, reinterpret_cast<LONG_PTR>(&page));
    EXPECT_TRUE(win32::UnregisterWindow(window));
    EXPECT_FALSE(win32::UnregisterWindow(window));
    // A handle that was never registered must behave just like one whose window has been removed.
    HWND never = reinterpret_cast<HWND>(0x7FFF0000);
    for (HWND gone : {window, never}) {
        SetLastError(0);
        EXPECT_EQ(SendMessageW(gone, kAsk, 1, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(gone, kNote, 1, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(IsWindow(gone));
        EXPECT_EQ(GetWindowThreadProcessId(gone, nullptr), 0u);
    }
    EXPECT_TRUE(page.servedOn.empty());

    // A sender still waiting when the window's thread ends without serving gets 0.
    std::atomic<HWND> dying{nullptr};
    std::atomic<bool> leave{false};
    std::thread owner([&] {
        dying = win32::RegisterWindow(PageDoubleProcedure, reinterpret_cast<LONG_PTR>(&page));
        while (!leave) std::this_thread::yield();  // never takes a message
    });
    while (!dying) std::this_thread::yield();
    // The pause gives the send below time to start waiting before the owner leaves, so that it is
    // the end of the thread that releases the sender.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        leave = true;
    });
    EXPECT_EQ(SendMessageW(dying, kAsk, 4, 0), 0);
    owner.join();
    releaser.join();
    EXPECT_TRUE(page.servedOn.empty());
    // The thread's end removed the window too, so reading its user data gives 0 and not the page
    // pointer.
    EXPECT_EQ(GetWindowLongPtrW(dying, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}
