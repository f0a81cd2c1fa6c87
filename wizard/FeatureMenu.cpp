/*
 * Builds the popup menus of a feature tree and paints their entries. Build starts an empty popup
 * and calls the derived class's AddItems, which makes a heap record for each entry and hands it to
 * AppendItem. The menu stores the raw record pointer, and MeasureItem and DrawItem get it back as
 * itemData, so a record has to outlive the menu that points at it. CMsiFeatureMenu reduces a
 * feature to plain facts and picks rows from a fixed table; CLinkedDistFeatureMenu numbers its
 * commands by position in the feature's list of choices.
 */
#include "wizard/FeatureMenu.h"

#include "app/OrlaInstallerApp.h"
#include "engine/BrokenDependency.h"
#include "engine/DistributionUtilities.h"
#include "engine/LinkedDistFakeFeature.h"
#include "feature/Feature.h"
#include "platform/win32/pe_resources.h"
#include "wizard/PageServices.h"

namespace {

constexpr UINT kOwnerDrawn = MF_OWNERDRAW;

// The package command table: command, icon, grayed; icon 0 marks a separator.
struct TableRow {
    UINT command;
    WORD icon;
    bool grayed;
};
// The order here is the order in the menu, since RowsFor walks the table from top to bottom.
// Commands 32783 and 32784 are two forms of one entry: the dependents decide whether the active or
// the grayed one is offered.
constexpr TableRow kPackageRows[] = {
    {32772, 156, false}, {32773, 160, false}, {32774, 0, false},   {32775, 157, false}, {32776, 161, false},
    {32777, 0, false},   {32781, 159, false}, {32782, 0, false},   {32783, 154, false}, {32784, 154, true},
    {33047, 156, false}, {33048, 160, false}, {33049, 172, false}, {33050, 249, false}, {33051, 287, false},
    {33052, 288, false}, {33045, 504, false}, {33046, 507, false},
};

}  // namespace

int CountUnsatisfiedBrokenDependencies(const CFeature& feature)
{
    // A feature whose action state is 2 counts as having none, so neither its menu nor its tree
    // picture warns about dependencies.
    if (feature.GetActionState() == 2) return 0;
    int count = 0;
    for (size_t i = 0; i < feature.GetBrokenDependencyCount(); ++i)
        if (!feature.GetBrokenDependency(i)->IsSatisfied()) ++count;
    return count;
}

FeatureMenuItem::~FeatureMenuItem()
{
    // The record owns its icon. It is held by unique_ptr and must not be copied, or two
    // destructors would destroy the same handle.
    if (icon) DestroyIcon(icon);
}

CFeatureTreeCtrlMenu::CFeatureTreeCtrlMenu(CMenuTreeCtrl* tree) : CMenuTreeCtrlMenu(tree)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = kNonClientMetricsShortSize;
    // If the metrics can't be read, font_ stays null and the destructor has nothing to delete.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        font_ = CreateFontIndirectW(&metrics.lfMenuFont);
}

CFeatureTreeCtrlMenu::~CFeatureTreeCtrlMenu()
{
    if (font_) DeleteObject(font_);
}

std::wstring CFeatureTreeCtrlMenu::Text(UINT id)
{
    return PageString(id);
}

HICON CFeatureTreeCtrlMenu::Icon(WORD id)
{
    // Loaded without LR_SHARED, so each call yields an icon of its own, which the record that
    // receives it destroys.
    return static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 16, LR_DEFAULTCOLOR));
}

bool CFeatureTreeCtrlMenu::Build()
{
    // The old menu goes first: AddItems clears the records, and a menu still alive then would
    // point at freed ones.
    DestroyMenu();
    entries_.clear();
    if (!CreatePopupMenu()) return false;
    // An empty result is treated as no menu at all, so a false return covers both a failed
    // creation and a feature with nothing to offer.
    if (AddItems() == 0) {
        DestroyMenu();
        return false;
    }
    return true;
}

void CFeatureTreeCtrlMenu::AppendItem(UINT flags, UINT id, FeatureMenuItem* record)
{
    if (record) {
        flags |= kOwnerDrawn;
        // The record keeps the final flags because measuring and drawing recognise a separator by
        // them.
        record->flags = flags;
    }
    AppendMenu(flags, id, reinterpret_cast<LPCWSTR>(record));
    entries_.push_back({(flags & MF_SEPARATOR) ? 0u : id, record});
}

void CFeatureTreeCtrlMenu::MeasureItem(MEASUREITEMSTRUCT* measure)
{
    const auto* record = reinterpret_cast<const FeatureMenuItem*>(measure->itemData);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = kNonClientMetricsShortSize;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    if (!record || (record->flags & MF_SEPARATOR)) {
        measure->itemWidth = 0;
        // Separators, and entries without a record, get half the height of a normal menu line.
        measure->itemHeight = static_cast<UINT>(metrics.iMenuHeight / 2);
        return;
    }
    ui::DC dc;
    // Measured in the font DrawItem uses; with another one the text could be cut off.
    dc.SelectFont(font_);
    RECT box{0, 0, 0, 0};
    dc.DrawText(record->text, box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // DrawItem starts the text 34 pixels in, after the 32-pixel icon, so 43 leaves 9 on the right.
    // The check-mark width is taken off because the system adds it to owner-drawn entries itself:
    // text 100 wide with a mark of 15 gives 128. The lower limit of 0 keeps a negative value from
    // wrapping in the cast to UINT.
    measure->itemWidth = static_cast<UINT>(std::max<LONG>(0, box.right - box.left + 43 - ui::MenuCheckMarkWidth()));
    measure->itemHeight = static_cast<UINT>(box.bottom - box.top + 6);
}

void CFeatureTreeCtrlMenu::DrawItem(DRAWITEMSTRUCT* draw)
{
    ui::DC* dc = ui::DC::FromHandle(draw->hDC);
    const auto* record = reinterpret_cast<const FeatureMenuItem*>(draw->itemData);
    if (!dc || !record) return;
    const RECT r = draw->rcItem;
    if (record->flags & MF_SEPARATOR) {
        dc->FillSolidRect(r, ui::SysColor(COLOR_3DFACE));
        // The line is etched along the top of the lower half: for an entry from 10 to 20 it lies
        // at 15.
        const RECT lower{r.left, r.top + (r.bottom - r.top) / 2, r.right, r.bottom};
        dc->DrawEdge(lower, EDGE_ETCHED, BF_TOP);
        return;
    }
    // Grayed can come from the flags given at creation or from the state the system reports while
    // drawing.
    const bool grayed = (record->flags & MF_GRAYED) || (draw->itemState & (ODS_GRAYED | ODS_DISABLED));
    const bool wholeOrSelect = (draw->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) != 0;
    const bool selected = (draw->itemState & ODS_SELECTED) != 0;
    // Three cases: a usable entry gaining the highlight, a usable entry losing it, and the rest,
    // which covers grayed entries and the first full drawing of unselected ones. The last case
    // leaves the text colour of the device context as it is.
    if (selected && wholeOrSelect && !grayed && !record->disabled) {
        dc->FillSolidRect(r, ui::SysColor(COLOR_HIGHLIGHT));
        dc->SetTextColor(ui::SysColor(COLOR_HIGHLIGHTTEXT));
        dc->SetBkColor(ui::SysColor(COLOR_HIGHLIGHT));
    } else if (!selected && (draw->itemAction & ODA_SELECT) && !grayed && !record->disabled) {
        dc->FillSolidRect(r, ui::SysColor(COLOR_3DFACE));
        dc->SetTextColor(ui::SysColor(COLOR_WINDOWTEXT));
        dc->SetBkColor(ui::SysColor(COLOR_3DFACE));
    } else {
        dc->SetBkColor(ui::SysColor(COLOR_3DFACE));
        dc->FillSolidRect(r, ui::SysColor(COLOR_3DFACE));
    }
    const HFONT previous = dc->SelectFont(font_);
    RECT text{r.left + 34, r.top + 1, r.right, r.bottom};
    dc->DrawText(record->text, text, DT_SINGLELINE | DT_NOPREFIX, record->disabled);
    if (record->icon) dc->DrawImage(r.left, r.top, record->icon->image, 32, 16, record->disabled);
    // The device context belongs to the caller, so its former font is put back.
    dc->SelectFont(previous);
}

CMsiFeatureMenu::CMsiFeatureMenu(CMenuTreeCtrl* tree) : CFeatureTreeCtrlMenu(tree)
{
    // Separators can't be chosen, so their ids are not registered.
    for (const TableRow& row : kPackageRows)
        if (row.icon != 0 && tree) tree->RegisterMenuCommand(row.command);
}

CMsiFeatureMenu::Facts CMsiFeatureMenu::FactsOf(CFeature& feature)
{
    Facts f;
    f.local = feature.IsLocalValid();
    f.source = feature.IsSourceValid();
    f.advertise = feature.IsAdvertiseValid();
    f.absent = feature.IsAbsentAllowed();
    f.children = feature.HasShownChild();
    f.installed = feature.GetInstalledState();
    f.dependents = feature.CountDependents(0x5F);
    // Goes through the counting function above, so a feature in action state 2 is never reported
    // as broken here.
    f.broken = CountUnsatisfiedBrokenDependencies(feature) != 0;
    f.unavailable = feature.IsUnavailable(nullptr);
    return f;
}

// Depends on nothing but its arguments. For example, with local and absent allowed, installed
// state 2 and no dependents, a normal run offers 32772 with text 235, separator 32774, and 32783
// with text 250 and icon 249. With two dependents, 32783 gives way to the grayed 32784 and 33045
// follows.
std::vector<CMsiFeatureMenu::Row> CMsiFeatureMenu::RowsFor(const Facts& f, bool generating)
{
    std::vector<Row> rows;
    // An unavailable feature has no rows in a normal run; in spec-file generation availability is
    // ignored.
    if (!generating && f.unavailable) return rows;
    const bool d0 = f.dependents == 0;
    for (const TableRow& t : kPackageRows) {
        bool offered = false;
        UINT text = 0;
        WORD icon = t.icon;
        if (generating) {
            switch (t.command) {
            case 33047: offered = true; text = 286; break;
            case 33048: offered = true; text = 6; break;
            case 33049: offered = f.absent && d0; text = 7; break;
            case 33050: offered = true; text = 8; break;
            case 33051: offered = true; text = 10; break;
            case 33052: offered = true; text = 11; break;
            case 33045: offered = !d0; text = 273; break;
            default: break;
            }
        } else {
            switch (t.command) {
            case 32772: offered = f.local; text = f.installed == 3 ? 243 : 235; break;
            case 32773: offered = f.children && f.local; text = f.installed == 3 ? 244 : 236; break;
            // A separator needs the group before it and at least one state that a later group
            // stands for, so that it does not end the menu.
            case 32774: offered = f.local && (f.source || f.advertise || f.absent); break;
            case 32775: offered = f.source; text = f.installed == 4 ? 245 : 237; break;
            case 32776: offered = f.children && f.source; text = f.installed == 4 ? 246 : 238; break;
            case 32777: offered = f.source && (f.advertise || f.absent); break;
            case 32781: offered = f.advertise && d0; text = f.installed == 1 ? 249 : 241; break;
            case 32782: offered = f.advertise && f.absent && d0; break;
            case 32783:
                offered = f.absent && d0;
                text = f.installed == 2 ? 250 : 242;
                if (f.installed == 2) icon = 249;
                break;
            case 32784: offered = f.absent && !d0; text = 250; break;
            case 33045: offered = !d0; text = 273; break;
            case 33046: offered = f.broken; text = 275; break;
            default: break;
            }
        }
        if (offered) rows.push_back({t.command, text, icon, t.grayed});
    }
    return rows;
}

int CMsiFeatureMenu::AddItems()
{
    records_.clear();
    if (!feature_) return 0;
    const bool generating = IsSpecFileGenerationMode();
    int added = 0;
    for (const Row& row : RowsFor(FactsOf(*feature_), generating)) {
        // Separators get a record too, since DrawItem paints nothing without one.
        auto record = std::make_unique<FeatureMenuItem>();
        if (row.icon == 0) {
            AppendItem(MF_SEPARATOR, row.command, record.get());
        } else {
            record->text = Text(row.text);
            record->icon = Icon(row.icon);
            record->disabled = row.grayed;
            AppendItem(row.grayed ? MF_GRAYED : MF_STRING, row.command, record.get());
        }
        // Moving the pointer leaves the record at its address, so the one already stored in the
        // menu stays valid.
        records_.push_back(std::move(record));
        ++added;
    }
    return added;
}

CLinkedDistFeatureMenu::CLinkedDistFeatureMenu(CMenuTreeCtrl* tree) : CFeatureTreeCtrlMenu(tree)
{
    if (!tree) return;
    for (UINT id = kFirstAlternativeCommand; id <= kLastAlternativeCommand; ++id) tree->RegisterMenuCommand(id);
    // The package table uses this id as well; the kind of tree item that handles the command
    // decides what it does.
    if (IsSpecFileGenerationMode()) tree->RegisterMenuCommand(kDefaultCommand);
}

std::vector<CLinkedDistFeatureMenu::Alternative> CLinkedDistFeatureMenu::AlternativesOf(CFeature& feature)
{
    std::vector<Alternative> out;
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(feature.fakeChoices);
    // A feature without choices of this type yields an empty list, not an error.
    if (!choices) return out;
    for (size_t i = 0; i < choices->GetCount(); ++i) out.push_back({choices->GetAt(i).title, choices->GetAt(i).type});
    return out;
}

std::vector<CLinkedDistFeatureMenu::Alternative> CLinkedDistFeatureMenu::Alternatives()
{
    return feature_ && feature_->IsFakeFeature(2) ? AlternativesOf(*feature_) : std::vector<Alternative>{};
}

int CLinkedDistFeatureMenu::AddItems()
{
    records_.clear();
    if (!feature_ || !feature_->IsFakeFeature(2)) return 0;
    const std::vector<Alternative> alternatives = Alternatives();
    int added = 0;
    const size_t shown = std::min(alternatives.size(), kMaxAlternatives);
    if (alternatives.size() > kMaxAlternatives) {
        if (COrlaInstallerApp* app = GetOrlaApp())
            app->GetLog(4, 0) << L"Linked distribution " << feature_->title << L" offers " << alternatives.size()
                           << L" choices; the menu shows the first " << kMaxAlternatives << L"." << std::flush;
    }
    for (size_t i = 0; i < shown; ++i) {
        const Alternative& a = alternatives[i];
        auto record = std::make_unique<FeatureMenuItem>();
        // Type -1 marks a separator. It is not counted in the result, so a list of nothing but
        // separators gives no menu outside spec-file generation.
        if (a.type == -1) {
            AppendItem(MF_SEPARATOR, 0, record.get());
        } else {
            record->text = a.title;
            const WORD icon = a.type == 0 ? 249 : a.type == 1 ? 236 : a.type == 2 ? 237 : a.type == 3 ? 503 : 0;
            if (icon) record->icon = Icon(icon);
            // The id comes from the position in the full list, separators included, so that the
            // tree item can subtract the first id to get the index. In the list A, separator, B,
            // the entry B gets 32789, which leads back to index 2.
            AppendItem(MF_STRING, kFirstAlternativeCommand + static_cast<UINT>(i), record.get());
            ++added;
        }
        records_.push_back(std::move(record));
    }
    // Added after the limit was applied, so the default entry is there even when alternatives were
    // left out.
    if (IsSpecFileGenerationMode()) {
        auto record = std::make_unique<FeatureMenuItem>();
        record->text = Text(10);
        record->icon = Icon(287);
        AppendItem(MF_STRING, kDefaultCommand, record.get());
        records_.push_back(std::move(record));
        ++added;
    }
    return added;
}
