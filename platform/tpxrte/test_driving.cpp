// Driving panels as a user would, for tests on the offscreen platform, and resetting the engine.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "platform/tpxrte/engine_state.h"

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

bool Click(int panel, int control) {
    QWidget* w = ControlWidget(panel, control);
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QWidget* top = w->window();
    QWindow* window = top->windowHandle();
    if (!window) return false;
    QPoint at = w->mapTo(top, w->rect().center());
    QWidget* hit = top->childAt(at);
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

bool ClickMenuItem(int menuBar, int menuItem) {
    MenuBar* mb = FindMenuBar(menuBar);
    if (!mb || !mb->items.count(menuItem)) return false;
    QAction* a = mb->items[menuItem].action;
    if (!a || !a->isEnabled() || mb->items[menuItem].isMenu) return false;
    a->trigger();
    return true;
}

bool CloseByUser(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return false;
    p->window->close();
    return true;
}

bool PressKey(int panel, int qtKey, int qtModifiers, std::string_view text) {
    Panel* p = FindPanel(panel);
    if (!p) return false;
    QWidget* target = p->window->focusWidget() ? p->window->focusWidget() : p->window.data();
    QKeyEvent ev(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(qtModifiers),
                 QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QApplication::sendEvent(target, &ev);
    return true;
}

bool SetValueAsUser(int panel, int control, std::string_view text) {
    QWidget* w = ControlWidget(panel, control);
    QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (auto sb = qobject_cast<QDoubleSpinBox*>(w)) {
        bool ok = false;
        double v = t.toDouble(&ok);
        if (!ok) return false;
        sb->setValue(v);
        return true;
    }
    if (auto le = qobject_cast<QLineEdit*>(w)) {
        le->setText(t);
        emit le->editingFinished();
        return true;
    }
    if (auto te = qobject_cast<QPlainTextEdit*>(w)) {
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

void Later(std::function<void()> fn) {
    EnsureApplication();
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
}

void ResetForTest() {
    std::vector<int> top;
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
    QuitUserInterface(0);
    RunUserInterface();   // takes back a quit that nobody waited for
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tpx
