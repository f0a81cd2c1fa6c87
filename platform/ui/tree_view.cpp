/*
 * Implements a Win32-style tree view on top of a Qt widget. Qt input is sent to the control's
 * handle as window messages, and DefWindowProc turns these, along with the TVM_ requests of
 * callers, into changes to a linked tree of nodes. Such changes mark the cached row list stale or
 * ask for a repaint; painting, hit testing and key handling share that list and one layout
 * routine, so they agree on where a row lies. Selection changes and deletions reach the parent
 * synchronously, and its handler may delete nodes, so pointers held across a notification need
 * checking against the live set.
 */
#include "platform/ui/tree_view.h"

#include "platform/ui/dialog_font.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace ui {

// One item, linked to its parent, its siblings and both ends of its child list. The control's
// hidden root is also a TreeNode: top-level items have it as parent, and it alone has a null
// parent, which is how upward walks know where to stop.
struct TreeNode {
    TreeNode* parent = nullptr;
    TreeNode* firstChild = nullptr;
    TreeNode* lastChild = nullptr;
    TreeNode* next = nullptr;
    TreeNode* previous = nullptr;
    std::wstring text;
    int image = 0;
    int selectedImage = 0;
    // TVIS_ bits, with the state image's index packed into the bits of TVIS_STATEIMAGEMASK.
    // TVIS_SELECTED must agree with the control's caret_, so MoveCaret is the place that sets it.
    UINT state = 0;
    int children = 0;  // cChildren as set; a node with children has a button either way
    LPARAM param = 0;
};

namespace {

constexpr int kScrollBarWidth = 16;
constexpr int kTextGap = 3;

// A handle is simply the node's address, and a null node gives a null handle. The way back goes
// through Live, which checks the address before it is used.
HTREEITEM HandleOf(TreeNode* node) { return reinterpret_cast<HTREEITEM>(node); }

// A positive count set by the owner is enough, so an item can show a button before its children
// have been inserted.
bool HasButton(const TreeNode& node) { return node.firstChild != nullptr || node.children > 0; }

// Gives the virtual key for a Qt key, or 0 for one the tree does not take, which keyPressEvent
// then leaves to Qt. Letters map by offset: Key_C is Key_A + 2, giving 'A' + 2 = 'C'.
UINT KeyOfEvent(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    default:
        if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) return static_cast<UINT>('A' + (e.key() - Qt::Key_A));
        return 0;
    }
}

}  // namespace

// The tree's face: paints the visible rows and turns Qt's input into the tree view's messages.
class TreeWidget : public QWidget {
public:
    // The bar stays hidden until SyncBar finds more rows than fit. It takes no focus, so a click
    // on it leaves the keyboard with the tree. Qt may skip erasing the background because
    // paintEvent fills the whole rectangle itself.
    TreeWidget(QWidget* parent, TreeViewControl& owner) : QWidget(parent), owner_(owner)
    {
        bar_ = new QScrollBar(Qt::Vertical, this);
        bar_->hide();
        bar_->setFocusPolicy(Qt::NoFocus);
        QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { owner_.ScrollTo(value); });
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // The two pixels are the one-pixel border on either side; ViewWidth also leaves out the scroll
    // bar while it shows.
    int ViewHeight() const { return height() - 2; }
    int ViewWidth() const { return width() - 2 - (bar_->isVisible() ? kScrollBarWidth : 0); }
    // Fits the bar to the row list. The range ends at the last top row that still fills a page: 30
    // rows at 10 a page give 0 to 20.
    void SyncBar(int rows, int perPage, int top)
    {
        const bool needed = rows > perPage;
        bar_->setVisible(needed);
        if (!needed) return;
        bar_->setGeometry(width() - 1 - kScrollBarWidth, 1, kScrollBarWidth, height() - 2);
        // Without the block, setRange and setValue could emit valueChanged, which calls ScrollTo,
        // then Sync, and so comes back here.
        const QSignalBlocker block(bar_);
        bar_->setRange(0, rows - perPage);
        bar_->setPageStep(perPage);
        bar_->setValue(top);
    }

protected:
    void paintEvent(QPaintEvent*) override;
    // A new size changes how many rows fit but not which rows exist, so the row list is kept.
    void resizeEvent(QResizeEvent*) override { owner_.Changed(false); }
    void keyPressEvent(QKeyEvent* e) override
    {
        const UINT key = KeyOfEvent(*e);
        if (!key || !owner_.GetSafeHwnd()) return QWidget::keyPressEvent(e);
        // As on Windows, Alt alone makes a system key, while Ctrl+Alt stays an ordinary key press.
        // DefWindowProc below acts on WM_KEYDOWN; the system form goes on to the base class.
        const bool alt = (e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier);
        ::SendMessageW(owner_.GetSafeHwnd(), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, 1);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !owner_.GetSafeHwnd()) return;
        // The position travels packed in lParam in widget coordinates, the same ones that LayoutOf
        // and HitTest use.
        const QPoint at = e->position().toPoint();
        ::SendMessageW(owner_.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x(), at.y()));
    }
    // Qt delivers the second press of a double click here instead of to mousePressEvent, so this
    // message stands for that press as well.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !owner_.GetSafeHwnd()) return;
        const QPoint at = e->position().toPoint();
        ::SendMessageW(owner_.GetSafeHwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x(), at.y()));
    }
    void wheelEvent(QWheelEvent* e) override
    {
        // An ordinary wheel notch is 120 units, so it moves three rows. Turning the wheel away
        // from the user is positive and must lower the top row, hence the subtraction; Sync clamps
        // the result.
        const int steps = e->angleDelta().y() / 40;
        owner_.ScrollTo(owner_.TopRow() - steps);
    }
    // Focus decides the selection's colours and its dotted frame, so gaining or losing it needs a
    // repaint.
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    TreeViewControl& owner_;
    // Owned by this widget as its Qt child.
    QScrollBar* bar_;
};

namespace {
// Window thread only, like the controls.
std::unordered_map<HWND, TreeViewControl*>& TreeViews()
{
    // Allocated once and not freed, so a control destroyed during program exit can still remove
    // its entry.
    static auto* views = new std::unordered_map<HWND, TreeViewControl*>;
    return *views;
}
}  // namespace

// Finds the control behind a window handle. The entry must also match the control's present
// handle, so one left from a window that has since gone gives null.
TreeViewControl* TreeViewControl::Of(HWND window)
{
    const auto found = TreeViews().find(window);
    return found != TreeViews().end() && found->second->GetSafeHwnd() == window ? found->second : nullptr;
}

TreeViewControl::TreeViewControl() : root_(new TreeNode) {}

// Map entries are found by control and not by handle, since the handle may already be gone by now.
TreeViewControl::~TreeViewControl()
{
    for (auto it = TreeViews().begin(); it != TreeViews().end();) {
        if (it->second == this) it = TreeViews().erase(it);
        else ++it;
    }
    // The nodes go without notifications: the parent is gone or going.
    std::vector<TreeNode*> pending{root_};
    // An explicit stack keeps deep trees from using up the call stack. The children are queued
    // before their parent is deleted, because the links to them start in the parent.
    while (!pending.empty()) {
        TreeNode* node = pending.back();
        pending.pop_back();
        for (TreeNode* c = node->firstChild; c; c = c->next) pending.push_back(c);
        delete node;
    }
}

std::unique_ptr<Window> TreeViewControl::Make(const ControlCreate& c)
{
    auto control = std::make_unique<TreeViewControl>();
    auto* widget = new TreeWidget(c.parentWidget, *control);
    widget->setGeometry(c.rect);
    control->widget_ = widget;
    // The indent is 19 pixels at 96 dpi and scales with the screen: at 120 dpi 19 * 120 / 96 =
    // 23.75, which MulDiv rounds to 24. It is read once, at creation.
    control->indent_ = MulDiv(19, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96);
    TreeViews()[control->Attach(widget, c.parent, c.id, c.style, c.className)] = control.get();
    return control;
}

// Turns a caller's handle into a node, or null if it is null, TVI_ROOT, the hidden root or a
// deleted item. The address is only looked up in live_, not followed, so a stale handle can be
// passed in.
TreeNode* TreeViewControl::Live(HTREEITEM item) const
{
    auto* node = reinterpret_cast<TreeNode*>(item);
    return node && node != root_ && live_.count(node) ? node : nullptr;
}

HTREEITEM TreeViewControl::Caret() const { return HandleOf(caret_); }

QFont TreeViewControl::FontOf(const TreeNode& node) const
{
    QFont font = QFontFromHandle(GetFont());
    if (node.state & TVIS_BOLD) font.setBold(true);
    return font;
}

// The taller of the image and the font, plus two pixels; without an image list the image counts as
// 16. A 13-pixel font with no list gives 18. The two extra pixels also keep the divisions by this
// height from dividing by zero.
int TreeViewControl::ItemHeight() const
{
    const QFontMetrics metrics(QFontFromHandle(GetFont()));
    int images = 16;
    if (auto* list = ImageList::FromHandle(normal_)) images = list->Height();
    return std::max(images, metrics.height()) + 2;
}

// Lists the items with no collapsed ancestor, in display order, whether or not they are scrolled
// into view. The result is cached until Changed(true); a reference to it must not be used across a
// call that can change the tree, because the next rebuild refills the same vector.
const std::vector<TreeViewControl::Row>& TreeViewControl::VisibleRows()
{
    if (rowsValid_) return rows_;
    rows_.clear();
    std::vector<Row> pending;
    // Siblings are pushed last to first so that the first is popped first. With A open over A1 and
    // A2, followed by B, the stack holds B, A; popping A adds A2, A1, and the rows come out as A,
    // A1, A2, B.
    for (TreeNode* c = root_->lastChild; c; c = c->previous) pending.push_back({c, 0});
    while (!pending.empty()) {
        const Row row = pending.back();
        pending.pop_back();
        rows_.push_back(row);
        if (row.node->state & TVIS_EXPANDED)
            for (TreeNode* c = row.node->lastChild; c; c = c->previous) pending.push_back({c, row.depth + 1});
    }
    rowsValid_ = true;
    return rows_;
}

// Places the parts of one row in widget coordinates. A part the row lacks keeps its default,
// invalid QRect, and callers test isValid to see whether it is there.
TreeViewControl::RowLayout TreeViewControl::LayoutOf(const Row& row, int index)
{
    RowLayout layout;
    const int height = ItemHeight();
    // The 1 skips the border. With row height 18 and top row 3, row 5 starts at 1 + 2 * 18 = 37;
    // rows scrolled off above get smaller or negative values.
    const int top = 1 + (index - topRow_) * height;
    const int width = widget_ ? widget_->ViewWidth() : 0;
    layout.row = QRect(1, top, width, height);
    // Lines or buttons at the root need a column of their own to the left, so top-level items then
    // move one indent to the right.
    const bool atRoot = (Style() & TVS_LINESATROOT) && (Style() & (TVS_HASLINES | TVS_HASBUTTONS));
    int x = 1 + (row.depth + (atRoot ? 1 : 0)) * indent_;
    // A top-level item without that extra column has no room for a button and gets none. With
    // indent 19, depth 1 and the extra column, x is 39 and the 9-pixel button starts at 39 - 9 - 4
    // = 26.
    if ((Style() & TVS_HASBUTTONS) && HasButton(*row.node) && (row.depth > 0 || atRoot))
        layout.button = QRect(x - indent_ / 2 - 4, top + height / 2 - 4, 9, 9);
    // Index 0 means no state image: a state of 0x2000 gives index 2, while 0x0020 gives 0 and
    // leaves the space to the icon.
    const UINT stateIndex = (row.node->state & TVIS_STATEIMAGEMASK) >> 12;
    if (auto* states = ImageList::FromHandle(state_); states && stateIndex > 0) {
        layout.stateIcon = QRect(x, top + (height - states->Height()) / 2, states->Width(), states->Height());
        x += states->Width();
    }
    if (auto* images = ImageList::FromHandle(normal_)) {
        layout.icon = QRect(x, top + (height - images->Height()) / 2, images->Width(), images->Height());
        x += images->Width() + kTextGap;
    }
    const QFontMetrics metrics(FontOf(*row.node));
    // Measured with the item's own font, since bold text is wider. The 4 extra pixels leave two on
    // either side; paintEvent starts the text two pixels in.
    layout.text = QRect(x, top, metrics.horizontalAdvance(QString::fromStdWString(row.node->text)) + 4, height);
    return layout;
}

void TreeWidget::paintEvent(QPaintEvent*)
{
    // Brings the top row and the scroll bar up to date first, because the clip and the loop below
    // depend on both.
    owner_.Sync();
    QPainter painter(this);
    painter.fillRect(rect(), QColor(ToQRgb(GetSysColor(COLOR_WINDOW))));
    painter.setPen(QColor(ToQRgb(SysColor(COLOR_BTNSHADOW))));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setClipRect(QRect(1, 1, ViewWidth(), ViewHeight()));
    const auto& rows = owner_.VisibleRows();
    const int height = owner_.ItemHeight();
    const int perPage = std::max(1, ViewHeight() / std::max(height, 1));
    auto* normal = ImageList::FromHandle(owner_.NormalImages());
    auto* states = ImageList::FromHandle(owner_.StateImages());
    const bool focused = hasFocus();
    const DWORD style = owner_.Style();
    const QColor lineColour(ToQRgb(SysColor(COLOR_BTNSHADOW)));
    // Runs one row past the full page so that a partly shown row at the bottom is painted too; the
    // clip cuts it off at the border.
    for (int i = owner_.TopRow(); i < static_cast<int>(rows.size()) && i <= owner_.TopRow() + perPage; ++i) {
        const auto& row = rows[static_cast<size_t>(i)];
        const auto layout = owner_.LayoutOf(row, i);
        const TreeNode& node = *row.node;
        if (style & TVS_HASLINES) {
            // The elbow to this row, and the upright of each ancestor that has a sibling further down.
            painter.setPen(QPen(lineColour, 1, Qt::DotLine));
            const int mid = layout.row.top() + height / 2;
            // Half an indent left of the icon or text. For a row with no state icon this is the
            // button's centre: an icon at 39 with indent 19 gives 30, and the button covers 26 to
            // 34.
            const int column = (layout.icon.isValid() ? layout.icon.left() : layout.text.left()) - owner_.Indent() / 2;
            if (row.depth > 0 || (style & TVS_LINESATROOT)) {
                painter.drawLine(column, mid, column + owner_.Indent() / 2 - 1, mid);
                painter.drawLine(column, node.previous || node.parent ? layout.row.top() : mid, column,
                                 node.next ? layout.row.bottom() : mid);
                int x = column;
                // Stops before the hidden root, the one node without a parent. Each step up moves
                // one indent to the left.
                for (const TreeNode* a = node.parent; a && a->parent; a = a->parent) {
                    x -= owner_.Indent();
                    if (a->next) painter.drawLine(x, layout.row.top(), x, layout.row.bottom());
                }
            }
        }
        // Drawn after the lines so that its white fill covers them where they cross. The
        // horizontal stroke stays in both states; the upright that makes it a plus is for
        // collapsed items.
        if (layout.button.isValid()) {
            painter.setPen(lineColour);
            painter.fillRect(layout.button, Qt::white);
            painter.drawRect(layout.button.adjusted(0, 0, -1, -1));
            painter.setPen(Qt::black);
            const QPoint c = layout.button.center();
            painter.drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
            if (!(node.state & TVIS_EXPANDED)) painter.drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
        }
        if (states && layout.stateIcon.isValid())
            if (const QImage* picture = states->Image(static_cast<int>((node.state & TVIS_STATEIMAGEMASK) >> 12)))
                painter.drawImage(layout.stateIcon.topLeft(), *picture);
        const bool selected = (node.state & TVIS_SELECTED) != 0;
        if (normal)
            if (const QImage* picture = normal->Image(selected ? node.selectedImage : node.image))
                painter.drawImage(layout.icon.topLeft(), *picture);
        QColor text(ToQRgb(GetSysColor(COLOR_WINDOWTEXT)));
        // Without focus the selection shows only under TVS_SHOWSELALWAYS, in the face colour and
        // with the normal text colour.
        if (selected && (focused || (style & TVS_SHOWSELALWAYS))) {
            painter.fillRect(layout.text, QColor(ToQRgb(SysColor(focused ? COLOR_HIGHLIGHT : COLOR_3DFACE))));
            if (focused) text = QColor(ToQRgb(SysColor(COLOR_HIGHLIGHTTEXT)));
        }
        // Comes after the selection so that a drop target keeps the highlight colours even when it
        // is also the selected item and the tree has no focus.
        if (node.state & TVIS_DROPHILITED) {
            painter.fillRect(layout.text, QColor(ToQRgb(SysColor(COLOR_HIGHLIGHT))));
            text = QColor(ToQRgb(SysColor(COLOR_HIGHLIGHTTEXT)));
        }
        painter.setPen(text);
        painter.setFont(owner_.FontOf(node));
        painter.drawText(layout.text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdWString(node.text));
        if (selected && focused) {
            painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
            painter.drawRect(layout.text.adjusted(0, 0, -1, -1));
        }
    }
}

// Pass true when the set, order or expansion of rows may have changed, and false when only their
// look or the page size has.
void TreeViewControl::Changed(bool structure)
{
    // Only marked here: a burst of inserts lays the rows out once, when they are next shown or asked for.
    if (structure) rowsValid_ = false;
    syncPending_ = true;
    if (widget_) widget_->update();
}

// Clamps the top row so that the last page stays full, then passes the result to the bar. With 30
// rows at 10 a page a top row of 25 becomes 20; when everything fits it becomes 0.
void TreeViewControl::Sync()
{
    syncPending_ = false;
    if (!widget_) return;
    const int rows = static_cast<int>(VisibleRows().size());
    const int perPage = std::max(1, widget_->ViewHeight() / ItemHeight());
    topRow_ = std::clamp(topRow_, 0, std::max(0, rows - perPage));
    widget_->SyncBar(rows, perPage, topRow_);
}

// Takes out-of-range values, negative ones included; Sync brings them into range.
void TreeViewControl::ScrollTo(int topRow)
{
    topRow_ = topRow;
    Sync();
}

// Sends WM_NOTIFY to the parent and gives back its answer. With no parent window the answer is 0,
// which MoveCaret reads as consent. A null node leaves its half of the structure zeroed, and the
// text is not sent, so a handler has to ask for it by handle.
LRESULT TreeViewControl::Notify(UINT code, UINT action, TreeNode* old, TreeNode* now)
{
    Window* parent = Parent();
    if (!parent || !parent->GetSafeHwnd()) return 0;
    NMTREEVIEWW nm{};
    nm.hdr = NMHDR{GetSafeHwnd(), static_cast<UINT_PTR>(GetDlgCtrlID()), code};
    nm.action = action;
    auto fill = [](TVITEMW& item, TreeNode* node) {
        if (!node) return;
        item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
        item.hItem = HandleOf(node);
        item.state = node->state;
        item.stateMask = 0xFFFFFFFFu;
        item.lParam = node->param;
    };
    fill(nm.itemOld, old);
    fill(nm.itemNew, now);
    return ::SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&nm));
}

// Adds an item and returns its handle, or null if the parent is dead or the item to follow is not
// a child of that parent. Both are checked before the node is allocated, so a refusal leaves
// nothing behind.
HTREEITEM TreeViewControl::Insert(const TVINSERTSTRUCTW& insert)
{
    TreeNode* parent = root_;
    if (insert.hParent && insert.hParent != TVI_ROOT) {
        parent = Live(insert.hParent);
        if (!parent) return nullptr;
    }
    TreeNode* after = nullptr;  // null: first
    const HTREEITEM where = insert.hInsertAfter;
    if (where == TVI_FIRST) after = nullptr;
    else if (where == TVI_LAST || where == nullptr || where == TVI_ROOT) after = parent->lastChild;
    else if (where == TVI_SORT) {
        const std::wstring text = (insert.item.mask & TVIF_TEXT) && insert.item.pszText ? insert.item.pszText : L"";
        after = nullptr;
        // Stops at the first sibling with greater text, so equal texts keep their order of
        // arrival. Adding "b" to "a", "c" puts it after "a". This relies on the siblings being
        // sorted already.
        for (TreeNode* c = parent->firstChild; c && c->text <= text; c = c->next) after = c;
    } else {
        after = Live(where);
        if (!after || after->parent != parent) return nullptr;
    }
    auto* node = new TreeNode;
    node->parent = parent;
    const TVITEMW& item = insert.item;
    if ((item.mask & TVIF_TEXT) && item.pszText) node->text = item.pszText;
    if (item.mask & TVIF_IMAGE) node->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
    // The selected bit is dropped, or an item could look selected without being the caret.
    if (item.mask & TVIF_STATE) node->state = item.state & item.stateMask & ~TVIS_SELECTED;
    if (item.mask & TVIF_CHILDREN) node->children = item.cChildren;
    if (item.mask & TVIF_PARAM) node->param = item.lParam;
    // The new node takes its neighbours from the old links, so this must come before those links
    // are changed below.
    node->previous = after;
    node->next = after ? after->next : parent->firstChild;
    if (node->next) node->next->previous = node;
    else parent->lastChild = node;
    if (after) after->next = node;
    else parent->firstChild = node;
    live_.insert(node);
    ++count_;
    // Under a collapsed parent the row list stays as it was, so filling a closed branch costs no
    // rebuild.
    if (parent == root_ || (parent->state & TVIS_EXPANDED)) Changed(true);
    else if (parent->firstChild == node && parent->lastChild == node) Changed(false);  // its button appears
    return HandleOf(node);
}

BOOL TreeViewControl::Delete(HTREEITEM item)
{
    TreeNode* top = nullptr;
    // Null counts as the root here, so both clear the whole tree; a dead handle is refused.
    if (item == TVI_ROOT || item == nullptr) top = root_;
    else if (!(top = Live(item))) return FALSE;
    // Unlinked first: what the handlers of the notifications ask for no longer finds the going nodes.
    std::vector<TreeNode*> going;
    std::vector<TreeNode*> pending;
    if (top == root_) {
        for (TreeNode* c = root_->firstChild; c; c = c->next) pending.push_back(c);
        root_->firstChild = root_->lastChild = nullptr;
    } else {
        pending.push_back(top);
        TreeNode* parent = top->parent;
        if (top->previous) top->previous->next = top->next;
        else parent->firstChild = top->next;
        if (top->next) top->next->previous = top->previous;
        else parent->lastChild = top->previous;
    }
    // Collects a parent before its children: A over A1 and A2 gives A, A2, A1. Read backwards
    // below, that is A1, A2, A.
    while (!pending.empty()) {
        TreeNode* node = pending.back();
        pending.pop_back();
        going.push_back(node);
        for (TreeNode* c = node->firstChild; c; c = c->next) pending.push_back(c);
    }
    // Both pointers must be cleared before the nodes are freed, because MoveCaret and Select write
    // state bits through them.
    const bool caretGoes = caret_ && std::find(going.begin(), going.end(), caret_) != going.end();
    if (caretGoes) caret_ = nullptr;
    if (dropTarget_ && std::find(going.begin(), going.end(), dropTarget_) != going.end()) dropTarget_ = nullptr;
    // Children before their parents, each node told of once.
    for (auto it = going.rbegin(); it != going.rend(); ++it) {
        TreeNode* node = *it;
        Notify(TVN_DELETEITEMW, TVC_UNKNOWN, node, nullptr);
        live_.erase(node);
        --count_;
        delete node;
    }
    if (top == root_) topRow_ = 0;
    Changed(true);
    return TRUE;
}

// Opens or closes a node. A node already in the wanted state also gives TRUE, without a repaint;
// null or an unknown action gives FALSE.
BOOL TreeViewControl::Expand(TreeNode* node, UINT code)
{
    if (!node) return FALSE;
    const bool expanded = (node->state & TVIS_EXPANDED) != 0;
    bool want = expanded;
    // The low two bits hold the action; higher flag bits are ignored.
    switch (code & 0x3) {
    case TVE_COLLAPSE: want = false; break;
    case TVE_EXPAND: want = true; break;
    case TVE_TOGGLE: want = !expanded; break;
    default: return FALSE;
    }
    if (want == expanded) return TRUE;
    if (want) node->state |= TVIS_EXPANDED;
    else node->state &= ~TVIS_EXPANDED;
    // A caret hidden in the collapsed branch moves up to the collapsed node.
    if (!want && caret_)
        for (TreeNode* a = caret_->parent; a; a = a->parent)
            if (a == node) {
                // Making this node visible opens its ancestors but not the node itself, so the
                // collapse just made stands.
                MoveCaret(node, TVC_UNKNOWN);
                break;
            }
    Changed(true);
    return TRUE;
}

// Moves the selection, or clears it when given null. The parent is asked first and a nonzero
// answer stops the move; it is told again once the state is in place. Moving to the present caret
// succeeds without notifying. After a true result the node may still be gone, since the second
// handler can delete it.
bool TreeViewControl::MoveCaret(TreeNode* node, UINT action)
{
    if (node == caret_) return true;
    TreeNode* old = caret_;
    if (Notify(TVN_SELCHANGINGW, action, old, node) != 0) return false;
    // The handler may have deleted either node.
    if (old && !live_.count(old)) old = nullptr;
    if (node && !live_.count(node)) return false;
    // Uses caret_ and not old, since the handler may itself have moved the caret, and the selected
    // bit has to come off whichever node holds it now.
    if (caret_) caret_->state &= ~TVIS_SELECTED;
    caret_ = node;
    if (node) {
        node->state |= TVIS_SELECTED;
        EnsureVisible(node);
    }
    if (widget_) widget_->update();
    Notify(TVN_SELCHANGEDW, action, old, node);
    return true;
}

BOOL TreeViewControl::Select(TreeNode* node, UINT code, UINT action)
{
    switch (code) {
    case TVGN_CARET: return MoveCaret(node, action) ? TRUE : FALSE;
    // Independent of the caret and sent without notifications. Null just removes the highlight.
    case TVGN_DROPHILITE:
        if (dropTarget_) dropTarget_->state &= ~TVIS_DROPHILITED;
        dropTarget_ = node;
        if (node) node->state |= TVIS_DROPHILITED;
        if (widget_) widget_->update();
        return TRUE;
    case TVGN_FIRSTVISIBLE: {
        if (!node) return FALSE;
        // Opens the ancestors first, otherwise the node might not be in the row list. The scroll
        // is still clamped: with 30 rows at 10 a page, asking for row 27 leaves row 20 on top.
        EnsureVisible(node);
        const auto& rows = VisibleRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].node == node) ScrollTo(static_cast<int>(i));
        return TRUE;
    }
    default: return FALSE;
    }
}

// Opens the collapsed ancestors and scrolls no further than needed. The node's own children stay
// as they are.
void TreeViewControl::EnsureVisible(TreeNode* node)
{
    bool opened = false;
    for (TreeNode* a = node->parent; a && a != root_; a = a->parent)
        if (!(a->state & TVIS_EXPANDED)) {
            a->state |= TVIS_EXPANDED;
            opened = true;
        }
    if (opened) Changed(true);
    if (!widget_) return;
    const auto& rows = VisibleRows();
    const int perPage = std::max(1, widget_->ViewHeight() / ItemHeight());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].node != node) continue;
        const int index = static_cast<int>(i);
        // A row above the page becomes the top one, a row below it the bottom one. With top row 0
        // and 10 rows a page, row 12 gives 12 - 10 + 1 = 3, showing rows 3 to 12.
        if (index < topRow_) ScrollTo(index);
        else if (index >= topRow_ + perPage) ScrollTo(index - perPage + 1);
        break;
    }
}

// Walks the tree for TVM_GETNEXTITEM. The root, caret, drop target, first visible and last visible
// requests ignore the item; the others give null for a dead one.
HTREEITEM TreeViewControl::Next(HTREEITEM item, UINT code)
{
    TreeNode* node = Live(item);
    switch (code) {
    case TVGN_ROOT: return HandleOf(root_->firstChild);
    case TVGN_CARET: return HandleOf(caret_);
    case TVGN_DROPHILITE: return HandleOf(dropTarget_);
    case TVGN_NEXT: return node ? HandleOf(node->next) : nullptr;
    case TVGN_PREVIOUS: return node ? HandleOf(node->previous) : nullptr;
    // A top-level item reports no parent, so the hidden root's address does not get out as a
    // handle.
    case TVGN_PARENT: return node && node->parent != root_ ? HandleOf(node->parent) : nullptr;
    case TVGN_CHILD: return item == TVI_ROOT || !item ? HandleOf(root_->firstChild) : node ? HandleOf(node->firstChild) : nullptr;
    case TVGN_FIRSTVISIBLE: {
        const auto& rows = VisibleRows();
        return topRow_ < static_cast<int>(rows.size()) ? HandleOf(rows[static_cast<size_t>(topRow_)].node) : nullptr;
    }
    // The last row of the expanded list, which may well lie below the visible page.
    case TVGN_LASTVISIBLE: {
        const auto& rows = VisibleRows();
        return rows.empty() ? nullptr : HandleOf(rows.back().node);
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
        if (!node) return nullptr;
        const auto& rows = VisibleRows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].node != node) continue;
            if (code == TVGN_NEXTVISIBLE) return i + 1 < rows.size() ? HandleOf(rows[i + 1].node) : nullptr;
            return i > 0 ? HandleOf(rows[i - 1].node) : nullptr;
        }
        // Reached for a live item inside a collapsed branch: it has no row and so no visible
        // neighbours.
        return nullptr;
    }
    default: return nullptr;
    }
}

BOOL TreeViewControl::GetItem(TVITEMW& item) const
{
    TreeNode* node = Live(item.hItem);
    if (!node) return FALSE;
    if (item.mask & TVIF_TEXT) {
        // A request for text without a buffer fails before the other fields are filled in.
        if (!item.pszText || item.cchTextMax <= 0) return FALSE;
        // Leaves room for the terminator: "abcdef" into a buffer of 4 gives "abc" and a zero.
        const size_t n = std::min(node->text.size(), static_cast<size_t>(item.cchTextMax - 1));
        std::copy_n(node->text.data(), n, item.pszText);
        item.pszText[n] = L'\0';
    }
    if (item.mask & TVIF_IMAGE) item.iImage = node->image;
    if (item.mask & TVIF_SELECTEDIMAGE) item.iSelectedImage = node->selectedImage;
    if (item.mask & TVIF_STATE) item.state = node->state & item.stateMask;
    if (item.mask & TVIF_CHILDREN) item.cChildren = node->firstChild ? 1 : node->children;
    if (item.mask & TVIF_PARAM) item.lParam = node->param;
    return TRUE;
}

BOOL TreeViewControl::SetItem(const TVITEMW& item)
{
    TreeNode* node = Live(item.hItem);
    if (!node) return FALSE;
    if ((item.mask & TVIF_TEXT) && item.pszText) node->text = item.pszText;
    if (item.mask & TVIF_IMAGE) node->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
    if (item.mask & TVIF_CHILDREN) node->children = item.cChildren;
    if (item.mask & TVIF_PARAM) node->param = item.lParam;
    bool structure = false;
    if (item.mask & TVIF_STATE) {
        // The selection moves only through TVM_SELECTITEM; expanding through TVM_EXPAND's rules.
        const UINT mask = item.stateMask & ~TVIS_SELECTED;
        const UINT before = node->state;
        // Bits outside the mask survive: a state of 0x1020 with mask 0xF000 and value 0x2000
        // becomes 0x2020, which swaps the state image and leaves the item expanded.
        node->state = (node->state & ~mask) | (item.state & mask);
        structure = ((before ^ node->state) & TVIS_EXPANDED) != 0;
    }
    Changed(structure);
    return TRUE;
}

BOOL TreeViewControl::ItemRect(LPARAM rectParam, bool textOnly)
{
    auto* rect = reinterpret_cast<RECT*>(rectParam);
    if (!rect) return FALSE;
    HTREEITEM item;
    // The caller passes the handle in the first bytes of the very RECT that receives the answer,
    // so it is copied out before anything is written there.
    std::memcpy(&item, rect, sizeof item);
    TreeNode* node = Live(item);
    if (!node) return FALSE;
    const auto& rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].node != node) continue;
        const auto layout = LayoutOf(rows[i], static_cast<int>(i));
        const QRect r = textOnly ? layout.text : layout.row;
        *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    return FALSE;
}

// Reports the item at a point and which part of it was hit. Points outside set one flag for each
// side they miss, so (-5, -3) is both to the left and above.
HTREEITEM TreeViewControl::HitTest(TVHITTESTINFO& info)
{
    info.hItem = nullptr;
    const int x = info.pt.x;
    const int y = info.pt.y;
    // Adds the border back in. The scroll bar is not part of this width, so a point over it counts
    // as to the right.
    const int width = widget_ ? widget_->ViewWidth() + 2 : 0;
    const int height = widget_ ? widget_->ViewHeight() + 2 : 0;
    UINT flags = 0;
    if (x < 0) flags |= TVHT_TOLEFT;
    if (x >= width) flags |= TVHT_TORIGHT;
    if (y < 0) flags |= TVHT_ABOVE;
    if (y >= height) flags |= TVHT_BELOW;
    if (flags) {
        info.flags = flags;
        return nullptr;
    }
    const auto& rows = VisibleRows();
    // The inverse of LayoutOf's row position: with height 18 and top row 3, y = 37 gives 3 + 36 /
    // 18 = 5.
    const int index = topRow_ + (y - 1) / ItemHeight();
    if (y < 1 || index >= static_cast<int>(rows.size())) {
        info.flags = TVHT_NOWHERE;
        return nullptr;
    }
    const auto layout = LayoutOf(rows[static_cast<size_t>(index)], index);
    info.hItem = HandleOf(rows[static_cast<size_t>(index)].node);
    const QPoint p(x, y);
    // Two extra pixels on each side make the 9-pixel button a 13-pixel target.
    if (layout.button.isValid() && layout.button.adjusted(-2, -2, 2, 2).contains(p)) info.flags = TVHT_ONITEMBUTTON;
    else if (layout.stateIcon.isValid() && layout.stateIcon.contains(p)) info.flags = TVHT_ONITEMSTATEICON;
    else if (layout.icon.isValid() && x >= layout.icon.left() && x <= layout.icon.right()) info.flags = TVHT_ONITEMICON;
    else if (x >= layout.text.left() && x <= layout.text.right()) info.flags = TVHT_ONITEMLABEL;
    else if (x > layout.text.right()) info.flags = TVHT_ONITEMRIGHT;
    else info.flags = TVHT_ONITEMINDENT;
    return info.hItem;
}

// Sorts one level, leaving grandchildren in their order. The comparison is the plain wstring one
// that TVI_SORT uses too, so "Z" comes before "a"; equal texts keep their order.
void TreeViewControl::SortChildren(TreeNode* parent)
{
    std::vector<TreeNode*> children;
    for (TreeNode* c = parent->firstChild; c; c = c->next) children.push_back(c);
    std::stable_sort(children.begin(), children.end(), [](const TreeNode* a, const TreeNode* b) { return a->text < b->text; });
    TreeNode* previous = nullptr;
    // Relinks the list from scratch. With no children the loop does not run and lastChild is set
    // to null.
    for (TreeNode* c : children) {
        c->previous = previous;
        c->next = nullptr;
        if (previous) previous->next = c;
        else parent->firstChild = c;
        previous = c;
    }
    parent->lastChild = previous;
    Changed(true);
}

void TreeViewControl::OnKey(UINT key)
{
    const auto& rows = VisibleRows();
    if (rows.empty()) return;
    // Stays -1 when there is no caret or it has no row; Up and Down then go to the first row.
    int index = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node == caret_) index = static_cast<int>(i);
    const int perPage = widget_ ? std::max(1, widget_->ViewHeight() / ItemHeight()) : 1;
    const int last = static_cast<int>(rows.size()) - 1;
    // The target is clamped, so moving past either end stops at the first or last row.
    auto go = [&](int to) { MoveCaret(VisibleRows()[static_cast<size_t>(std::clamp(to, 0, last))].node, TVC_BYKEYBOARD); };
    switch (key) {
    case VK_UP: go(index < 0 ? 0 : index - 1); break;
    case VK_DOWN: go(index < 0 ? 0 : index + 1); break;
    case VK_HOME: go(0); break;
    case VK_END: go(last); break;
    // A page moves one row less than fits, keeping one row in common: from row 10 at 10 a page,
    // Page Up goes to 1 and Page Down to 19.
    case VK_PRIOR: go(index - perPage + 1); break;
    case VK_NEXT: go(index + perPage - 1); break;
    // Left closes an open branch first, and a further press goes to the parent. Right mirrors
    // this: it opens, then enters the first child.
    case VK_LEFT:
        if (!caret_) go(0);
        else if ((caret_->state & TVIS_EXPANDED) && HasButton(*caret_)) Expand(caret_, TVE_COLLAPSE);
        else if (caret_->parent != root_) MoveCaret(caret_->parent, TVC_BYKEYBOARD);
        break;
    case VK_RIGHT:
        if (!caret_) go(0);
        else if (!(caret_->state & TVIS_EXPANDED) && HasButton(*caret_)) Expand(caret_, TVE_EXPAND);
        else if (caret_->firstChild) MoveCaret(caret_->firstChild, TVC_BYKEYBOARD);
        break;
    case VK_ADD: if (caret_) Expand(caret_, TVE_EXPAND); break;
    case VK_SUBTRACT: if (caret_) Expand(caret_, TVE_COLLAPSE); break;
    default: break;
    }
}

void TreeViewControl::OnButtonDown(POINT at, bool doubleClick)
{
    if (widget_) widget_->setFocus(Qt::MouseFocusReason);
    TVHITTESTINFO info{at, 0, nullptr};
    TreeNode* node = Live(HitTest(info));
    if (!node) return;
    // The button opens or closes the branch without moving the selection to it, on either press of
    // a double click.
    if (info.flags & TVHT_ONITEMBUTTON) {
        Expand(node, TVE_TOGGLE);
        return;
    }
    if (info.flags & (TVHT_ONITEM | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT)) {
        // A refused selection also stops the double click from expanding. The live check is needed
        // because the selection handlers may have deleted the node. A double click in the indent
        // or right of the text just selects.
        if (!MoveCaret(node, TVC_BYMOUSE)) return;
        if (doubleClick && (info.flags & TVHT_ONITEM) && live_.count(node)) Expand(node, TVE_TOGGLE);
    }
}

LRESULT TreeViewControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TVM_INSERTITEMW:
        return lParam ? reinterpret_cast<LRESULT>(Insert(*reinterpret_cast<const TVINSERTSTRUCTW*>(lParam))) : 0;
    case TVM_DELETEITEM: return Delete(reinterpret_cast<HTREEITEM>(lParam));
    // A dead handle becomes null here, and Expand answers FALSE to that.
    case TVM_EXPAND: return Expand(Live(reinterpret_cast<HTREEITEM>(lParam)), static_cast<UINT>(wParam));
    case TVM_GETITEMRECT: return ItemRect(lParam, wParam != 0);
    case TVM_GETCOUNT: return static_cast<LRESULT>(count_);
    case TVM_GETINDENT: return indent_;
    case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? state_ : wParam == TVSIL_NORMAL ? normal_ : nullptr);
    case TVM_SETIMAGELIST: {
        HIMAGELIST& slot = wParam == TVSIL_STATE ? state_ : normal_;
        // An unknown list type leaves before the slot is written, so the reference chosen above
        // changes nothing.
        if (wParam != TVSIL_STATE && wParam != TVSIL_NORMAL) return 0;
        const HIMAGELIST previous = slot;
        slot = reinterpret_cast<HIMAGELIST>(lParam);
        Changed(false);
        return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(Next(reinterpret_cast<HTREEITEM>(lParam), static_cast<UINT>(wParam)));
    case TVM_SELECTITEM: {
        const auto item = reinterpret_cast<HTREEITEM>(lParam);
        TreeNode* node = Live(item);
        // Null is a valid request that clears the caret or the drop highlight, so only a nonnull
        // handle that is not live is refused.
        if (item && !node) return FALSE;
        return Select(node, static_cast<UINT>(wParam), TVC_UNKNOWN);
    }
    // Counts whole rows and may be 0, unlike the page size used for scrolling, which is at least
    // 1.
    case TVM_GETVISIBLECOUNT: return widget_ ? widget_->ViewHeight() / ItemHeight() : 0;
    case TVM_HITTEST: return lParam ? reinterpret_cast<LRESULT>(HitTest(*reinterpret_cast<TVHITTESTINFO*>(lParam))) : 0;
    case TVM_SORTCHILDREN: {
        const auto item = reinterpret_cast<HTREEITEM>(lParam);
        TreeNode* node = item == TVI_ROOT || !item ? root_ : Live(item);
        if (!node) return FALSE;
        SortChildren(node);
        return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
        TreeNode* node = Live(reinterpret_cast<HTREEITEM>(lParam));
        if (!node) return FALSE;
        EnsureVisible(node);
        return TRUE;
    }
    case TVM_SETINSERTMARK: return TRUE;  // no drag and drop here: nothing to mark
    case TVM_EDITLABELW: return 0;        // labels are not edited in place
    case TVM_GETITEMW: return lParam ? GetItem(*reinterpret_cast<TVITEMW*>(lParam)) : FALSE;
    case TVM_SETITEMW: return lParam ? SetItem(*reinterpret_cast<const TVITEMW*>(lParam)) : FALSE;
    case WM_KEYDOWN: OnKey(static_cast<UINT>(wParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The halves are signed: 0xFFFB has to become -5 for a point left of or above the widget,
        // not 65531.
        OnButtonDown(POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}, message == WM_LBUTTONDBLCLK);
        return 0;
    case WM_SETFONT: {
        // The base class must handle the font first, since row heights and text widths are
        // measured from GetFont afterwards.
        const LRESULT result = Window::DefWindowProc(message, wParam, lParam);
        Changed(true);
        return result;
    }
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

}  // namespace ui
