// An indicator text box as the user sees it: its newest lines at the bottom after a trim, the wheel and the
// keys moving its view, a flood that repaints its scroll bar only now and then, a reply shown without a wait
// for a frame, a layout check that knows when its text does not fit, and the text kept when a program makes
// the box hot and back.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/tpxrte/quiet_scroll_bar.h"
#include "platform/tpxrte/text_box_widget.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

struct TextBoxViewTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        panel = LoadPanel(0, "sample.uir", MAIN);
        ASSERT_GT(panel, 0);
        SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_INDICATOR);
        DisplayPanel(panel);
        box = qobject_cast<detail::TextBoxWidget*>(ControlWidget(panel, MAIN_TERM));
        ASSERT_TRUE(box);
    }
    // The right end of the ink in text row `row` of the box's view: rows counted from the top, or from the
    // bottom when `fromBottom`; -1 for a row without ink.
    int InkEnd(int row, bool fromBottom) {
        const QImage image = box->viewport()->grab().toImage();
        const int margin = static_cast<int>(box->document()->documentMargin());
        const int height = box->fontMetrics().lineSpacing();
        const int top = fromBottom ? image.height() - margin - (row + 1) * height : margin + row * height;
        int end = -1;
        for (int y = std::max(0, top + 1); y < std::min(image.height(), top + height - 1); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() < 128) end = std::max(end, x);
        return end;
    }
    // Where the ink of a line of n X ends.
    int InkEndOf(int n) {
        const QFontMetrics fm = box->fontMetrics();
        return static_cast<int>(box->document()->documentMargin()) + fm.horizontalAdvance(QString(n, 'X')) -
               std::max(0, fm.rightBearing('X')) - 1;
    }
    static int Xs(int line) { return 2 + (line * 7) % 29; }   // neighbours differ by 7 X or more

    int panel = 0;
    detail::TextBoxWidget* box = nullptr;
};

// The terminal's way: a thousand lines come, the oldest six hundred go; at the next frame the box shows
// the newest ones with the last at the bottom, the wheel scrolls back and new text brings the end back.
TEST_F(TextBoxViewTest, ShowsTheNewestLinesAtTheBottomAndScrollsBack) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += std::string(static_cast<size_t>(Xs(i)), 'X') + (i < 999 ? "\r\n" : "");
    SetCtrlVal(panel, MAIN_TERM, text.c_str());
    ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, 0, 600), 0);
    QTest::qWait(100);   // a frame
    EXPECT_EQ(ShownLineCount(panel, MAIN_TERM), 400);
    EXPECT_TRUE(box->FollowsTheEnd());
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(InkEnd(row, true), InkEndOf(Xs(999 - row)), 2) << row;
    if (const char* dir = std::getenv("TPX_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        PanelWidget(panel)->grab().save(QString::fromStdString((std::filesystem::path(dir) / "text_box_view.png").string()));
    }

    // The wheel, turned towards the user at the box, takes the view three lines back: the top row
    // then shows the line the scroll bar names.
    const QPoint at = box->viewport()->rect().center();
    QWheelEvent wheel(at, box->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(box->viewport(), &wheel);
    EXPECT_FALSE(box->FollowsTheEnd());
    const int room = box->viewport()->height() - 2 * static_cast<int>(box->document()->documentMargin());
    const int first = 400 - room / box->fontMetrics().lineSpacing() - 3;
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(InkEnd(row, false), InkEndOf(Xs(600 + first + row)), 2) << row;
    // Page up and down with the keys: back where the wheel left it.
    ASSERT_EQ(SetActiveCtrl(panel, MAIN_TERM), 0);
    QWindow* window = PanelWidget(panel)->windowHandle();
    QTest::keyClick(window, Qt::Key_PageUp);
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_NEAR(InkEnd(0, false), InkEndOf(Xs(600 + first)), 2);

    SetCtrlVal(panel, MAIN_TERM, "\r\nXX");
    QTest::qWait(100);
    EXPECT_TRUE(box->FollowsTheEnd());
    EXPECT_NEAR(InkEnd(0, true), InkEndOf(2), 2);
    EXPECT_NEAR(InkEnd(1, true), InkEndOf(Xs(999)), 2);
}

// A device floods the terminal box while its oldest lines are trimmed, as the terminal does: the scroll bar's
// handle changes every frame, yet it repaints only a few times a second; when the text stops, the window
// shows the bar at the end exactly as a fresh paint draws it.
TEST_F(TextBoxViewTest, AFloodedBoxsBarRepaintsAFewTimesASecondAndEndsRight) {
    auto* bar = box->findChild<detail::QuietScrollBar*>();
    ASSERT_TRUE(bar);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    QElapsedTimer flood;
    flood.start();
    int line = 0, frames = 0;
    while (flood.elapsed() < 500) {
        std::string text;
        for (int i = 0; i < 40; ++i, ++line) text += "line " + std::to_string(line) + "\r\n";
        SetCtrlVal(panel, MAIN_TERM, text.c_str());
        int lines = 0;
        GetNumTextBoxLines(panel, MAIN_TERM, &lines);
        if (lines > 400) DeleteTextBoxLines(panel, MAIN_TERM, 0, lines - 200);
        QTest::qWait(16);
        ++frames;
    }
    EXPECT_GE(frames, 10);
    EXPECT_LE(counter.paints, 500 / 100 + 3) << "over " << frames << " frames";
    QTest::qWait(250);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), bar->maximum());
    QWidget* window = PanelWidget(panel);
    const QImage onScreen = window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
    const QRect at(bar->mapTo(window, QPoint(0, 0)), bar->size());
    EXPECT_EQ(onScreen.copy(at).convertToFormat(QImage::Format_RGB32),
              bar->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// A frame repaints only where text stands before and after it. Lines that narrow, one that wraps, empty ones,
// a view scrolled back, a trim and a grab between frames: after each frame the window shows the box exactly
// as a full paint draws it.
TEST_F(TextBoxViewTest, AfterEachFrameTheWindowShowsWhatAFullPaintDraws) {
    QWidget* window = PanelWidget(panel);
    QWidget* view = box->viewport();
    // The text's part of the window, with what lies on it; the scroll bar beside it repaints in its own time.
    auto part = [&] { return QRect(view->mapTo(window, QPoint(0, 0)), view->size()); };
    auto onScreen = [&] {
        const QImage shot = window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
        return shot.copy(part()).convertToFormat(QImage::Format_RGB32);
    };
    auto fullPaint = [&] { return window->grab().toImage().copy(part()).convertToFormat(QImage::Format_RGB32); };
    auto lines = [](int count, const std::string& line) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line + std::to_string(i) + "\r\n";
        return text;
    };
    const QPoint at = view->rect().center();
    auto wheelBack = [&] {
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    };
    auto trim = [&] {
        int count = 0;
        GetNumTextBoxLines(panel, MAIN_TERM, &count);
        DeleteTextBoxLines(panel, MAIN_TERM, 0, count - 5);
    };
    const struct {
        const char* name;
        std::string text;
        std::function<void()> before;   // what the user or the program does first
        bool grabFirst = false;         // a picture of the box is taken before the frame shows the text
    } steps[] = {
        {"wide lines", lines(60, std::string(70, 'W')), nullptr},
        {"short lines after wide ones", lines(60, "V"), nullptr},
        {"a line that wraps", std::string(600, 'w') + "\r\n", nullptr},
        {"short lines after it", lines(60, "x"), nullptr},
        {"wide lines again", lines(60, std::string(50, 'M')), nullptr},
        {"short lines grabbed before their frame", lines(60, "i"), nullptr, true},
        {"empty lines", std::string(60, '\n'), nullptr},
        {"scrolled back while lines come", lines(60, std::string(40, 'W')), wheelBack},
        {"back at the end, short lines", lines(5, "."), [&] { QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier); }},
        {"a trim to a few short lines", lines(3, "k"), trim},
    };
    for (const auto& step : steps) {
        if (step.before) step.before();
        SetCtrlVal(panel, MAIN_TERM, step.text.c_str());
        if (step.grabFirst) (void)fullPaint();
        QTest::qWait(60);   // a few frames
        EXPECT_EQ(onScreen(), fullPaint()) << step.name;
    }
}

// A device that answers after a pause has its reply shown in the same pass of the event loop that read it, with
// no wait for a frame timer; what comes within the next frame waits for that frame.
TEST_F(TextBoxViewTest, AReplyAfterAPauseShowsAtOnceAndTheNextWaitsForItsFrame) {
    auto* bar = box->findChild<detail::QuietScrollBar*>();
    ASSERT_TRUE(bar);
    auto lines = [](int from, int count) {
        std::string text;
        for (int i = from; i < from + count; ++i) text += "line " + std::to_string(i) + "\r\n";
        return text;
    };
    SetCtrlVal(panel, MAIN_TERM, lines(0, 200).c_str());
    QTest::qWait(100);
    const int before = bar->maximum();

    SetCtrlVal(panel, MAIN_TERM, lines(200, 10).c_str());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->maximum(), before + 10);
    QElapsedTimer sinceShown;
    sinceShown.start();

    SetCtrlVal(panel, MAIN_TERM, lines(210, 10).c_str());
    QCoreApplication::processEvents();
    // Unless the machine stalled this test for most of a frame.
    if (sinceShown.elapsed() < 5) {
        EXPECT_EQ(bar->maximum(), before + 10);
    }
    QTest::qWait(100);
    EXPECT_EQ(bar->maximum(), before + 20);
}

// The layout check finds an indicator whose text needs more room than the box has, also when one long line
// wraps beyond its height.
TEST_F(TextBoxViewTest, TheLayoutCheckSeesTextThatDoesNotFit) {
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {"kurz\r\nzwei Zeilen", true},
        {std::string(40, '\n'), false},
        {std::string(2000, 'w'), false},
        {std::string(30, 'w'), true},
    };
    for (const auto& c : cases) {
        ResetTextBox(panel, MAIN_TERM, c.text.c_str());
        bool scrolls = false;
        for (const std::string& problem : LayoutProblems(panel))
            scrolls |= problem.find("TERM: text box scrolls") != std::string::npos;
        EXPECT_EQ(scrolls, !c.fits) << c.text.size();
    }
}

// A program makes an indicator hot to give it the focus and back: the text stays, typed text included.
TEST_F(TextBoxViewTest, ModeChangesKeepTheText) {
    SetCtrlVal(panel, MAIN_TERM, "eins\rzwei\n");
    SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_HOT);
    EXPECT_EQ(ShownText(panel, MAIN_TERM), "eins\nzwei\n");
    ASSERT_EQ(SetActiveCtrl(panel, MAIN_TERM), 0);
    QTest::keyClick(PanelWidget(panel)->windowHandle(), Qt::Key_D);
    SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_INDICATOR);
    EXPECT_EQ(ShownText(panel, MAIN_TERM), "eins\nzwei\nd");
    SetCtrlVal(panel, MAIN_TERM, "rei");
    EXPECT_EQ(ShownText(panel, MAIN_TERM), "eins\nzwei\ndrei");
    int lines = 0;
    GetNumTextBoxLines(panel, MAIN_TERM, &lines);
    EXPECT_EQ(lines, 3);
}

}  // namespace
}  // namespace tpx::testing
