/*
 * Shows the space figures per volume in a four-column list and can switch to a wider warning form.
 * Recalculate refills costs_, the list and short_; UpdateLayout then chooses the form from check_
 * and short_, so it has to come second. The first calculation happens in OnInitDialog, the first
 * layout choice when the window is shown. Closing judges costs_ again and ends with 0 or
 * ERROR_DISK_FULL, except that the close button ends with 0 while it carries the continue caption.
 */
#include "wizard/DiskUsageDialog.h"

#include "config/ConfigLog.h"
#include "engine/Distribution.h"
#include "platform/ui/list_view.h"
#include "wizard/DialogStrings.h"
#include "wizard/SizeFormatter.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

constexpr UINT kDiskDlgDiskUsageTemplate = 178;
constexpr int kDiskDlgRecalculateButton = 1048;
constexpr int kDiskDlgVolumeList = 1049;
constexpr int kDiskDlgWarningText = 1051;
constexpr int kDiskDlgReturnButton = 3;
constexpr int kDiskDlgCloseButton = IDCANCEL;
constexpr UINT kDiskDlgContinueInstallText = 44;
constexpr UINT kDiskDlgVolumeColumnTitle = 146;  // then 147 to 149
constexpr UINT kDiskDlgUndeterminedText = 504;
constexpr UINT kDiskDlgCancelText = 138;

void InsertDiskColumn(HWND list, int index, const std::wstring& title)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    std::wstring text = title;
    column.pszText = text.data();
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
}

void SetDiskCell(HWND list, int row, int column, const std::wstring& text)
{
    LVITEMW item{};
    item.iSubItem = column;
    std::wstring copy = text;
    item.pszText = copy.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// A missing window gives an empty rectangle, so callers can compute with it without checks of
// their own.
QRect DiskDlgGeometryOf(ui::Window* window) { return window && window->Widget() ? window->Widget()->geometry() : QRect(); }

void DiskDlgPlace(ui::Window* window, const QRect& rect)
{
    if (window && window->Widget()) {
        window->Widget()->setGeometry(rect);
        window->Widget()->update();
    }
}

}  // namespace

UI_BEGIN_MESSAGE_MAP(CDiskCostDlg, CBaseDialog)
    ui::OnCommand<&ThisClass::OnRecalculate>(kDiskDlgRecalculateButton),
    ui::OnCommand<&ThisClass::OnReturnToFeatures>(kDiskDlgReturnButton),
    ui::OnMessage<&ThisClass::OnClose>(WM_CLOSE),
    ui::OnMessage<&ThisClass::OnShowWindow>(WM_SHOWWINDOW),
    ui::OnMessage<&ThisClass::OnSetCursor>(WM_SETCURSOR),
UI_END_MESSAGE_MAP()

CDiskCostDlg::CDiskCostDlg(ui::Window* page, int pageState, CDistribution* distribution, bool check)
    : CBaseDialog(kDiskDlgDiskUsageTemplate, page), page_(page), pageState_(pageState), distribution_(distribution),
      check_(check)
{
}

BOOL CDiskCostDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    const HWND list = GetDlgItem(kDiskDlgVolumeList)->GetSafeHwnd();
    for (int column = 0; column < 4; ++column)
        InsertDiskColumn(list, column, LoadDialogString(kDiskDlgVolumeColumnTitle + static_cast<UINT>(column)));
    // The columns must exist first, since Recalculate fills their cells and fits their widths. The
    // warning form waits for WM_SHOWWINDOW.
    Recalculate();
    return TRUE;
}

UINT CDiskCostDlg::CalculateCosts(DriveCostMap& costs)
{
    // Without a distribution the map stays empty, which gives an empty list and no shortage.
    return distribution_ ? distribution_->CalculateDiskCost(costs) : 0;
}

void CDiskCostDlg::Recalculate()
{
    SetBusy(true);
    costs_.clear();
    CalculateCosts(costs_);
    const HWND list = GetDlgItem(kDiskDlgVolumeList)->GetSafeHwnd();
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // One short volume below is enough to set this again. It is reset on each run, so space freed
    // in the meantime can end the warning.
    short_ = false;
    const CSizeFormatter& sizes = GetSizeFormatter();
    const std::wstring undetermined = LoadDialogString(kDiskDlgUndeterminedText);
    for (auto& [volume, cost] : costs_) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        std::wstring text = volume;
        item.pszText = text.data();
        // Points into costs_, so the row data holds only until the map is next cleared.
        item.lParam = reinterpret_cast<LPARAM>(&cost);
        // The list sorts its rows: each row's cells go where its volume landed.
        const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (row < 0) continue;
        // -1 stands for an unknown amount. The available and remaining cells then show the
        // undetermined text, while the required size is still given.
        const bool known = cost.availableBytes != -1;
        SetDiskCell(list, row, 1, known ? sizes.FormatUInt64(static_cast<uint64_t>(cost.availableBytes)) : undetermined);
        SetDiskCell(list, row, 2, sizes.FormatInt64(cost.requiredBytes));
        // The remainder can be negative, hence the signed format: 300 available and 500 required
        // gives -200.
        SetDiskCell(list, row, 3, known ? sizes.FormatInt64(cost.availableBytes - cost.requiredBytes) : undetermined);
        if (!cost.HasEnoughSpace()) short_ = true;
    }
    // A column as narrow as its title would cut "Unable to determine." and long volume names.
    for (int column = 0; column < 4; ++column) ui::SizeColumnToFit(list, column);
    SetBusy(false);
}

// A dialog opened just to look keeps the plain form even when a volume is short.
void CDiskCostDlg::UpdateLayout() { SetWarningLayout(check_ && short_); }

void CDiskCostDlg::SetWarningLayout(bool on)
{
    // A second call with the same value must not go on: it would save the warning geometry as the
    // plain one, and the way back would be lost.
    if (on == warning_) return;
    warning_ = on;
    ui::Window* list = GetDlgItem(kDiskDlgVolumeList);
    ui::Window* text = GetDlgItem(kDiskDlgWarningText);
    ui::Window* close = GetDlgItem(kDiskDlgCloseButton);
    ui::Window* back = GetDlgItem(kDiskDlgReturnButton);
    QRect dialogRect, listRect, textRect, closeRect;
    if (on) {
        ShowWindow(text->GetSafeHwnd(), SW_SHOW);
        // The plain geometry is saved before anything moves; the other branch restores from these
        // values.
        savedDialog_ = Widget()->geometry();
        savedList_ = DiskDlgGeometryOf(list);
        savedText_ = DiskDlgGeometryOf(text);
        savedClose_ = DiskDlgGeometryOf(close);
        const int width = savedDialog_.width();
        // The dialog grows by a third: 300 wide becomes 400.
        dialogRect = QRect(savedDialog_.topLeft(), QSize(width + width / 3, savedDialog_.height()));
        const int right = dialogRect.width();
        // Each keeps on its right the margin it has on its left.
        textRect = savedText_;
        // QRect's right edge is the last column inside, hence the 1. In a dialog 400 wide with the
        // text starting at 10, right becomes 389, which leaves 10 free on that side too.
        textRect.setRight(right - savedText_.left() - 1);
        listRect = savedList_;
        listRect.setRight(right - savedList_.left() - 1);
        // The return button takes over the place of the close button, which moves further right
        // below.
        DiskDlgPlace(back, savedClose_);
        ShowWindow(back->GetSafeHwnd(), SW_SHOW);
        EnableWindow(back->GetSafeHwnd(), TRUE);
        const QRect recalculate = DiskDlgGeometryOf(GetDlgItem(kDiskDlgRecalculateButton));
        // The close button moves by the distance between its right edge and that of the
        // recalculate button. With edges at 180 and 250 it moves 70, to 320, so the right edges of
        // the three buttons are evenly spaced.
        closeRect = savedClose_.translated((savedClose_.left() + savedClose_.width()) -
                                               (recalculate.left() + recalculate.width()), 0);
        savedCloseText_ = close->GetWindowText();
        // OnCancel recognises the warning form by this caption, so both must use the same string
        // id.
        close->SetWindowText(LoadDialogString(kDiskDlgContinueInstallText));
        savedStaticText_ = text->GetWindowText();
        savedReturnText_ = back->GetWindowText();
        std::wstring warning = LoadDialogString(45);
        // The warning is put together from two or three strings; the middle one is added on the
        // selection pages. Without a page there is nothing to return to, and the button gets a
        // different caption.
        if (page_ && OnSelectionPage()) {
            warning += LoadDialogString(46);
        } else if (!page_) {
            back->SetWindowText(LoadDialogString(kDiskDlgCancelText));
        }
        warning += LoadDialogString(47);
        text->SetWindowText(warning);
        listRect.setTop(textRect.top() + textRect.height() + 2);
        // The list keeps its bottom; the remaining space goes to the last column.
        listRect.setBottom(savedList_.bottom());
    } else {
        ShowWindow(text->GetSafeHwnd(), SW_HIDE);
        dialogRect = savedDialog_;
        listRect = savedList_;
        textRect = savedText_;
        closeRect = savedClose_;
        ShowWindow(back->GetSafeHwnd(), SW_HIDE);
        // Hiding alone would leave the button enabled, so it is disabled as well.
        EnableWindow(back->GetSafeHwnd(), FALSE);
        close->SetWindowText(savedCloseText_);
        text->SetWindowText(savedStaticText_);
        back->SetWindowText(savedReturnText_);
    }
    ::MoveWindow(GetSafeHwnd(), dialogRect.x(), dialogRect.y(), dialogRect.width(), dialogRect.height(), TRUE);
    DiskDlgPlace(list, listRect);
    DiskDlgPlace(text, textRect);
    DiskDlgPlace(close, closeRect);
    if (on) {
        const HWND listHandle = list->GetSafeHwnd();
        int used = 0;
        for (int column = 0; column < 3; ++column)
            used += static_cast<int>(SendMessageW(listHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
        // The last column takes what the first three leave, less 4 pixels: a list 380 wide with
        // 240 in use gives it 136.
        SendMessageW(listHandle, LVM_SETCOLUMNWIDTH, 3, MAKELPARAM(listRect.width() - used - 4, 0));
    }
    // The width has changed in either direction, so the dialog is centred again.
    CenterOnParent();
}

void CDiskCostDlg::EndWithSpaceResult()
{
    bool lacking = false;
    // Volumes of unknown size don't count as lacking, so by themselves they don't give the
    // disk-full code.
    for (const auto& [volume, cost] : costs_)
        if (cost.availableBytes != -1 && cost.availableBytes < cost.requiredBytes) lacking = true;
    EndDialog(lacking ? ERROR_DISK_FULL : 0);
}

void CDiskCostDlg::OnCancel()
{
    // One button has two roles. Under the continue caption the user has accepted the shortage, so
    // the code is 0 whatever the costs say.
    if (GetDlgItem(kDiskDlgCloseButton)->GetWindowText() == LoadDialogString(kDiskDlgContinueInstallText)) {
        EndDialog(0);
        return;
    }
    EndWithSpaceResult();
}

void CDiskCostDlg::OnReturnToFeatures()
{
    if (!page_ || OnSelectionPage()) EndWithSpaceResult();
}

void CDiskCostDlg::OnRecalculate()
{
    Recalculate();
    UpdateLayout();
}

LRESULT CDiskCostDlg::OnClose(WPARAM, LPARAM)
{
    // Closing the window isn't consent to continue: with a volume short it ends with the disk-full
    // code, even in the warning form.
    EndWithSpaceResult();
    return 0;
}

LRESULT CDiskCostDlg::OnShowWindow(WPARAM show, LPARAM)
{
    if (show) UpdateLayout();
    return 0;
}

LRESULT CDiskCostDlg::OnSetCursor(WPARAM, LPARAM)
{
    // FALSE leaves the cursor to the default handling; TRUE tells Windows that the wait cursor has
    // been set.
    if (!busy_) return FALSE;
    if (Widget()) Widget()->setCursor(Qt::WaitCursor);
    return TRUE;
}

void CDiskCostDlg::SetBusy(bool busy)
{
    // Must be set before the message below is sent, because OnSetCursor reads it. Sending the
    // message directly shows the wait cursor at once, without waiting for the mouse to move.
    busy_ = busy;
    if (busy) {
        SendMessageW(GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(GetSafeHwnd()), 0);
    } else if (Widget()) {
        Widget()->unsetCursor();
    }
}

LRESULT AnswerDiskUsageCheck(ui::Window* page, int pageState, CDistribution& distribution)
{
    CDiskCostDlg dialog(page, pageState, &distribution, true);
    const INT_PTR result = dialog.DoModal();
    if (result == -1) {
        ConfigLog(4) << L"Disk space check: the disk usage dialog could not be shown; the installation does not go on."
                     << std::flush;
        return ERROR_DISK_FULL;
    }
    return result;
}
