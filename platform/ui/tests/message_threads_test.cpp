// Window messages from worker threads while the window thread sits in a modal dialog: sends are served in
// order without deadlock, posted messages and timers still get through a flood, and a gone window answers 0.
#include "ui_fixture.h"

#include "platform/ui/dialog.h"
#include "platform/win32/clock.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr UINT kCounted = WM_USER + 100;
constexpr UINT kPosted = WM_USER + 101;
constexpr UINT kWorkerDone = WM_USER + 102;
constexpr int kSendsPerWorker = 5000;
constexpr int kPosts = 100;

class FloodedDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    FloodedDialog() : ui::Dialog(235, nullptr) {}
    std::atomic<HWND> handle{nullptr};
    std::vector<int> lastSeen = std::vector<int>(2, -1);
    bool inOrder = true;
    int sendsServed = 0;
    int postsServed = 0;
    int postsDuringFlood = 0;
    int ticks = 0;
    int ticksDuringFlood = 0;
    int workersDone = 0;

protected:
    BOOL OnInitDialog() override
    {
        SetTimer(GetSafeHwnd(), 9, 10, nullptr);
        handle = GetSafeHwnd();
        return TRUE;
    }
    LRESULT OnCounted(WPARAM worker, LPARAM sequence)
    {
        if (sequence != lastSeen[worker] + 1) inOrder = false;
        lastSeen[worker] = static_cast<int>(sequence);
        ++sendsServed;
        return sequence * 2 + 1;
    }
    LRESULT OnPosted(WPARAM, LPARAM)
    {
        ++postsServed;
        if (sendsServed < 2 * kSendsPerWorker) ++postsDuringFlood;
        return 0;
    }
    LRESULT OnTick(WPARAM, LPARAM)
    {
        ++ticks;
        if (sendsServed < 2 * kSendsPerWorker) ++ticksDuringFlood;
        return 0;
    }
    LRESULT OnWorkerDone(WPARAM, LPARAM)
    {
        if (++workersDone == 3) EndDialog(IDOK);
        return 0;
    }
};

UI_BEGIN_MESSAGE_MAP(FloodedDialog, ui::Dialog)
    ui::OnMessage<&ThisClass::OnCounted>(kCounted),
    ui::OnMessage<&ThisClass::OnPosted>(kPosted),
    ui::OnMessage<&ThisClass::OnTick>(WM_TIMER),
    ui::OnMessage<&ThisClass::OnWorkerDone>(kWorkerDone),
UI_END_MESSAGE_MAP()

TEST_F(UiTest, TenThousandSendsFromTwoWorkersAreServedInOrderDuringAModalDialog)
{
    FloodedDialog dialog;
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> workers;
    for (WPARAM worker = 0; worker < 2; ++worker) {
        workers.emplace_back([&, worker] {
            while (!dialog.handle) std::this_thread::yield();
            for (int i = 0; i < kSendsPerWorker; ++i) {
                if (SendMessageW(dialog.handle, kCounted, worker, i) != i * 2 + 1) ++wrongAnswers;
            }
            PostMessageW(dialog.handle, kWorkerDone, 0, 0);
        });
    }
    workers.emplace_back([&] {
        while (!dialog.handle) std::this_thread::yield();
        for (int i = 0; i < kPosts; ++i) PostMessageW(dialog.handle, kPosted, 0, i);
        PostMessageW(dialog.handle, kWorkerDone, 0, 0);
    });
    // Should anything hang, the dialog still ends and the test fails instead of waiting for ever.
    // Tied to the test: a later test never meets this timer.
    QObject deadline;
    QTimer::singleShot(60000, &deadline, [&] { dialog.EndDialog(-5); });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    for (auto& worker : workers) worker.join();

    EXPECT_TRUE(dialog.inOrder);
    EXPECT_EQ(dialog.sendsServed, 2 * kSendsPerWorker);
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(dialog.postsServed, kPosts);
    EXPECT_GT(dialog.postsDuringFlood, 0);
    EXPECT_GT(dialog.ticks, 0);

    // The dialog is gone: its handle answers 0 and says why.
    const HWND gone = dialog.handle;
    SetLastError(0);
    EXPECT_EQ(SendMessageW(gone, kCounted, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageW(gone, kPosted, 0, 0));
}

class TimedWindow : public ui::Window {
    UI_DECLARE_MESSAGE_MAP()

public:
    std::vector<UINT_PTR> ticks;

protected:
    LRESULT OnTimer(WPARAM id, LPARAM)
    {
        ticks.push_back(id);
        return 0;
    }
};

UI_BEGIN_MESSAGE_MAP(TimedWindow, ui::Window)
    ui::OnMessage<&ThisClass::OnTimer>(WM_TIMER),
UI_END_MESSAGE_MAP()

TEST_F(UiTest, TimersFallDueOnTheProgramsClock)
{
    auto clock = std::make_shared<win32::ManualClock>();
    auto previous = win32::SetClock(clock);
    TimedWindow window;
    window.Attach(new QWidget, nullptr, 0, 0, L"timed");
    SetTimer(window.GetSafeHwnd(), 4, 1000, nullptr);
    ui::ServeMessages();
    EXPECT_TRUE(window.ticks.empty());
    clock->Advance(999'000'000);
    ui::ServeMessages();
    EXPECT_TRUE(window.ticks.empty());
    clock->Advance(1'000'000);
    ui::ServeMessages();
    EXPECT_EQ(window.ticks, std::vector<UINT_PTR>{4});
    KillTimer(window.GetSafeHwnd(), 4);
    window.DestroyWindow();
    win32::SetClock(previous);
}

TEST_F(UiTest, AQuitEndsTheModalLoopAndWaitsToBeTaken)
{
    ui::Dialog dialog(244, nullptr);
    QTimer::singleShot(0, [] { PostQuitMessage(7); });
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_TRUE(ui::QuitPending());
    EXPECT_EQ(ui::TakeQuit(), 7);
    EXPECT_FALSE(dialog.GetSafeHwnd());
}

}  // namespace

namespace {

constexpr UINT kEndNow = WM_USER + 103;

// Its end is already waiting in the queue when its modal loop starts, as when a worker finishes first.
class EndsAtOnceDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    EndsAtOnceDialog() : ui::Dialog(244, nullptr) {}

protected:
    BOOL OnInitDialog() override
    {
        PostMessageW(GetSafeHwnd(), kEndNow, 0, 0);
        return TRUE;
    }
    LRESULT OnEndNow(WPARAM, LPARAM)
    {
        EndDialog(IDOK);
        return 0;
    }
};

UI_BEGIN_MESSAGE_MAP(EndsAtOnceDialog, ui::Dialog)
    ui::OnMessage<&ThisClass::OnEndNow>(kEndNow),
UI_END_MESSAGE_MAP()

TEST_F(UiTest, AnEndWaitingBeforeTheModalLoopStartsEndsIt)
{
    EndsAtOnceDialog dialog;
    // Without the end being kept the loop would wait forever: a late cancel stands in for a user giving up.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { dialog.EndDialog(IDCANCEL); });
    guard.start(5000);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
