// The list view as a dialog's control ("SysListView32") in its report view: columns, rows with sub-item texts and
// item data, sorting by the row text, selection, and LVN_ITEMCHANGED to the parent for every state change.
#pragma once

#include "platform/ui/controls.h"

#include <memory>
#include <string>
#include <vector>

// Styles.
#define LVS_REPORT 0x0001u
#define LVS_TYPEMASK 0x0003u
#define LVS_SINGLESEL 0x0004u
#define LVS_SHOWSELALWAYS 0x0008u
#define LVS_SORTASCENDING 0x0010u
#define LVS_SORTDESCENDING 0x0020u
#define LVS_NOCOLUMNHEADER 0x4000u
#define LVS_NOSORTHEADER 0x8000u

// Messages.
#define LVM_FIRST 0x1000u
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_GETSTRINGWIDTHW (LVM_FIRST + 87)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

// Item and column fields.
#define LVIF_TEXT 0x0001u
#define LVIF_IMAGE 0x0002u
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u
#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u
#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCF_SUBITEM 0x0008u
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVS_EX_FULLROWSELECT 0x00000020u

// Notifications.
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGED (LVN_FIRST - 1u)

struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
};

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};

namespace ui {

class ListViewWidget;

// Sizes a report list's column to the wider of its entries and its header (the last column also to the rest of
// the list), so that no entry is cut.
void SizeColumnToFit(HWND list, int column);

class ListViewControl : public Window {
public:
    static std::unique_ptr<Window> Make(const ControlCreate& create);

    // For tests and layout checks: what a row and a column show.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    std::wstring CellText(int row, int column) const;
    const std::wstring& ColumnTitle(int column) const { return columns_.at(static_cast<size_t>(column)).title; }
    int ColumnWidth(int column) const { return columns_.at(static_cast<size_t>(column)).width; }
    // The cell's rectangle in the coordinates of the widget that takes the mouse (Viewport); empty when the row
    // or column is not there.
    QRect CellRect(int row, int column) const;
    QWidget* Viewport() const;
    // The width a text needs in a cell (the text and the cell's margins).
    int TextWidthInCell(const std::wstring& text) const;

    // From the widget: the user's selection (rows, in row order) and the keyboard focus row.
    void TakeUserSelection(const std::vector<int>& selected, int focused);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ApplyFont() override;

private:
    struct Column {
        std::wstring title;
        int width = 0;
        int format = LVCFMT_LEFT;
    };
    struct Row {
        std::vector<std::wstring> texts;  // by sub-item
        LPARAM param = 0;
        UINT state = 0;
    };

    int InsertColumn(int index, const LVCOLUMNW& column);
    int InsertItem(const LVITEMW& item);
    BOOL SetItem(const LVITEMW& item);
    BOOL GetItem(LVITEMW& item) const;
    int GetItemText(int row, LVITEMW& item) const;
    BOOL SetColumnWidth(int column, int width);
    int NextItem(int start, UINT flags) const;
    BOOL DeleteItem(int row);
    // Changes the state bits of one row (-1: every row) and tells the parent of each row that changed.
    BOOL SetState(int row, UINT state, UINT mask);
    void ChangeState(int row, UINT state, UINT mask);
    void Notify(int row, UINT oldState, UINT newState);
    void Refresh();

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    ListViewWidget* view_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace ui
