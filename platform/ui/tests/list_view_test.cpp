// The report list view in a dialog as the pop-up dialogs use it: sorted rows with sub-item texts and item data,
// columns sized to their texts, the selection by mouse, keys and messages each told to the parent once, and
// indexes and buffers a caller got wrong.
#include "ui_fixture.h"

#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/list_view.h"

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Drives a ui::ListViewControl inside a template dialog with the window messages a program would
// send, and checks both the replies and the control's own accessors. Each test calls Build first,
// because the helpers send to handle_ or read list_, which Build fills, and it adds columns before
// the rows whose cells they hold. State changes come back to the parent dialog, whose message map
// appends them to its changes list, so a test can compare the exact sequence and clear it between
// steps.
constexpr int kList = 1200;

// Records each LVN_ITEMCHANGED as "row:old>new:param".
class ListHostDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    std::vector<std::string> changes;

private:
    // The states are bit sums, with focus as 1 and selection as 2: row 1 with data 11 going from
    // focused to focused and selected is recorded as "1:1>3:11".
    void OnItemChanged(NMHDR* header, LRESULT*)
    {
        // NMLISTVIEW starts with the NMHDR, so for this notification the header's address is also
        // that of the full record.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        changes.push_back(std::to_string(change->iItem) + ":" + std::to_string(change->uOldState) + ">" +
                          std::to_string(change->uNewState) + ":" + std::to_string(change->lParam));
    }
};

UI_BEGIN_MESSAGE_MAP(ListHostDialog, ui::Dialog)
    ui::OnNotify<&ThisClass::OnItemChanged>(kList, LVN_ITEMCHANGED),
UI_END_MESSAGE_MAP()

ui::DialogTemplate ListTemplate(DWORD listStyle)
{
    ui::DialogTemplate t;
    t.extended = true;
    t.style = WS_POPUP | WS_CAPTION;
    t.cx = 200;
    t.cy = 120;
    t.caption = L"List";
    ui::DialogItemTemplate list;
    list.id = kList;
    list.className = L"SysListView32";
    list.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | listStyle;
    list.x = 7;
    list.y = 7;
    list.cx = 186;
    list.cy = 90;
    ui::DialogItemTemplate button;
    button.id = IDCANCEL;
    button.className = L"Button";
    button.title = L"&Close";
    button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    // The list ends at y 97 and x 193, so the button starts 4 units below it and shares its right
    // edge (140 + 53); the layout check relies on the two not overlapping.
    button.x = 140;
    button.y = 101;
    button.cx = 53;
    button.cy = 14;
    t.items = {list, button};
    return t;
}

class ListView : public UiTest {
protected:
    void Build(DWORD style)
    {
        ASSERT_TRUE(dialog_.CreateIndirect(ListTemplate(style), nullptr));
        ShowWindow(dialog_.GetSafeHwnd(), SW_SHOW);
        // Key and focus checks need an active window, so this comes before any input is simulated.
        QApplication::setActiveWindow(dialog_.Widget());
        // The cast gives null if the class name in the template produced some other kind of
        // control.
        list_ = dynamic_cast<ui::ListViewControl*>(dialog_.GetDlgItem(kList));
        ASSERT_NE(list_, nullptr);
        handle_ = list_->GetSafeHwnd();
    }
    void Column(int index, const wchar_t* title)
    {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        // pszText is a pointer to writable characters, so the literal is copied into a string that
        // lives until the message returns.
        std::wstring text = title;
        column.pszText = text.data();
        column.cx = 40;
        EXPECT_EQ(SendMessageW(handle_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)), index);
    }
    int Row(const wchar_t* text, LPARAM param, const wchar_t* second = nullptr)
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        // Past the end of the short unsorted lists, so there a row is appended; in a sorted list
        // the text decides the place and this index does not.
        item.iItem = 1000;
        std::wstring copy = text;
        item.pszText = copy.data();
        item.lParam = param;
        // The returned index is needed for the second text, since a sorted row can land anywhere.
        const int row = static_cast<int>(SendMessageW(handle_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (second) {
            LVITEMW sub{};
            std::wstring value = second;
            sub.iSubItem = 1;
            sub.pszText = value.data();
            EXPECT_TRUE(SendMessageW(handle_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub)));
        }
        return row;
    }
    std::vector<std::wstring> Column0() const
    {
        std::vector<std::wstring> texts;
        for (int row = 0; row < list_->RowCount(); ++row) texts.push_back(list_->CellText(row, 0));
        return texts;
    }
    void ClickRow(int row)
    {
        const QRect cell = list_->CellRect(row, 0);
        ASSERT_FALSE(cell.isEmpty());
        QTest::mouseClick(list_->Viewport(), Qt::LeftButton, {}, cell.center());
    }

    ListHostDialog dialog_;
    ui::ListViewControl* list_ = nullptr;
    HWND handle_ = nullptr;
};

TEST_F(ListView, ASortedListPutsEachRowByItsTextAndKeepsItsCellsAndData)
{
    Build(LVS_SORTASCENDING | LVS_SINGLESEL);
    Column(0, L"Volume");
    Column(1, L"Space");
    struct Case {
        const wchar_t* text;
        LPARAM param;
        int row;  // where it lands among those before it
    };
    for (const Case& c : {Case{L"D:\\", 4, 0}, Case{L"c:\\", 3, 0}, Case{L"Z:\\", 26, 2}, Case{L"C:\\", 33, 1},
                          Case{L"", 0, 0}})
        EXPECT_EQ(Row(c.text, c.param, c.text), c.row) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(Column0(), (std::vector<std::wstring>{L"", L"c:\\", L"C:\\", L"D:\\", L"Z:\\"}));
    for (int row = 0; row < list_->RowCount(); ++row) {
        EXPECT_EQ(list_->CellText(row, 1), list_->CellText(row, 0));
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        ASSERT_TRUE(SendMessageW(handle_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The item data must move with its row: inserted as 4, 3, 26, 33, 0, it reads 0, 3, 33, 4,
        // 26 from the top.
        EXPECT_EQ(item.lParam, (std::vector<LPARAM>{0, 3, 33, 4, 26})[static_cast<size_t>(row)]);
    }
    // A buffer too small gets the start of the text, terminated.
    wchar_t small[3] = {L'x', L'x', L'x'};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = small;
    item.cchTextMax = 3;
    EXPECT_EQ(SendMessageW(handle_, LVM_GETITEMTEXTW, 4, reinterpret_cast<LPARAM>(&item)), 2);
    EXPECT_EQ(std::wstring(small), L"Z:");
    // Rows and columns that are not there.
    EXPECT_EQ(SendMessageW(handle_, LVM_GETITEMTEXTW, 5, reinterpret_cast<LPARAM>(&item)), 0);
    EXPECT_FALSE(SendMessageW(handle_, LVM_SETITEMTEXTW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item)));
    // With two columns, 2 is the first index past the end; the two extremes would expose an index
    // used to grow or address the cells before it is checked.
    for (int subItem : {2, 0x7fffffff, -1}) {
        item.iSubItem = subItem;
        EXPECT_FALSE(SendMessageW(handle_, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item))) << subItem;
    }
    EXPECT_FALSE(SendMessageW(handle_, LVM_DELETEITEM, 9, 0));
    // A null record is answered with -1, because 0 would be a valid row index.
    EXPECT_EQ(SendMessageW(handle_, LVM_INSERTITEMW, 0, 0), -1);
    EXPECT_FALSE(SendMessageW(handle_, LVM_SETCOLUMNWIDTH, 7, 10));
    // Still five rows: none of the refused calls added or removed one.
    EXPECT_EQ(SendMessageW(handle_, LVM_GETITEMCOUNT, 0, 0), 5);
    EXPECT_TRUE(SendMessageW(handle_, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageW(handle_, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_TRUE(dialog_.changes.empty());
}

TEST_F(ListView, ColumnsSizedToTheirEntriesOrHeadersShowEveryTextWhole)
{
    Build(LVS_SINGLESEL);
    Column(0, L"Property");
    Column(1, L"Value");
    Row(L"Specfile Output State", 0, L"x");
    Row(L"Dependents", 0, L"A, B, C, D, E, F, G, H");
    // MAKELPARAM keeps only the low 16 bits of the negative constant, so the control has to read
    // the width as a signed 16-bit value.
    SendMessageW(handle_, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
    // Sent after column 0 has its width, because the remainder this column takes depends on it.
    SendMessageW(handle_, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
    for (int row = 0; row < 2; ++row)
        EXPECT_GE(list_->CellRect(row, 0).width(), list_->TextWidthInCell(list_->CellText(row, 0)));
    // The last column sized to its header takes the rest of the list.
    EXPECT_GE(list_->ColumnWidth(1), list_->TextWidthInCell(L"Value"));
    EXPECT_EQ(list_->ColumnWidth(0) + list_->ColumnWidth(1), list_->Viewport()->width());
    EXPECT_EQ(SendMessageW(handle_, LVM_GETCOLUMNWIDTH, 1, 0), list_->ColumnWidth(1));
    EXPECT_EQ(ui::CheckLayout(dialog_), std::vector<std::string>{});
    Grab(dialog_.Widget(), "list_view_report");
}

TEST_F(ListView, MouseKeysAndMessagesMoveTheSelectionAndTellTheParentOncePerChange)
{
    Build(LVS_SINGLESEL | LVS_SHOWSELALWAYS);
    Column(0, L"Feature");
    // The temporary string lives until the whole call ends, and Row copies it before sending.
    for (LPARAM i = 0; i < 3; ++i) Row((L"Row " + std::to_wstring(i)).c_str(), 10 + i);
    ClickRow(1);
    // One click makes two changes, focus first (0 to 1) and then selection (1 to 3).
    EXPECT_EQ(dialog_.changes, (std::vector<std::string>{"1:0>1:11", "1:1>3:11"}));
    EXPECT_EQ(SendMessageW(handle_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    dialog_.changes.clear();
    QTest::keyClick(list_->Widget(), Qt::Key_Down);
    // The old row loses selection and focus before the new one gains them.
    EXPECT_EQ(dialog_.changes, (std::vector<std::string>{"1:3>1:11", "1:1>0:11", "2:0>1:12", "2:1>3:12"}));
    dialog_.changes.clear();
    LVITEMW state{};
    state.state = LVIS_SELECTED;
    // Only the selection bit is masked, so focus stays put: row 2 goes from 3 to 1 and keeps it,
    // while row 0 goes from 0 to 2 without gaining it.
    state.stateMask = LVIS_SELECTED;
    EXPECT_TRUE(SendMessageW(handle_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state)));
    EXPECT_EQ(dialog_.changes, (std::vector<std::string>{"2:3>1:12", "0:0>2:10"}));
    EXPECT_EQ(SendMessageW(handle_, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    // Focus may sit on the control's widget or on the viewport's parent, so either one counts.
    EXPECT_TRUE(list_->Viewport()->parentWidget()->hasFocus() || list_->Widget()->hasFocus());
    // Asking for the state it has already tells nobody.
    dialog_.changes.clear();
    EXPECT_TRUE(SendMessageW(handle_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state)));
    EXPECT_TRUE(dialog_.changes.empty());
}

TEST_F(ListView, ThousandsOfSortedRowsStayInOrder)
{
    Build(LVS_SORTASCENDING);
    Column(0, L"Volume");
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        // 7919 shares no factor with 3000, so the remainders do not repeat: 0, 1919, 838 and so
        // on. The largest product, about 23.7 million, fits an int.
        const int key = (i * 7919) % count;  // every key once, in a scrambled order
        wchar_t text[16];
        // The zero padding makes text order equal number order; without it V10 would sort before
        // V9.
        swprintf(text, 16, L"V%05d", key);
        Row(text, key);
    }
    ASSERT_EQ(list_->RowCount(), count);
    // Since the keys are 0 to 2999 without gaps, row n must hold key n.
    for (int row = 0; row < count; ++row) {
        wchar_t text[16];
        swprintf(text, 16, L"V%05d", row);
        ASSERT_EQ(list_->CellText(row, 0), text) << row;
    }
}

}  // namespace
