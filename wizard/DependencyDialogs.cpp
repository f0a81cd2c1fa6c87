/*
 * Fills and runs two modeless dialogs that list what hangs on a feature. The shared base makes the
 * header and the one-column list, and lays both out again whenever the text or the window size
 * changes. Each ShowFeature call takes the same path: set the header, empty the list, append rows
 * whose item data holds a pointer or 0, size the column, then call Layout with the decision
 * whether the second button is offered. The row data is what later handlers work from: a selected
 * row leads to its feature in the tree, and the fix button reads the replacing parts back out of
 * the rows. OnInitDialog must have run before ShowFeature, because it creates the header.
 */
#include "wizard/DependencyDialogs.h"

#include "engine/BrokenDependency.h"
#include "engine/Distribution.h"
#include "engine/FeatureStateRequests.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/QVPartInfo.h"
#include "msi/QVProductInfo.h"
#include "platform/ui/list_view.h"
#include "wizard/DialogStrings.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QWidget>

#include <map>
#include <vector>

namespace {

constexpr UINT kDepDlgDependentsTemplate = 242;
constexpr UINT kDepDlgBrokenDependencyTemplate = 243;
constexpr int kDepDlgDependentsList = 1057;
// The ids of the two action buttons are also the codes their handlers pass to EndDialog.
constexpr int kDepDlgDeselectAllButton = 3;
constexpr int kDepDlgBrokenList = 1080;
constexpr int kDepDlgFixItButton = 1079;
constexpr UINT kDepDlgRemoveFeatureCommand = 32783;
constexpr int kDepDlgAbsent = 2;
constexpr int kDepDlgDefaultMenuState = 5;

// A feature's titles from its topmost ancestor down to it.
std::wstring DepDlgTitlePath(const CFeature* feature)
{
    std::wstring path = feature->title;
    // Each ancestor goes in front of what is there, so C under B under A gives "A -> B -> C".
    for (const CFeature* up = feature->GetParent(); up; up = up->GetParent()) path = up->title + L" -> " + path;
    return path;
}

// Takes the keyboard markers out of a button caption so that it can be quoted in running text.
std::wstring DepDlgWithoutMnemonic(std::wstring text)
{
    std::wstring plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character after an ampersand is copied as it is, so "&Fix it" gives "Fix it" and "A
        // && B" gives "A & B". A lone ampersand at the very end has nothing to mark and is
        // dropped.
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        else if (text[i] == L'&') continue;
        plain += text[i];
    }
    return plain;
}

}  // namespace

bool AreBrokenDependenciesCovered(const CFeature& feature)
{
    for (size_t i = 0; i < feature.GetBrokenDependencyCount(); ++i)
        if (!feature.GetBrokenDependency(i)->HasPartsForAllTargets()) return false;
    return true;
}

// ---- Shared layout ----

UI_BEGIN_MESSAGE_MAP(CFeatureDependencyDialogBase, CBaseDialog)
    ui::OnMessage<&ThisClass::OnSize>(WM_SIZE),
    ui::OnMessage<&ThisClass::OnShowWindow>(WM_SHOWWINDOW),
UI_END_MESSAGE_MAP()

CFeatureDependencyDialogBase::CFeatureDependencyDialogBase(UINT templateId, IFeatureTreeView& tree, int listId,
                                                           int closeId, int secondId, bool headerPrefix)
    : CBaseDialog(templateId, tree.TreeWindow()), tree_(tree), listId_(listId), closeId_(closeId),
      secondId_(secondId), headerPrefix_(headerPrefix)
{
}

BOOL CFeatureDependencyDialogBase::OnInitDialog()
{
    // The base call comes first; the code below looks up and changes the dialog's controls.
    CBaseDialog::OnInitDialog();
    // The header is a static of its own so that its text is measured and checked like any control's.
    const RECT margin = MapDialogRect(7, 7, 0, 0);
    // The 10 by 10 size is a placeholder until Layout measures the text. Without headerPrefix_ the
    // static gets SS_NOPREFIX, so an ampersand in a feature title is drawn instead of underlining
    // the next letter.
    ui::ControlCreate create{this,
                             Widget(),
                             L"Static",
                             L"",
                             0,
                             static_cast<DWORD>(WS_CHILD | WS_VISIBLE | (headerPrefix_ ? 0 : SS_NOPREFIX)),
                             0,
                             -1,
                             QRect(margin.left, margin.top, 10, 10)};
    header_ = ui::CreateControl(create);
    ::SendMessageW(header_->GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(ApplicationDialogFont()), FALSE);
    ScaleChild(*header_);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    std::wstring title = TemplateId() == kDepDlgDependentsTemplate ? L"Dependency" : LoadDialogString(278);
    // The list-view structures want a writable buffer, so the title is kept in a local string that
    // outlives the message.
    column.pszText = title.data();
    SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    SizeFirstColumn(LVSCW_AUTOSIZE_USEHEADER);
    CenterOnParent();
    return TRUE;
}

// The text is also kept in headerText_ because Layout measures that copy; the new height takes
// effect at the next Layout call.
void CFeatureDependencyDialogBase::SetHeader(const std::wstring& text)
{
    headerText_ = text;
    header_->SetWindowText(text);
}

void CFeatureDependencyDialogBase::DeleteRows()
{
    SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_DELETEALLITEMS, 0, 0);
}

int CFeatureDependencyDialogBase::AppendRow(const std::wstring& text, LPARAM data)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // The current row count is the index just past the last row, so rows keep the order in which
    // they are appended. The message returns the new index, or -1 when it fails.
    item.iItem = static_cast<int>(SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_GETITEMCOUNT, 0, 0));
    std::wstring copy = text;
    item.pszText = copy.data();
    // Zero marks a row that is just a message; the handlers that read the data back skip it.
    item.lParam = data;
    return static_cast<int>(SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void CFeatureDependencyDialogBase::SizeFirstColumn(int how)
{
    SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(how, 0));
}

// Works from the top down: header height from the wrapped text, then the list's top edge, then the
// buttons. A call with showButtons false, as from OnSize, reuses the offer remembered from the
// last ShowFeature.
void CFeatureDependencyDialogBase::Layout(bool showButtons, bool offerSecond)
{
    QWidget* self = Widget();
    // A size message can arrive before OnInitDialog has created the header.
    if (!self || !header_) return;
    const int width = self->width();
    const RECT seven = MapDialogRect(7, 7, 0, 0);
    const RECT five = MapDialogRect(0, 0, 5, 5);
    const QFontMetrics metrics(header_->Widget()->font());
    const int textWidth = std::max(1, width - 2 * seven.left);
    QString shown = QString::fromStdWString(headerText_);
    // Drops the ampersands a prefix-aware static doesn't draw, so they don't count in the width:
    // "&Fix" is measured as "Fix" and "A && B" as "A & B".
    if (headerPrefix_) shown.remove(QRegularExpression("&(?!&)"));
    // The height of 100000 is just a generous bound, so the text can wrap onto as many lines as it
    // needs.
    const int height = metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, shown).height();
    const QRect headerRect(seven.left, seven.top, textWidth, height);
    header_->Widget()->setGeometry(headerRect);
    if (QWidget* list = GetDlgItem(listId_)->Widget()) {
        QRect g = list->geometry();
        // setTop moves the top edge alone, so a taller header shrinks the list and leaves its
        // bottom in place. QRect::bottom() is the last row inside the rectangle, hence the 1.
        g.setTop(headerRect.bottom() + 1 + five.bottom);
        list->setGeometry(g);
    }
    if (showButtons) {
        buttonsPlaced_ = true;
        secondOffered_ = offerSecond;
    }
    // Until a feature has been shown there is no decision about the second button, so both stay
    // where the template put them.
    if (!buttonsPlaced_) return;
    ui::Window* close = GetDlgItem(closeId_);
    ui::Window* second = GetDlgItem(secondId_);
    QRect c = close->Widget()->geometry();
    QRect s = second->Widget()->geometry();
    if (secondOffered_) {
        const int gap = five.right;
        // The gap between the buttons is centred, not the pair. With a width of 300 and a gap of
        // 8, middleLeft is 146: a second button 80 wide runs from 66 to 146 and the close button
        // starts at 154.
        const int middleLeft = (width - gap) / 2;
        s.moveLeft(middleLeft - s.width());
        c.moveLeft(middleLeft + gap);
        second->Widget()->setGeometry(s);
        ShowWindow(second->GetSafeHwnd(), SW_SHOW);
    } else {
        // With one button left, the close button is centred by itself.
        ShowWindow(second->GetSafeHwnd(), SW_HIDE);
        c.moveLeft((width - c.width()) / 2);
    }
    close->Widget()->setGeometry(c);
    self->update();
}

LRESULT CFeatureDependencyDialogBase::OnSize(WPARAM, LPARAM)
{
    Layout(false, false);
    return 0;
}

LRESULT CFeatureDependencyDialogBase::OnShowWindow(WPARAM show, LPARAM)
{
    if (show) SetFocus(GetDlgItem(closeId_)->GetSafeHwnd());
    return 0;
}

// ---- 242: the features that need the chosen one ----

UI_BEGIN_MESSAGE_MAP(CFeatureDependenciesDlg, CFeatureDependencyDialogBase)
    ui::OnCommand<&ThisClass::OnDeselectAll>(kDepDlgDeselectAllButton),
    ui::OnNotify<&ThisClass::OnItemChanged>(kDepDlgDependentsList, LVN_ITEMCHANGED),
UI_END_MESSAGE_MAP()

CFeatureDependenciesDlg::CFeatureDependenciesDlg(IFeatureTreeView& tree, CDistribution* distribution)
    : CFeatureDependencyDialogBase(kDepDlgDependentsTemplate, tree, kDepDlgDependentsList, IDCANCEL, kDepDlgDeselectAllButton, false),
      distribution_(distribution)
{
}

BOOL CFeatureDependenciesDlg::OnInitDialog() { return CFeatureDependencyDialogBase::OnInitDialog(); }

// Walks the feature and its descendants, gathers the features behind each dependent link, and
// lists them once each. The flags set on the way decide whether the second button is offered.
void CFeatureDependenciesDlg::ShowFeature(CFeature* feature)
{
    if (!feature) return;
    SetHeader(LoadDialogString(274, {feature->title}));
    DeleteRows();
    shown_ = feature;
    outside_ = false;
    unavailable_ = false;
    listed_.clear();
    CFeature* root = feature->GetFirstTopLevel();
    // The feature itself comes first. Passing null then starts the walk over its descendants, and
    // passing the last one found continues it.
    for (CFeature* part = feature; part; part = feature->GetNextDescendant(part == feature ? nullptr : part)) {
        if (part->HasUnavailableDependent()) unavailable_ = true;
        for (auto link = part->DependentsBegin(); link != part->DependentsEnd(); ++link) {
            CFeature* dependent = link->feature;
            // Such a dependent gets no row of its own; outside_ adds a single message row after
            // the loop and withdraws the second button.
            if (!dependent->AllDependentsRegular()) {
                outside_ = true;
                continue;
            }
            std::set<const CFeature*> collected;
            dependent->CountFeaturesToShow(collected);
            // Rows in the tree's order, whatever order the collection kept.
            for (CFeature* node = root; node; node = node->GetNextInTree()) {
                // The insert into listed_ must stay the last test: a node enters the set when it
                // really gets a row, so one reached through two links is listed once and a skipped
                // one isn't recorded.
                if (!collected.count(node) || node->GetActionState() == kDepDlgAbsent || feature->IsDescendant(node) ||
                    !listed_.insert(node).second)
                    continue;
                AppendRow(DepDlgTitlePath(node), reinterpret_cast<LPARAM>(node));
            }
        }
    }
    if (outside_) AppendRow(LoadDialogString(266), 0);
    // An empty list gets an explanatory row, so the user doesn't face a blank box. It comes after
    // the outside row, which already counts as content.
    if (SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_GETITEMCOUNT, 0, 0) == 0)
        AppendRow(LoadDialogString(distribution_ && distribution_->IsOemBuilt() ? 51322 : 272), 0);
    SizeFirstColumn(LVSCW_AUTOSIZE);
    // Deselecting is offered when the feature may be absent and no outside or unavailable
    // dependent was found; one of these is enough to hide the button.
    Layout(true, feature->IsAbsentAllowed() && !outside_ && !unavailable_);
}

void CFeatureDependenciesDlg::OnItemChanged(NMHDR* header, LRESULT* result)
{
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    *result = 0;
    // The notification also comes for focus changes and for rows losing the selection. Acting on
    // the change from unselected to selected moves the tree once per choice.
    const bool selected = (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED);
    if (selected && change->lParam) tree_.SelectFeature(reinterpret_cast<CFeature*>(change->lParam));
}

void CFeatureDependenciesDlg::OnDeselectAll()
{
    // The command runs on the chosen feature itself, not on the listed rows.
    if (shown_) tree_.ExecuteMenuCommand(shown_, kDepDlgRemoveFeatureCommand);
    EndDialog(kDepDlgDeselectAllButton);
}

// ---- 243: the installed products the chosen feature would break ----

UI_BEGIN_MESSAGE_MAP(CFeatureBrokenDepDlg, CFeatureDependencyDialogBase)
    ui::OnCommand<&ThisClass::OnFixIt>(kDepDlgFixItButton),
UI_END_MESSAGE_MAP()

CFeatureBrokenDepDlg::CFeatureBrokenDepDlg(IFeatureTreeView& tree)
    : CFeatureDependencyDialogBase(kDepDlgBrokenDependencyTemplate, tree, kDepDlgBrokenList, IDOK, kDepDlgFixItButton, true)
{
}

BOOL CFeatureBrokenDepDlg::OnInitDialog() { return CFeatureDependencyDialogBase::OnInitDialog(); }

void CFeatureBrokenDepDlg::ShowFeature(CFeature* feature)
{
    if (!feature) return;
    // One test decides both the extra sentence in the header and whether the fix button is
    // offered, so the two can't disagree.
    const bool covered = AreBrokenDependenciesCovered(*feature);
    std::wstring header = LoadDialogString(276, {feature->title});
    // The sentence quotes the button's current caption. This header treats ampersands as prefixes,
    // so the caption's marker is removed first.
    if (covered)
        header += L"  " + LoadDialogString(277, {DepDlgWithoutMnemonic(GetDlgItem(kDepDlgFixItButton)->GetWindowText())});
    SetHeader(header);
    DeleteRows();
    shown_ = feature;
    // By product name; a product named twice keeps its first replacing part.
    std::map<std::wstring, std::pair<QVProductInfo*, CPart*>> products;
    for (size_t i = 0; i < feature->GetBrokenDependencyCount(); ++i) {
        CBrokenDependency* broken = feature->GetBrokenDependency(i);
        for (size_t entry = 0; entry < broken->GetTargetCount(); ++entry) {
            if (broken->IsTargetSatisfied(entry)) continue;
            // The first replacing part stands for the target and is shared by its dependent
            // products. With no candidate it is null, and OnFixIt passes over those rows.
            CPart* part = broken->GetTargetPartCount(entry) ? broken->GetTargetPart(entry, 0) : nullptr;
            std::vector<QVProductInfo*> dependents;
            broken->GetTarget(entry)->CollectDependentProducts(dependents);
            for (QVProductInfo* product : dependents) products.emplace(product->GetName(), std::make_pair(product, part));
        }
    }
    for (const auto& [name, entry] : products) {
        const std::wstring version = entry.first->GetVersion();
        // A product without a version is listed by name alone; otherwise the row reads like "Name
        // (1.2)".
        AppendRow(version.empty() ? name : name + L" (" + version + L")", reinterpret_cast<LPARAM>(entry.second));
    }
    SizeFirstColumn(LVSCW_AUTOSIZE_USEHEADER);
    Layout(true, covered);
}

// Takes the parts from the rows' data, gathers the features that contain them, and asks for one
// state change covering the whole group.
void CFeatureBrokenDepDlg::OnFixIt()
{
    std::vector<CFeature*> features;
    // The set filters out features shared by several parts, while the vector keeps the order in
    // which they were first met.
    std::set<CFeature*> seen;
    const int rows = static_cast<int>(SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        SendDlgItemMessageW(GetSafeHwnd(), listId_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        auto* part = reinterpret_cast<CPart*>(item.lParam);
        if (!part) continue;
        for (CFeature* f : part->features)
            if (seen.insert(f).second) features.push_back(f);
    }
    // A refused request leaves the states as they were; the dialog ends all the same.
    RequestStateForFeatures(features, kDepDlgDefaultMenuState, nullptr, nullptr);
    tree_.RefreshAllItems();
    EndDialog(kDepDlgFixItButton);
}
