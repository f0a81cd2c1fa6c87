/*
 * Answers list-view messages from the rows and columns kept in ListViewControl and mirrors them in
 * a QTreeWidget. DefWindowProc turns the messages into method calls, and the row methods keep
 * rows_ and the tree's top-level items at the same indexes. User clicks travel the other way, from
 * the widget's signals through TakeUserSelection to ChangeState, which tells the parent with
 * LVN_ITEMCHANGED. Two flags stop echoes: quiet_ makes the widget ignore signals caused by the
 * control's own edits, and refreshing_ keeps ChangeState from writing a user's selection back to
 * the widget.
 */
#include "platform/ui/list_view.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/user32.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <cwctype>

namespace ui {

// The report view is a flat tree without branches; the control keeps the rows, the widget only shows them.
class ListViewWidget : public QTreeWidget {
public:
    ListViewWidget(QWidget* parent, ListViewControl& owner, DWORD style) : QTreeWidget(parent), owner_(owner)
    {
        setRootIsDecorated(false);
        setUniformRowHeights(true);
        setItemsExpandable(false);
        setAllColumnsShowFocus(true);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                 : QAbstractItemView::ExtendedSelection);
        // An edit made in the tree would change a shown text without rows_ knowing of it.
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        header()->setStretchLastSection(false);
        header()->setSectionsMovable(false);
        header()->setSectionResizeMode(QHeaderView::Interactive);
        header()->setVisible((style & LVS_NOCOLUMNHEADER) == 0);
        setColumnCount(0);
        // One click can raise both signals. Each reports the whole state and TakeUserSelection
        // acts on differences only, so a repeat sends no second notice.
        connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { TellOwner(); });
        connect(this, &QTreeWidget::currentItemChanged, this, [this] { TellOwner(); });
    }

    void SetQuiet(bool quiet) { quiet_ = quiet; }

private:
    void TellOwner()
    {
        if (quiet_) return;
        std::vector<int> selected;
        for (int i = 0; i < topLevelItemCount(); ++i)
            if (topLevelItem(i)->isSelected()) selected.push_back(i);
        owner_.TakeUserSelection(selected, currentItem() ? indexOfTopLevelItem(currentItem()) : -1);
    }

    // A plain reference, not ownership: the control must be alive whenever an unmuted signal
    // arrives.
    ListViewControl& owner_;
    bool quiet_ = false;
};

namespace {

// Windows keeps a sorted list in the order of its case-blind comparison; ties keep insertion order.
bool ListSortsBefore(const std::wstring& a, const std::wstring& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::wstring ListTextOf(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

// The capacity includes the terminator: "Hello" into a buffer of 4 stores "Hel" and returns 3.
// Without a buffer or room nothing is written and the result is 0.
int ListCopyText(const std::wstring& text, LPWSTR buffer, int capacity)
{
    if (!buffer || capacity <= 0) return 0;
    const size_t n = std::min(static_cast<size_t>(capacity - 1), text.size());
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
    return static_cast<int>(n);
}

// A cell's text between the cell's margins on either side.
constexpr int kListCellMargins = 12;

}  // namespace

// Ends with the wider of the entries and the title. The control can only measure by setting, so
// both widths are tried in turn: with entries of 80 and a title of 50 the column goes to 80, then
// 50, then back to 80.
void SizeColumnToFit(HWND list, int column)
{
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(LVSCW_AUTOSIZE, 0));
    const LRESULT entries = SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
    if (entries > SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0))
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(static_cast<WORD>(entries), 0));
}

std::unique_ptr<Window> ListViewControl::Make(const ControlCreate& create)
{
    // The control must exist before the widget, which keeps a reference to it.
    auto control = std::make_unique<ListViewControl>();
    auto* view = new ListViewWidget(create.parentWidget, *control, create.style);
    view->setGeometry(create.rect);
    control->view_ = view;
    control->Attach(view, create.parent, create.id, create.style, create.className);
    return control;
}

// A row may hold fewer texts than there are columns, since InsertItem stores only the first; a
// missing cell reads as empty.
std::wstring ListViewControl::CellText(int row, int column) const
{
    if (row < 0 || row >= RowCount() || column < 0) return {};
    const auto& texts = rows_[static_cast<size_t>(row)].texts;
    return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : std::wstring();
}

QWidget* ListViewControl::Viewport() const { return view_ ? view_->viewport() : nullptr; }

// In viewport coordinates, so the rectangle shifts as the list scrolls and may lie outside the
// visible area.
QRect ListViewControl::CellRect(int row, int column) const
{
    if (!view_ || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return {};
    const QRect line = view_->visualItemRect(view_->topLevelItem(row));
    const int left = view_->header()->sectionViewportPosition(column);
    return QRect(left, line.top(), view_->header()->sectionSize(column), line.height());
}

// Includes the cell margins: a text 40 pixels wide gives 52. LVM_GETSTRINGWIDTHW takes them off
// again to report the bare text.
int ListViewControl::TextWidthInCell(const std::wstring& text) const
{
    const QFontMetrics metrics(view_ ? view_->font() : QFont());
    return metrics.horizontalAdvance(QString::fromStdWString(text)) + kListCellMargins;
}

void ListViewControl::ApplyFont()
{
    Window::ApplyFont();
    if (view_ && font_) view_->header()->setFont(QFontFromHandle(font_));
}

LRESULT ListViewControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case LVM_GETITEMCOUNT: return RowCount();
    case LVM_DELETEITEM: return DeleteItem(static_cast<int>(wParam));
    case LVM_DELETEALLITEMS: {
        // The columns stay, and the parent gets no notice for the rows removed. The widget is
        // quieted because clearing it can raise selection signals.
        rows_.clear();
        if (view_) {
            view_->SetQuiet(true);
            view_->clear();
            view_->SetQuiet(false);
        }
        return TRUE;
    }
    case LVM_GETNEXTITEM: return NextItem(static_cast<int>(wParam), static_cast<UINT>(LOWORD(lParam)));
    case LVM_GETCOLUMNWIDTH: {
        const int column = static_cast<int>(wParam);
        return column >= 0 && column < ColumnCount() ? ColumnWidth(column) : 0;
    }
    // The width travels in the low word, and the cast to short restores its sign: 0xFFFF becomes
    // -1, which is LVSCW_AUTOSIZE.
    case LVM_SETCOLUMNWIDTH: return SetColumnWidth(static_cast<int>(wParam), static_cast<short>(LOWORD(lParam)));
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        return item ? SetState(static_cast<int>(wParam), item->state, item->stateMask) : FALSE;
    }
    case LVM_GETITEMSTATE: {
        const int row = static_cast<int>(wParam);
        return row >= 0 && row < RowCount() ? rows_[static_cast<size_t>(row)].state & static_cast<UINT>(lParam) : 0;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_SETEXTENDEDLISTVIEWSTYLE: return 0;
    case LVM_GETITEMW: return lParam ? GetItem(*reinterpret_cast<LVITEMW*>(lParam)) : FALSE;
    case LVM_SETITEMW: return lParam ? SetItem(*reinterpret_cast<const LVITEMW*>(lParam)) : FALSE;
    case LVM_INSERTITEMW: return lParam ? InsertItem(*reinterpret_cast<const LVITEMW*>(lParam)) : -1;
    case LVM_GETSTRINGWIDTHW:
        return TextWidthInCell(ListTextOf(reinterpret_cast<LPCWSTR>(lParam))) - kListCellMargins;
    case LVM_GETCOLUMNW: {
        auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!column || index < 0 || index >= ColumnCount()) return FALSE;
        if (column->mask & LVCF_WIDTH) column->cx = ColumnWidth(index);
        if (column->mask & LVCF_FMT) column->fmt = columns_[static_cast<size_t>(index)].format;
        if (column->mask & LVCF_SUBITEM) column->iSubItem = index;
        if (column->mask & LVCF_TEXT) ListCopyText(ColumnTitle(index), column->pszText, column->cchTextMax);
        return TRUE;
    }
    case LVM_INSERTCOLUMNW:
        return lParam ? InsertColumn(static_cast<int>(wParam), *reinterpret_cast<const LVCOLUMNW*>(lParam)) : -1;
    case LVM_GETITEMTEXTW:
        return lParam ? GetItemText(static_cast<int>(wParam), *reinterpret_cast<LVITEMW*>(lParam)) : 0;
    case LVM_SETITEMTEXTW: {
        if (!lParam) return FALSE;
        // Senders of this message need to fill in only the sub-item and the text. The copy takes
        // its row from wParam and has its mask replaced, so that whatever else the record holds is
        // not applied.
        LVITEMW item = *reinterpret_cast<const LVITEMW*>(lParam);
        item.iItem = static_cast<int>(wParam);
        item.mask = LVIF_TEXT;
        return SetItem(item);
    }
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

int ListViewControl::InsertColumn(int index, const LVCOLUMNW& column)
{
    if (index < 0) return -1;
    // An index past the end appends: 9 in a list of 3 columns becomes 3, and that is the index
    // returned.
    index = std::min(index, ColumnCount());
    Column added;
    if (column.mask & LVCF_TEXT) added.title = ListTextOf(column.pszText);
    if (column.mask & LVCF_WIDTH) added.width = std::max(0, column.cx);
    if (column.mask & LVCF_FMT) added.format = column.fmt;
    columns_.insert(columns_.begin() + index, added);
    // Existing texts move along with their columns: {a, b} with a column inserted at 1 becomes {a,
    // empty, b}. Shorter rows need no change because their missing cells already read as empty.
    for (Row& row : rows_)
        if (row.texts.size() > static_cast<size_t>(index))
            row.texts.insert(row.texts.begin() + index, std::wstring());
    Refresh();
    return index;
}

int ListViewControl::InsertItem(const LVITEMW& item)
{
    if (item.iSubItem != 0 || item.iItem < 0) return -1;
    Row row;
    // Every row starts with one text, even an empty one, and later changes only add to it; the
    // sort below relies on texts[0] being there.
    row.texts.push_back((item.mask & LVIF_TEXT) ? ListTextOf(item.pszText) : std::wstring());
    if (item.mask & LVIF_PARAM) row.param = item.lParam;
    int index = std::min(item.iItem, RowCount());
    if (Style() & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        const bool ascending = (Style() & LVS_SORTASCENDING) != 0;
        // A sorting style overrides the requested index. The search stops at the first row that
        // must follow the new one: in an ascending list of "Apple" and "pear", "apple" is not
        // before "Apple" but is before "pear", so it lands at 1.
        index = 0;
        while (index < RowCount()) {
            const std::wstring& other = rows_[static_cast<size_t>(index)].texts[0];
            const bool after = ascending ? ListSortsBefore(row.texts[0], other) : ListSortsBefore(other, row.texts[0]);
            if (after) break;
            ++index;
        }
    }
    rows_.insert(rows_.begin() + index, row);
    if (view_) {
        view_->SetQuiet(true);
        auto* shown = new QTreeWidgetItem;
        shown->setText(0, QString::fromStdWString(row.texts[0]));
        view_->insertTopLevelItem(index, shown);
        view_->SetQuiet(false);
    }
    // Only now is the row in both rows_ and the tree; ChangeState finds it by index in both and
    // reports it to the parent.
    if ((item.mask & LVIF_STATE) && item.stateMask) ChangeState(index, item.state, item.stateMask);
    return index;
}

// Sub-item 0 is accepted even before any column exists, because every row has a first text.
BOOL ListViewControl::SetItem(const LVITEMW& item)
{
    // A sub-item needs its column: a huge index must not grow the row.
    if (item.iItem < 0 || item.iItem >= RowCount() || item.iSubItem < 0 || item.iSubItem >= std::max(1, ColumnCount()))
        return FALSE;
    Row& row = rows_[static_cast<size_t>(item.iItem)];
    if (item.mask & LVIF_TEXT) {
        // Grows the row just far enough: setting sub-item 3 of a row with one text makes four,
        // with the two between them empty.
        if (row.texts.size() <= static_cast<size_t>(item.iSubItem)) row.texts.resize(static_cast<size_t>(item.iSubItem) + 1);
        row.texts[static_cast<size_t>(item.iSubItem)] = ListTextOf(item.pszText);
        if (view_) view_->topLevelItem(item.iItem)->setText(item.iSubItem, QString::fromStdWString(ListTextOf(item.pszText)));
    }
    // The parameter and the state belong to the whole row, so they are taken only with sub-item 0.
    if (item.iSubItem == 0 && (item.mask & LVIF_PARAM)) row.param = item.lParam;
    if (item.iSubItem == 0 && (item.mask & LVIF_STATE)) ChangeState(item.iItem, item.state, item.stateMask);
    return TRUE;
}

BOOL ListViewControl::GetItem(LVITEMW& item) const
{
    if (item.iItem < 0 || item.iItem >= RowCount()) return FALSE;
    const Row& row = rows_[static_cast<size_t>(item.iItem)];
    if (item.mask & LVIF_TEXT) ListCopyText(CellText(item.iItem, item.iSubItem), item.pszText, item.cchTextMax);
    if (item.mask & LVIF_PARAM) item.lParam = row.param;
    // State bits outside stateMask come back as 0, whether or not the row has them.
    if (item.mask & LVIF_STATE) item.state = row.state & item.stateMask;
    return TRUE;
}

int ListViewControl::GetItemText(int row, LVITEMW& item) const
{
    if (row < 0 || row >= RowCount()) return 0;
    return ListCopyText(CellText(row, item.iSubItem), item.pszText, item.cchTextMax);
}

BOOL ListViewControl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= ColumnCount()) return FALSE;
    if (width == LVSCW_AUTOSIZE) {
        width = 0;
        // The widest cell decides: texts of 40 and 70 pixels give 82 with the margins. The title
        // is not counted, and a list without rows gives 0.
        for (int row = 0; row < RowCount(); ++row) width = std::max(width, TextWidthInCell(CellText(row, column)));
    } else if (width == LVSCW_AUTOSIZE_USEHEADER) {
        width = TextWidthInCell(ColumnTitle(column));
        // The last column takes the rest of the list's width.
        if (column == ColumnCount() - 1 && view_) {
            int used = 0;
            for (int i = 0; i < column; ++i) used += ColumnWidth(i);
            // With a viewport of 300, other columns of 180 together and a title needing 72, the
            // last column becomes 120. If the others used 260, the title's 72 would win over the
            // remaining 40.
            width = std::max(width, view_->viewport()->width() - used);
        }
    }
    columns_[static_cast<size_t>(column)].width = std::max(0, width);
    Refresh();
    return TRUE;
}

// The search begins after start, or at row 0 for a negative start, so passing back each result
// walks through the matches until -1. When both flags are given a row must satisfy both; with
// neither, the next row matches.
int ListViewControl::NextItem(int start, UINT flags) const
{
    for (int row = start < 0 ? 0 : start + 1; row < RowCount(); ++row) {
        const UINT state = rows_[static_cast<size_t>(row)].state;
        if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
        return row;
    }
    return -1;
}

BOOL ListViewControl::DeleteItem(int row)
{
    if (row < 0 || row >= RowCount()) return FALSE;
    rows_.erase(rows_.begin() + row);
    if (view_) {
        view_->SetQuiet(true);
        // takeTopLevelItem hands the item over to the caller, so it must be deleted here. Later
        // rows move up by one in both places, which keeps the indexes equal.
        delete view_->takeTopLevelItem(row);
        view_->SetQuiet(false);
    }
    return TRUE;
}

BOOL ListViewControl::SetState(int row, UINT state, UINT mask)
{
    if (row < -1 || row >= RowCount()) return FALSE;
    if (row == -1) {
        // Row -1 addresses all rows one after another. A state that only one row may hold
        // therefore passes down the list: focusing all of three rows leaves the focus on row 2.
        for (int i = 0; i < RowCount(); ++i) ChangeState(i, state, mask);
    } else {
        ChangeState(row, state, mask);
    }
    return TRUE;
}

// Alters only the bits in mask and notifies the parent only for rows whose state really changes.
// The row must be valid; callers check it.
void ListViewControl::ChangeState(int row, UINT state, UINT mask)
{
    // One row holds the focus, and a single-selection list one selection: the previous holder loses it first.
    const UINT exclusive = (mask & state & LVIS_FOCUSED) | ((Style() & LVS_SINGLESEL) ? (mask & state & LVIS_SELECTED) : 0);
    if (exclusive) {
        for (int other = 0; other < RowCount(); ++other) {
            Row& r = rows_[static_cast<size_t>(other)];
            if (other == row || !(r.state & exclusive)) continue;
            const UINT old = r.state;
            r.state &= ~exclusive;
            Notify(other, old, r.state);
        }
    }
    Row& target = rows_[static_cast<size_t>(row)];
    const UINT old = target.state;
    // Clearing LVIS_SELECTED on a row that is focused and selected leaves LVIS_FOCUSED, since that
    // bit is not in the mask.
    target.state = (target.state & ~mask) | (state & mask);
    if (target.state != old) Notify(row, old, target.state);
    // During TakeUserSelection the widget already shows the new selection; writing back a
    // half-applied state would undo parts of it.
    if (!view_ || refreshing_) return;
    view_->SetQuiet(true);
    // All rows are rewritten, not just the target, because another row may have lost its focus or
    // selection above.
    for (int i = 0; i < RowCount(); ++i) {
        QTreeWidgetItem* shown = view_->topLevelItem(i);
        const UINT s = rows_[static_cast<size_t>(i)].state;
        shown->setSelected((s & LVIS_SELECTED) != 0);
        // NoUpdate moves the current item without touching the selection, which was set separately
        // from LVIS_SELECTED.
        if (s & LVIS_FOCUSED) view_->setCurrentItem(shown, 0, QItemSelectionModel::NoUpdate);
    }
    view_->SetQuiet(false);
}

// Applies the differences between the widget's state and rows_. If row 1 holds focus and selection
// and the user clicks row 4, the parent hears four changes: row 1 loses the selection, row 1 loses
// the focus, row 4 gains the focus, row 4 gains the selection.
void ListViewControl::TakeUserSelection(const std::vector<int>& selected, int focused)
{
    refreshing_ = true;
    // Losses before gains, as the user sees a selection move.
    for (int row = 0; row < RowCount(); ++row) {
        const bool wanted = std::find(selected.begin(), selected.end(), row) != selected.end();
        if (!wanted && (rows_[static_cast<size_t>(row)].state & LVIS_SELECTED)) ChangeState(row, 0, LVIS_SELECTED);
    }
    // A focused value of -1, sent when the tree has no current item, leaves the focus in rows_
    // where it was.
    if (focused >= 0 && focused < RowCount() && !(rows_[static_cast<size_t>(focused)].state & LVIS_FOCUSED))
        ChangeState(focused, LVIS_FOCUSED, LVIS_FOCUSED);
    for (int row : selected)
        if (row >= 0 && row < RowCount() && !(rows_[static_cast<size_t>(row)].state & LVIS_SELECTED))
            ChangeState(row, LVIS_SELECTED, LVIS_SELECTED);
    refreshing_ = false;
}

// Sends the change to the parent and returns once it has been handled. The record lives on the
// stack, so the parent may use its address only while handling the message.
void ListViewControl::Notify(int row, UINT oldState, UINT newState)
{
    Window* parent = Parent();
    if (!parent) return;
    NMLISTVIEW change{};
    change.hdr.hwndFrom = GetSafeHwnd();
    change.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    change.hdr.code = LVN_ITEMCHANGED;
    change.iItem = row;
    change.uNewState = newState;
    change.uOldState = oldState;
    change.uChanged = LVIF_STATE;
    change.lParam = rows_[static_cast<size_t>(row)].param;
    ::SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
}

// Rebuilds titles, widths, alignment and cell texts from columns_ and rows_, which is needed after
// a column insertion has shifted the texts. The tree must already have one item for each row.
void ListViewControl::Refresh()
{
    if (!view_) return;
    view_->SetQuiet(true);
    QStringList titles;
    for (const Column& column : columns_) titles << QString::fromStdWString(column.title);
    // The columns must exist before the sections are resized below.
    view_->setColumnCount(ColumnCount());
    view_->setHeaderLabels(titles);
    for (int i = 0; i < ColumnCount(); ++i) {
        view_->header()->resizeSection(i, ColumnWidth(i));
        // Every format other than exactly LVCFMT_RIGHT is shown left-aligned.
        const Qt::Alignment align = columns_[static_cast<size_t>(i)].format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        for (int row = 0; row < RowCount(); ++row) {
            QTreeWidgetItem* shown = view_->topLevelItem(row);
            shown->setText(i, QString::fromStdWString(CellText(row, i)));
            shown->setTextAlignment(i, align | Qt::AlignVCenter);
        }
    }
    view_->SetQuiet(false);
}

}  // namespace ui
