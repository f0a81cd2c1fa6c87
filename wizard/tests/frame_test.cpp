// The wizard frame with fake pages, driven by clicks and keys at the controls: which page comes next (masks,
// skip conditions, vetoes, spec-file generation), the history for Back, Cancel through the page, extra buttons,
// the hourglass dropping what was typed under it, the keys of the template and the accelerators, the modal
// run ending with its exit code and the restart question, and the look of template 132.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/layout_check.h"
#include "platform/win32/clock.h"
#include "platform/win32/message_box.h"
#include "platform/win32/shutdown.h"
#include "wizard/RebootDialog.h"
#include "wizard/tests/fake_pages.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using fake_pages::Events;
using fake_pages::Script;
using fake_pages::ScopedPages;
using fake_pages::TestRun;

// Runs the wizard frame over scripted pages and compares where it ends up: current page, history,
// exit code, buttons and the events the pages logged. A test registers its pages with ScopedPages,
// prepares a TestRun and then opens the frame, in that order, because the frame takes its
// environment from the run when it is built. Most walks are rows of the FrameCase table played by
// one parameterised test; layout, keyboard and the modal run have tests of their own. A manual
// clock replaces the real one for the length of a test, so time moves when AdvanceClock is called.
class FrameTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        clock_ = std::make_shared<win32::ManualClock>();
        previousClock_ = win32::SetClock(clock_);
    }
    void TearDown() override
    {
        // The handler may hold a pointer to a test's local vector, so it must not stay installed
        // for the next test.
        win32::SetMessageBoxHandler(nullptr);
        win32::SetClock(previousClock_);
        UiTest::TearDown();
    }
    std::unique_ptr<CTopDialog> OpenFrame(TestRun& run)
    {
        auto frame = std::make_unique<CTopDialog>(nullptr, run.Environment());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the frame.
        EXPECT_TRUE(frame->Create(CTopDialog::kTemplate, nullptr));
        ShowWindow(frame->GetSafeHwnd(), SW_SHOW);
        // Keys sent while no widget has the focus go to the active window, so the frame has to be
        // it.
        QApplication::setActiveWindow(frame->Widget());
        return frame;
    }

public:
    // The clock counts nanoseconds: 40 ms become 40,000,000. The cast comes before the product
    // because 3000 ms would already overflow 32 bits. Public, since the case lambdas call it from
    // outside the class.
    void AdvanceClock(int milliseconds) { clock_->Advance(static_cast<int64_t>(milliseconds) * 1000000); }

protected:
    std::shared_ptr<win32::ManualClock> clock_;
    std::shared_ptr<win32::Clock> previousClock_;
};

void Click(CTopDialog& frame, int id)
{
    ui::Window* control = frame.GetDlgItem(id);
    // A missing control ends this function alone; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(control, nullptr) << id;
    QWidget* widget = control->Widget();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void ClickExtra(CTopDialog& frame, int id)
{
    // An id that no child has clicks nothing and reports nothing, so the caller has to check the
    // effect of the click.
    for (ui::Window* child : frame.Children())
        if (child->GetDlgCtrlID() == id)
            QTest::mouseClick(child->Widget(), Qt::LeftButton, {}, child->Widget()->rect().center());
}

int AnswerBoxes(int answer, std::vector<std::wstring>* asked = nullptr)
{
    // The answer holds for later boxes too, until another handler is set. The vector is held by
    // pointer and must outlive the boxes shown meanwhile; an entry reads caption|text|type.
    win32::SetMessageBoxHandler([answer, asked](const win32::MessageBoxRequest& r) {
        if (asked) asked->push_back(r.caption + L"|" + r.text + L"|" + std::to_wstring(r.type));
        return answer;
    });
    return answer;
}

struct FrameCase {
    const char* name;
    // A page number the frame tries that has no entry here ends up in missing.
    std::map<eDialogState, Script> pages;
    // Runs before the frame is opened and may be null.
    std::function<void(TestRun&)> arrange;
    std::function<void(CTopDialog&, FrameTest&)> act;
    eDialogState state;                 // the current page at the end
    // The pages Back can return to, oldest first. The current page is normally not among them:
    // from 1 straight to 4 gives {1}.
    std::list<eDialogState> history;
    bool ended;
    int exitCode;
    bool backEnabled;
    int specFilesWritten;
    std::vector<eDialogState> missing;  // page numbers without a page class the frame met
};

class FrameWalk : public FrameTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameWalk, TheFrameEndsOnTheExpectedPage)
{
    const FrameCase& c = GetParam();
    ScopedPages pages(c.pages);
    TestRun run;
    if (c.arrange) c.arrange(run);
    auto frame = OpenFrame(run);
    c.act(*frame, *this);
    // Serves what act posted, such as a key sent with PostMessageW; without it the checks would
    // run before the key arrived.
    ui::ServeMessages();
    EXPECT_EQ(frame->GetCurrentState(), c.state);
    EXPECT_EQ(frame->GetHistory(), c.history);
    EXPECT_EQ(frame->Ended(), c.ended);
    EXPECT_EQ(frame->GetExitCode(), c.exitCode);
    EXPECT_EQ(frame->IsButtonEnabled(CTopDialog::kBackId), c.backEnabled);
    EXPECT_EQ(run.specFilesWritten, c.specFilesWritten);
    EXPECT_EQ(run.missing, c.missing);
}

Script Vetoing(std::map<eDialogState, bool> vetoes)
{
    // The key is the page judged, the value whether it is to be shown. If page 1 says false for 5
    // and page 4 then says true, page 5 is shown; with the answers swapped the walk goes on to 6.
    Script s;
    s.vetoes = std::move(vetoes);
    return s;
}

Script RefusingNext()
{
    Script s;
    s.onNext = false;
    return s;
}

Script EnablingBack()
{
    Script s;
    // This asks for Back on a page that may have nothing before it; with an empty history the
    // button stays off all the same.
    s.reset = [](CNestedInstallerDialog& page) { page.EnableBack(true); };
    return s;
}

Script AddingButtons(int count)
{
    Script s;
    // The count is captured by value because the script runs after this function has returned.
    s.onActivate = [count](CNestedInstallerDialog& page) {
        std::vector<UINT> ids;
        for (int i = 0; i < count; ++i) ids.push_back(page.GetTopDialog()->AddExtraButton(L"&Extra " + std::to_wstring(i)));
        // One event takes all the ids, so a case can compare the whole row of results as a single
        // string.
        Events().push_back("ids");
        for (UINT id : ids) Events().back() += " " + std::to_string(id);
    };
    return s;
}

void Next(CTopDialog& f, FrameTest&) { Click(f, CTopDialog::kNextId); }
auto Times(int n, void (*step)(CTopDialog&, FrameTest&))
{
    // Both values are copied into the lambda, which is kept in the table and called much later.
    return [n, step](CTopDialog& f, FrameTest& t) {
        for (int i = 0; i < n; ++i) step(f, t);
    };
}

// There is no page 3, yet the cases using this map expect nothing missing: the frame's order goes
// from 2 to 4.
const std::map<eDialogState, Script> kFourPages{{1, {}}, {2, {}}, {4, {}}, {5, {}}};

// After act, a row gives the current page, the history, whether the run ended, the exit code,
// whether Back is on, the spec files written and the missing pages. So 4, {1}, false, 0, true, 0,
// {} means page 4 with page 1 behind it, still running. The names become test names, so they must
// be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FrameWalk,
    ::testing::Values(
        FrameCase{"NextSkipsAPageTheRunHides", kFourPages, [](TestRun& r) { r.hidden = {2}; }, Next, 4, {1}, false, 0, true, 0, {}},
        FrameCase{"NextSkipsAPageItsConditionSkips", kFourPages, [](TestRun& r) { r.skipped = {2, 4}; }, Next, 5, {1}, false, 0, true, 0, {}},
        FrameCase{"APageWithoutClassIsLeftOutAndSaidOnce", {{1, {}}, {5, {}}}, nullptr,
                  [](CTopDialog& f, FrameTest& t) {
                      // The second Next passes 2 and 4 again, and they must not be listed twice.
                      Next(f, t);
                      Click(f, CTopDialog::kBackId);
                      Next(f, t);
                  },
                  5, {1}, false, 0, true, 0, {2, 4}},
        FrameCase{"TheLastPageWithAnOpinionDecidesShow", {{1, Vetoing({{5, false}})}, {4, Vetoing({{5, true}})}, {5, {}}, {6, {}}},
                  nullptr, Times(2, Next), 5, {1, 4}, false, 0, true, 0, {2}},
        FrameCase{"TheLastPageWithAnOpinionDecidesHide", {{1, Vetoing({{5, true}})}, {4, Vetoing({{5, false}})}, {5, {}}, {6, {}}},
                  nullptr, Times(2, Next), 6, {1, 4}, false, 0, true, 0, {2}},
        FrameCase{"WithAnEmptyHistoryBackStaysOff", {{1, EnablingBack()}, {2, {}}}, nullptr, [](CTopDialog&, FrameTest&) {}, 1, {},
                  false, 0, false, 0, {}},
        FrameCase{"OnNextFalseKeepsThePageAndTheButtons", {{1, {}}, {2, RefusingNext()}, {4, {}}}, nullptr, Times(2, Next), 2, {1},
                  false, 0, true, 0, {}},
        FrameCase{"BackShowsTheLastStateOfTheHistoryOnly", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest& t) {
                      // Three times Next leads 1, 2, 4, 5 with the history {1, 2, 4}. The first
                      // Back shows 4 and leaves {1, 2}, the second shows 2 and leaves {1}; the
                      // pages left this way are not added.
                      Times(3, Next)(f, t);
                      Click(f, CTopDialog::kBackId);
                      Click(f, CTopDialog::kBackId);
                  },
                  2, {1}, false, 0, true, 0, {}},
        FrameCase{"SpecFileGenerationGoesStraightToTheEndPage", {{1, {}}, {15, {}}, {16, {}}, {17, {}}, {18, {}}},
                  [](TestRun& r) { r.specFileGeneration = true; }, Next, 18, {1}, false, 0, true, 0, {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        FrameCase{"SpecFileGenerationEndsAndWritesWhenNothingIsLeft", {{1, {}}, {15, {}}, {16, {}}, {17, {}}, {18, {}}},
                  [](TestRun& r) {
                      r.specFileGeneration = true;
                      // This one flag makes the difference to the case before: page 18 no longer
                      // stops the walk, so the run ends and writes its file. Page 1 is then both
                      // current and in the history, since nothing took its place.
                      r.inSuite = true;
                  },
                  Next, 1, {1}, true, 0, false, 1, {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        FrameCase{"CancelAnsweredNoKeepsTheCode", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest&) {
                      // A code other than 0 is set first, so that a cancel that was declined but
                      // still changed the code would show.
                      f.SetExitCode(3010);
                      AnswerBoxes(IDNO);
                      Click(f, CTopDialog::kCancelId);
                  },
                  1, {}, false, 3010, false, 0, {}},
        FrameCase{"CancelAnsweredYesEndsWith1602", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest&) {
                      AnswerBoxes(IDYES);
                      Click(f, CTopDialog::kCancelId);
                  },
                  1, {}, true, 1602, false, 0, {}},
        FrameCase{"ASeventhExtraButtonIsRefusedAndButtonsGoWithThePage", {{1, AddingButtons(7)}, {2, {}}}, nullptr,
                  [](CTopDialog& f, FrameTest& t) {
                      // Ids count up from 5000, and the seventh call returns 0 without adding a
                      // button. This is the second event in the log, hence at(1).
                      EXPECT_EQ(Events().at(1), "ids 5000 5001 5002 5003 5004 5005 0");
                      EXPECT_EQ(f.ExtraButtonCount(), 6u);
                      ClickExtra(f, 5002);
                      EXPECT_EQ(Events().back(), "1:extra 5002");
                      Next(f, t);
                      EXPECT_EQ(f.ExtraButtonCount(), 0u);
                  },
                  2, {1}, false, 0, true, 0, {}},
        FrameCase{"AKeyQueuedUnderTheHourglassIsDropped", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest& t) {
                      // The key is posted while the hourglass is on but would be served after it
                      // has ended. The frame has to throw it away then, or the walk would stand on
                      // page 2.
                      f.BeginWaitCursor();
                      PostMessageW(f.GetDlgItem(CTopDialog::kNextId)->GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 0);
                      t.AdvanceClock(40);
                      f.EndWaitCursor();
                  },
                  1, {}, false, 0, false, 0, {}},
        FrameCase{"AKeyAfterTheHourglassIsServed", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest& t) {
                      f.BeginWaitCursor();
                      t.AdvanceClock(40);
                      f.EndWaitCursor();
                      // The extra millisecond puts the key clearly later than the end of the
                      // hourglass. It is served once act has returned and leads to page 2.
                      t.AdvanceClock(1);
                      PostMessageW(f.GetDlgItem(CTopDialog::kNextId)->GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 0);
                  },
                  2, {1}, false, 0, true, 0, {}},
        FrameCase{"AClickUnderTheHourglassReachesOnlyCancel", kFourPages, nullptr,
                  [](CTopDialog& f, FrameTest&) {
                      std::vector<std::wstring> asked;
                      AnswerBoxes(IDNO, &asked);
                      // Both buttons are clicked under the hourglass, but one question is asked
                      // and page 1 stays. The answer is No so that the run goes on and the
                      // unchanged page can be seen.
                      f.BeginWaitCursor();
                      Click(f, CTopDialog::kNextId);
                      Click(f, CTopDialog::kCancelId);
                      f.EndWaitCursor();
                      EXPECT_EQ(asked.size(), 1u);
                  },
                  1, {}, false, 0, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ControlPlace {
    int id;
    // In dialog units: a horizontal unit is a quarter of the base width, a vertical one an eighth
    // of the base height.
    int x, y, cx, cy;
    std::wstring text;
};

TEST_F(FrameTest, Template132PlacesEveryControlByTheMeasuredBaseUnitsAndShowsItsTextsWhole)
{
    const std::vector<ControlPlace> table{{1066, 0, 236, 385, 2, L""},
                                          {1000, 199, 241, 58, 14, L"<< &Back"},
                                          {3, 257, 241, 58, 14, L"&Next >>"},
                                          {2, 317, 241, 64, 14, L"&Cancel"}};
    for (int dpi : {96, 144}) {
        // The resolution is set before the frame is built, and each pass builds its own frame,
        // pages and run.
        SetScreenDpi(dpi);
        ScopedPages pages({{1, {}}, {2, {}}});
        TestRun run;
        auto frame = OpenFrame(run);
        const ui::BaseUnits units = ReferenceBaseUnits();
        EXPECT_EQ(frame->Widget()->size(), QSize(MulDiv(385, units.x, 4), MulDiv(258, units.y, 8))) << dpi;
        for (const ControlPlace& c : table) {
            const QRect at = frame->GetDlgItem(c.id)->Widget()->geometry();
            const int left = MulDiv(c.x, units.x, 4);
            const int top = MulDiv(c.y, units.y, 8);
            // The size is the distance between two rounded edges, not a rounded size. With a base
            // width of 7, Next runs from 450 (449.75) to 551 (551.25), so it is 101 wide, while 58
            // units alone would round to 102. This way neighbours meet: Back ends at 450 too.
            EXPECT_EQ(at, QRect(left, top, MulDiv(c.x + c.cx, units.x, 4) - left, MulDiv(c.y + c.cy, units.y, 8) - top))
                << dpi << " " << c.id;
            EXPECT_EQ(frame->GetDlgItem(c.id)->GetWindowText(), c.text) << c.id;
        }
        EXPECT_EQ(frame->GetWindowText(), L"Kovo Suite 7");
        // The page fills the frame above its line, one pixel clear of it.
        const QRect line = frame->GetDlgItem(1066)->Widget()->geometry();
        // With the line at 384 the page has a height of 383, rows 0 to 382, and row 383 stays
        // free.
        EXPECT_EQ(frame->GetCurrentPage()->Widget()->geometry(), QRect(0, 0, frame->Widget()->width(), line.top() - 1));
        EXPECT_EQ(ui::CheckLayout(*frame), std::vector<std::string>{});
        // The layout is checked again on page 2, where Back is enabled.
        Click(*frame, CTopDialog::kNextId);
        EXPECT_EQ(ui::CheckLayout(*frame), std::vector<std::string>{});
        Grab(frame->Widget(), "frame_132_" + std::to_string(dpi));
    }
}

TEST_F(FrameTest, ExtraButtonsLineUpLeftOfBackInTheTabOrderBeforeIt)
{
    ScopedPages pages({{1, {}}, {2, {}}});
    TestRun run;
    auto frame = OpenFrame(run);
    // The page changes first because extra buttons go away with the page they were added on.
    Click(*frame, CTopDialog::kNextId);
    const UINT save = frame->AddExtraButton(L"&Save File...");
    const UINT print = frame->AddExtraButton(L"&Print");
    ASSERT_EQ(save, 5000u);
    ASSERT_EQ(print, 5001u);
    std::vector<int> order;
    for (ui::Window* w : frame->TabOrder()) order.push_back(w->GetDlgCtrlID());
    // A later button stands further left and comes earlier in the order. Five entries are
    // compared; what follows them is left open.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5), (std::vector<int>{5001, 5000, 1000, 3, 2}));
    QWidget* back = frame->GetDlgItem(CTopDialog::kBackId)->Widget();
    QWidget* first = nullptr;
    QWidget* second = nullptr;
    for (ui::Window* child : frame->Children()) {
        if (child->GetDlgCtrlID() == 5000) first = child->Widget();
        if (child->GetDlgCtrlID() == 5001) second = child->Widget();
    }
    ASSERT_TRUE(first && second);
    // QRect::right() is the last pixel inside, so one is added to get the edge. With Back at 300
    // the first button's last pixel is 294, which leaves five pixels between them.
    EXPECT_EQ(first->geometry().right() + 1, back->geometry().left() - 5);
    EXPECT_EQ(second->geometry().right() + 1, first->geometry().left() - 5);
    EXPECT_EQ(first->geometry().top(), back->geometry().top());
    EXPECT_EQ(first->geometry().height(), back->geometry().height());
    EXPECT_EQ(ui::CheckLayout(*frame), std::vector<std::string>{});
    Grab(frame->Widget(), "frame_extra_buttons");
}

TEST_F(FrameTest, KeysWalkTheTemplateAndReachThePage)
{
    ScopedPages pages({{1, {}}, {2, {}}, {4, {}}});
    TestRun run;
    auto frame = OpenFrame(run);
    auto focusId = [] {
        ui::Window* w = ui::Window::FromHandle(GetFocus());
        // The -1 means that the focus is on no window of the dialog library.
        return w ? w->GetDlgCtrlID() : -1;
    };
    auto key = [](int k, Qt::KeyboardModifiers mods = {}) {
        // Keys follow the focus as a user's would, so what a press does depends on where the one
        // before left it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
    };
    // The page shows with the focus on Next (Back is off: nothing to go back to); Tab walks the template, then the page.
    EXPECT_EQ(focusId(), CTopDialog::kNextId);
    std::vector<int> walk;
    // Four steps close the circle: the disabled Back and the folded details are passed over, and
    // the last Tab is on Next again.
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        walk.push_back(focusId());
    }
    EXPECT_EQ(walk, (std::vector<int>{CTopDialog::kCancelId, fake_pages::kEditId, fake_pages::kRichEditId, CTopDialog::kNextId}));

    key(Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(frame->GetCurrentState(), 2);
    key(Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(frame->GetCurrentState(), 4);
    key(Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(frame->GetCurrentState(), 2);

    // Ctrl+Shift+D unfolds the page's details with no button pressed; Ctrl+Shift+A reaches the page as 32786,
    // from the page's own controls and from the frame's buttons alike.
    CNestedInstallerDialog* page = frame->GetCurrentPage();
    QWidget* details = page->GetDlgItem(fake_pages::kDetailsId)->Widget();
    EXPECT_FALSE(details->isVisible());
    SetFocus(page->GetDlgItem(fake_pages::kEditId)->GetSafeHwnd());
    key(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(details->isVisible());
    key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    SetFocus(frame->GetDlgItem(CTopDialog::kNextId)->GetSafeHwnd());
    key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // Two presses, two commands: a press that reached the page twice, or not at all from the
    // frame's button, would change the count.
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "2:command 32786"), 2);
    EXPECT_EQ(frame->GetCurrentState(), 2);

    // Escape asks the page's question; No keeps the code, Yes ends with 1602.
    std::vector<std::wstring> asked;
    AnswerBoxes(IDNO, &asked);
    frame->SetExitCode(7);
    key(Qt::Key_Escape);
    EXPECT_FALSE(frame->Ended());
    EXPECT_EQ(frame->GetExitCode(), 7);
    ASSERT_EQ(asked.size(), 1u);
    // MB_DEFBUTTON2 makes No the default, so a careless Enter does not cancel the installation.
    EXPECT_EQ(asked[0], L"Kovo Suite 7|Are you sure you want to cancel?|" +
                            std::to_wstring(MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION));
    AnswerBoxes(IDYES);
    key(Qt::Key_Escape);
    EXPECT_TRUE(frame->Ended());
    EXPECT_EQ(frame->GetExitCode(), 1602);
}

TEST_F(FrameTest, TheModalRunEndsWithTheExitCodeAndTheRestartAnswer)
{
    ScopedPages pages({{1, {}}, {16, {}}, {18, {}}});
    TestRun run;
    run.rebootAllowed = true;
    CTopDialog frame(nullptr, run.Environment());
    frame.SetTargetState(16);
    // DoModal blocks, so the steps are queued beforehand and run inside its message loop.
    QTimer::singleShot(0, [&] {
        frame.GoToTargetState();
        EXPECT_EQ(frame.GetCurrentState(), 16);
        frame.SetExitCode(3010);
        Click(frame, CTopDialog::kNextId);
        EXPECT_EQ(frame.GetCurrentState(), 18);
        // The last page's Next ends the run; the restart question comes at the end.
        QTimer::singleShot(0, [&] {
            CRebootDialog* reboot = nullptr;
            // PromptForRestart gives the test no pointer to its dialog, so it is looked up among
            // the visible top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<CRebootDialog*>(ui::Window::FromWidget(w)); d && w->isVisible()) reboot = d;
            ASSERT_NE(reboot, nullptr);
            EXPECT_EQ(reboot->GetWindowText(), L"Kovo Suite 7");
            QWidget* restart = reboot->GetDlgItem(3)->Widget();
            QTest::mouseClick(restart, Qt::LeftButton, {}, restart->rect().center());
        });
        // The click was queued first so that it can be served while the question is up. Choosing
        // restart turns the code 3010 into 1641.
        frame.PromptForRestart();
    });
    // A guard against hanging: if no step ends the run, it is ended after 20 seconds with a code
    // that cannot pass for 1641.
    QTimer::singleShot(20000, [&] { frame.EndDialog(-5); });
    EXPECT_EQ(frame.DoModal(), 1641);
    EXPECT_EQ(frame.GetExitCode(), 1641);
    // Comparing the whole list also shows that the restart was requested just once.
    EXPECT_EQ(win32::ShutdownRequests(), std::vector<std::string>{"ExitWindowsEx flags=0x00000002 reason=0x80040002"});
}

}  // namespace
