// Driving panels as a user would, for tests on the offscreen platform, and resetting the engine.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "platform/tpxrte/engine_state.h"
#include "platform/tpxrte/text_box_widget.h"

namespace tpx {
using namespace detail;

// A test looks at a widget as the next frame will show it.
QWidget* PanelWidget(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return nullptr;
    for (auto& [id, c] : p->controls) ShowPendingText(c);
    return p->window.data();
}

QWidget* ControlWidget(int panel, int control) {
    Control* c = FindControl(panel, control, nullptr);
    if (!c) return nullptr;
    ShowPendingText(*c);
    return c->widget.data();
}

// An empty string means an empty box as well as an unknown control or one that is no
// TextBoxWidget.
std::string ShownText(int panel, int control) {
    auto box = qobject_cast<TextBoxWidget*>(ControlWidget(panel, control));
    return box ? FromQt(box->ShownText()) : std::string();
}

int ShownLineCount(int panel, int control) {
    auto box = qobject_cast<TextBoxWidget*>(ControlWidget(panel, control));
    return box ? box->ShownLineCount() : 0;
}

// True only if the click reached the control itself or a widget inside it. The click is sent even
// when something else covers the control's centre, and the result is then false.
bool Click(int panel, int control) {
    QWidget* w = ControlWidget(panel, control);
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QWidget* top = w->window();
    // A window that was never created natively has no handle, and there is nothing to send the
    // click to.
    QWindow* window = top->windowHandle();
    if (!window) return false;
    QPoint at = w->mapTo(top, w->rect().center());
    QWidget* hit = top->childAt(at);
    // Decided before the click, because handlers run by the click may hide, move or delete the
    // widgets compared here.
    bool reaches = hit && (hit == w || w->isAncestorOf(hit));
    // The user's click lands on whatever lies on top there.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    return reaches;
}

std::vector<int> ControlIds(int panel) {
    std::vector<int> ids;
    if (Panel* p = FindPanel(panel))
        for (auto& [id, c] : p->controls) ids.push_back(id);
    return ids;
}

namespace {

// Written as left,top widthxheight, for example "20,10 60x16".
std::string RectText(const QRect& r) {
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A button's caption as drawn: the shortcut marks gone.
QString DrawnCaption(QString text) {
    // A doubled mark stands for a real ampersand, so it is parked as U+001F while the single marks
    // are removed: "R&&D &Test" becomes "R&D Test".
    text.replace("&&", QString(QChar(0x1F)));
    text.remove('&');
    text.replace(QChar(0x1F), "&");
    return text;
}

// The room a text needs: wrapped to the width where the label wraps, line by line otherwise.
QSize TextRoom(const QFontMetrics& fm, const QString& text, int width, bool wrap) {
    // 100000 serves as unlimited room, so an unwrapped text breaks only at its own line feeds. The
    // height is unlimited in both cases, so the result can exceed what the widget has.
    int flags = Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
    return fm.boundingRect(QRect(0, 0, wrap ? width : 100000, 100000), flags, text).size();
}

// One rectangle for the bounds and overlap passes, either a control or its label. A decoration has
// frame set and may enclose others.
struct Placed {
    std::string name;
    QRect rect;
    bool frame;
};

// Appends to problems and never clears it, so the recursion into tab pages collects into one list.
// Each control is measured first while its rectangle is gathered; bounds and pairs are compared
// once all the rectangles are known.
void CheckPanelLayout(Panel& p, std::vector<std::string>& problems) {
    if (!p.canvas) return;
    // Pending layout and resize events must run first, or the geometries read below could be out
    // of date.
    QApplication::processEvents();
    const QRect canvas(QPoint(0, 0), p.canvas->size());
    const std::string where = p.constName + ".";
    // A child panel: its title whole in its title bar, and frame and all within its parent.
    if (p.framed && p.window) {
        const QRect bar = ChildTitleBar(p);
        const int need = p.window->fontMetrics().horizontalAdvance(ToQt(p.title)) + 8;
        if (need > bar.width() || p.window->fontMetrics().height() > bar.height())
            problems.push_back(p.constName + ": title needs " + std::to_string(need) + "x" +
                               std::to_string(p.window->fontMetrics().height()) + ", has " + std::to_string(bar.width()) +
                               "x" + std::to_string(bar.height()));
        // The child's geometry is compared with a rectangle at 0,0 of the parent canvas's size,
        // because a widget's geometry is given in its parent's coordinates.
        if (Panel* parent = FindPanel(p.parent); parent && parent->canvas) {
            const QRect room(QPoint(0, 0), parent->canvas->size());
            if (!room.contains(p.window->geometry()))
                problems.push_back(p.constName + " at " + RectText(p.window->geometry()) + " reaches out of its parent (" +
                                   RectText(room) + ")");
        }
    }
    std::vector<Placed> placed;
    for (auto& [id, c] : p.controls) {
        QWidget* w = c.widget;
        // The control's own flag is asked, not QWidget::isVisible, which is false for every widget
        // of a panel that is not shown. Splitters take no part in any of the checks.
        if (!w || !c.visible || c.style == CTRL_HORIZONTAL_SPLITTER || c.style == CTRL_VERTICAL_SPLITTER) continue;
        const std::string name = where + (c.constName.empty() ? "#" + std::to_string(id) : c.constName);
        const QRect r = w->geometry();
        const QFontMetrics fm = w->fontMetrics();
        auto tooSmall = [&](const char* what, QSize need, QSize have) {
            problems.push_back(name + ": " + what + " needs " + std::to_string(need.width()) + "x" +
                               std::to_string(need.height()) + ", has " + std::to_string(have.width()) + "x" +
                               std::to_string(have.height()));
        };
        if (auto label = qobject_cast<QLabel*>(w)) {
            QString text = label->text();
            if (text.contains('\r')) problems.push_back(name + ": text shows a carriage return as a character");
            QSize need = TextRoom(fm, text, label->contentsRect().width(), label->wordWrap());
            QSize have = label->contentsRect().size();
            if (!text.isEmpty() && (need.width() > have.width() || need.height() > have.height()))
                tooSmall("text", need, have);
        } else if (auto button = qobject_cast<QAbstractButton*>(w)) {
            QString text = DrawnCaption(button->text());
            bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
            // A check box or radio button takes its width from the size hint, which includes the
            // indicator. Other buttons need the drawn text plus 8 by 4 pixels: a caption of 50x14
            // needs 58x18.
            QSize need = box ? QSize(button->sizeHint().width(), fm.height()) : QSize(fm.horizontalAdvance(text) + 8, fm.height() + 4);
            if (!text.isEmpty() && (need.width() > r.width() || need.height() > r.height()))
                tooSmall(box ? "check box" : "caption", need, r.size());
        } else if (auto box = qobject_cast<TextBoxWidget*>(w)) {
            // Only read-only boxes are reported; one the user types into may scroll.
            if (box->isReadOnly() && !box->ShownText().isEmpty() && box->ScrollsToShowText())
                problems.push_back(name + ": text box scrolls to show its text");
        } else if (c.style == CTRL_LED) {
            // The lamp counts as the shorter side less 2, with 4 pixels more before the text. In a
            // 60x16 LED that is 14 + 4, so a text wider than 42 is reported. Both texts are
            // measured, whichever state is showing.
            int d = std::min(r.width(), r.height()) - 2;
            for (const std::string& t : {c.onText, c.offText}) {
                int need = d + 4 + fm.horizontalAdvance(ToQt(t));
                if (!t.empty() && need > r.width()) tooSmall("LED text", QSize(need, fm.height()), r.size());
            }
        }
        placed.push_back({name, r, c.style == CTRL_DECORATION});
        // isVisibleTo tells whether the label would show along with the canvas, so this also works
        // while the panel itself is hidden.
        if (c.labelWidget && c.labelWidget->isVisibleTo(p.canvas)) {
            QRect lr = c.labelWidget->geometry();
            QSize need = TextRoom(c.labelWidget->fontMetrics(), c.labelWidget->text(), lr.width(), false);
            if (need.width() > lr.width() || need.height() > lr.height()) tooSmall("label", need, lr.size());
            placed.push_back({name + " (label)", lr, false});
        }
    }
    for (const Placed& a : placed)
        if (!canvas.contains(a.rect))
            problems.push_back(a.name + " at " + RectText(a.rect) + " reaches out of the panel (" + RectText(canvas) + ")");
    // Starting j after i compares each pair once and never a rectangle with itself.
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            // Rectangles that merely adjoin do not intersect: one at left 10 with width 60 covers
            // 10 to 69, so a neighbour may start at 70.
            if (!a.rect.intersects(b.rect)) continue;
            // A control's own label, and a frame around what it frames, are meant to touch.
            if (b.name.rfind(a.name + " (label)", 0) == 0 || a.name.rfind(b.name + " (label)", 0) == 0) continue;
            // Only full containment excuses a frame; a control that crosses the frame's edge is
            // still reported.
            if ((a.frame && a.rect.contains(b.rect)) || (b.frame && b.rect.contains(a.rect))) continue;
            problems.push_back(a.name + " at " + RectText(a.rect) + " overlaps " + b.name + " at " + RectText(b.rect));
        }
    // Each tab page as the user sees it: brought to the front.
    for (auto& [id, c] : p.controls) {
        auto tabs = qobject_cast<QTabWidget*>(c.widget.data());
        for (int page : c.tabPages) {
            Panel* pg = FindPanel(page);
            if (!pg) continue;
            // The page in front is remembered and put back after the check, so a layout check
            // leaves the user's tab selected. Without a tab widget the pages are checked as they
            // are.
            int shown = tabs ? tabs->currentIndex() : -1;
            if (tabs) tabs->setCurrentWidget(pg->window);
            CheckPanelLayout(*pg, problems);
            if (tabs) tabs->setCurrentIndex(shown);
        }
    }
}

}  // namespace

// An unknown panel also gives an empty list, so a test should make sure the panel exists before it
// reads empty as no problems.
std::vector<std::string> LayoutProblems(int panel) {
    std::vector<std::string> problems;
    if (Panel* p = FindPanel(panel)) CheckPanelLayout(*p, problems);
    return problems;
}

// Handlers connected to the action run before this returns. Disabled items and entries that open a
// submenu are refused, as a user could not choose them.
bool ClickMenuItem(int menuBar, int menuItem) {
    MenuBar* mb = FindMenuBar(menuBar);
    // The count check comes before the subscripts below, which would add an entry for an unknown
    // item.
    if (!mb || !mb->items.count(menuItem)) return false;
    QAction* a = mb->items[menuItem].action;
    if (!a || !a->isEnabled() || mb->items[menuItem].isMenu) return false;
    a->trigger();
    return true;
}

// True says only that the panel exists. close() sends a close event that its receiver may ignore,
// so the panel can still be open afterwards.
bool CloseByUser(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return false;
    p->window->close();
    return true;
}

bool PressKey(int panel, int qtKey, int qtModifiers, std::string_view text) {
    Panel* p = FindPanel(panel);
    if (!p) return false;
    // The window's own focus widget is used, not the application's, so the key arrives even when
    // the window is not the active one. Without one the window itself gets the key.
    QWidget* target = p->window->focusWidget() ? p->window->focusWidget() : p->window.data();
    QKeyEvent ev(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(qtModifiers),
                 QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Delivered synchronously, so the handlers have run on return. The result does not tell
    // whether a widget accepted the key.
    QApplication::sendEvent(target, &ev);
    return true;
}

// An unknown control gives a null widget, on which every cast fails, so it ends in false like an
// unsupported type.
bool SetValueAsUser(int panel, int control, std::string_view text) {
    QWidget* w = ControlWidget(panel, control);
    QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (auto sb = qobject_cast<QDoubleSpinBox*>(w)) {
        bool ok = false;
        double v = t.toDouble(&ok);
        if (!ok) return false;
        // The spin box clamps the value to its range and signals only a real change.
        sb->setValue(v);
        return true;
    }
    if (auto le = qobject_cast<QLineEdit*>(w)) {
        le->setText(t);
        // setText does not emit this signal, which normally follows Return or loss of focus, so it
        // is emitted by hand.
        emit le->editingFinished();
        return true;
    }
    if (auto te = qobject_cast<QPlainTextEdit*>(w)) {
        // setPlainText would write even into a read-only box, which a user cannot do.
        if (te->isReadOnly()) return false;
        te->setPlainText(t);
        return true;
    }
    return false;
}

bool SelectIndexAsUser(int panel, int control, int index) {
    QWidget* w = ControlWidget(panel, control);
    if (auto cb = qobject_cast<QComboBox*>(w)) {
        if (index < 0 || index >= cb->count()) return false;
        cb->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex. Emitted
        // here, it also comes when the index was already the current one, as when a user picks the
        // same entry again.
        emit cb->activated(index);
        return true;
    }
    if (auto lw = qobject_cast<QListWidget*>(w)) {
        if (index < 0 || index >= lw->count()) return false;
        lw->setCurrentRow(index);
        emit lw->itemActivated(lw->item(index));
        return true;
    }
    return false;
}

// Runs fn from the event loop, never inside this call, so a test can queue steps before it enters
// a call that blocks in its own loop. The application must exist first, because it is the timer's
// context object.
void Later(std::function<void()> fn) {
    EnsureApplication();
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
}

// Brings the shared engine state back to its start between tests. Panels go first, while the other
// tables are still filled.
void ResetForTest() {
    std::vector<int> top;
    // Handles are collected before anything is discarded, so that the panel table does not change
    // under this loop. Child panels are left out because they go with their parent's tree.
    for (auto& [h, p] : S().panels)
        if (!p->parent) top.push_back(h);
    for (int h : top) DiscardPanelTree(h);
    S().menuBars.clear();
    S().popupStack.clear();
    S().userEvents.clear();
    S().ctrlCallbacks.clear();
    S().panelCallbacks.clear();
    S().menuCallbacks.clear();
    S().unresolved.clear();
    S().activePanel = 0;
    if (S().waitCursor) SetWaitCursor(0);
    S().localizedDecimal = false;
    CloseAllPorts();
    DiscardAllThreadSafeQueues();
    ForgetWinMsgCallbacks();
    SetPopupHandler(nullptr);
    ClearFilePopupDirHistory();
    SetSerialDeviceRoots({"/dev"});
    UseRealClock();
    // The quit goes first so that the run below finds one to end on.
    QuitUserInterface(0);
    RunUserInterface();   // takes back a quit that nobody waited for
    // Objects given to deleteLater are destroyed now; otherwise they could live on into the next
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tpx
