/*
 * Lists the internal state of one feature, and of the part behind it, as property and value rows
 * in a list view that is made at run time. OnInitDialog() measures how far the controls sit from
 * the window edges and puts the real list where the template has a placeholder. ShowFeature()
 * empties and refills that list through the Add...Row() helpers, which need the list to exist.
 * OnSize() turns the stored margins back into positions, so the margins must be taken before the
 * first resize.
 */
#include "wizard/FeatureDebugDialog.h"

#include "app/TextUtilities.h"
#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "platform/ui/list_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <vector>

namespace {

constexpr UINT kFeatureDebugTemplate = 233;
constexpr int kDebugCloseButton = IDCANCEL;
constexpr int kDebugGroupBox = 1065;
constexpr int kDebugTitleEdit = 1062;
constexpr int kDebugKeyEdit = 1063;
constexpr int kDebugLevelEdit = 1064;
constexpr int kDebugPropertyList = 1061;
constexpr int kDebugLocal = 3;
constexpr int kDebugSource = 4;

// The mode names of a part's status record, typos and all: the texts are read back from support reports.
const std::vector<std::wstring> kUpgradeModeNames = {L"Fresh Install", L"Major Upgrade", L"Reinstall",
                                                     L"Minor Upgrade", L"XKB Dev Part Upgrade",
                                                     L"Differing parts have identical package codes!"};
// The position in the list is the mode number, so entries must not be reordered: mode 3 reads
// "Same version installed".
const std::vector<std::wstring> kVersionModeNames = {L"No other verison",
                                                     L"Lower version installed (non-exclusive)",
                                                     L"Lower version installed (exclusive)",
                                                     L"Same version installed",
                                                     L"Higher version installed (non-exclusive)",
                                                     L"Higher version installed (exclusive)"};
const std::vector<std::wstring> kLanguageModeNames = {L"No other language", L"Same language installed",
                                                      L"Other language(s) installed (non-exclusive)",
                                                      L"Other language(s) installed (exclusive)"};

std::wstring LookupModeName(const std::vector<std::wstring>& names, int mode)
{
    // A negative mode turns into a huge unsigned number, so one comparison catches both ends. With
    // the six upgrade names, 5 gives the last one, while 6 and -1 give "<Invalid Variable>".
    const auto index = static_cast<unsigned>(mode);
    return index < names.size() ? names[index] : L"<Invalid Variable>";
}

std::wstring StateName(int state) { return GetInstallStateName(state); }

bool IsUnderFakeFeature(const CFeature& feature)
{
    // The walk starts at the parent, so a fake feature does not count as being under itself.
    for (const CFeature* up = feature.GetParent(); up; up = up->GetParent())
        if (up->IsFakeFeature()) return true;
    return false;
}

bool IsParentSelected(const CFeature& feature)
{
    // Only the direct parent is looked at, and a root feature, having none, yields false.
    const CFeature* parent = feature.GetParent();
    return parent && (parent->GetActionState() == kDebugLocal || parent->GetActionState() == kDebugSource);
}

// A missing control gives an empty QRect, whose right() and bottom() are -1, so a margin computed
// from it is the full window width or height.
QRect DebugGeometry(ui::Window* window) { return window && window->Widget() ? window->Widget()->geometry() : QRect(); }

}  // namespace

UI_BEGIN_MESSAGE_MAP(CFeatureDebugDlg, CBaseDialog)
    ui::OnMessage<&ThisClass::OnSize>(WM_SIZE),
UI_END_MESSAGE_MAP()

CFeatureDebugDlg::CFeatureDebugDlg(ui::Window* page, CDistribution* distribution)
    : CBaseDialog(kFeatureDebugTemplate, page), page_(page), distribution_(distribution)
{
}

bool CFeatureDebugDlg::Create()
{
    if (!CBaseDialog::Create(TemplateId(), page_)) return false;
    // Out of the way of the page it peeks into.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The available geometry leaves out the space taken by task bars and the like. Without a
    // screen the dialog goes to the origin.
    Widget()->move(screen ? screen->availableGeometry().topLeft() : QPoint(0, 0));
    return true;
}

std::wstring CFeatureDebugDlg::GetUpgradeModeName(int mode) { return LookupModeName(kUpgradeModeNames, mode); }
std::wstring CFeatureDebugDlg::GetVersionModeName(int mode) { return LookupModeName(kVersionModeNames, mode); }
std::wstring CFeatureDebugDlg::GetLanguageModeName(int mode) { return LookupModeName(kLanguageModeNames, mode); }

BOOL CFeatureDebugDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    // All measuring has to happen while the placeholder still exists and the window still has its
    // template layout.
    const int width = Widget()->width();
    const int height = Widget()->height();
    const QRect close = DebugGeometry(GetDlgItem(kDebugCloseButton));
    const QRect placeholder = DebugGeometry(GetDlgItem(kDebugPropertyList));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a window 300 high, a
    // button at y 260 with height 23 has bottom 282, which gives a margin of 17.
    closeBottomMargin_ = height - (close.bottom() + 1);
    listRightMargin_ = width - (placeholder.right() + 1);
    listBottomMargin_ = height - (placeholder.bottom() + 1);
    groupRightMargin_ = width - (DebugGeometry(GetDlgItem(kDebugGroupBox)).right() + 1);
    editRightMargin_ = width - (DebugGeometry(GetDlgItem(kDebugTitleEdit)).right() + 1);
    // Remembered so that a size message repeating this size does not move anything.
    laidOutSize_ = QSize(width, height);

    // The placeholder only marks where the property list goes.
    ::DestroyWindow(GetDlgItem(kDebugPropertyList)->GetSafeHwnd());
    // The list takes over the placeholder's rectangle and control id, so the rectangle had to be
    // read before the placeholder was destroyed.
    ui::ControlCreate create{this,
                             Widget(),
                             L"SysListView32",
                             L"",
                             0,
                             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                                 LVS_NOSORTHEADER,
                             0,
                             kDebugPropertyList,
                             placeholder};
    list_ = ui::CreateControl(create);
    // Without a list the window stays usable but empty, since ShowFeature() and OnSize() both
    // return early then.
    if (!list_) return FALSE;
    ScaleChild(*list_);
    // The rectangle was measured in the live window, so it is applied again whatever ScaleChild()
    // did to the position.
    list_->Widget()->setGeometry(placeholder);
    const wchar_t* titles[] = {L"Property", L"Value"};
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW description{};
        description.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
        description.fmt = LVCFMT_LEFT;
        // pszText is not const, so the title is copied into a writable string that lives until the
        // message has been handled.
        std::wstring title = titles[column];
        description.pszText = title.data();
        description.iSubItem = column;
        list_->SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&description));
        list_->SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
    }
    return TRUE;
}

void CFeatureDebugDlg::AddRow(const std::wstring& property, const std::wstring& value)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // The current row count is the index just past the end, so with 5 rows the new one is inserted
    // at 5 and rows keep the order of the calls.
    item.iItem = static_cast<int>(list_->SendMessage(LVM_GETITEMCOUNT, 0, 0));
    std::wstring name = property;
    item.pszText = name.data();
    // Inserting fills only the first column. The value is a subitem and can be set only once the
    // row exists, at the index the insert returned.
    const int row = static_cast<int>(list_->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW cell{};
    cell.iSubItem = 1;
    std::wstring text = value;
    cell.pszText = text.data();
    list_->SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
}

void CFeatureDebugDlg::AddBoolRow(const std::wstring& property, bool value) { AddRow(property, value ? L"True" : L"False"); }

void CFeatureDebugDlg::AddIntRow(const std::wstring& property, int value) { AddRow(property, std::to_wstring(value)); }

void CFeatureDebugDlg::ShowFeature(CFeature* feature)
{
    // With no feature the rows of the previous one stay on screen.
    if (!feature || !list_) return;
    SetDlgItemTextW(GetSafeHwnd(), kDebugTitleEdit, feature->title.c_str());
    SetDlgItemTextW(GetSafeHwnd(), kDebugKeyEdit, feature->name.c_str());
    SetDlgItemTextW(GetSafeHwnd(), kDebugLevelEdit,
                    std::to_wstring(distribution_ ? distribution_->GetInstallLevel() : 0).c_str());
    // AddRow() only appends, so the old rows must go first.
    list_->SendMessage(LVM_DELETEALLITEMS, 0, 0);
    AddRow(L"Original Key", feature->originalKey);
    AddRow(L"Parent", feature->GetParent() ? feature->GetParent()->name : L"<Root>");
    AddRow(L"Description", feature->description);
    AddIntRow(L"Display", feature->display);
    AddBoolRow(L"Hidden", feature->IsHidden(false));
    AddIntRow(L"Level", feature->level);
    AddRow(L"Directory", feature->directory);
    std::wstring path;
    // When the lookup fails, whatever was written to the path is dropped and the row appears with
    // an empty value.
    if (!feature->GetDirectoryPath(path)) path.clear();
    AddRow(L"Directory Value", path);
    if (IsSpecFileGenerationMode()) AddRow(L"Specfile Output State", StateName(feature->specFileOutputState));
    AddRow(L"Action State", StateName(feature->GetActionState()));
    AddRow(L"Current State", StateName(feature->GetInstalledState()));
    AddRow(L"Last User Req.", StateName(feature->lastUserRequest));
    // Needs both a fake ancestor at any height and a direct parent whose action state is 3 or 4.
    AddBoolRow(L"Transitive", IsUnderFakeFeature(*feature) && IsParentSelected(*feature));
    CPart* part = feature->part;
    AddRow(L"Part", part ? part->productName : L"<No Part>");
    // Without a part these four rows are left out, so the number of rows varies between features.
    if (part) {
        AddRow(L"Part State", StateName(part->installedState));
        AddRow(L"Part Upgrade Mode", GetUpgradeModeName(part->status.upgradeMode));
        AddRow(L"Part Version Mode", GetVersionModeName(part->status.versionMode));
        AddRow(L"Part Language Mode", GetLanguageModeName(part->status.languageMode));
    }
    std::wstring keys;
    // The separator is put in front of a name only when there is text already, which gives "A, B"
    // without a trailing comma.
    for (auto link = feature->SelectedDependenciesBegin(); link != feature->SelectedDependenciesEnd(); ++link)
        keys += (keys.empty() ? L"" : L", ") + link->feature->name;
    AddRow(L"Selected Dependencies", keys);
    // The same string is used again, and the dependents would otherwise follow the dependencies in
    // one row.
    keys.clear();
    for (auto link = feature->DependentsBegin(); link != feature->DependentsEnd(); ++link)
        keys += (keys.empty() ? L"" : L", ") + link->feature->name;
    AddRow(L"Dependents", keys);
    // Sizing to the contents works only now that all rows are in.
    list_->SendMessage(LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
    // A value as narrow as its title would cut the long mode names.
    ui::SizeColumnToFit(list_->GetSafeHwnd(), 1);
}

LRESULT CFeatureDebugDlg::OnSize(WPARAM type, LPARAM)
{
    constexpr WPARAM kRestored = 0;
    // Size messages can arrive before the list is created, and GetDlgItem() results below are used
    // on the assumption that the dialog is set up.
    if (type != kRestored || !list_ || !Widget()) return 0;
    const int width = Widget()->width();
    const int height = Widget()->height();
    // Showing the window tells its size too; only a new size moves anything.
    if (QSize(width, height) == laidOutSize_) return 0;
    laidOutSize_ = QSize(width, height);
    if (QWidget* close = GetDlgItem(kDebugCloseButton)->Widget())
        close->move((width - close->width()) / 2, height - closeBottomMargin_ - close->height());
    QRect list = list_->Widget()->geometry();
    // The reverse of the measuring in OnInitDialog(): for width 600 and margin 12 the right edge
    // is 587, which leaves columns 588 to 599 free. Left and top stay, so the list only stretches.
    list.setRight(width - listRightMargin_ - 1);
    list.setBottom(height - listBottomMargin_ - 1);
    list_->Widget()->setGeometry(list);
    if (QWidget* group = GetDlgItem(kDebugGroupBox)->Widget()) {
        QRect g = group->geometry();
        g.setRight(width - groupRightMargin_ - 1);
        group->setGeometry(g);
    }
    // The three edit fields share the margin measured on the title field, so their right edges
    // line up after a resize.
    for (int id : {kDebugTitleEdit, kDebugKeyEdit, kDebugLevelEdit}) {
        if (QWidget* edit = GetDlgItem(id)->Widget()) {
            QRect g = edit->geometry();
            g.setRight(width - editRightMargin_ - 1);
            edit->setGeometry(g);
        }
    }
    Widget()->update();
    return 0;
}
