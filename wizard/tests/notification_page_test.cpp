// The product-notification page: what each message of the check's worker does to its view and the frame's
// buttons, the report written on the window thread, a real check without a notification library, the critical-
// warning question, a check that ends while another page shows, and the look at two screen densities.
#include "choice_pages_fixture.h"
#include "template_rectangles.h"

#include "app/PrivateWindowMessages.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/win32/message_box.h"
#include "wizard/ChoicePages.h"
#include "wizard/FeatureInfoPage.h"
#include "wizard/NotificationPage.h"

#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <thread>

namespace {

using choice_pages::ChoicePages;
using View = CPhoneHomeDialog::View;

// One message as the check's worker would send it. SendFromWorker passes the value as the LPARAM
// and leaves the WPARAM 0.
struct Sent {
    UINT message;
    LPARAM value;
};

class NotificationPage : public ChoicePages {
protected:
    void SetUp() override
    {
        ChoicePages::SetUp();
        // Message boxes are answered without being shown. Each text is recorded, and the scripted
        // answers are used up front to back; with none left, the box gets the default answer for
        // its type.
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& r) {
            asked_.push_back(r.text);
            const int answer = answers_.empty() ? win32::DefaultMessageBoxAnswer(r.type) : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return answer;
        });
    }
    void TearDown() override
    {
        // The frame closes first, while the handler that captures this fixture is still in place
        // and the base fixture's set-up still stands.
        frame_.reset();
        win32::SetMessageBoxHandler(nullptr);
        ChoicePages::TearDown();
    }

    // The page shows; the check runs only when asked (no library is configured, so it fails as unknown).
    CPhoneHomeDialog* Open(bool check = false, const std::wstring& arguments = L"")
    {
        // The log switch is on for each run, so a test can read back what the check wrote to the
        // log.
        LoadPages(choice_pages::kThreeTypes, L"/log C:\\setup.log " + arguments);
        // A fatal assertion in LoadPages returns from that function only, so it is looked for
        // here. Callers get null and must test for it before using the page.
        if (HasFatalFailure()) return nullptr;
        // The state is filled in before ShowPage, because the page decides on showing whether to
        // take the check.
        auto& state = distribution_->GetNotificationState();
        state.showPage = true;
        state.checkEnabled = check;
        return ShowPage<CPhoneHomeDialog>(CPhoneHomeDialog::kPage);
    }

    // Sends the messages from a worker thread, as the check does; the window thread serves them meanwhile.
    void SendFromWorker(CPhoneHomeDialog& page, const std::vector<Sent>& messages)
    {
        // Written by the worker and read by this thread without a lock, hence atomic.
        std::atomic<bool> done{false};
        // The handle is fetched on the window thread, so the worker needs nothing from the page
        // object itself.
        const HWND window = page.GetSafeHwnd();
        std::thread worker([&] {
            // SendMessageW returns only after the window thread has handled the message. The
            // messages are thus served in order, and a pointer sent along needs to live no longer
            // than this call.
            for (const Sent& sent : messages) SendMessageW(window, sent.message, 0, sent.value);
            done = true;
        });
        // The worker waits in SendMessageW until this thread serves it, so joining before it is done would
        // hang: serve until it is, and fail a check that takes too long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool late = false;
        while (!done) {
            ui::ServeMessages();
            std::this_thread::yield();
            // The failure is reported once, but the loop keeps serving: leaving it with a message
            // still unanswered would block the join below for good.
            if (!late && std::chrono::steady_clock::now() > deadline) {
                late = true;
                ADD_FAILURE() << "the worker's messages were not all served within 30 s";
            }
        }
        worker.join();
        // Lets Qt events queued by the handlers, such as layout and repainting, run before the
        // caller looks at the page.
        QApplication::processEvents();
    }

    // Each call makes a fresh copy on the heap whose address travels as the LPARAM. The test hands
    // it over with the message and does not free it.
    static LPARAM HeapText(const wchar_t* text) { return reinterpret_cast<LPARAM>(wcsdup(text)); }

    // isHidden looks at the control's own flag, so the result does not depend on whether its
    // parents are visible at the moment.
    bool Shown(CPhoneHomeDialog& page, int id) { return !page.GetDlgItem(id)->Widget()->isHidden(); }

    std::wstring ReportText(CPhoneHomeDialog& page)
    {
        auto* window = dynamic_cast<ui::RichEditWindow*>(page.GetDlgItem(CPhoneHomeDialog::kReport));
        // Plain text drops the formatting, and paragraph ends come back as line feeds, which is
        // why the expected reports contain bare line feeds.
        return window->Edit()->toPlainText().toStdWString();
    }

    // Answers for the coming message boxes, first one first; each box removes the one it used.
    std::vector<int> answers_;
    std::vector<std::wstring> asked_;
    // As a member it is constructed before SetUp runs, so the page's factory is registered by the
    // time Open shows the page.
    PageFactoryRegistration<CPhoneHomeDialog::kPage, CPhoneHomeDialog> page_;
};

constexpr UINT kStatus = private_messages::kNotificationStatus;
constexpr UINT kEnded = private_messages::kNotificationEnded;
constexpr UINT kStarts = private_messages::kNotificationStarts;
constexpr UINT kErrorText = private_messages::kNotificationErrorText;

// One run of messages and the page it should leave behind. Found and fatal are written to the
// notification state by hand, because no real check runs to set them.
struct StatusCase {
    const char* name;
    BYTE found;
    BYTE fatal;
    std::vector<Sent> sent;
    View view;
    const wchar_t* status;  // null: the report shows
    bool next;
    bool cancel;
    bool running;
};

class NotificationStatus : public NotificationPage, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NotificationStatus, EachMessageSetsTheViewAndTheButtons)
{
    const StatusCase& c = GetParam();
    // Opened without a check, so the page hears nothing but the messages this test sends.
    auto* page = Open();
    ASSERT_NE(page, nullptr);
    auto& state = distribution_->GetNotificationState();
    // Set before the messages go out, because the page picks its view from them: the same three
    // messages end in NoNotifications with 0 found and in Report with 1.
    state.messagesFound = c.found;
    state.fatalConditionFound = c.fatal;
    // The parameter is const and shared, so the messages are copied. The error text is allocated
    // here, one new copy for each run, rather than when the table is built.
    std::vector<Sent> sent = c.sent;
    for (Sent& each : sent)
        if (each.message == kErrorText) each.value = HeapText(L"The service said no.");
    SendFromWorker(*page, sent);
    EXPECT_EQ(page->CurrentView(), c.view);
    // The report and the status text exclude each other: exactly one of them shows in each case.
    const bool report = c.status == nullptr;
    EXPECT_EQ(Shown(*page, CPhoneHomeDialog::kReport), report);
    EXPECT_EQ(Shown(*page, CPhoneHomeDialog::kStatus), !report);
    // The icon belongs to the error view alone and the progress bar to the checking view alone, so
    // both are hidden for a report or an empty result.
    EXPECT_EQ(Shown(*page, CPhoneHomeDialog::kIcon), c.view == View::Error);
    EXPECT_EQ(Shown(*page, CPhoneHomeDialog::kProgress), c.view == View::Checking);
    if (!report) {
        EXPECT_EQ(page->GetDlgItem(CPhoneHomeDialog::kStatus)->GetWindowText(), c.status);
    }
    EXPECT_EQ(Frame().IsButtonEnabled(CTopDialog::kNextId), c.next);
    EXPECT_EQ(Frame().IsButtonEnabled(CTopDialog::kCancelId), c.cancel);
    EXPECT_EQ(page->IsCheckRunning(), c.running);
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
}

// The three error texts belong to status values 3, 4 and 5, in this order.
const wchar_t* const kUnreachable =
    L"The notification server cannot be reached. Check your internet connection and try again later. To check for "
    L"notifications yourself, look up info code notifications on the Quorvant information web page.";
const wchar_t* const kServerError =
    L"The notification server reported an error. Please try again later or contact Quorvant technical support. To "
    L"check for notifications yourself, look up info code notifications on the Quorvant information web page.";
const wchar_t* const kUnknownError =
    L"An unknown error occurred while checking for notifications. Please try again later or contact Quorvant "
    L"technical support. To check for notifications yourself, look up info code notifications on the Quorvant "
    L"information web page.";

// The first three cases stop before the end message, so the check still counts as running and both
// buttons stay off. In the others the end message turns Cancel on, and Next too unless a fatal
// condition was found. ErrorText sends its text after the end and has no status message, so the
// view must change to the error even then.
INSTANTIATE_TEST_SUITE_P(
    Messages, NotificationStatus,
    ::testing::Values(
        StatusCase{"Started", 0, 0, {{kStarts, 0}}, View::Checking, L"Contacting notification server", false, false, true},
        StatusCase{"Contacting", 0, 0, {{kStarts, 0}, {kStatus, 1}}, View::Checking, L"Contacting notification server",
                   false, false, true},
        StatusCase{"StatusTwoChangesNoView", 0, 0, {{kStarts, 0}, {kStatus, 2}}, View::Checking,
                   L"Contacting notification server", false, false, true},
        StatusCase{"NoNotifications", 0, 0, {{kStarts, 0}, {kStatus, 0}, {kEnded, 0}}, View::NoNotifications,
                   L"There are no notifications for your products.", true, true, false},
        StatusCase{"Found", 1, 0, {{kStarts, 0}, {kStatus, 0}, {kEnded, 0}}, View::Report, nullptr, true, true, false},
        StatusCase{"FatalKeepsNextOff", 1, 1, {{kStarts, 0}, {kStatus, 0}, {kEnded, 0}}, View::Report, nullptr, false,
                   true, false},
        StatusCase{"Unreachable", 0, 0, {{kStarts, 0}, {kStatus, 3}, {kEnded, 0}}, View::Error, kUnreachable, true, true,
                   false},
        StatusCase{"ServerError", 0, 0, {{kStarts, 0}, {kStatus, 4}, {kEnded, 0}}, View::Error, kServerError, true, true,
                   false},
        StatusCase{"UnknownError", 0, 0, {{kStarts, 0}, {kStatus, 5}, {kEnded, 0}}, View::Error, kUnknownError, true,
                   true, false},
        StatusCase{"ErrorText", 0, 0, {{kStarts, 0}, {kEnded, 0}, {kErrorText, 0}}, View::Error, L"The service said no.",
                   true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationPage, TitleAndSubtitleFollowTheResult)
{
    auto* page = Open();
    ASSERT_NE(page, nullptr);
    LOGFONTW font{};
    RECT rect{};
    UINT format = 0;
    COLORREF colour = 0;
    std::wstring title, subtitle;
    // Item 0 is the title and item 1 the subtitle. Only the texts are checked; the font,
    // rectangle, format and colour are there because the call needs them.
    page->GetTextItem(page->GetDialogInfo(), 0, font, title, rect, font, format, colour);
    page->GetTextItem(page->GetDialogInfo(), 1, font, subtitle, rect, font, format, colour);
    EXPECT_EQ(title, L"Product Notifications");
    EXPECT_EQ(subtitle, L"The installer will now check for new notifications for the products you are installing.");
    // The count alone changes the wording. The texts are worked out at each call, so no message
    // has to be sent in between.
    distribution_->GetNotificationState().messagesFound = 1;
    page->GetTextItem(page->GetDialogInfo(), 0, font, title, rect, font, format, colour);
    page->GetTextItem(page->GetDialogInfo(), 1, font, subtitle, rect, font, format, colour);
    EXPECT_EQ(title, L"New Product Notifications");
    EXPECT_EQ(subtitle, L"The installer found new notifications concerning the products you are installing.");
}

TEST_F(NotificationPage, TheReportIsWrittenOnTheWindowThread)
{
    auto* page = Open();
    ASSERT_NE(page, nullptr);
    NotificationLists lists;
    // The index is the severity: list 1 is printed as Critical Warning and list 3 as Alert. The
    // lists left empty appear neither in the summary nor as a section.
    lists[1].push_back({L"Old driver", L"Remove the old driver first.", L""});
    lists[3].push_back({L"New version", L"Version 2 is out.", L"https://kovo.example/v2"});
    distribution_->GetNotificationState().messagesFound = 1;
    // The address of a local can be sent because the page has finished with the lists when
    // SendMessageW returns.
    SendFromWorker(*page, {{kStarts, 0}, {kStatus, 0}, {kEnded, 0},
                           {private_messages::kNotificationReport, reinterpret_cast<LPARAM>(&lists)}});
    EXPECT_EQ(page->CurrentView(), View::Report);
    // The first entry has an empty link and so gets no Link line; the second one shows where that
    // line goes.
    EXPECT_EQ(ReportText(*page),
              L"\nNotification Summary   Critical Warnings: 1   Alerts: 1\n\n"
              L"Critical Warning\nOld driver\nRemove the old driver first.\n\n\n"
              L"Alert\nNew version\nVersion 2 is out.\nLink: https://kovo.example/v2\n\n\n");
}

TEST_F(NotificationPage, ARealCheckWithoutALibraryEndsInTheUnknownError)
{
    // The clock is fixed before the page opens, because the log line compared below ends with the
    // time of the check.
    win32::SetClock(distribution_tests::FixedClock());
    auto* page = Open(true);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(distribution_->GetNotificationState().checkPending) << "the page took the check";
    // The wait has a limit of ten seconds, and the test stops here if it runs out, since the view
    // would not be final yet.
    ASSERT_TRUE(page->WaitForCheck(10000));
    QApplication::processEvents();
    EXPECT_EQ(page->CurrentView(), View::Error);
    EXPECT_EQ(page->GetDlgItem(CPhoneHomeDialog::kStatus)->GetWindowText(), kUnknownError);
    EXPECT_TRUE(Frame().IsButtonEnabled(CTopDialog::kNextId));
    EXPECT_TRUE(Frame().IsButtonEnabled(CTopDialog::kCancelId));
    // No report was written, so the control gives back a single line feed and no summary.
    EXPECT_EQ(ReportText(*page), L"\n");
    EXPECT_EQ(LogLinesStartingWith("Notification Update feature (PhoneHome) check completed"),
              std::vector<std::string>{
                  "Notification Update feature (PhoneHome) check completed successfully. No new notifications found. "
                  "Thu Mar 05 09:03:07 2026"});
}

TEST_F(NotificationPage, CriticalWarningsAskOnceUnlessTheCommandLineConfirms)
{
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        // Each round needs its own frame, since the command line is read again in Open; questions
        // left from the first round are dropped too.
        frame_.reset();
        asked_.clear();
        auto* page = Open(false, confirmed ? L"/confirmCriticalWarnings" : L"");
        ASSERT_NE(page, nullptr);
        // Set by hand, as no check runs. Next asks while this is 1; Yes sets it to 0, while No
        // leaves it, so the next attempt asks again.
        distribution_->GetNotificationState().criticalWarningFound = 1;
        if (!confirmed) {
            answers_ = {IDNO};
            // Return pressed in the frame acts as the Next button.
            QTest::keyClick(Frame().Widget(), Qt::Key_Return);
            EXPECT_EQ(Frame().GetCurrentState(), CPhoneHomeDialog::kPage) << "No keeps the page";
            EXPECT_EQ(distribution_->GetNotificationState().criticalWarningFound, 1);
            answers_ = {IDYES};
            QTest::keyClick(Frame().Widget(), Qt::Key_Return);
            EXPECT_EQ(asked_, (std::vector<std::wstring>(2, L"Critical warnings are present. Are you sure you want to "
                                                            L"proceed with the installation?")));
            EXPECT_EQ(distribution_->GetNotificationState().criticalWarningFound, 0);
            // Yes once is enough.
            QTest::keyClick(Frame().Widget(), Qt::Key_Return);
            // The count stays at two, one question for No and one for Yes, because the third
            // Return finds the flag already cleared.
            EXPECT_EQ(asked_.size(), 2u);
        } else {
            // The flag is still 1 here, so it is the command-line switch alone that keeps the
            // question away.
            QTest::keyClick(Frame().Widget(), Qt::Key_Return);
            EXPECT_TRUE(asked_.empty());
        }
    }
}

TEST_F(NotificationPage, AnEndWhileAnotherPageShowsChangesNothing)
{
    auto* page = Open();
    ASSERT_NE(page, nullptr);
    SendFromWorker(*page, {{kStarts, 0}});
    // Page 2 takes over while the check is under way. The notification page's window still exists
    // and receives the end message, but it must leave its state as it was.
    ASSERT_TRUE(Frame().ShowDialogState(2));
    SendFromWorker(*page, {{kEnded, 0}});
    EXPECT_TRUE(page->IsCheckRunning());
    EXPECT_EQ(page->CurrentView(), View::Checking);
}

TEST_F(NotificationPage, ReturningAfterTheCheckKeepsItsResult)
{
    auto* page = Open(true);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->WaitForCheck(10000));
    QApplication::processEvents();
    ASSERT_TRUE(Frame().ShowDialogState(2));
    ASSERT_TRUE(Frame().ShowDialogState(CPhoneHomeDialog::kPage));
    // A wait of zero does not give a check time to finish, so true means that none was running
    // after the return to the page.
    EXPECT_TRUE(page->WaitForCheck(0)) << "no second check";
    EXPECT_EQ(page->CurrentView(), View::Error);
}

TEST_F(NotificationPage, LooksWholeAtTwoResolutions)
{
    for (int dpi : {96, 144}) {
        // The density changes before the new frame is made. The old frame is dropped because its
        // windows were laid out for the previous density.
        SetScreenDpi(dpi);
        frame_.reset();
        auto* page = Open();
        ASSERT_NE(page, nullptr);
        page_tests::ExpectTemplateRectangles(*page, CPhoneHomeDialog::kTemplate);
        SendFromWorker(*page, {{kStarts, 0}});
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        UiPng(*page, dpi);
        // Status 5 brings the longest of the three error texts, the hardest one to fit into the
        // status control.
        SendFromWorker(*page, {{kStatus, 5}, {kEnded, 0}});
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        // The second picture takes the number after the density, so the four pictures are 96, 97,
        // 144 and 145 and none replaces another.
        UiPng(*page, dpi + 1);
    }
}

TEST(ChoicePagesRegistry, InformationAndNotificationPagesRegister)
{
    page_tests::ScopedPageState pageState;
    RegisterChoicePages();
    for (int page : {4, 8, 9}) {
        PageFactoryFunction factory = FindPageFactory(page);
        ASSERT_NE(factory, nullptr) << page;
        // The factories are called without a frame, so constructing one of these pages must not
        // depend on having one.
        std::unique_ptr<CNestedInstallerDialog> made(factory(page, nullptr));
        EXPECT_EQ(made->GetDialogState(), page);
        // Both classes are tested for every page: 9 must be the notification page and nothing
        // else, 4 and 8 the feature information page.
        EXPECT_EQ(page == 9, dynamic_cast<CPhoneHomeDialog*>(made.get()) != nullptr) << page;
        EXPECT_EQ(page != 9, dynamic_cast<CFeatureInfoDialog*>(made.get()) != nullptr) << page;
    }
}

}  // namespace
