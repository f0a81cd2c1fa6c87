/*
 * Shows the features as a tree, gives each node a picture of its state and turns menu commands
 * into changes of the model. CFeatureTreeCtrl inserts the nodes and keeps a map from feature to
 * item; CreateItem picks the item class for linked distributions or for package features. A chosen
 * command runs through OnMenuCommand to the item's HandleMenuCommand, and if that reports a
 * change, the marked items are refreshed and the parent window is notified. Pictures are composed
 * from several icons and cached per image list, and the caches and the default marks are shared by
 * the whole process.
 */
#include "wizard/FeatureTreeCtrl.h"

#include "engine/DistributionUtilities.h"
#include "engine/FeatureTree.h"
#include "engine/LinkedDistFakeFeature.h"
#include "feature/Feature.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace {

// Composed pictures stay for the life of the process, per image list: (flags, key) or key to the index.
std::map<HIMAGELIST, std::map<std::pair<int, int>, int>>& PackageCaches()
{
    // Never deleted, so the cache pointers held by items stay good even if an item is destroyed
    // late during exit.
    static auto* caches = new std::map<HIMAGELIST, std::map<std::pair<int, int>, int>>;
    return *caches;
}
std::map<HIMAGELIST, std::map<int, int>>& LinkedCaches()
{
    static auto* caches = new std::map<HIMAGELIST, std::map<int, int>>;
    return *caches;
}
std::set<const CFeature*>& DefaultMarks()
{
    // Keyed by the feature's address and kept outside the control, so a mark survives when the
    // nodes are rebuilt. MarkChoiceDefault is what sets and removes it.
    static auto* marks = new std::set<const CFeature*>;
    return *marks;
}

// The icons, loaded once.
HICON TreeIcon(WORD id)
{
    static auto* icons = new std::map<WORD, HICON>;
    auto it = icons->find(id);
    // A failed load is stored as null and not tried again. The icons are shared by later calls, so
    // callers must not destroy them.
    if (it == icons->end())
        it = icons->emplace(id, static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 16, 0))).first;
    return it->second;
}

// The state icon of a key, and whether the marker icon 502 is drawn over it.
struct KeyPicture {
    WORD icon;
    bool marker;
};
// Package items by image key; key 5 has no picture of its own.
const std::map<int, KeyPicture>& PackageKeys()
{
    // Some keys share an icon and differ in the marker alone: 0 and 10, 1 and 9, 2 and 11. The
    // forms without it belong to spec-file generation.
    static const std::map<int, KeyPicture> keys{
        {0, {172, true}},  {1, {163, true}},  {2, {249, true}},  {3, {248, true}},   {4, {164, true}},
        {6, {166, true}},  {7, {153, false}}, {8, {508, false}}, {9, {163, false}},  {10, {172, false}},
        {11, {249, false}}, {12, {287, false}},
    };
    return keys;
}

// Keys 0 to 3 are the types of the alternatives and 4 is the default mark. The icons match those
// CLinkedDistFeatureMenu puts beside its entries, so a change has to be made in both places.
WORD LinkedKeyIcon(int key)
{
    switch (key) {
    case 0: return 249;
    case 1: return 236;
    case 2: return 237;
    case 3: return 503;
    case 4: return 287;
    default: return 0;
    }
}

}  // namespace

CFeatureTreeCtrlItem::CFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature) : CMenuTreeCtrlItem(tree), feature_(feature) {}

// The cast holds because the constructor accepts no other kind of tree.
CFeatureTreeCtrl* CFeatureTreeCtrlItem::Control() const { return static_cast<CFeatureTreeCtrl*>(GetTree()); }

void CFeatureTreeCtrlItem::DrawOverlay(ui::DC&, int) {}

// Paints the layers from back to front: background 500 or the grey 501, state icon, marker, then
// the overlay of the derived class. Returns the new index in the image list, or -1 when the list
// can't take the picture.
int CFeatureTreeCtrlItem::BuildImage(WORD stateIcon, bool marker, bool greyBackground, int flags)
{
    ui::Bitmap bitmap = ui::Bitmap::Colour(32, 16);
    // What no icon covers keeps the mask colour and stays transparent in the list.
    bitmap.Image().fill(QColor(1, 1, 1));
    ui::DC dc;
    dc.SelectBitmap(&bitmap);
    const HDC hdc = dc.GetSafeHdc();
    DrawIconEx(hdc, 0, 0, TreeIcon(greyBackground ? 501 : 500), 32, 16, 0, nullptr, DI_NORMAL);
    if (stateIcon) DrawIconEx(hdc, 0, 0, TreeIcon(stateIcon), 32, 16, 0, nullptr, DI_NORMAL);
    if (marker) DrawIconEx(hdc, 0, 0, TreeIcon(502), 32, 16, 0, nullptr, DI_NORMAL);
    DrawOverlay(dc, flags);
    // The mask colour has to equal the fill above. Being slightly off black, it leaves pure black
    // pixels of the icons opaque.
    return ImageList_AddMasked(Control()->GetImageList(), &bitmap, RGB(1, 1, 1));
}

// The address of a std::map element does not change when others are added, so the item can keep a
// pointer to the cache of its image list.
CMsiFeatureTreeCtrlItem::CMsiFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature)
    : CFeatureTreeCtrlItem(tree, feature), cache_(&PackageCaches()[tree->GetImageList()])
{
}

void CMsiFeatureTreeCtrlItem::DrawOverlay(ui::DC& dc, int flags)
{
    const HDC hdc = dc.GetSafeHdc();
    // The feature's own broken dependency (2) takes precedence over one further down (4); one
    // overlay at most is drawn.
    if (flags & 2) DrawIconEx(hdc, 0, 0, TreeIcon(505), 32, 16, 0, nullptr, DI_NORMAL);
    else if (flags & 4) DrawIconEx(hdc, 0, 0, TreeIcon(506), 32, 16, 0, nullptr, DI_NORMAL);
}

// Walks the descendants to find whether one has another action than the feature itself (mixed) and
// whether one has an unsatisfied broken dependency. Used when no result of WorkOutBelow is at
// hand.
void CMsiFeatureTreeCtrlItem::LookBelow(CFeature& feature, bool showHidden, bool& mixed, bool& brokenBelow)
{
    mixed = false;
    brokenBelow = false;
    const int own = feature.GetActionState();
    // With action state 2 the feature is not called mixed, whatever its descendants do.
    const bool lookForMixed = own != 2;
    for (CFeature* node = feature.GetNextDescendant(nullptr); node; node = feature.GetNextDescendant(node)) {
        if (!showHidden && node->IsHidden(false)) continue;
        if (lookForMixed && node->GetActionState() != own) mixed = true;
        if (!brokenBelow && CountUnsatisfiedBrokenDependencies(*node) != 0) brokenBelow = true;
        // Stops as soon as both answers are settled; mixed counts as settled when it isn't looked
        // for.
        if (brokenBelow && (mixed || !lookForMixed)) break;
    }
}

// Reduces the feature to a picture key and flag bits: 1 mixed, 2 own broken dependency, 4 broken
// dependency below. Together they are the cache key, so whatever alters the picture has to show up
// in one of them.
void CMsiFeatureTreeCtrlItem::ChooseImageKey(CFeature& feature, bool generating, bool mixed, bool brokenBelow, int& key, int& flags)
{
    flags = 0;
    int reason = 0;
    // An unavailable feature gets its picture from the reason alone and skips its own
    // dependencies, but the flags for what lies below still apply.
    if (!generating && feature.IsUnavailable(&reason)) {
        key = reason == 1 ? 7 : 8;
    } else {
        const int action = feature.GetActionState();
        const int installed = feature.GetInstalledState();
        switch (action) {
        case 1: key = 6; break;
        case 2: key = generating ? 10 : 0; break;
        case 3: key = generating ? 9 : 1; break;
        case 4: key = 4; break;
        case 5:
        case -7:
            // Outside spec-file generation these states mean "no change": the unchanged picture of what is there.
            if (generating) key = action == 5 ? 12 : 11;
            else key = installed == 3 || installed == 4 || installed == 1 ? 3 : 2;
            break;
        default: key = 1; break;
        }
        // When the action equals what is installed, the picture changes to the unchanged form:
        // action 3 over installed 3 turns key 1 into 3, and 2 over 2 turns key 0 into 2. The other
        // keys stay, among them 9 and 10 of spec-file generation.
        if (installed == action || (feature.IsFakeFeature(4) && action == 2 && !generating)) {
            if (key == 0) key = 2;
            else if (key == 1) key = 3;
        }
        if (CountUnsatisfiedBrokenDependencies(feature) != 0) flags |= 2;
    }
    if (!(flags & 2) && brokenBelow) flags |= 4;
    if (mixed) flags |= 1;
}

int CMsiFeatureTreeCtrlItem::GetImageIndex(int flags, int key)
{
    const auto found = cache_->find({flags, key});
    if (found != cache_->end()) return found->second;
    const auto picture = PackageKeys().find(key);
    // A key without a table entry gets icon 0 and no marker, which leaves the bare background.
    const WORD icon = picture == PackageKeys().end() ? 0 : picture->second.icon;
    const bool marker = picture != PackageKeys().end() && picture->second.marker;
    const int index = BuildImage(icon, marker, (flags & 1) != 0, flags);
    // A failure is not cached, so the next call tries again.
    if (index >= 0) (*cache_)[{flags, key}] = index;
    return index;
}

bool CMsiFeatureTreeCtrlItem::GetImages(int& image, int& selectedImage)
{
    const bool generating = IsSpecFileGenerationMode();
    bool mixed = false;
    bool brokenBelow = false;
    // During a refresh the answers are already there from the single pass; outside it BelowOf
    // returns false and the descendants are walked. In spec-file generation both values stay
    // false.
    if (!generating && !Control()->BelowOf(feature_, mixed, brokenBelow))
        LookBelow(*feature_, Control()->GetShowHidden(), mixed, brokenBelow);
    int key = 0;
    int flags = 0;
    ChooseImageKey(*feature_, generating, mixed, brokenBelow, key, flags);
    image = selectedImage = GetImageIndex(flags, key);
    return image >= 0;
}

CMenuTreeCtrlMenu* CMsiFeatureTreeCtrlItem::CreateMenu(CMenuTreeCtrl* tree)
{
    // The menu is handed over unbuilt, and the caller has to dispose of it.
    auto* menu = new CMsiFeatureMenu(tree);
    menu->SetFeature(feature_);
    return menu;
}

// Passed to SetState with the item as data. It notes the action state found at the time of the
// call, which HandleMenuCommand compares with the state after SetState has returned.
void CMsiFeatureTreeCtrlItem::CountChange(CFeature* feature, void* data)
{
    // The model also calls back for unavailable features it leaves absent: what counts is an action that moves.
    auto* self = static_cast<CMsiFeatureTreeCtrlItem*>(data);
    self->Control()->MarkForRefresh(feature);
    self->before_.emplace_back(feature, feature->actionState);
}

// Looks up the state that belongs to the command and applies it to the feature or its whole
// subtree. The result tells OnMenuCommand whether to refresh and notify. Command 32784 has no
// request, in keeping with its grayed entry.
bool CMsiFeatureTreeCtrlItem::HandleMenuCommand(UINT id)
{
    struct Request {
        UINT command;
        int state;
        bool subtree;
    };
    static constexpr Request kRequests[] = {
        {32772, 3, false}, {32773, 3, true}, {32775, 4, false}, {32776, 4, true}, {32781, 1, false}, {32783, 2, true},
        {33047, 3, false}, {33048, 3, true}, {33049, 2, true},  {33050, -7, false}, {33051, 5, false}, {33052, 5, true},
    };
    const bool generating = IsSpecFileGenerationMode();
    if (id == kShowDependentsCommand || id == kShowBrokenDependenciesCommand) {
        // Posted, not sent, so the page handles it after this command has finished. Nothing in the
        // tree changes, hence false.
        if (ui::Window* page = Control()->Parent()) PostMessageW(page->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
        return false;
    }
    changes_ = 0;
    before_.clear();
    for (const Request& r : kRequests) {
        if (r.command != id) continue;
        feature_->SetState(r.state, r.subtree, &CountChange, this);
        break;
    }
    // A feature reported twice would be counted twice, which does no harm here because the number
    // is just tested for being above zero.
    for (const auto& [feature, state] : before_)
        if (feature->actionState != state) ++changes_;
    before_.clear();
    // The whole tree is searched, since a dependent feature may lie outside the changed subtree.
    if (changes_ > 0) {
        // Warning overlays follow the broken dependencies, which the change may have settled or raised.
        for (CFeature* node = Control()->GetFirstFeature(); node; node = node->GetNextInTree())
            if (node->GetBrokenDependencyCount() > 0) Control()->MarkForRefresh(node);
    }
    // In spec-file generation even an unchanged state counts as an answer, so the parent is
    // notified regardless.
    return generating || changes_ > 0;
}

CLinkedDistFeatureTreeCtrlItem::CLinkedDistFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature)
    : CFeatureTreeCtrlItem(tree, feature), cache_(&LinkedCaches()[tree->GetImageList()])
{
}

bool CLinkedDistFeatureTreeCtrlItem::GetImages(int& image, int& selectedImage)
{
    // Stays negative when there is no valid selection or the selected entry is a separator of type
    // -1; the item then has no picture.
    int key = -1;
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(feature_->fakeChoices);
    // In spec-file generation the default mark hides the selection, which the choices still hold.
    if (IsSpecFileGenerationMode() && CFeatureTreeCtrl::IsChoiceMarkedDefault(feature_)) {
        key = 4;
    } else if (choices && choices->GetSelectedIndex() >= 0 &&
               static_cast<size_t>(choices->GetSelectedIndex()) < choices->GetCount()) {
        key = choices->GetChoiceType(static_cast<size_t>(choices->GetSelectedIndex()));
        // Key 4 is the generating run's default mark, never an alternative's Type.
        if (key > 3) key = -1;
    }
    if (key < 0) return false;
    const auto found = cache_->find(key);
    if (found != cache_->end()) {
        image = selectedImage = found->second;
        return true;
    }
    const int index = BuildImage(LinkedKeyIcon(key), true, false, 0);
    if (index < 0) return false;
    (*cache_)[key] = index;
    image = selectedImage = index;
    return true;
}

CMenuTreeCtrlMenu* CLinkedDistFeatureTreeCtrlItem::CreateMenu(CMenuTreeCtrl* tree)
{
    auto* menu = new CLinkedDistFeatureMenu(tree);
    menu->SetFeature(feature_);
    return menu;
}

bool CLinkedDistFeatureTreeCtrlItem::HandleMenuCommand(UINT id)
{
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(feature_->fakeChoices);
    const bool generating = IsSpecFileGenerationMode();
    if (generating && id == kDefaultCommand) {
        // Choosing the default again changes nothing, so there is neither a refresh nor a
        // notification.
        if (CFeatureTreeCtrl::IsChoiceMarkedDefault(feature_)) return false;
        CFeatureTreeCtrl::MarkChoiceDefault(feature_, true);
        MarkRefresh();
        return true;
    }
    if (!choices || id < kFirstAlternativeCommand) return false;
    bool wasDefault = false;
    if (generating) {
        wasDefault = CFeatureTreeCtrl::IsChoiceMarkedDefault(feature_);
        CFeatureTreeCtrl::MarkChoiceDefault(feature_, false);
    }
    const size_t index = id - kFirstAlternativeCommand;
    // Also turns away ids beyond the alternatives, such as 33045, which would give index 258.
    if (index >= CLinkedDistFeatureMenu::kMaxAlternatives) return false;
    // After the default mark, the alternative still selected underneath counts as a new choice;
    // otherwise picking it would be taken for no change.
    const long current = wasDefault ? -1 : choices->GetSelectedIndex();
    if (static_cast<long>(index) == current || index >= choices->GetCount()) return false;
    choices->Select(index);
    MarkRefresh();
    return true;
}

UI_BEGIN_MESSAGE_MAP(CFeatureTreeCtrl, CMenuTreeCtrl)
    ui::OnReflected<&ThisClass::OnSelChanging>(WM_NOTIFY, TVN_SELCHANGINGW),
    ui::OnReflected<&ThisClass::OnSelChanged>(WM_NOTIFY, TVN_SELCHANGEDW),
UI_END_MESSAGE_MAP()

CFeatureTreeCtrl::~CFeatureTreeCtrl()
{
    // Has to happen here: once this destructor is done, virtual calls no longer reach this class's
    // DestroyItem, and the items_ map is gone.
    if (GetSafeHwnd()) DeleteAllItems();
}

bool CFeatureTreeCtrl::IsChoiceMarkedDefault(const CFeature* feature) { return DefaultMarks().count(feature) != 0; }

void CFeatureTreeCtrl::MarkChoiceDefault(const CFeature* feature, bool marked)
{
    if (marked) DefaultMarks().insert(feature);
    else DefaultMarks().erase(feature);
}

void CFeatureTreeCtrl::RefreshItems(bool all)
{
    // Must come before the base refresh, which runs while the results are valid. They are dropped
    // afterwards because the next state change would make them stale.
    if (!IsSpecFileGenerationMode()) WorkOutBelow();
    CMenuTreeCtrl::RefreshItems(all);
    below_.clear();
    belowKnown_ = false;
}

bool CFeatureTreeCtrl::BelowOf(const CFeature* feature, bool& mixed, bool& brokenBelow) const
{
    // False means that no pass is in effect and the caller has to look for itself. A feature
    // missing from the results is answered with true and both values false.
    if (!belowKnown_) return false;
    const auto found = below_.find(feature);
    mixed = found != below_.end() && found->second.mixed;
    brokenBelow = found != below_.end() && found->second.broken;
    return true;
}

void CFeatureTreeCtrl::WorkOutBelow()
{
    // One pass over the tree instead of a walk below every feature, which a deep tree makes quadratic or worse:
    // hidden top down, then the actions and broken dependencies below gathered bottom up.
    constexpr int kNone = -100;
    // Both markers lie outside the action states handled in this file.
    constexpr int kMixed = -101;
    struct Node {
        const CFeature* feature;
        size_t parent;
        bool counted;
        int states = kNone;  // the one action of every counted descendant, kNone or kMixed
        bool broken = false;
    };
    std::vector<Node> nodes;
    std::unordered_map<const CFeature*, size_t> index;
    // Relies on a parent coming before its children: the parent must already be in the index here,
    // and the loop below, running backwards, must meet the children first.
    for (const CFeature* f = first_; f; f = f->GetNextInTree()) {
        const auto parent = f->GetParent() ? index.find(f->GetParent()) : index.end();
        const size_t parentIndex = parent == index.end() ? SIZE_MAX : parent->second;
        const bool ownHidden = f->display == 0 || (f->level == 0 && f->specFileRequest != 3);
        // Hiddenness passes down from parent to child, so below an uncounted node nothing is
        // counted either. With showHidden_ set, every node counts.
        const bool hidden = ownHidden || (parentIndex != SIZE_MAX && !nodes[parentIndex].counted && !showHidden_);
        index[f] = nodes.size();
        nodes.push_back({f, parentIndex, showHidden_ || !hidden});
    }
    auto merge = [](int& into, int state) {
        if (state == kNone || into == kMixed) return;
        // Joins one more state: none and 3 give 3, 3 and 3 stay 3, 3 and 2 become mixed and remain
        // so.
        into = into == kNone || into == state ? state : kMixed;
    };
    below_.clear();
    for (size_t i = nodes.size(); i-- > 0;) {
        const Node& n = nodes[i];
        const int own = n.feature->GetActionState();
        // By now the node's descendants have all been merged into it. Own action 3 over states 3
        // and 3 is not mixed; over 3 and 2, or over 2 alone, it is.
        below_[n.feature] = Below{own != 2 && n.states != kNone && (n.states == kMixed || n.states != own), n.broken};
        // A hidden node keeps its own entry but passes nothing up.
        if (n.parent == SIZE_MAX || !n.counted) continue;
        Node& p = nodes[n.parent];
        merge(p.states, own);
        merge(p.states, n.states);
        p.broken = p.broken || n.broken || CountUnsatisfiedBrokenDependencies(*n.feature) != 0;
    }
    belowKnown_ = true;
}

bool CFeatureTreeCtrl::Populate(CFeatureTree* tree) { return PopulateFrom(tree ? tree->GetRoot() : nullptr); }

bool CFeatureTreeCtrl::PopulateFrom(CFeature* firstTopLevel)
{
    // Existing nodes go before the new root is stored, and a null root leaves the tree empty.
    // first_ is kept for rebuilding and for walks over the whole model.
    DeleteAllItems();
    first_ = firstTopLevel;
    return InsertFeatures(firstTopLevel);
}

bool CFeatureTreeCtrl::SetShowHidden(bool show)
{
    // The nodes are inserted anew, since the setting decides both which features get one and which
    // titles are bold.
    showHidden_ = show;
    return PopulateFrom(first_);
}

bool CFeatureTreeCtrl::InsertFeatures(CFeature* first)
{
    // While set, selection messages caused by the filling are not passed on to the parent, so each
    // way out has to reset it.
    populating_ = true;
    CFeatureTreeCtrlItem* firstItem = nullptr;
    // Depth first without recursion: a package's tree may be as deep as its author made it.
    struct Pending {
        CFeature* feature;
        CMenuTreeCtrlItem* parent;
    };
    std::vector<Pending> pending;
    std::vector<std::pair<CMenuTreeCtrlItem*, CFeature*>> branches;
    std::vector<Pending> level;
    for (CFeature* f = first; f; f = f->GetNextSibling()) level.push_back({f, MTVI_ROOT});
    // Pushed in reverse so that the first sibling is popped first. With A (children A1, A2) and B
    // the order is A, A1, A2, B, which suits inserting each at the end of its parent.
    pending.assign(level.rbegin(), level.rend());
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        CFeature* feature = p.feature;
        const bool hidden = feature->IsHidden(false);
        // The children are not pushed, so a hidden feature takes its whole subtree with it.
        if (hidden && !showHidden_) continue;
        // When hidden features are shown too, bold sets apart those that are visible anyway.
        const UINT bold = showHidden_ && !hidden ? TVIS_BOLD : 0;
        CMenuTreeCtrlItem* item = InsertItem(feature->title, 0, 0, bold, bold, feature, p.parent, MTVI_LAST);
        if (!item) {
            populating_ = false;
            return false;
        }
        if (!firstItem) firstItem = static_cast<CFeatureTreeCtrlItem*>(item);
        if (feature->GetFirstChild()) {
            branches.emplace_back(item, feature);
            level.clear();
            for (CFeature* c = feature->GetFirstChild(); c; c = c->GetNextSibling()) level.push_back({c, item});
            pending.insert(pending.end(), level.rbegin(), level.rend());
        }
    }
    // Left until the end because a node can be expanded only once it has children.
    for (const auto& [item, feature] : branches) Expand(item, feature->IsDisplayExpanded() ? TVE_EXPAND : TVE_COLLAPSE);
    // The nodes were inserted with image 0; this gives them their real pictures.
    RefreshItems(false);
    // Scrolls the first node to the top without selecting it.
    if (firstItem) SelectItem(firstItem, TVGN_FIRSTVISIBLE);
    populating_ = false;
    return true;
}

CFeatureTreeCtrlItem* CFeatureTreeCtrl::FindItem(const CFeature* feature)
{
    // A feature has one node at most; its item is kept by feature as long as the node lives.
    if (!feature || (!showHidden_ && feature->IsHidden(false))) return nullptr;
    const auto found = items_.find(feature);
    return found == items_.end() ? nullptr : found->second;
}

void CFeatureTreeCtrl::SelectFeature(CFeature* feature)
{
    // Does nothing for a null feature or one without a node.
    if (CFeatureTreeCtrlItem* item = FindItem(feature)) SelectItem(item);
}

void CFeatureTreeCtrl::ExecuteMenuCommand(CFeature* feature, UINT command)
{
    CFeatureTreeCtrlItem* item = FindItem(feature);
    if (!item) return;
    // As the user's choice would: the menu is built (registering the ids it offers) before its command runs.
    CMenuTreeCtrlMenu* menu = CreateItemMenu(item);
    if (!menu) return;
    CMenuTreeCtrl::ExecuteMenuCommand(item, command);
    DestroyItemMenu(menu);
}

void CFeatureTreeCtrl::MarkForRefresh(const CFeature* feature)
{
    // The nodes' parents are the features' parents: a hidden feature has no node and none below it.
    for (const CFeature* f = feature; f; f = f->GetParent()) {
        const auto found = items_.find(f);
        // Ancestors are marked as well, because their grey background and warning overlay depend
        // on what lies below them.
        if (found != items_.end()) found->second->MarkRefresh();
    }
}

CMenuTreeCtrlItem* CFeatureTreeCtrl::CreateItem(void* payload)
{
    auto* feature = static_cast<CFeature*>(payload);
    // Without a payload there is no item, and the insertion is refused here.
    if (!feature) return nullptr;
    CFeatureTreeCtrlItem* item = feature->IsFakeFeature(2) ? static_cast<CFeatureTreeCtrlItem*>(new CLinkedDistFeatureTreeCtrlItem(this, feature))
                                                           : new CMsiFeatureTreeCtrlItem(this, feature);
    items_[feature] = item;
    return item;
}

void CFeatureTreeCtrl::DestroyItem(CMenuTreeCtrlItem* item)
{
    auto* featureItem = static_cast<CFeatureTreeCtrlItem*>(item);
    const auto found = items_.find(featureItem->GetFeature());
    // The entry is removed only if it still names this item; another item may have been created
    // for the same feature since. This must precede the delete, as the feature is read from the
    // item.
    if (found != items_.end() && found->second == featureItem) items_.erase(found);
    delete item;
}

LRESULT CFeatureTreeCtrl::OnMenuCommand(UINT id, CMenuTreeCtrlItem* item)
{
    auto* featureItem = static_cast<CFeatureTreeCtrlItem*>(item);
    if (featureItem && featureItem->HandleMenuCommand(id)) {
        // Refreshed first, so the parent is notified when the pictures already show the new state.
        RefreshItems(false);
        SendFeatureNotify(FTN_STATECHANGED, featureItem->GetFeature(), nullptr);
    }
    return 1;
}

CFeature* CFeatureTreeCtrl::FeatureOf(const TVITEMW& item) const
{
    auto* object = reinterpret_cast<CFeatureTreeCtrlItem*>(item.lParam);
    // The control stores the item object in lParam. Without an old or new selection hItem is null,
    // and so is the feature.
    return item.hItem && object ? object->GetFeature() : nullptr;
}

LRESULT CFeatureTreeCtrl::SendFeatureNotify(UINT code, CFeature* oldFeature, CFeature* newFeature)
{
    ui::Window* parent = Parent();
    if (!parent || !parent->GetSafeHwnd()) return 0;
    NMFEATURETREE nm{{GetSafeHwnd(), static_cast<UINT_PTR>(GetDlgCtrlID()), code}, oldFeature, newFeature};
    // Sent synchronously, so the structure may live on the stack and the parent's answer can be
    // returned.
    return SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&nm));
}

LRESULT CFeatureTreeCtrl::OnSelChanging(WPARAM, LPARAM lParam)
{
    if (populating_) return 0;
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    // The parent's answer goes back to the tree control, where a nonzero value prevents the change
    // of selection.
    return SendFeatureNotify(FTN_SELCHANGING, FeatureOf(nm->itemOld), FeatureOf(nm->itemNew));
}

LRESULT CFeatureTreeCtrl::OnSelChanged(WPARAM, LPARAM lParam)
{
    // Checked here as well, so that filling the tree does not look like a choice of the user.
    if (populating_) return 0;
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    return SendFeatureNotify(FTN_SELCHANGED, FeatureOf(nm->itemOld), FeatureOf(nm->itemNew));
}
