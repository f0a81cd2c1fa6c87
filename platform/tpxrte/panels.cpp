// Panels: loading from the resource, display, popups, attributes and tab pages.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>
#include <QTabWidget>
#include <cstdarg>
#include <cstring>
#include <sstream>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
std::shared_ptr<const UirResource> GetResource(const char* fileName, int* error);

namespace {

// Uses the size hint because the bar has no laid-out height before the window is first shown.
int MenuBarHeight(const Panel& p) {
    if (!p.window || !p.window->menuWidget()) return 0;
    return p.window->menuWidget()->sizeHint().height();
}

// Turns the panel's own numbers into window geometry, and has to run after each change of them.
// The menu bar's height is added on top so that the canvas keeps the panel's full height: 300 with
// a bar of 22 gives a window of 322.
void ApplyPanelGeometry(Panel& p) {
    if (!p.window) return;
    if (!p.framed) {
        p.window->setGeometry(p.left, p.top, p.width, p.height + MenuBarHeight(p));
        return;
    }
    // The panel's top and left place its inside; frame and title bar lie around it.
    const int f = ChildFrameWidth();
    const int t = ChildTitleHeight(p);
    p.window->setContentsMargins(f, f + t, f, f);
    // With a frame of 3 and a title of 20, a panel at left 50, top 100, sized 200 by 150 without a
    // menu bar gets a window at 47, 77, sized 206 by 176. The margins of 3 and 23 then put the
    // inside back at 50, 100.
    p.window->setGeometry(p.left - f, p.top - f - t, p.width + 2 * f, p.height + MenuBarHeight(p) + t + 2 * f);
}

// Draws a child panel's frame and title bar, and lets the user drag the panel by its title bar within its parent.
class ChildPanelFrame : public QObject {
public:
    ChildPanelFrame(int handle, QObject* parent) : QObject(parent), handle_(handle) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Looked up by handle on each event, since the window outlives the panel's record:
        // DiscardPanelTree erases the record at once but leaves the window to deleteLater.
        Panel* p = FindPanel(handle_);
        auto window = qobject_cast<QWidget*>(watched);
        if (!p || !window) return false;
        switch (event->type()) {
            case QEvent::Paint: {
                QPainter painter(window);
                const QPalette& pal = window->palette();
                // Without a brush this draws only the edge; the inside comes from the window's
                // automatic background fill.
                qDrawWinPanel(&painter, window->rect(), pal, false);
                const QRect bar = ChildTitleBar(*p);
                painter.fillRect(bar, pal.color(QPalette::Active, QPalette::Highlight));
                painter.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
                painter.setFont(window->font());
                painter.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQt(p->title));
                // False lets the window go on with its own painting after the frame.
                return false;
            }
            case QEvent::MouseButtonPress: {
                auto me = static_cast<QMouseEvent*>(event);
                // Presses outside the title bar, or with another button, go on to the window as
                // usual.
                if (me->button() != Qt::LeftButton || !ChildTitleBar(*p).contains(me->position().toPoint())) return false;
                grab_ = me->position().toPoint();
                dragging_ = true;
                return true;
            }
            case QEvent::MouseMove: {
                if (!dragging_) return false;
                auto me = static_cast<QMouseEvent*>(event);
                // Positions are relative to the window, which follows the pointer, so grab_ stays
                // fixed for the whole drag. Pressed at 50, 10 and moved to 57, 12, the panel
                // shifts by 7 and 2, and the pointer is then over 50, 10 of the window again.
                const QPoint moved = me->position().toPoint() - grab_;
                // The panel's own numbers are moved, not just the window, so that
                // GetPanelAttribute reports the new place.
                p->left += moved.x();
                p->top += moved.y();
                ApplyPanelGeometry(*p);
                return true;
            }
            case QEvent::MouseButtonRelease:
                if (!dragging_) return false;
                dragging_ = false;
                return true;
            default:
                return false;
        }
    }

private:
    int handle_;
    // Where in the window the drag began, in window coordinates; meaningful only while dragging_
    // is set.
    QPoint grab_;
    bool dragging_ = false;
};

// Reads two blank-separated numbers, so "200 300" gives 200 and 300. A missing property or text
// that is no number gives zeros.
std::pair<int, int> TwoInts(const UirProperty* prop) {
    int a = 0, b = 0;
    if (prop) {
        std::istringstream in(prop->value);
        in >> a >> b;
    }
    return {a, b};
}

}  // namespace

int ChildFrameWidth() { return 3; }

// The text's line height plus 4 pixels, so a font of height 16 gives a title bar of 20.
int ChildTitleHeight(const Panel& p) { return p.window ? p.window->fontMetrics().height() + 4 : 0; }

// In window coordinates, for painting, for hit-testing and for repainting after a title change.
// Unframed panels get an empty rectangle, which contains no point.
QRect ChildTitleBar(const Panel& p) {
    if (!p.window || !p.framed) return QRect();
    const int f = ChildFrameWidth();
    return QRect(f, f, p.window->width() - 2 * f, ChildTitleHeight(p));
}

// Builds a panel with its menu bar, controls and tab pages, and returns its handle or a negative
// error. Parent 0 makes a top-level window. A tab page has a parent too but gets no frame, since
// the tab control surrounds it.
int LoadPanelFrom(const UirResource& res, const UirPanel& def, int parent, bool tabPage) {
    EnsureApplication();
    Panel* parentPanel = parent ? FindPanel(parent) : nullptr;
    if (parent && !parentPanel) return UIEHandleInvalid;
    auto owned = std::make_unique<Panel>();
    Panel& p = *owned;
    p.handle = S().nextHandle++;
    p.resourceId = def.number;
    p.parent = parent;
    p.constName = def.constName;
    auto window = new QMainWindow(parentPanel ? parentPanel->canvas.data() : nullptr);
    // QMainWindow makes itself a window of its own even when given a parent; this flag embeds it
    // in the parent's canvas, so its position counts from there.
    if (parentPanel) window->setWindowFlags(Qt::Widget);
    // Closing must not delete the window, because the panel's record still uses it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    p.window = window;
    if (parentPanel && !tabPage) {
        p.framed = true;
        // Opaque over its parent's controls, as a window of its own would be.
        window->setAutoFillBackground(true);
        // The window is the filter's parent and deletes it along with itself.
        window->installEventFilter(new ChildPanelFrame(p.handle, window));
    }
    p.canvas = new QWidget(window);
    window->setCentralWidget(p.canvas);
    if (auto t = FindProp(def.props, "title")) p.title = t->value;
    window->setWindowTitle(ToQt(p.title));
    if (auto sz = FindProp(def.props, "size")) std::tie(p.width, p.height) = TwoInts(sz);
    // The resource writes position with top first: "40 60" means top 40, left 60. The size above
    // has width first.
    if (auto pos = FindProp(def.props, "position")) std::tie(p.top, p.left) = TwoInts(pos);
    // Registered before its parts are built, because the tab pages below find their parent by
    // handle. The Panel itself stays where it is when its owner moves into the map, so p remains
    // valid.
    S().panels[p.handle] = std::move(owned);

    if (auto cb = FindProp(def.props, "callback")) {
        auto it = S().panelCallbacks.find(cb->value);
        if (it != S().panelCallbacks.end()) {
            p.callback = it->second;
        } else {
            if (NoteUnresolved(cb->value))
                qWarning("tpxrte: panel callback '%s' of %s is not registered", cb->value.c_str(), def.constName.c_str());
        }
    }
    // Comes before ApplyPanelGeometry, which counts the menu bar's height.
    if (auto mb = FindProp(def.props, "menubar")) p.menuBar = LoadMenuBar(res, mb->value, p);
    for (const auto& cdef : def.controls) {
        Control& c = p.controls[cdef.id];
        c.id = cdef.id;
        c.constName = cdef.constName;
        c.kind = cdef.kind;
        BuildControl(p, c, &cdef);
        // Keeps the next free id above all loaded ones: controls 2, 7 and 5 leave it at 8 or
        // higher.
        p.nextCtrlId = std::max(p.nextCtrlId, cdef.id + 1);
    }
    ApplyPanelGeometry(p);
    WatchWidget(window);
    // Pages of this panel's tab controls are panels of their own.
    for (const auto& page : res.panels) {
        const UirProperty* tab = FindProp(page.props, "tab");
        if (!tab) continue;
        // A page names its place as panel and control: "MAIN TABS" belongs to control TABS of
        // panel MAIN. Both are constant names, not numbers.
        std::istringstream in(tab->value);
        std::string owner, ctrl;
        in >> owner >> ctrl;
        if (owner != def.constName) continue;
        for (auto& [id, c] : p.controls) {
            if (c.constName != ctrl) continue;
            // The page loads as a child of this panel and can have tab controls with pages of its
            // own. Pages are added in resource order, and that order is the index
            // GetPanelHandleFromTabPage takes.
            int h = LoadPanelFrom(res, page, p.handle, true);
            if (h < 0) return h;
            Panel* pg = FindPanel(h);
            // The tab control shows and hides its pages itself, so DisplayPanel is not called for
            // them and the flag is set here.
            pg->visible = true;
            c.tabPages.push_back(h);
            // addTab takes the window over from the canvas; from then on the tab control sets its
            // place and size.
            if (auto tw = qobject_cast<QTabWidget*>(c.widget.data())) tw->addTab(pg->window, ToQt(pg->title));
        }
    }
    return p.handle;
}

// Removes a panel and all panels below it, the children first. An unknown handle is ignored.
void DiscardPanelTree(int handle) {
    Panel* p = FindPanel(handle);
    if (!p) return;
    // Handles are gathered first because each recursive call erases from S().panels, which would
    // break a loop still running over it.
    std::vector<int> children;
    for (auto& [h, other] : S().panels)
        if (other->parent == handle) children.push_back(h);
    for (int h : children) DiscardPanelTree(h);
    ForgetTimers(handle);
    if (p->menuBar) DiscardMenuBar(p->menuBar);
    auto& stack = S().popupStack;
    // Removed from anywhere in the stack, as a popup can be discarded while another lies above it.
    stack.erase(std::remove(stack.begin(), stack.end(), handle), stack.end());
    if (S().activePanel == handle) S().activePanel = 0;
    if (p->window) {
        p->window->hide();
        p->window->deleteLater();   // a callback of this panel may still be on the stack
    }
    // Ends the Panel's life, so p must not be used after this line.
    S().panels.erase(handle);
}

}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int LoadPanel(int parentPanel, const char* resourceFileName, int panelResourceId) {
    int error = 0;
    // res has to stay held until loading is done, because def points into it.
    auto res = GetResource(resourceFileName, &error);
    if (!res) return error;
    const tpx::UirPanel* def = res->FindPanel(panelResourceId);
    if (!def) return UIEPanelNotFound;
    return LoadPanelFrom(*res, *def, parentPanel);
}

// Shows and raises the panel. Only a top-level panel also becomes the active one; a child merely
// comes to the front within its parent.
int DisplayPanel(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    p->visible = true;
    p->window->show();
    p->window->raise();
    if (!p->parent) {
        p->window->activateWindow();
        S().activePanel = panel;
    }
    return 0;
}

int HidePanel(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    p->visible = false;
    p->window->hide();
    return 0;
}

int DiscardPanel(int panel) {
    if (!FindPanel(panel)) return UIEHandleInvalid;
    DiscardPanelTree(panel);
    return 0;
}

int SetActivePanel(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    S().activePanel = panel;
    // A hidden panel is only noted as active, and its window stays hidden.
    if (p->window->isVisible()) {
        p->window->raise();
        p->window->activateWindow();
    }
    return 0;
}

int GetActivePanel(void) { return S().activePanel; }

int InstallPopup(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    // Only a top-level panel can be modal; a child is a plain widget inside its parent's window.
    if (p->parent) return UIENotAPopup;
    // Events queued before the popup opened are dropped, so the program does not take them for
    // input to the popup.
    S().userEvents.clear();
    p->popup = true;
    // Qt applies a change of modality only when a window is next shown, so this stands before
    // DisplayPanel.
    p->window->setWindowModality(Qt::ApplicationModal);
    S().popupStack.push_back(panel);
    return DisplayPanel(panel);
}

// Takes down the newest popup, or all of them when removeAll is set. With 4 and then 9 on the
// stack, 0 removes 9 and leaves 4. The panels stay loaded and can be shown again.
int RemovePopup(int removeAll) {
    auto& stack = S().popupStack;
    if (stack.empty()) return UIENotAPopup;
    do {
        Panel* p = FindPanel(stack.back());
        stack.pop_back();
        if (p) {
            p->popup = false;
            p->visible = false;
            p->window->hide();
            // Modality is reset once the window is hidden, so that a later DisplayPanel shows it
            // as an ordinary window.
            p->window->setWindowModality(Qt::NonModal);
        }
    } while (removeAll && !stack.empty());
    return 0;
}

// The type of the variable argument depends on the attribute: a string for the title, a pointer
// for the callback data, an int for the others. A caller must pass exactly that type, as va_arg
// cannot check it.
int SetPanelAttribute(int panel, int attribute, ...) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    va_list ap;
    va_start(ap, attribute);
    int rc = 0;
    switch (attribute) {
        case ATTR_TITLE: {
            const char* t = va_arg(ap, const char*);
            p->title = t ? t : "";
            p->window->setWindowTitle(ToQt(p->title));
            // A framed panel paints its own title, so only that strip is repainted.
            if (p->framed) p->window->update(ChildTitleBar(*p));
            break;
        }
        case ATTR_WIDTH: p->width = va_arg(ap, int); ApplyPanelGeometry(*p); break;
        case ATTR_HEIGHT: p->height = va_arg(ap, int); ApplyPanelGeometry(*p); break;
        case ATTR_TOP: p->top = va_arg(ap, int); ApplyPanelGeometry(*p); break;
        case ATTR_LEFT: p->left = va_arg(ap, int); ApplyPanelGeometry(*p); break;
        case ATTR_VISIBLE: {
            int v = va_arg(ap, int);
            rc = v ? DisplayPanel(panel) : HidePanel(panel);
            break;
        }
        case ATTR_DIMMED:
            p->dimmed = va_arg(ap, int) != 0;
            // Disabling the canvas disables all controls and child panels in it. The panel's menu
            // bar and its own title bar lie outside the canvas and keep working.
            p->canvas->setEnabled(!p->dimmed);
            break;
        case ATTR_CALLBACK_DATA: p->callbackData = va_arg(ap, void*); break;
        case ATTR_ACTIVATE_WHEN_CLICKED_ON: (void)va_arg(ap, int); break;
        default: rc = UIEInvalidAttribute;
    }
    va_end(ap);
    return rc;
}

int GetPanelAttribute(int panel, int attribute, void* value) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    if (!value) return UIEValueOutOfRange;
    switch (attribute) {
        // Title and constant name are copied whole with their terminator; the caller provides a
        // buffer large enough.
        case ATTR_TITLE: std::memcpy(value, p->title.c_str(), p->title.size() + 1); break;
        case ATTR_WIDTH: *static_cast<int*>(value) = p->width; break;
        case ATTR_HEIGHT: *static_cast<int*>(value) = p->height; break;
        case ATTR_TOP: *static_cast<int*>(value) = p->top; break;
        case ATTR_LEFT: *static_cast<int*>(value) = p->left; break;
        // Reports the panel's own flag, not Qt's state, so a child counts as visible even while
        // its parent is hidden.
        case ATTR_VISIBLE: *static_cast<int*>(value) = p->visible ? 1 : 0; break;
        case ATTR_DIMMED: *static_cast<int*>(value) = p->dimmed ? 1 : 0; break;
        case ATTR_CALLBACK_DATA: *static_cast<void**>(value) = p->callbackData; break;
        case ATTR_PANEL_PARENT: *static_cast<int*>(value) = p->parent; break;
        case ATTR_CONSTANT_NAME: std::memcpy(value, p->constName.c_str(), p->constName.size() + 1); break;
        default: return UIEInvalidAttribute;
    }
    return 0;
}

int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* tabPanel) {
    int error = 0;
    Control* c = FindControl(panel, tabControl, &error);
    if (!c) return error;
    if (c->style != CTRL_TAB) return UIETypeMismatch;
    // Pages count from 0: with three pages, 0 to 2 are valid.
    if (pageIndex < 0 || pageIndex >= static_cast<int>(c->tabPages.size())) return UIEIndexOutOfRange;
    if (tabPanel) *tabPanel = c->tabPages[pageIndex];
    return 0;
}

int InstallPanelCallback(int panel, PanelCallbackPtr callback, void* callbackData) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    p->callback = callback;
    p->callbackData = callbackData;
    return 0;
}

}  // extern "C"
