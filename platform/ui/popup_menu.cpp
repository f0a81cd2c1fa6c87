/*
 * Keeps popup menus as lists of entries behind HMENU handles and shows one at a time as a modal Qt
 * popup. The menu functions look the handle up among the live menus first, so an unknown one gives
 * a failure value. TrackPopupMenu copies the menu, builds a PopupWidget on the copy and runs its
 * loop until the widget is hidden. The widget measures and draws its entries into a bitmap while
 * it is constructed; mouse and keys then move the highlight or leave an id in chosen. Owner-drawn
 * entries are measured and painted through messages to the owner window.
 */
#include "platform/ui/popup_menu.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/live_objects.h"
#include "platform/ui/message_pump.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

namespace ui {
namespace {

// data holds the item pointer of an owner-drawn entry and is passed on without being read; text
// stays empty for those and for separators, whose id is 0.
struct MenuEntry {
    UINT flags;
    UINT id;
    std::wstring text;
    ULONG_PTR data;
};

// An HMENU is the address of one of these. changed runs from EnableMenuItem when an entry's state
// really differs afterwards.
struct Menu {
    std::vector<MenuEntry> entries;
    std::function<void()> changed;
};

LiveObjects<Menu>& LiveMenus()
{
    // Allocated once and not freed, so handles can still be looked up while other static objects
    // are destroyed at exit.
    static auto* menus = new LiveObjects<Menu>;
    return *menus;
}
PopupShownHook shownHook;

Menu* MenuOf(HMENU handle) { return LiveMenus().Find(handle); }

// Pixels left free on each side of the entries; paintEvent draws the raised frame there.
constexpr int kFrame = 3;

bool Selectable(const MenuEntry& e) { return !(e.flags & MF_SEPARATOR); }
// Implies Selectable, as the mask includes MF_SEPARATOR.
bool Enabled(const MenuEntry& e) { return !(e.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)); }

// One font per thread, rebuilt when the screen's dpi changes. The old font is deleted then, so
// callers fetch the handle for each use and must not keep it.
HFONT MenuFont()
{
    static thread_local HFONT font = nullptr;
    static thread_local int dpi = 0;
    const int now = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    if (!font || dpi != now) {
        if (font) DeleteObject(font);
        NONCLIENTMETRICSW metrics{};
        // The structure's size has to be filled in before the call, which uses it to tell the
        // layout.
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        font = CreateFontIndirectW(&metrics.lfMenuFont);
        dpi = now;
    }
    return font;
}

// The tracked popup: lays its entries out once, has the owner draw the owner-drawn ones into one bitmap, and
// shows that bitmap.
class PopupWidget : public QWidget {
public:
    // The order matters: Measure fills size_ and rects_, the bitmap takes its size from them, and
    // DrawEntry needs the bitmap selected into dc_. The owner gets its measure and draw messages
    // before the popup is visible.
    PopupWidget(const Menu& menu, HWND owner) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), menu_(menu), owner_(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        Measure();
        surface_ = Bitmap::Colour(size_.width(), size_.height());
        surface_.Image().fill(QColor(ToQRgb(SysColor(COLOR_MENU))));
        dc_.SelectBitmap(&surface_);
        for (size_t i = 0; i < menu_.entries.size(); ++i) DrawEntry(i, ODA_DRAWENTIRE);
        resize(size_);
    }

    QEventLoop loop;
    // 0 stands for no choice, so an entry with id 0 looks like a dismissal to the caller.
    UINT chosen = 0;

    std::vector<PopupEntryGeometry> Geometry() const
    {
        std::vector<PopupEntryGeometry> out;
        // rects_ runs parallel to the entries, separators included.
        for (size_t i = 0; i < rects_.size(); ++i) out.push_back({menu_.entries[i].id, rects_[i]});
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The bitmap covers the whole widget, as WA_OpaquePaintEvent requires; the frame goes on
        // top at each paint and is not part of the bitmap.
        painter.drawImage(0, 0, surface_.Image());
        // The raised frame of a menu.
        painter.setPen(QColor(ToQRgb(SysColor(COLOR_BTNHIGHLIGHT))));
        painter.drawLine(0, 0, width() - 2, 0);
        painter.drawLine(0, 0, 0, height() - 2);
        painter.setPen(QColor(ToQRgb(SysColor(COLOR_BTNSHADOW))));
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        switch (e->key()) {
        case Qt::Key_Down: Move(+1); break;
        case Qt::Key_Up: Move(-1); break;
        case Qt::Key_Home: current_ = -1; Move(+1); break;
        case Qt::Key_End: current_ = static_cast<int>(menu_.entries.size()); Move(-1); break;
        case Qt::Key_Return:
        // With nothing highlighted current_ is -1 and Choose does nothing, so the popup stays
        // open.
        case Qt::Key_Enter: Choose(current_); break;
        case Qt::Key_Escape: Close(0); break;
        default: break;
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override { Highlight(EntryAt(e->position().toPoint())); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // A Qt popup also receives presses made outside its own rectangle; those dismiss it.
        if (!rect().contains(e->position().toPoint())) Close(0);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Choosing happens on release. Over the frame or a separator EntryAt gives -1 and the
        // popup stays.
        const int at = EntryAt(e->position().toPoint());
        if (at >= 0) Choose(at);
    }
    // Reached however the popup closes, also when Qt hides it. Code 0 is an ordinary end for
    // RunModalLoop.
    void hideEvent(QHideEvent*) override { loop.exit(0); }

private:
    // Two passes, because every row gets the width of the widest entry. Entries 20 and 8 pixels
    // high lie at y 3 and 23 and give a total height of 3 + 20 + 8 + 3 = 34.
    void Measure()
    {
        const QFontMetrics metrics(QFontFromHandle(MenuFont()));
        int width = 0;
        int y = kFrame;
        std::vector<int> heights;
        for (const MenuEntry& e : menu_.entries) {
            int w = 0;
            int h = 0;
            if (e.flags & MF_OWNERDRAW) {
                // Size fields start at 0, so an owner that does not answer gets a row of no
                // height. The answers are capped at 4096 by 1024 to bound the bitmap.
                MEASUREITEMSTRUCT measure{ODT_MENU, 0, e.id, 0, 0, e.data};
                ::SendMessageW(owner_, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
                // What a menu adds around an owner-drawn entry: the check-mark column.
                w = static_cast<int>(std::min<UINT>(measure.itemWidth, 4096)) + MenuCheckMarkWidth();
                h = static_cast<int>(std::min<UINT>(measure.itemHeight, 1024));
            } else if (e.flags & MF_SEPARATOR) {
                h = 8;
            } else {
                // Text starts two check-mark widths in, as DrawEntry places it, with 8 pixels to
                // spare.
                w = metrics.horizontalAdvance(QString::fromStdWString(e.text)) + 2 * MenuCheckMarkWidth() + 8;
                h = metrics.height() + 4;
            }
            width = std::max(width, w);
            heights.push_back(h);
        }
        for (int h : heights) {
            rects_.push_back(QRect(kFrame, y, width, h));
            y += h;
        }
        for (QRect& r : rects_) r.setWidth(width);
        size_ = QSize(width + 2 * kFrame, y + kFrame);
    }

    void DrawEntry(size_t index, UINT action)
    {
        const MenuEntry& e = menu_.entries[index];
        const QRect r = rects_[index];
        // Read from current_, so a caller must change current_ before it redraws an entry.
        const bool selected = static_cast<int>(index) == current_;
        if (e.flags & MF_OWNERDRAW) {
            DRAWITEMSTRUCT draw{};
            draw.CtlType = ODT_MENU;
            draw.itemID = e.id;
            draw.itemAction = action;
            draw.itemState = (selected ? ODS_SELECTED : 0) | ((e.flags & MF_GRAYED) ? ODS_GRAYED : 0) |
                             ((e.flags & MF_DISABLED) ? ODS_DISABLED : 0);
            // For a menu this field carries the menu instead of a window, hence the cast; here it
            // is the menu copy being shown.
            draw.hwndItem = reinterpret_cast<HWND>(const_cast<Menu*>(&menu_));
            draw.hDC = dc_.GetSafeHdc();
            // QRect::right() is the last pixel inside, while a RECT ends one past it: left 3 and
            // width 100 give right() 102 and a RECT right of 103.
            draw.rcItem = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            draw.itemData = e.data;
            ::SendMessageW(owner_, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
        } else if (e.flags & MF_SEPARATOR) {
            RECT line{r.left(), r.top() + r.height() / 2 - 1, r.right() + 1, r.bottom() + 1};
            dc_.DrawEdge(line, EDGE_ETCHED, BF_TOP);
        } else {
            // A grayed text entry can be current but is painted in the normal colours; an
            // owner-drawn one is told ODS_SELECTED in either case.
            const bool lit = selected && Enabled(e);
            const RECT box{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            // Fills the whole row, which also wipes an earlier highlight.
            dc_.FillSolidRect(box, SysColor(lit ? COLOR_HIGHLIGHT : COLOR_MENU));
            dc_.SelectFont(MenuFont());
            dc_.SetTextColor(SysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
            RECT text{r.left() + 2 * MenuCheckMarkWidth(), r.top(), r.right() + 1, r.bottom() + 1};
            dc_.DrawText(e.text, text, DT_SINGLELINE | DT_VCENTER, !Enabled(e));
        }
        // Only the bitmap has changed so far; this asks Qt to repaint that row from it.
        update(r);
    }

    int EntryAt(QPoint p) const
    {
        for (size_t i = 0; i < rects_.size(); ++i)
            if (rects_[i].contains(p) && Selectable(menu_.entries[i])) return static_cast<int>(i);
        return -1;
    }

    void Highlight(int index)
    {
        // Mouse moves within one entry stop here, which spares the owner a draw message for each
        // of them.
        if (index == current_) return;
        const int old = current_;
        // Changed before both redraws, so the old entry is painted unselected and the new one
        // selected.
        current_ = index;
        if (old >= 0) DrawEntry(static_cast<size_t>(old), ODA_SELECT);
        if (index >= 0) DrawEntry(static_cast<size_t>(index), ODA_SELECT);
    }

    // Arrows step over separators and wrap around; a grayed entry is lit but cannot be chosen.
    void Move(int step)
    {
        const int n = static_cast<int>(menu_.entries.size());
        // With nothing lit, Up starts from n and Down from -1. In a menu of four, Up gives (4 - 1)
        // % 4 = 3 and Down gives 0; adding n again in the loop keeps the step from 0 to -1
        // positive, giving 3.
        int at = current_ < 0 && step < 0 ? n : current_;
        for (int tries = 0; tries < n; ++tries) {
            at = ((at + step) % n + n) % n;
            if (Selectable(menu_.entries[static_cast<size_t>(at)])) {
                Highlight(at);
                return;
            }
        }
    }

    void Choose(int index)
    {
        // A disabled entry leaves the popup open instead of closing it without a choice.
        if (index < 0 || !Enabled(menu_.entries[static_cast<size_t>(index)])) return;
        Close(menu_.entries[static_cast<size_t>(index)].id);
    }

    void Close(UINT id)
    {
        chosen = id;
        // Hiding leads to hideEvent, which ends the loop; TrackPopupMenu then reads chosen.
        hide();
    }

    // A reference: the menu must outlive the widget, so TrackPopupMenu declares its copy first.
    const Menu& menu_;
    HWND owner_;
    std::vector<QRect> rects_;
    QSize size_;
    Bitmap surface_;
    // Declared after surface_ and so destroyed before it, while the bitmap selected into it still
    // exists.
    DC dc_;
    int current_ = -1;
};

// Non-null while a popup is tracked; a second TrackPopupMenu then returns FALSE.
QWidget* openPopup = nullptr;

}  // namespace

void SetPopupShownHook(PopupShownHook hook) { shownHook = std::move(hook); }

void SetMenuChangedHook(HMENU handle, std::function<void()> hook)
{
    if (Menu* menu = MenuOf(handle)) menu->changed = std::move(hook);
}

std::vector<PopupEntryGeometry> PopupEntries(QWidget* popup)
{
    // Null or a widget of another kind gives an empty list.
    auto* tracked = dynamic_cast<PopupWidget*>(popup);
    return tracked ? tracked->Geometry() : std::vector<PopupEntryGeometry>{};
}

}  // namespace ui

extern "C" {

HMENU CreatePopupMenu()
{
    auto* menu = new ui::Menu;
    ui::LiveMenus().Add(menu);
    return reinterpret_cast<HMENU>(menu);
}

BOOL DestroyMenu(HMENU handle)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu) return FALSE;
    // Unlisted before it is freed, so the handle is unknown from here on and destroying it again
    // gives FALSE.
    ui::LiveMenus().Remove(menu);
    delete menu;
    return TRUE;
}

BOOL AppendMenuW(HMENU handle, UINT flags, UINT_PTR id, LPCWSTR item)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu) return FALSE;
    ui::MenuEntry entry{flags, static_cast<UINT>(id), L"", 0};
    // The pointer itself is stored, so what it points to must last as long as the owner uses it;
    // text, in contrast, is copied.
    if (flags & MF_OWNERDRAW) entry.data = reinterpret_cast<ULONG_PTR>(item);
    else if (item && !(flags & MF_SEPARATOR)) entry.text = item;
    if (flags & MF_SEPARATOR) entry.id = 0;
    menu->entries.push_back(std::move(entry));
    return TRUE;
}

int GetMenuItemCount(HMENU handle)
{
    ui::Menu* menu = ui::MenuOf(handle);
    return menu ? static_cast<int>(menu->entries.size()) : -1;
}

UINT GetMenuItemID(HMENU handle, int position)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu || position < 0 || position >= static_cast<int>(menu->entries.size())) return static_cast<UINT>(-1);
    const ui::MenuEntry& e = menu->entries[static_cast<size_t>(position)];
    return (e.flags & MF_SEPARATOR) ? static_cast<UINT>(-1) : e.id;
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu) return static_cast<UINT>(-1);
    for (size_t i = 0; i < menu->entries.size(); ++i) {
        const ui::MenuEntry& e = menu->entries[i];
        // Separators are passed over when searching by id, since their id is 0. Among duplicate
        // ids the first entry wins.
        const bool match = (flags & MF_BYPOSITION) ? i == item : (!(e.flags & MF_SEPARATOR) && e.id == item);
        if (match) return e.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_OWNERDRAW);
    }
    return static_cast<UINT>(-1);
}

UINT EnableMenuItem(HMENU handle, UINT item, UINT flags)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu) return static_cast<UINT>(-1);
    for (size_t i = 0; i < menu->entries.size(); ++i) {
        ui::MenuEntry& e = menu->entries[i];
        const bool match = (flags & MF_BYPOSITION) ? i == item : (!(e.flags & MF_SEPARATOR) && e.id == item);
        if (!match) continue;
        const UINT previous = e.flags & (MF_GRAYED | MF_DISABLED);
        e.flags = (e.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
        // The new flags are stored before the hook runs, so it reads the new state. Graying an
        // enabled entry calls it and returns 0; graying it again returns MF_GRAYED without a call.
        if (previous != (e.flags & (MF_GRAYED | MF_DISABLED)) && menu->changed) menu->changed();
        return previous;
    }
    return static_cast<UINT>(-1);
}

BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    ui::Menu* menu = ui::MenuOf(handle);
    if (!menu || menu->entries.empty() || ui::openPopup) return FALSE;
    // The entries as they are now: the owner may change the menu while it draws.
    const ui::Menu shown = *menu;
    ui::PopupWidget popup(shown, owner);
    QRect area(x, y, popup.width(), popup.height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a screen 1920 wide, a 200-pixel popup at x 1800 would end at 1999, so its right edge
        // moves to 1800. For x 2000 that still runs off, and the later step sets the left edge to
        // 1919 - 200 = 1719.
        const QRect available = screen->availableGeometry();
        // Kept on the screen: moved left or above the point when it would run off.
        if (area.right() > available.right()) area.moveRight(std::max(available.left(), x));
        if (area.bottom() > available.bottom()) area.moveBottom(std::max(available.top(), y));
        if (area.right() > available.right()) area.moveLeft(std::max(available.left(), available.right() - area.width()));
        if (area.bottom() > available.bottom()) area.moveTop(std::max(available.top(), available.bottom() - area.height()));
    }
    popup.move(area.topLeft());
    popup.show();
    popup.setFocus(Qt::PopupFocusReason);
    ui::openPopup = &popup;
    if (ui::shownHook) {
        // Fires once the modal loop runs, and not at all if the popup is destroyed first. The hook
        // is tested again because it may have been cleared meanwhile.
        QTimer::singleShot(0, &popup, [&popup] {
            if (ui::shownHook) ui::shownHook(&popup);
        });
    }
    // A popup already hidden has had its loop.exit, which exec() would forget; running the loop
    // then would wait for an end that has passed.
    if (popup.isVisible()) ui::RunModalLoop(popup.loop);
    ui::openPopup = nullptr;
    const UINT chosen = popup.chosen;
    // The id goes back to the caller and no WM_COMMAND is sent.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    // Sent after openPopup is cleared, so the command's handler can track another menu.
    if (chosen && !(flags & TPM_NONOTIFY) && owner) ::SendMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

}  // extern "C"
