// The progress page with a real install thread: a scripted installer on that thread calls the page's handler and
// the engine's own senders (failure question, cancelled package, media prompt), while the window thread serves the
// page. Boxes are scripted answers and must come on the window thread; the watchdog runs on a test clock.
#include "engine/Distribution.h"
#include "engine/InstallPageMessages.h"
#include "engine/MediaPrompt.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/user32.h"
#include "platform/win32/clock.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/cross_process_messages.h"
#include "wizard/LinkedWindowPlace.h"
#include "wizard/MediaPromptDlg.h"
#include "wizard/ProgressPage.h"
#include "wizard/TopDialog.h"
#include "wizard/tests/fake_pages.h"
#include "wizard/tests/link_peer_process.h"
#include "wizard/tests/page_fixture.h"
#include "wizard/tests/real_pages.h"
#include "wizard/tests/template_rectangles.h"
#include "platform/win32/module.h"
#include "platform/win32/win_app.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// One message box as the handler got it. The thread is compared during the call, since afterwards
// nothing tells which thread asked.
struct BoxSeen {
    std::wstring text, caption;
    UINT type;
    bool onWindowThread;
};

// The frame and page live on the test's thread, the script on the page's install thread. The
// message box handler and the test both reach boxes_ and answers_, so these are touched only under
// lock_.
class ProgressPage : public page_tests::MinimalConfigFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it reads the configuration that the distribution below is made
        // from.
        MinimalConfigFixture::SetUp();
        windowThread_ = GetCurrentThreadId();
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& r) {
            std::lock_guard guard(lock_);
            boxes_.push_back({r.text, r.caption, r.type, GetCurrentThreadId() == windowThread_});
            // Answers are used up front to back, one a box; once none are left, the box type's
            // default answer serves. With IDNO, IDNO lined up, a third box would get its default.
            const int answer = answers_.empty() ? win32::DefaultMessageBoxAnswer(r.type) : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return answer;
        });
        distribution_ = std::make_unique<CDistribution>(*config_);
    }
    void TearDown() override
    {
        // The page goes first, since closing it joins the install thread, which uses the hooks,
        // the distribution and the box handler taken down after it.
        Close();
        CProgressDialog::SetInstallHooks({});
        distribution_.reset();
        win32::SetMessageBoxHandler(nullptr);
        win32::SetClock(nullptr);
        MinimalConfigFixture::TearDown();
    }
    // The wizard's frame on the progress page; the installer is the script given.
    void Open(CProgressDialog::InstallRunner script, int packages = 1)
    {
        CProgressDialog::InstallHooks hooks;
        hooks.runner = std::move(script);
        // The number of packages is caught by value, because the lookup is kept in the hooks and
        // may be called after Open has returned.
        hooks.lookup = [packages](int count) {
            ProgressPackage p;
            p.index = count;
            p.total = packages;
            p.name = L"Kovo Viewer";
            return p;
        };
        // A plain pointer; the fixture keeps ownership, so TearDown clears the hooks before it
        // lets the distribution go.
        hooks.distribution = distribution_.get();
        // Set before the frame exists, so that the page finds the script when it starts its
        // installation.
        CProgressDialog::SetInstallHooks(std::move(hooks));
        // The cast further down is unchecked and holds only if the page's own factory is in the
        // table.
        ASSERT_TRUE(realPage_.Registered());
        frame_ = std::make_unique<CTopDialog>(nullptr, run_.Environment());
        ASSERT_TRUE(frame_->Create(CTopDialog::kTemplate, nullptr));
        ShowWindow(frame_->GetSafeHwnd(), SW_SHOW);
        ASSERT_TRUE(frame_->ShowDialogState(CProgressDialog::kState));
        page_ = static_cast<CProgressDialog*>(frame_->GetPage(CProgressDialog::kState));
        ASSERT_NE(page_, nullptr);
    }
    // The frame goes, and the page with it (joining its install thread).
    void Close()
    {
        // A frame that is already destroyed has no handle left. A test may call Close itself; the
        // call from TearDown then finds no frame and does nothing.
        if (frame_ && frame_->GetSafeHwnd()) frame_->DestroyWindow();
        frame_.reset();
        page_ = nullptr;
    }
    // Tests wait through this instead of blocking: boxes and prompts asked for on the install
    // thread are shown by the window thread, and if that one stood still both would wait for each
    // other.
    template <typename Condition>
    static bool ServeUntil(Condition condition)
    {
        return page_tests::ServeUntil(condition);
    }
    bool Finished() { return page_->Finished(); }
    int ExitCode() { return frame_->GetExitCode(); }
    std::wstring Text(int id) { return page_->GetDlgItem(id)->GetWindowText(); }
    void Answer(std::vector<int> answers)
    {
        // Replaces what is left of earlier answers; nothing is appended.
        std::lock_guard guard(lock_);
        answers_ = std::move(answers);
    }
    std::vector<BoxSeen> Boxes()
    {
        std::lock_guard guard(lock_);
        return boxes_;
    }
    void ClickCancel()
    {
        // Control 2 is the frame's Cancel button. The question it raises is answered by the
        // handler within the click, so the user's decision stands when this returns.
        QWidget* cancel = frame_->GetDlgItem(2)->Widget();
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    }

    std::unique_ptr<CDistribution> distribution_;
    // Declared before frame_ and so destroyed after it: the former factory returns only once no
    // frame is left.
    page_tests::ScopedRealPage realPage_{CProgressDialog::kState, &MakePage<CProgressDialog>};
    fake_pages::TestRun run_;
    std::unique_ptr<CTopDialog> frame_;
    CProgressDialog* page_ = nullptr;
    DWORD windowThread_ = 0;
    std::mutex lock_;
    std::vector<BoxSeen> boxes_;
    std::vector<int> answers_;
};

TEST_F(ProgressPage, InstallerMessagesDriveTheBarsTextsAndBoxes)
{
    std::vector<int> answers;
    Answer({IDNO, IDNO});
    Open([&](HWND page, INSTALLUI_HANDLERW handler, DWORD filter, void* context) {
        EXPECT_EQ(filter, 0x7FDFu);
        EXPECT_NE(GetCurrentThreadId(), windowThread_);
        answers.push_back(handler(context, INSTALLMESSAGE_INITIALIZE, L""));
        // Two phases of the single package: 1000 of 1000 ticks give the first phase's 300000, then
        // 200 of 1000 give a fifth of the second's 600000. Together that is 420000 of 1000000, the
        // 42% checked below.
        answers.push_back(handler(context, INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 0 4: 1"));
        answers.push_back(handler(context, INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1000"));
        answers.push_back(handler(context, INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 0 4: 1"));
        answers.push_back(handler(context, INSTALLMESSAGE_PROGRESS, L"1: 2 2: 200"));
        answers.push_back(handler(context, INSTALLMESSAGE_ACTIONSTART, L"Action 12:34:56: InstallFiles. Copying new files"));
        // An unreadable record is answered with 0, where a readable one gets 1.
        answers.push_back(handler(context, INSTALLMESSAGE_PROGRESS, L"1: x"));
        // Without box flags an error raises no box and gets 1; its text is kept and turns up in
        // the failure question.
        answers.push_back(handler(context, INSTALLMESSAGE_ERROR, L"Error 1311. Source file not found."));
        answers.push_back(handler(context, INSTALLMESSAGE_INFO, L"info"));
        // The first box of the run, which takes the first IDNO; the second is left for the failure
        // question.
        answers.push_back(handler(context, INSTALLMESSAGE_WARNING | MB_YESNO, L"Disk nearly full. Go on?"));
        answers.push_back(handler(context, 0x0F000000, L"unknown type"));
        PostMessageW(page, WM_NULL, 0, 0);
        answers.push_back(AskAfterPackageFailure(page, 1603, L"Kovo Viewer", false));
        return 1603;
    });
        ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    EXPECT_EQ(ExitCode(), 1603);
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 1, 0, IDNO, 0, IDNO}));
    EXPECT_EQ(Text(1075), L"Overall Progress: 42% Complete");
    EXPECT_EQ(Text(1097), L"Currently installing Kovo Viewer.  Part 1 of 1.");
    EXPECT_EQ(Text(1040), L"Copying new files");
    auto* overall = static_cast<ui::ProgressControl*>(page_->GetDlgItem(1038));
    EXPECT_EQ(overall->High(), 1000000);
    EXPECT_EQ(overall->Position(), 420000);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Disk nearly full. Go on?");
    EXPECT_EQ(boxes[0].caption, L"Kovo Suite 7");
    // The message kind is taken off before the box is shown: INSTALLMESSAGE_WARNING | MB_YESNO
    // arrives as MB_YESNO alone.
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(boxes[1].text, L"The \"Kovo Viewer\" installation has failed with the following error:\n\n"
                             L"Error 1311. Source file not found. \n\nContinue?");
    EXPECT_EQ(boxes[1].caption, L"Error");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND));
    for (const auto& box : boxes) EXPECT_TRUE(box.onWindowThread);
}

// No error message comes before the question here, so the text rests on the code: 1603 adds
// nothing, 1605 brings the system's message for it, and 7, marked as the package's own code, is
// shown as a number.
TEST_F(ProgressPage, FailureQuestionsByCode)
{
    const struct {
        int code;
        bool ownCode;
        std::wstring text;
        UINT type;
    } cases[] = {
        {1603, false, L"The \"Kovo Viewer\" installation has failed.\n\nContinue?", MB_YESNO},
        {1605, false, L"The \"Kovo Viewer\" installation has failed with the following error:\n\n"
                      L"This action is only valid for products that are currently installed.\r\n \n\nContinue?", MB_YESNO},
        {7, true, L"The \"Kovo Viewer\" installation has failed with return code: 7.\n\nContinue?", MB_YESNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        {
            std::lock_guard guard(lock_);
            boxes_.clear();
        }
        Answer({IDYES});
        int answer = 0;
        Open([&](HWND page, INSTALLUI_HANDLERW, DWORD, void*) {
            answer = AskAfterPackageFailure(page, c.code, L"Kovo Viewer", c.ownCode);
            return 0;
        });
                ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
        EXPECT_EQ(answer, IDYES);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].type, c.type | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        // Joins the install thread before the next Open puts a new frame in place.
        Close();
    }
}

TEST_F(ProgressPage, AnotherInstallerIsRetriedThreeTimesThenAsked)
{
    auto clock = std::make_shared<win32::ManualClock>();
    win32::SetClock(clock);
    std::vector<int> answers;
    Answer({IDCANCEL});
    Open([&](HWND page, INSTALLUI_HANDLERW, DWORD, void*) {
        // Calls one to three get IDRETRY with no box. The fourth asks and takes the scripted
        // IDCANCEL, after which the count starts again, so the fifth is a silent IDRETRY and one
        // box is seen in all.
        for (int i = 0; i < 5; ++i) answers.push_back(AskAfterPackageFailure(page, 1618, L"Kovo Viewer", false));
        return 1618;
    });
    const int64_t before = clock->MonotonicNanoseconds();
        ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    EXPECT_EQ(answers, (std::vector<int>{IDRETRY, IDRETRY, IDRETRY, IDCANCEL, IDRETRY}));
    // A second apart each: the test clock moved by the waits alone.
    EXPECT_GE(clock->MonotonicNanoseconds() - before, 4 * 1000000000LL);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Another installer is currently running.\nThis installation cannot proceed until it has "
                             L"completed.\nClick cancel to abort this installation, or retry to try again.");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND));
}

struct CancelCase {
    const char* name;
    int userAnswer;             // to "Are you sure you want to cancel?"
    std::vector<int> answers;   // of a Yes/No warning, an OK box with an icon, a bare error, then 1032
    bool busyAfter;
};

// The parameter is added here alone, so the tests of ProgressPage itself run once each without
// one.
class ProgressCancel : public ProgressPage, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ProgressCancel, TheAnswerReachesTheInstaller)
{
    const CancelCase& c = GetParam();
    // Holds the installer between its first message and the rest, so that the cancel question is
    // settled before any later message is answered.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waiting{false};
    std::vector<int> answers;
    // The user's answer to the cancel question, then the boxes the installer shows afterwards.
    Answer({c.userAnswer, IDYES, IDOK});
    Open([&](HWND page, INSTALLUI_HANDLERW handler, DWORD, void* context) {
        handler(context, INSTALLMESSAGE_INITIALIZE, L"");
        waiting = true;
        // The limit lets the install thread end, and Close join it, even if the test stops before
        // it sets the event.
        WaitForSingleObject(go, 10000);
        // IDYES is lined up for this box. After a confirmed cancel the installer gets IDCANCEL all
        // the same; after No it gets the IDYES.
        answers.push_back(handler(context, INSTALLMESSAGE_WARNING | MB_YESNO, L"Go on?"));
        answers.push_back(handler(context, INSTALLMESSAGE_USER | MB_ICONINFORMATION, L"Note"));
        answers.push_back(handler(context, INSTALLMESSAGE_ERROR, L"Error 1316."));
        answers.push_back(static_cast<int>(TellPackageCancelled(page, L"Kovo Viewer")));
        return 1602;
    });
        ASSERT_TRUE(ServeUntil([&] { return waiting.load(); }));
    // The window thread serves what is posted to the page while the install thread is inside a package.
    const HWND statusLine = GetDlgItem(page_->GetSafeHwnd(), 1097);
    // The status line starts hidden and this command shows it. Its appearing while the installer
    // is held proves that the window thread is not waiting for the install thread.
    PostMessageW(page_->GetSafeHwnd(), WM_COMMAND, CNestedInstallerDialog::kCommandAllItems, 0);
    ASSERT_TRUE(ServeUntil([&] { return IsWindowVisible(statusLine) != FALSE; }));
    // Click first, release second: the other way round the installer's messages could be answered
    // before the user has cancelled.
    ClickCancel();
    SetEvent(go);
    ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    CloseHandle(go);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(frame_->IsBusy(), c.busyAfter);
    // The request is spent by the time the page finishes, whether the user said Yes or No.
    EXPECT_FALSE(page_->CancelRequested());
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, L"Are you sure you want to cancel?");
    EXPECT_EQ(boxes[0].caption, L"Kovo Suite 7");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_EQ(ExitCode(), 1602);
}

// After Yes, the Yes/No warning and the bare error get IDCANCEL, while the note with only an icon
// keeps its IDOK. After No, all are answered as in a run without a cancel: IDYES, IDOK and 1.
INSTANTIATE_TEST_SUITE_P(
    YesAndNo, ProgressCancel,
    ::testing::Values(CancelCase{"Yes", IDYES, {IDCANCEL, IDOK, IDCANCEL, 1}, false},
                      CancelCase{"No", IDNO, {IDYES, IDOK, 1, 1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With a German language module as the resource handle, the page's own boxes speak German: the cancel question
// the user's Cancel asks, and the error caption after a failed package.
TEST_F(ProgressPage, TheCancelQuestionAndErrorCaptionComeFromTheLanguageModule)
{
    kovo_testing::ScratchFolder folder("progress-language");
    kovo_testing::BuildPeDll(folder.Path(), "de.dll",
                             "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n"
                             "  124 \"Soll die Installation wirklich abgebrochen werden?\"\n  5002 \"Fehler\"\nEND\n");
    // Opened as data: the module is there for its string table only, and none of its code runs.
    HMODULE german = LoadLibraryExW(folder.WindowsPath("de.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(german, nullptr);
    AfxSetResourceHandle(german);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waiting{false};
    // No to the cancel question lets the install go on to the failure question, which takes the
    // second No.
    Answer({IDNO, IDNO});
    Open([&](HWND page, INSTALLUI_HANDLERW handler, DWORD, void* context) {
        handler(context, INSTALLMESSAGE_INITIALIZE, L"");
        waiting = true;
        WaitForSingleObject(go, 10000);
        AskAfterPackageFailure(page, 1603, L"Kovo Viewer", false);
        return 1603;
    });
    ASSERT_TRUE(ServeUntil([&] { return waiting.load(); }));
    ClickCancel();
    SetEvent(go);
    ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    CloseHandle(go);
    // The page that reads its texts from the module goes first, then the resource handle, then the
    // module itself.
    Close();
    AfxSetResourceHandle(nullptr);
    FreeLibrary(german);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Soll die Installation wirklich abgebrochen werden?");
    EXPECT_EQ(boxes[1].caption, L"Fehler");
}

TEST_F(ProgressPage, AnInstallerThatDoesNotStopIsLeftAfterFifteenSeconds)
{
    auto clock = std::make_shared<win32::ManualClock>();
    win32::SetClock(clock);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waiting{false};
    std::atomic<int> afterWatchdog{0};
    // Yes confirms the cancel; OK is for the notice that comes up when the time is over.
    Answer({IDYES, IDOK});
    Open([&](HWND, INSTALLUI_HANDLERW handler, DWORD, void* context) {
        handler(context, INSTALLMESSAGE_INITIALIZE, L"");
        waiting = true;
        // Stuck inside the installer: no message reaches the page until the test lets it go.
        WaitForSingleObject(release, 20000);
        afterWatchdog = handler(context, INSTALLMESSAGE_INFO, L"still here");
        return 0;
    });
        ASSERT_TRUE(ServeUntil([&] { return waiting.load(); }));
    ClickCancel();
    EXPECT_TRUE(page_->CancelRequested());
    // 14999 ms, written in nanoseconds: one short of the limit. The messages are then served so
    // that a watchdog firing too early would show.
    clock->Advance(14999LL * 1000000);
    ui::ServeMessages();
    EXPECT_FALSE(Finished());
    // Now at 15001 ms, past the limit, though the installer has still not returned.
    clock->Advance(2LL * 1000000);
    ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    // This 1602 comes from the page, as the script is still held and returns 0 later.
    EXPECT_EQ(ExitCode(), 1602);
    EXPECT_TRUE(distribution_->IsAborted());
    EXPECT_EQ(distribution_->GetPartsToInstall(), 0);
    EXPECT_FALSE(frame_->IsBusy());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, L"The installation has been aborted at your request.");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND));
    // The installer comes back later: Cancel at once, and its own end changes nothing.
    SetEvent(release);
    // Joins the install thread, so the event has to be set before this, or the join would last
    // until the script's 20 seconds are over.
    Close();
    CloseHandle(release);
    // An information message gets 0 in an ordinary run; the abandoned installer is told to stop
    // instead.
    EXPECT_EQ(afterWatchdog.load(), IDCANCEL);
}

TEST_F(ProgressPage, AThrowingInstallEndsAsFailed)
{
    Answer({IDOK, IDOK});
    // The return type is written out because a lambda that only throws would be deduced as void.
    // An exception leaving a thread ends the program, so the page has to turn it into 1603.
    Open([](HWND, INSTALLUI_HANDLERW, DWORD, void*) -> int { throw std::runtime_error("disk on fire"); });
        ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    EXPECT_EQ(ExitCode(), 1603);
}

TEST_F(ProgressPage, MediaPromptsAreServedWhileTheInstallThreadWaits)
{
    const std::string id = "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                           "DistributionVersion=1.2.3.4\r\nVolume=2\r\n";
    std::filesystem::create_directories(Host(L"C:\\disc2"));
    std::ofstream(Host(L"C:\\disc2\\qvdist.id"), std::ios::binary) << id;
    std::vector<int> answers;
    std::atomic<bool> asking{false};
    Open([&](HWND page, INSTALLUI_HANDLERW, DWORD, void*) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        SpannedVolumePrompt present;
        present.SetVolume(config_->GetDistributionInfo(), 2, L"C:\\disc2");
        // The medium is already there, which gives 1 without the user; the missing one further
        // down gives 2 when the prompt is cancelled.
        answers.push_back(AskForMedium(page, present, event));
        SpannedVolumePrompt missing;
        missing.SetVolume(config_->GetDistributionInfo(), 2, L"C:\\nowhere");
        asking = true;
        answers.push_back(AskForMedium(page, missing, event));
        CloseHandle(event);
        return 0;
    });
    // The prompt comes up modally on the window thread; the user gives up.
    bool promptSeen = false;
    // Plays the user: the prompt is modal and keeps the window thread in its own loop, where a
    // timer still fires but the test's next line is not reached.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* prompt = dynamic_cast<CMediaPromptDlg*>(ui::Window::FromWidget(w));
            // A prompt that has ended can still be on screen at the next tick and must not be
            // clicked again.
            if (prompt && w->isVisible() && !prompt->Ended()) {
                promptSeen = prompt->GetWindowText() == L"Insert Source";
                QWidget* cancel = prompt->GetDlgItem(IDCANCEL)->Widget();
                QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
                return;
            }
        }
    });
    user.start(10);
        ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
    EXPECT_TRUE(promptSeen);
    EXPECT_TRUE(asking.load());
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
}

TEST_F(ProgressPage, LooksAsItsTemplateSaysAtTwoResolutions)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // Saved before the frame is made, so that frame and page are laid out at this resolution.
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        settings.Save();
        // Keeps the install at 42% while the page is measured and its picture taken, so both
        // rounds show the same state.
        HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> midway{false};
        Open([&](HWND, INSTALLUI_HANDLERW handler, DWORD, void* context) {
            handler(context, INSTALLMESSAGE_INITIALIZE, L"");
            handler(context, INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 0 4: 1");
            handler(context, INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1000");
            handler(context, INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 0 4: 1");
            handler(context, INSTALLMESSAGE_PROGRESS, L"1: 2 2: 200");
            handler(context, INSTALLMESSAGE_ACTIONSTART, L"Action 12:34:56: InstallFiles. Copying new files");
            midway = true;
            WaitForSingleObject(hold, 10000);
            return 0;
        });
                ASSERT_TRUE(ServeUntil([&] { return midway.load(); }));
        // Ctrl+Shift+A shows the status line; the keyboard has nothing else to do here.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_->GetSafeHwnd(), 1097)));
        QTest::keyClick(page_->Widget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_->GetSafeHwnd(), 1097)));
        // Of these three buttons, an install under way leaves Cancel, control 2, alone enabled.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame_->GetSafeHwnd(), 3)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame_->GetSafeHwnd(), 1000)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(frame_->GetSafeHwnd(), 2)));
        // The action title is exactly one line of its font high.
        page_tests::ExpectTemplateRectangles(*page_, 139, {1040});
        QWidget* title = page_->GetDlgItem(1040)->Widget();
        EXPECT_EQ(title->height(), QFontMetrics(title->font()).height());
        EXPECT_EQ(ui::CheckLayout(*page_), std::vector<std::string>{});
        UiTest::Grab(frame_->Widget(), "progress_139_" + std::to_string(dpi));
        SetEvent(hold);
        ASSERT_TRUE(ServeUntil([&] { return Finished(); }));
        CloseHandle(hold);
        Close();
    }
}


// A linked child's side of the page, with the child's messages coming from another process through the frame's
// door: the load on bar 1039, the frame making way and coming back where the child's frame was, and the answer
// about a child that started itself anew.
class LinkedChildOnProgressPage : public ProgressPage {
protected:
    // A peer process posting or sending the given messages to the door; its exit code (0, a send's answer, or
    // the Windows error of its first failure). The window thread serves meanwhile.
    DWORD Peer(const std::string& arguments)
    {
        const HANDLE peer = StartLinkPeer(arguments);
        if (!peer) return ~0u;
        // Asks with a zero wait and serves in between. A blocking wait would hang, since a peer
        // that sends waits for this very thread to answer.
        EXPECT_TRUE(ServeUntil([&] { return WaitForSingleObject(peer, 0) == WAIT_OBJECT_0; }));
        DWORD code = 0;
        GetExitCodeProcess(peer, &code);
        CloseHandle(peer);
        return code;
    }
    std::string Door() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(door_)));
        return text;
    }
    ui::ProgressControl* CurrentBar() { return static_cast<ui::ProgressControl*>(page_->GetDlgItem(1039)); }
    bool Shown(int id) { return IsWindowVisible(GetDlgItem(page_->GetSafeHwnd(), id)) != FALSE; }
    // The page on an install that waits, as the engine does, while a linked child runs.
    void OpenWaiting()
    {
        hold_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Open([this](HWND, INSTALLUI_HANDLERW, DWORD, void*) {
            WaitForSingleObject(hold_, 30000);
            return 0;
        });
    }
    void TearDown() override
    {
        // The waiting script is let go before the base closes the page, which joins its thread.
        if (hold_) SetEvent(hold_);
        // The pointer is null when Open stopped before it had a page, and there is nothing to wait
        // for then.
        if (page_) ServeUntil([&] { return Finished(); });
        ProgressPage::TearDown();
        if (hold_) CloseHandle(hold_);
    }

    HANDLE hold_ = nullptr;
    HWND door_ = nullptr;
};

TEST_F(LinkedChildOnProgressPage, TheChildsLoadRunsOnTheCurrentBarAndItsFrameTakesTheMastersPlace)
{
    OpenWaiting();
    const std::wstring title = L"Kovo Docs";
    // The title travels as a pointer, which works because sender and page share a process and
    // SendMessage returns only after the page has handled the message.
    door_ = reinterpret_cast<HWND>(SendMessageW(page_->GetSafeHwnd(), 1044, 0, reinterpret_cast<LPARAM>(title.c_str())));
    ASSERT_TRUE(win32::IsSharedWindowHandle(door_)) << "1044 names the frame's door for the child";
    EXPECT_EQ(door_, frame_->GetSharedWindow());
    EXPECT_TRUE(page_->LinkedChildRunning());
    EXPECT_EQ(Text(1040), L"Initializing the Kovo Docs distribution...");
    // The overall text and bar and the status line are away; bar 1039 stays, emptied to 0 of 100
    // for the child.
    EXPECT_FALSE(Shown(1075));
    EXPECT_FALSE(Shown(1038));
    EXPECT_FALSE(Shown(1097));
    EXPECT_TRUE(Shown(1039));
    EXPECT_EQ(CurrentBar()->High(), 100);
    EXPECT_EQ(CurrentBar()->Position(), 0);

    // The child's load, from the child's process: range, step size, three steps. The engine's wait messages
    // meanwhile leave the bar to the child.
    const std::string d = Door();
    // 1035 sets the range to 400, 1038 a step of 4, and each 1037 takes one step: 3 times 4 is 12.
    EXPECT_EQ(Peer("post:" + d + ":1035:0:400 post:" + d + ":1038:4:0 post:" + d + ":1037:0:0 post:" + d +
                   ":1037:0:0 post:" + d + ":1037:0:0"),
              0u);
    // Posted messages may still be in the queue when the peer has ended, so the position is waited
    // for.
    ASSERT_TRUE(ServeUntil([&] { return CurrentBar()->Position() == 12; }));
    EXPECT_EQ(CurrentBar()->High(), 400);
    EXPECT_EQ(CProgressDialog::InstallerHandler(page_, INSTALLMESSAGE_ACTIONDATA,
                                                L"Please wait while the installer initializes..."),
              1);
    EXPECT_EQ(CurrentBar()->Position(), 12);
    EXPECT_EQ(ui::CheckLayout(*page_), std::vector<std::string>{});
    UiTest::Grab(frame_->Widget(), "progress_139_linked_child");
    // A step never passes the end; a bar at its end keeps its range.
    EXPECT_EQ(Peer("post:" + d + ":1038:1000:0 post:" + d + ":1037:0:0 post:" + d + ":1035:0:2000"), 0u);
    // From 12 a step of 1000 would reach 1012; it is held at 400. The range of 2000 posted after
    // it is then ignored, because the bar is at its end.
    ASSERT_TRUE(ServeUntil([&] { return CurrentBar()->Position() == 400; }));
    EXPECT_EQ(Peer("send:" + d + ":1027:0:0"), 1u) << "a message after the range is served once the range was";
    EXPECT_EQ(CurrentBar()->High(), 400);
    // Nothing shaped like an address passes the door.
    EXPECT_EQ(Peer("post:" + d + ":1035:0:140737488355328"), 5u);
    // Exit code 5 is ERROR_ACCESS_DENIED. The call above carries 2 to the power 47 as its last
    // number; this one is refused for the 1 in a message that came through with 0 and 0.
    EXPECT_EQ(Peer("post:" + d + ":1037:1:0"), 5u);

    // The child's frame shows in the master's place: the master hides, and tells the child where its client area
    // was (a frame the child does not know yet goes round it).
    const QPoint masterCorner = frame_->Widget()->geometry().topLeft();
    EXPECT_EQ(Peer("post:" + d + ":1039:0:" + std::to_string(reinterpret_cast<uintptr_t>(door_))), 0u);
    ASSERT_TRUE(ServeUntil([&] { return frame_->Widget()->isHidden(); }));
    LinkedWindowPlace master;
    // The place comes back packed into the answer's 64 bits. The frame is hidden by now, yet it
    // still reports the corner and show command from before.
    ASSERT_TRUE(UnpackLinkedPlace(static_cast<uint64_t>(SendMessageW(door_, LinkedPlaceMessage(), 0, kLinkedPlaceQuestion)),
                                  master));
    EXPECT_EQ(QPoint(master.x, master.y), masterCorner);
    EXPECT_EQ(master.showCommand, SW_SHOWNORMAL) << "the place it had before it made way";

    // The child moved its frame, then ends: the master reappears where the child's frame was.
    LinkedWindowPlace child{masterCorner.x() + 40, masterCorner.y() + 30, SW_SHOWNORMAL, false};
    // Reports a place 40 to the right and 30 down, which the master must take over at the end.
    SendMessageW(door_, LinkedPlaceMessage(), static_cast<WPARAM>(PackLinkedPlace(child)), kLinkedPlaceReport);
    EXPECT_EQ(Peer("send:" + d + ":1047:0:" + std::to_string(reinterpret_cast<uintptr_t>(door_))), 0u);
    EXPECT_TRUE(frame_->Widget()->isHidden()) << "only the end of the child brings the master back";
    // 1045 tells the page that the child has ended, and the frame returns at the corner reported
    // above.
    SendMessageW(page_->GetSafeHwnd(), 1045, 0, 0);
    EXPECT_FALSE(page_->LinkedChildRunning());
    EXPECT_FALSE(frame_->Widget()->isHidden());
    EXPECT_EQ(frame_->Widget()->geometry().topLeft(), QPoint(child.x, child.y));
}

TEST_F(LinkedChildOnProgressPage, AChildThatEndsWithoutAWordLeavesTheMasterShown)
{
    OpenWaiting();
    door_ = reinterpret_cast<HWND>(SendMessageW(page_->GetSafeHwnd(), 1044, 0, reinterpret_cast<LPARAM>(L"Kovo Docs")));
    // The child will report no place, so this outer corner is where the frame has to come back.
    const QPoint corner = frame_->Widget()->frameGeometry().topLeft();
    EXPECT_EQ(Peer("post:" + Door() + ":1039:0:0"), 0u);
    ASSERT_TRUE(ServeUntil([&] { return frame_->Widget()->isHidden(); }));
    SendMessageW(page_->GetSafeHwnd(), 1045, 0, 0);
    EXPECT_FALSE(frame_->Widget()->isHidden());
    EXPECT_EQ(frame_->Widget()->frameGeometry().topLeft(), corner);
}

TEST_F(LinkedChildOnProgressPage, TheRespawnQuestionIsAnsweredFromTheChildsSpawnMessage)
{
    OpenWaiting();
    door_ = reinterpret_cast<HWND>(SendMessageW(page_->GetSafeHwnd(), 1044, 0, reinterpret_cast<LPARAM>(L"Kovo Docs")));
    // Values the page must overwrite: with no spawn message heard, the answer is 0 and both
    // variables are set to 0.
    DWORD thread = 99, process = 99;
    EXPECT_EQ(SendMessageW(page_->GetSafeHwnd(), 1046, reinterpret_cast<WPARAM>(&thread), reinterpret_cast<LPARAM>(&process)), 0)
        << "nothing heard yet";
    EXPECT_EQ(thread, 0u);
    EXPECT_EQ(process, 0u);
    EXPECT_EQ(Peer("spawn:" + Door() + ":7:4242"), 0u);
    // The question is put again on each turn, since the spawn message may not have been served
    // when the peer ends. The answer is the process id, and the same call fills both variables.
    ASSERT_TRUE(ServeUntil([&] {
        return SendMessageW(page_->GetSafeHwnd(), 1046, reinterpret_cast<WPARAM>(&thread),
                            reinterpret_cast<LPARAM>(&process)) == 4242;
    }));
    EXPECT_EQ(thread, 7u);
    EXPECT_EQ(process, 4242u);
}

TEST(LinkedWindowPlace, PacksEveryPlaceAFrameCanHaveAndRefusesOtherNumbers)
{
    // A hidden frame at the origin, negative coordinates, and 8388606, two below the 8388608 (2 to
    // the power 23) that is refused further down.
    const LinkedWindowPlace places[] = {{0, 0, SW_HIDE, false}, {-300, 20, 2, true}, {8388606, -8388606, SW_SHOWNORMAL, false}};
    for (const auto& place : places) {
        LinkedWindowPlace back;
        const uint64_t packed = PackLinkedPlace(place);
        // Zero is the sign of a place that cannot be packed, so even 0, 0 with SW_HIDE must give
        // another number.
        ASSERT_NE(packed, 0u);
        ASSERT_TRUE(UnpackLinkedPlace(packed, back));
        EXPECT_EQ(back.x, place.x);
        EXPECT_EQ(back.y, place.y);
        EXPECT_EQ(back.showCommand, place.showCommand);
        EXPECT_EQ(back.foreground, place.foreground);
    }
    EXPECT_EQ(PackLinkedPlace({8388608, 0, SW_SHOWNORMAL, false}), 0u) << "off any screen";
    LinkedWindowPlace back;
    // Zero, a small number, one shaped like an address, and all bits set: none may be taken for a
    // place.
    for (const uint64_t number : {uint64_t{0}, uint64_t{1}, uint64_t{0x00007FFF12345678}, ~uint64_t{0}})
        EXPECT_FALSE(UnpackLinkedPlace(number, back)) << number;
}

}  // namespace
