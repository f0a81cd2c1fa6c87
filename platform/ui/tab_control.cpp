/*
 * Presents a QTabBar on a framed pane as a Win32 tab control: TCM_ messages change or query it,
 * and the user's tab changes go to the parent as WM_NOTIFY. data_ and texts_ run parallel to the
 * bar's tabs, and current_ is the selection the control has accepted, -1 when there are no tabs.
 * setting_ is raised around the control's own changes to the bar, so that currentChanged leads to
 * UserChose only for changes from outside.
 */
#include "platform/ui/tab_control.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/user32.h"

#include <QPainter>
#include <QTabBar>
#include <QWidget>

namespace ui {
namespace {

// The display area's frame below the tabs.
class TabPaneWidget : public QWidget {
public:
    // The pane is created before the bar, so it holds a reference to the control's pointer and
    // sees the bar once it is assigned. The control's member must outlive the pane's painting.
    TabPaneWidget(QWidget* parent, QTabBar*& tabs) : QWidget(parent), tabs_(tabs) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int top = tabs_ ? tabs_->height() : 0;
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, top, width() - 1, top);
        painter.drawLine(0, top, 0, height() - 1);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(width() - 1, top, width() - 1, height() - 1);
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }

private:
    QTabBar*& tabs_;
};

}  // namespace

std::unique_ptr<Window> TabControl::Make(const ControlCreate& c)
{
    auto control = std::make_unique<TabControl>();
    auto* pane = new TabPaneWidget(c.parentWidget, control->tabs_);
    pane->setGeometry(c.rect);
    control->tabs_ = new QTabBar(pane);
    // The pane paints the frame itself, so the bar's own base line is turned off.
    control->tabs_->setDrawBase(false);
    control->tabs_->setExpanding(false);
    control->tabs_->move(0, 0);
    control->tabs_->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    TabControl* self = control.get();
    // With the pane as context, the connection ends when the pane is destroyed.
    QObject::connect(control->tabs_, &QTabBar::currentChanged, pane, [self](int index) {
        if (!self->setting_) self->UserChose(index);
    });
    control->Attach(pane, c.parent, c.id, c.style, c.className);
    return control;
}

int TabControl::BarHeight() const
{
    // Without tabs the height is 0, so TCM_ADJUSTRECT then reserves only the border.
    return tabs_ && tabs_->count() > 0 ? tabs_->sizeHint().height() : 0;
}

bool TabControl::Notify(UINT code)
{
    Window* parent = Parent();
    if (!parent) return false;
    // SendMessageW returns only after the parent has handled the message, so the header can live
    // on the stack. Without a parent the result is false, which UserChose takes as consent.
    NMHDR header{GetSafeHwnd(), static_cast<UINT_PTR>(GetDlgCtrlID()), code};
    return ::SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()),
                          reinterpret_cast<LPARAM>(&header)) != 0;
}

void TabControl::UserChose(int index)
{
    if (index == current_) return;
    // The bar has already moved when its signal arrives, so a refusal moves it back. While the
    // parent is asked, current_ and TCM_GETCURSEL still give the old tab; at TCN_SELCHANGE they
    // give the new one.
    if (Notify(TCN_SELCHANGING)) {
        setting_ = true;
        tabs_->setCurrentIndex(current_);
        setting_ = false;
        return;
    }
    current_ = index;
    Notify(TCN_SELCHANGE);
}

void TabControl::ApplyFont()
{
    Window::ApplyFont();
    if (tabs_ && GetFont()) {
        tabs_->setFont(QFontFromHandle(GetFont()));
        // The bar is in no layout, so it must be resized by hand when the font changes its size
        // hint.
        tabs_->resize(tabs_->sizeHint());
    }
}

LRESULT TabControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TCM_GETITEMCOUNT: return tabs_->count();
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (!item) return -1;
        // An index past the end appends: 99 with three tabs becomes 3.
        const int index = std::clamp(static_cast<int>(wParam), 0, tabs_->count());
        const std::wstring text = (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : L"";
        setting_ = true;
        tabs_->insertTab(index, DisplayText(text, true));
        // The first tab becomes the selection. Later ones inserted at or before it shift it, so
        // the same tab stays selected: with current_ 1, an insert at 0 makes it 2.
        if (current_ < 0) current_ = 0;
        else if (index <= current_) ++current_;
        tabs_->setCurrentIndex(current_);
        setting_ = false;
        data_.insert(data_.begin() + index, item->lParam);
        texts_.insert(texts_.begin() + index, text);
        tabs_->resize(tabs_->sizeHint());
        Widget()->update();
        return index;
    }
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!item || index < 0 || index >= tabs_->count()) return FALSE;
        if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
            const std::wstring& text = texts_[static_cast<size_t>(index)];
            // cchTextMax includes the terminator, so "General" with room for 5 is cut to "Gene".
            const size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
            std::copy_n(text.data(), n, item->pszText);
            item->pszText[n] = L'\0';
        }
        item->lParam = data_[static_cast<size_t>(index)];
        return TRUE;
    }
    case TCM_DELETEALLITEMS:
        // Removing tabs makes the bar move its selection and signal it; the flag keeps these steps
        // from the parent.
        setting_ = true;
        while (tabs_->count() > 0) tabs_->removeTab(0);
        setting_ = false;
        data_.clear();
        texts_.clear();
        current_ = -1;
        return TRUE;
    case TCM_GETCURSEL: return current_;
    // A selection made by message sends the parent no notification. The old index is returned, and
    // an index out of range changes nothing.
    case TCM_SETCURSEL: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= tabs_->count()) return -1;
        const int previous = current_;
        current_ = index;
        setting_ = true;
        tabs_->setCurrentIndex(index);
        setting_ = false;
        return previous;
    }
    case TCM_GETITEMRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!rect || index < 0 || index >= tabs_->count()) return FALSE;
        // QRect::right() lies one pixel inside the edge, while RECT wants the edge itself, hence
        // left plus width. The bar sits at the pane's origin, so its coordinates are also the
        // pane's.
        const QRect r = tabs_->tabRect(index);
        *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        // FALSE: from the control's window rectangle to its display area; TRUE: back.
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect) return 0;
        // With a 20-pixel bar, FALSE turns 0,0,200,100 into 2,22,198,98, and TRUE reverses it.
        const int sign = wParam ? -1 : 1;
        rect->left += sign * 2;
        rect->right -= sign * 2;
        rect->top += sign * (BarHeight() + 2);
        rect->bottom -= sign * 2;
        return 0;
    }
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

}  // namespace ui
