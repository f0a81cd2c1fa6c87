// The fatal-error box as the user meets it: what each escaping error shows, its size against its message and
// the screen, the details unfolded by the button or by Ctrl+Shift+D, and reports of worker threads shown by the
// window thread.
#include "platform/ui/tests/ui_fixture.h"

#include "app/FatalErrorReport.h"
#include "app/InstallerErrors.h"
#include "msi/WindowsError.h"
#include "platform/ui/layout_check.h"
#include "platform/win32/sync.h"
#include "wizard/BaseDialog.h"
#include "wizard/FatalErrorDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <thread>

namespace {

// Drives the fatal-error box in two ways and compares what the user would see. The report tests
// let errors escape from a window's message handler, or report from a second thread, while the
// installed presenter opens the box; the box tests open CFatalErrorDialog themselves. Opening a
// modal box blocks its caller, so the reading and the closing are put on a timer before the box
// comes up, and the timer fires inside the box's own event loop. What a report test read is left
// in a Shown record, which it checks once the blocking call is back.
constexpr UINT kThrowForReport = WM_USER + 201;

// Runs a stored function inside its message handler, so that an exception leaves through the
// window's message dispatch, as it would from a real handler.
class Thrower : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    Thrower() : CBaseDialog(244, nullptr) {}
    std::function<void()> thrower;

protected:
    LRESULT OnThrow(WPARAM, LPARAM)
    {
        thrower();
        return 1;
    }
};

UI_BEGIN_MESSAGE_MAP(Thrower, CBaseDialog)
    ui::OnMessage<&ThisClass::OnThrow>(kThrowForReport),
UI_END_MESSAGE_MAP()

// What the box showed when it came up.
struct Shown {
    std::wstring caption;
    std::wstring message;
    std::wstring details;
    bool detailsButton = false;
    std::vector<std::string> layout;
    bool onWindowThread = false;
    int count = 0;
};

// Answers the next fatal-error box with OK after reading it.
void AnswerBoxes(Shown& shown, const std::string& grab = {})
{
    // Allocated on the heap because it must outlive this function: the box opens only after the
    // caller goes on. The record is captured by reference and so has to live until the box is
    // answered.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [&shown, timer, grab] {
        // Until a fatal-error box is the active modal widget the cast yields null, the tick does
        // nothing, and the timer tries again 5 ms later.
        auto* dialog = dynamic_cast<CFatalErrorDialog*>(ui::Window::FromWidget(QApplication::activeModalWidget()));
        if (!dialog) return;
        shown.caption = dialog->GetWindowText();
        shown.message = dialog->Message();
        shown.details = dialog->GetDlgItem(1070)->GetWindowText();
        shown.detailsButton = !dialog->GetDlgItem(1068)->Widget()->isHidden();
        shown.layout = ui::CheckLayout(*dialog);
        shown.onWindowThread = QThread::currentThread() == qApp->thread();
        ++shown.count;
        if (!grab.empty()) UiTest::Grab(dialog->Widget(), grab);
        QWidget* ok = dialog->GetDlgItem(IDOK)->Widget();
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
        // Deletion waits for the event loop, since deleting the timer here would destroy it while
        // its own callback runs.
        timer->deleteLater();
    });
    timer->start(5);
}

struct ReportCase {
    const char* name;
    std::function<void()> thrower;
    std::wstring message;
    // Compared as a prefix, so an empty string accepts whatever details the box holds.
    std::wstring detailsStart;
    bool detailsButton;
    // Without a value the test expects no quit code at all, which differs from a quit with code 0.
    std::optional<int> quit;
};

class FatalErrorReports : public UiTest, public ::testing::WithParamInterface<ReportCase> {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        InstallFatalErrorPresenter();
    }
    void TearDown() override
    {
        RemoveFatalErrorPresenter();
        UiTest::TearDown();
    }
};

TEST_P(FatalErrorReports, AnEscapingErrorShowsTheBoxAndEndsWithItsCode)
{
    const ReportCase& c = GetParam();
    Thrower window;
    ASSERT_TRUE(window.Create(244, nullptr));
    window.thrower = c.thrower;
    Shown shown;
    // Has to come before SendMessageW, which does not return until the handler's error has been
    // dealt with and the box closed.
    AnswerBoxes(shown, std::string("fatal_") + c.name);
    SendMessageW(window.GetSafeHwnd(), kThrowForReport, 0, 0);
    ui::ServeMessages();
    EXPECT_EQ(ui::TakeQuit(), c.quit);
    EXPECT_EQ(shown.count, 1);
    EXPECT_EQ(shown.caption, L"setup.exe");
    EXPECT_EQ(shown.message, c.message);
    EXPECT_EQ(shown.details.substr(0, c.detailsStart.size()), c.detailsStart);
    EXPECT_EQ(shown.detailsButton, c.detailsButton);
    EXPECT_EQ(shown.layout, std::vector<std::string>{});
}

// Four kinds of throw take four ways out: the user error hides the details button and quits with
// -12003, the Windows error quits with its own number 5, a standard exception with -1, and the
// thrown int shows the box but asks for no quit.
INSTANTIATE_TEST_SUITE_P(
    ThrownTypes, FatalErrorReports,
    ::testing::Values(
        ReportCase{"UserError", [] { throw MutexNotGrabbed(__FILE__, __LINE__); },
                   L"Error: Another installation/uninstallation session, deployment session, or QV Update Service is "
                   L"running.\r\nFinish that session and try again.",
                   L"", false, -12003},
        ReportCase{"WindowsError", [] { throw WindowsError(5, L"opening the log"); },
                   L"Fatal Error. Unhandled Windows Error.", L"Windows Error 5: ", true, 5},
        ReportCase{"StandardException", [] { throw std::runtime_error("disk gone"); }, L"disk gone",
                   L"No details available\r\n", true, -1},
        ReportCase{"UnknownType", [] { throw 42; }, L"Unknown Error", L"No details available\r\n", true,
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FatalErrorReports, AWorkersReportIsShownByTheWindowThreadWhileTheWorkerWaits)
{
    Shown shown;
    AnswerBoxes(shown);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ReportFatalError(L"The load failed.", L"line one\nline two", true, false);
        done = true;
    });
    // The window thread must keep serving events here. Joining the worker at once would block the
    // very thread that has to show the box, and the worker would wait for it forever.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_EQ(shown.count, 1);
    EXPECT_TRUE(shown.onWindowThread);
    EXPECT_EQ(shown.message, L"The load failed.");
    EXPECT_EQ(shown.details, L"line one\r\nline two\r\n");
}

class FatalErrorBox : public UiTest {
protected:
    // Opens the box, lets the check run while it is up, and closes it.
    void Run(CFatalErrorDialog& dialog, const std::function<void(CFatalErrorDialog&)>& check)
    {
        QTimer::singleShot(0, [&] {
            check(dialog);
            dialog.EndDialog(IDOK);
        });
        // The guard cancels the time-out when the dialog has gone, so it never reaches a later test.
        QObject timeoutGuard;
        // The odd result makes the IDOK check on DoModal fail when the box hung for 20 seconds,
        // instead of letting it pass as answered.
        QTimer::singleShot(20000, &timeoutGuard, [&] { dialog.EndDialog(-5); });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
};

TEST_F(FatalErrorBox, TwoShortLinesKeepTheirTwoLineHeight)
{
    CFatalErrorDialog dialog(nullptr, 48);
    dialog.SetMessage(L"Short.\nAlso short.");
    Run(dialog, [](CFatalErrorDialog& d) {
        const QFontMetrics metrics(ui::QFontFromHandle(d.GetFont()));
        // Measures the text in the dialog's own font at the message's width; the height of 10000
        // only leaves room, so the result is the height the wrapped text really needs.
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, d.MessageRect().width(), 10000), Qt::TextWordWrap,
                                       "Short.\nAlso short.").height(),
                  d.MessageRect().height());
        EXPECT_LT(d.MessageRect().height(), 4 * metrics.lineSpacing());
        EXPECT_EQ(ui::CheckLayout(d), std::vector<std::string>{});
    });
}

TEST_F(FatalErrorBox, AVeryLongMessageStaysInsideTheWorkArea)
{
    CFatalErrorDialog dialog(nullptr, 16);
    std::wstring text;
    // Gives 25890 characters: 3000 times five for the letters and the space, plus 10890 digits for
    // the numbers 0 to 2999.
    for (int i = 0; i < 3000; ++i) text += L"word" + std::to_wstring(i) + L" ";
    dialog.SetMessage(text);
    Run(dialog, [](CFatalErrorDialog& d) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(d.Widget()->width(), area.width());
        EXPECT_LE(d.Widget()->height(), area.height());
    });
}

TEST_F(FatalErrorBox, CtrlShiftDUnfoldsTheDetailsAlsoWithoutTheButton)
{
    CFatalErrorDialog dialog(nullptr, 99);
    dialog.OfferDetailsButton(false);
    dialog.SetMessage(L"Something went wrong.");
    dialog.SetDetails(L"first\nsecond\r\nthird");
    Run(dialog, [this](CFatalErrorDialog& d) {
        EXPECT_EQ(d.IconKind(), 0);
        EXPECT_TRUE(d.GetDlgItem(1069)->Widget()->isHidden());
        EXPECT_TRUE(d.GetDlgItem(1068)->Widget()->isHidden());
        const int folded = d.Widget()->height();
        QApplication::setActiveWindow(d.Widget());
        QTest::keyClick(d.GetDlgItem(IDOK)->Widget(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(d.DetailsShown());
        EXPECT_GT(d.Widget()->height(), folded);
        auto* edit = qobject_cast<QPlainTextEdit*>(d.GetDlgItem(1070)->Widget());
        EXPECT_EQ(edit->toPlainText(), "first\nsecond\nthird");
        EXPECT_TRUE(d.Widget()->rect().contains(edit->geometry()));
        EXPECT_EQ(ui::CheckLayout(d), std::vector<std::string>{});
        Grab(d.Widget(), "fatal_details_unfolded");
    });
}

TEST_F(FatalErrorBox, TheDetailsButtonTogglesItsLabel)
{
    CFatalErrorDialog dialog(nullptr, 48);
    dialog.SetMessage(L"Failed.");
    Run(dialog, [](CFatalErrorDialog& d) {
        ui::Window* button = d.GetDlgItem(1068);
        EXPECT_EQ(button->GetWindowText(), L"&Details >>");
        QTest::mouseClick(button->Widget(), Qt::LeftButton, {}, button->Widget()->rect().center());
        EXPECT_EQ(button->GetWindowText(), L"&Details <<");
        QTest::mouseClick(button->Widget(), Qt::LeftButton, {}, button->Widget()->rect().center());
        EXPECT_EQ(button->GetWindowText(), L"&Details >>");
        EXPECT_FALSE(d.DetailsShown());
    });
}

TEST(FatalErrorText, LineFeedsGetTheirCarriageReturns)
{
    // The line feed at the very start stays bare, the ones after a and c gain a carriage return,
    // and the pair after b is left alone and not doubled.
    EXPECT_EQ(CFatalErrorDialog::WithCarriageReturns(L"\na\nb\r\nc\n"), L"\na\r\nb\r\nc\r\n");
}

}  // namespace
