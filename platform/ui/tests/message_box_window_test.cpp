// The message box as a window, through MessageBoxW and the installed hook, answered by keys a user presses: each
// button set's buttons, default and Escape answer; mnemonics; the close box; a box asked for by a worker thread;
// and the focus frame of a push button.
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/message_box_window.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/win32/sync.h"

#include <QEventLoop>
#include <QImage>
#include <QTest>
#include <QStyle>
#include <QTimer>

#include <QPointer>

#include <functional>
#include <memory>
#include <thread>

namespace {

// Answers MessageBoxW calls with simulated keys. SetUp installs a handler that passes each request
// to ui::ShowMessageBoxWindow, and TearDown puts the previous one back. MessageBoxW returns only
// when the box is answered, so a test calls WhenShown first: its timer fires while the box is open
// and runs the test's action on it. The actions store what they saw in the test's local variables,
// which are checked once the answer is back.
class MessageBoxWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::PrepareMessageBoxWindow();
        // The lambda reads language_ at each request, so a test can change it after SetUp. It also
        // holds this fixture's pointer, which is why TearDown must take it out again.
        previous_ = win32::SetMessageBoxHandler(
            [this](const win32::MessageBoxRequest& request) { return ui::ShowMessageBoxWindow(request, language_); });
    }
    void TearDown() override
    {
        win32::SetMessageBoxHandler(previous_);
        UiTest::TearDown();
    }

    // Runs `act` on the box once it shows, and again every 10 ms while that box stays open and `act` asks for it.
    static void WhenShown(std::function<bool(ui::Window& box)> act)
    {
        // The timer has no parent and outlives this call, so it deletes itself when its work is
        // done.
        auto* timer = new QTimer;
        timer->setInterval(10);
        // Holds whether an action has asked to run again, and on which box. It is shared because
        // the state must last from one tick to the next, and the QPointer turns null when the box
        // is destroyed.
        auto seen = std::make_shared<std::pair<bool, QPointer<QWidget>>>(false, nullptr);
        QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
            QWidget* widget = ui::ActiveMessageBox();
            // True once the remembered box has been destroyed or is no longer the active one.
            // Without this a repeating action could go on to answer a later box.
            const bool gone = seen->first && (seen->second.isNull() || widget != seen->second.data());
            // A user meets the box once the window system has made it the active window.
            if (!gone && widget && QApplication::activeWindow() != widget) return;
            // When the box is gone the action is not run again. deleteLater is used because this
            // code runs inside the timer's own signal.
            if (gone || (widget && !act(*ui::Window::FromWidget(widget)))) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            // Reached only when the action returned true, since a false return has already stopped
            // the timer.
            if (widget && !seen->first) *seen = {true, widget};
        });
        timer->start();
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the focused widget, as from a keyboard; the box itself takes them when
        // nothing has focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : ui::ActiveMessageBox();
        QTest::keyClick(target, key, modifiers);
    }
    static std::wstring ButtonsOf(ui::Window& box)
    {
        std::wstring texts;
        // The standard answers run from IDOK (1) to IDCONTINUE (11), so the id range picks the
        // buttons and passes over children with ids outside it. The texts are joined in child
        // order, as in "&Yes|&No".
        for (ui::Window* child : box.Children())
            if (child->GetDlgCtrlID() > 0 && child->GetDlgCtrlID() < 20)
                texts += (texts.empty() ? L"" : L"|") + child->GetWindowText();
        return texts;
    }

    // US English, which the expected button texts rely on wherever a test leaves this alone.
    LANGID language_ = 0x409;
    win32::MessageBoxHandler previous_;
};

TEST_F(MessageBoxWindow, EachButtonSetShowsItsButtonsFocusesItsDefaultAndAnswersEscapeAndReturn)
{
    struct Case {
        const char* name;
        UINT type;
        std::wstring buttons;
        int focused;   // the default button, which Return presses
        int escape;    // 0: Escape leaves the box open
    };
    const Case cases[] = {
        {"ok_information", MB_OK | MB_ICONASTERISK, L"OK", IDOK, IDOK},
        {"okcancel_exclamation", MB_OKCANCEL | MB_ICONEXCLAMATION, L"OK|Cancel", IDOK, IDCANCEL},
        {"abortretryignore_hand", MB_ABORTRETRYIGNORE | MB_ICONHAND | MB_DEFBUTTON2, L"&Abort|&Retry|&Ignore", IDRETRY, 0},
        {"yesnocancel_question", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3, L"&Yes|&No|Cancel", IDCANCEL,
         IDCANCEL},
        {"yesno_question", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, L"&Yes|&No", IDNO, IDNO},
        {"retrycancel_exclamation", MB_RETRYCANCEL | MB_ICONEXCLAMATION, L"&Retry|Cancel", IDRETRY, IDCANCEL},
        {"canceltrycontinue_none", MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, L"Cancel|&Try Again|&Continue", IDCONTINUE,
         IDCANCEL},
        // A default button the set does not have falls back to the first.
        {"yesno_fourth_default", MB_YESNO | MB_DEFBUTTON4, L"&Yes|&No", IDYES, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A box ends with its answer, so each set is opened once for each key.
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            std::wstring buttons;
            int focused = 0, presses = 0;
            std::vector<std::string> layout;
            WhenShown([&](ui::Window& box) {
                // Counts the runs of the action. The first records the box and presses the key
                // under test; a second happens only where Escape should leave the box open.
                if (presses++ == 0) {
                    buttons = ButtonsOf(box);
                    const ui::Window* focus = ui::Window::FromWidget(QApplication::focusWidget());
                    // 0 stands for no focused ui window, which matches none of the expected ids.
                    focused = focus ? focus->GetDlgCtrlID() : 0;
                    layout = ui::CheckLayout(box);
                    if (key == Qt::Key_Escape) UiTest::Grab(box.Widget(), std::string("message_box_") + c.name);
                    Press(key);
                    // Asks for another run only in the case where Escape must not answer, so the
                    // timer ends with the first key otherwise.
                    return key == Qt::Key_Escape && c.escape == 0;
                }
                // Still open: Escape did nothing, as it must for a box without Cancel, No or a lone OK.
                Press(Qt::Key_Return);
                return false;
            });
            const int answer = MessageBoxW(nullptr, L"The installer has a question for you. Answer it?",
                                           L"Software Installer", c.type);
            EXPECT_EQ(buttons, c.buttons);
            EXPECT_EQ(focused, c.focused);
            EXPECT_EQ(layout, std::vector<std::string>{});
            if (key == Qt::Key_Return || c.escape == 0) {
                // Where Escape does nothing, the Return of the second run presses the default: the
                // abort/retry/ignore box gives IDRETRY after two runs.
                EXPECT_EQ(answer, c.focused);
                EXPECT_EQ(presses, key == Qt::Key_Escape ? 2 : 1);
            } else {
                EXPECT_EQ(answer, c.escape);
            }
            // A box still active here would be met by the next round's timer and answered in place
            // of the new one.
            EXPECT_EQ(ui::ActiveMessageBox(), nullptr);
        }
    }
}

TEST_F(MessageBoxWindow, LettersTabAndTheCloseBoxAnswerAsTheBoxesOwnKeys)
{
    struct Case {
        const char* name;
        UINT type;
        std::function<void(ui::Window&)> act;
        int answer;
    };
    const Case cases[] = {
        {"plain letter presses the mnemonic", MB_YESNOCANCEL, [](ui::Window&) { Press(Qt::Key_N); }, IDNO},
        {"Alt and the letter too", MB_ABORTRETRYIGNORE, [](ui::Window&) { Press(Qt::Key_I, Qt::AltModifier); },
         IDIGNORE},
        {"Tab then Return presses the next button", MB_OKCANCEL,
         [](ui::Window&) {
             // OK is the default here, so Tab moves on to Cancel, and Return answers IDCANCEL
             // instead of IDOK.
             Press(Qt::Key_Tab);
             Press(Qt::Key_Return);
         },
         IDCANCEL},
        {"close box of a yes/no box says No", MB_YESNO, [](ui::Window& box) { box.Widget()->close(); }, IDNO},
        {"close box of a box with Cancel says Cancel", MB_RETRYCANCEL, [](ui::Window& box) { box.Widget()->close(); },
         IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhenShown([&](ui::Window& box) {
            c.act(box);
            return false;
        });
        EXPECT_EQ(MessageBoxW(nullptr, L"Text", L"Caption", c.type), c.answer);
    }
    // The close box of an abort/retry/ignore box does nothing: only a button ends it.
    int tries = 0;
    WhenShown([&](ui::Window& box) {
        // Runs with tries at 0, 1 and 2 use the close box and ask for another; the fourth presses
        // R, leaving tries at 4. If a close had ended the box, the timer would have stopped with a
        // lower count.
        if (tries++ < 3) {
            box.Widget()->close();
            return true;
        }
        Press(Qt::Key_R);
        return false;
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"Text", L"Caption", MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(tries, 4);
}

TEST_F(MessageBoxWindow, TheRunsLanguageNamesTheButtonsAndALongTextWrapsInsideTheScreen)
{
    // German. It must be set before MessageBoxW, since the handler reads it when the request
    // arrives.
    language_ = 0x407;
    std::wstring buttons;
    std::vector<std::string> layout;
    int width = 0;
    WhenShown([&](ui::Window& box) {
        buttons = ButtonsOf(box);
        layout = ui::CheckLayout(box);
        width = box.Widget()->width();
        UiTest::Grab(box.Widget(), "message_box_german_long_text");
        Press(Qt::Key_Escape);
        return false;
    });
    std::wstring text = L"Soll die Installation wirklich abgebrochen werden?\n\n";
    // Adds 1480 characters without a line break, so only wrapping can keep the box within the
    // screen.
    for (int i = 0; i < 40; ++i) text += L"Ein langer Satz, der umbrechen muss. ";
    EXPECT_EQ(MessageBoxW(nullptr, text.c_str(), L"Installation", MB_YESNOCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    EXPECT_EQ(buttons, L"&Ja|&Nein|Abbrechen");
    EXPECT_EQ(layout, std::vector<std::string>{});
    EXPECT_GT(width, 0);
    // The available geometry leaves out the space that panels and task bars reserve.
    EXPECT_LE(width, QGuiApplication::primaryScreen()->availableGeometry().width());
}

// A short text under a long caption: the box is as wide as the caption in the title bar's bold face with room for
// the window's icon and close box beside it.
TEST_F(MessageBoxWindow, AShortTextKeepsTheCaptionWhole)
{
    const std::wstring caption = L"Kovo Suite 7 Professional Edition Setup";
    int width = 0, bar = 0;
    // Held by value, because the caption is measured after the box and its button have closed.
    QFont bold;
    std::vector<std::string> layout;
    WhenShown([&](ui::Window& box) {
        width = box.Widget()->width();
        for (ui::Window* child : box.Children())
            if (child->GetDlgCtrlID() == IDOK) bold = child->Widget()->font();
        bar = box.Widget()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box.Widget());
        layout = ui::CheckLayout(box);
        UiTest::Grab(box.Widget(), "message_box_short_text_long_caption");
        Press(Qt::Key_Return);
        return false;
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"Access is denied.", caption.c_str(), MB_OK | MB_ICONERROR), IDOK);
    bold.setBold(true);
    // Three title bar heights are set aside for what stands beside the caption: a box 400 wide
    // under a bar 24 high would leave 328 for the text.
    EXPECT_GE(width - 3 * bar, QFontMetrics(bold).horizontalAdvance(QString::fromStdWString(caption)));
    EXPECT_EQ(layout, std::vector<std::string>{});
}

TEST_F(MessageBoxWindow, ABoxAskedForByAWorkerShowsOnTheWindowThreadAndTheWorkerGetsTheAnswer)
{
    int answer = 0;
    DWORD shownOn = 0;
    WhenShown([&](ui::Window&) {
        shownOn = GetCurrentThreadId();
        Press(Qt::Key_Y);
        return false;
    });
    QEventLoop loop;
    std::thread worker([&] {
        // No is the default, so IDYES can only come from the Y key and not from a stray Return.
        answer = MessageBoxW(nullptr, L"From the worker", L"Caption", MB_YESNO | MB_DEFBUTTON2);
        // The exit is queued so that it runs on the loop's own thread, after the answer has been
        // stored.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    });
    // This thread has to serve events here, since the box is shown on it and the queued exit
    // arrives on it; joining the worker first would leave both waiting.
    ui::RunModalLoop(loop);
    // The join comes before answer is read, so the worker's write is complete and visible.
    worker.join();
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(shownOn, GetCurrentThreadId());
}

TEST_F(MessageBoxWindow, ABoxOwnedByAWindowKeepsTheKeysFromIt)
{
    ui::Dialog owner;
    ASSERT_TRUE(owner.Create(132, nullptr));
    ShowWindow(owner.GetSafeHwnd(), SW_SHOW);
    bool modal = false, ownerBlocked = false;
    WhenShown([&](ui::Window& box) {
        modal = box.Widget()->isModal() && box.Widget()->parentWidget() == owner.Widget();
        // Qt withholds input from windows blocked by a modal one, so the box being the active
        // modal widget means the owner gets no keys.
        ownerBlocked = QApplication::activeModalWidget() == box.Widget();
        Press(Qt::Key_Escape);
        return false;
    });
    EXPECT_EQ(MessageBoxW(owner.GetSafeHwnd(), L"Owned", L"Caption", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(ownerBlocked);
    owner.DestroyWindow();
}

// Tab moves the focus from the default Next to Cancel: both buttons change their pixels.
TEST_F(MessageBoxWindow, AFocusedPushButtonLooksDifferentFromAnUnfocusedOne)
{
    ui::Dialog frame;
    ASSERT_TRUE(frame.Create(132, nullptr));
    ShowWindow(frame.GetSafeHwnd(), SW_SHOW);
    frame.Widget()->activateWindow();
    QApplication::setActiveWindow(frame.Widget());
    QWidget* next = frame.GetDlgItem(3)->Widget();
    QWidget* cancel = frame.GetDlgItem(2)->Widget();
    SetFocus(frame.GetDlgItem(3)->GetSafeHwnd());
    // The pictures below prove something only if focus is where they assume, so the test stops
    // here otherwise.
    ASSERT_EQ(QApplication::focusWidget(), next);
    // Each button is later compared with its own earlier picture, so text and size cancel out and
    // the focus is what differs.
    const QImage nextFocused = next->grab().toImage(), cancelPlain = cancel->grab().toImage();
    UiTest::Grab(frame.Widget(), "push_button_focus_on_next");
    QTest::keyClick(next, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), cancel);
    const QImage nextPlain = next->grab().toImage(), cancelFocused = cancel->grab().toImage();
    UiTest::Grab(frame.Widget(), "push_button_focus_on_cancel");
    EXPECT_NE(nextFocused, nextPlain);
    EXPECT_NE(cancelFocused, cancelPlain);
    frame.DestroyWindow();
}

}  // namespace
