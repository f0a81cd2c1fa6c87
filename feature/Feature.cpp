// Feature nodes: construction, the process-wide costing cancel event, tree links, sorted insertion, lookup
// and the visibility tests.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "platform/win32/sync_objects.h"

#include <mutex>

namespace {

// Links features into a forest through parent, first-child and sibling pointers; a parent knows
// just its first child and reaches the others along the sibling chain. AddChildSorted gets a place
// from FindSortedPosition and has InsertChildBefore link the child there, while InsertBefore and
// InsertAfter keep both directions of the chain in step. Lookup and the visibility tests walk
// these links without changing them. The nodes also share one cancel event, which exists at the
// latest once the first node is built.
HANDLE MakeFeatureCancelEvent()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        throw UninitializedObject(__FILE__, __LINE__, typeid(CFeature), L"feature costing cancel event");
    return event;
}

} // namespace

bool CFeature::SelectedDependencyOrder::operator()(const DependencyLink& a, const DependencyLink& b) const
{
    if (a.feature->name != b.feature->name)
        return a.feature->name < b.feature->name;
    // The unsigned cast sorts values with the top bit set last: at equal names 5 comes before -1,
    // which compares as 4294967295. Links with equal name and attributes are equivalent, whichever
    // nodes they point to.
    return static_cast<uint32_t>(a.linkAttributes) < static_cast<uint32_t>(b.linkAttributes);
}

CFeature::CFeature()
{
    ResetRequest();
    GetCancelEvent();
}

CFeature::~CFeature()
{
    delete fakeChoices;
}

HANDLE CFeature::GetCancelEvent()
{
    // Made once and kept for the life of the process: a node's end must not end another's cancel.
    static const HANDLE event = MakeFeatureCancelEvent();
    return event;
}

void CFeature::CancelFeatureCosting()
{
    // The event is created with manual reset, so one call reaches every waiter and it stays set
    // until it is reset.
    SetEvent(GetCancelEvent());
}

CFeature* CFeature::GetFirstSibling() const
{
    const CFeature* node = this;
    while (node->previousSibling != nullptr)
        node = node->previousSibling;
    return const_cast<CFeature*>(node);
}

CFeature* CFeature::GetLastSibling() const
{
    const CFeature* node = this;
    while (node->nextSibling != nullptr)
        node = node->nextSibling;
    return const_cast<CFeature*>(node);
}

CFeature* CFeature::GetRoot() const
{
    const CFeature* node = this;
    while (node->parent != nullptr)
        node = node->parent;
    return const_cast<CFeature*>(node);
}

CFeature* CFeature::GetFirstTopLevel() const
{
    return GetRoot()->GetFirstSibling();
}

CFeature* CFeature::GetLastChild() const
{
    return firstChild == nullptr ? nullptr : firstChild->GetLastSibling();
}

CFeature* CFeature::GetNextChild(const CFeature* child) const
{
    return child == nullptr ? firstChild : child->nextSibling;
}

// Walks the subtree in preorder: pass nullptr first, then the node last returned. The climb stops
// at this node, so its own siblings stay out. With children A and B, and A1 under A, the order is
// A, A1, B, nullptr.
CFeature* CFeature::GetNextDescendant(const CFeature* node) const
{
    if (node == nullptr)
        return firstChild;
    if (node->firstChild != nullptr)
        return node->firstChild;
    for (; node != nullptr && node != this; node = node->parent) {
        if (node->nextSibling != nullptr)
            return node->nextSibling;
    }
    return nullptr;
}

CFeature* CFeature::GetNextInTree() const
{
    if (firstChild != nullptr)
        return firstChild;
    for (const CFeature* node = this; node != nullptr; node = node->parent) {
        if (node->nextSibling != nullptr)
            return node->nextSibling;
    }
    return nullptr;
}

bool CFeature::IsAncestor(const CFeature* x) const
{
    for (const CFeature* node = parent; node != nullptr; node = node->parent) {
        if (node == x)
            return true;
    }
    return false;
}

bool CFeature::IsDescendant(const CFeature* x) const
{
    return x != nullptr && (x == this || x->IsAncestor(this));
}

bool CFeature::IsUnlinked() const
{
    return parent == nullptr && firstChild == nullptr && nextSibling == nullptr && previousSibling == nullptr;
}

// Overwrites the node's own links, so it must be unlinked beforehand. It takes over nextSibling
// before this node's pointer changes, or the rest of the chain would be lost.
CFeature* CFeature::InsertAfter(CFeature* node)
{
    if (node == nullptr)
        return nullptr;
    node->parent = parent;
    node->previousSibling = this;
    node->nextSibling = nextSibling;
    if (nextSibling != nullptr)
        nextSibling->previousSibling = node;
    nextSibling = node;
    return node;
}

CFeature* CFeature::InsertBefore(CFeature* node)
{
    if (node == nullptr)
        return nullptr;
    node->parent = parent;
    node->nextSibling = this;
    node->previousSibling = previousSibling;
    // Without a previous sibling this may be the parent's first child; the parent must then point
    // at the new node, or a walk from above would miss it.
    if (previousSibling != nullptr)
        previousSibling->nextSibling = node;
    else if (parent != nullptr && parent->firstChild == this)
        parent->firstChild = node;
    previousSibling = node;
    return node;
}

void CFeature::InsertChildBefore(CFeature* child, CFeature* position)
{
    // A child with any link, even just to children of its own, is ignored, so a tree has to be
    // built from the top down.
    if (child == nullptr || !child->IsUnlinked())
        return;
    if (position != nullptr && position->parent == this) {
        position->InsertBefore(child);
    } else if (firstChild == nullptr) {
        child->parent = this;
        firstChild = child;
    } else {
        GetLastChild()->InsertAfter(child);
    }
}

// Orders by display, then name, and returns the first sibling that belongs after this node, or
// nullptr for the end. For display 2 and name B among (1, Z), (2, A), (2, C) it passes two and
// returns C. An equal pair is passed too, so duplicates keep their order of insertion.
CFeature* CFeature::FindSortedPosition(CFeature* firstSibling) const
{
    if (firstSibling == nullptr)
        return nullptr;
    for (CFeature* sibling = firstSibling->GetFirstSibling(); sibling != nullptr; sibling = sibling->nextSibling) {
        if (sibling->display < display)
            continue;
        if (sibling->display > display)
            return sibling;
        // std::wstring compares by code unit, the shorter first at a common prefix.
        if (sibling->name > name)
            return sibling;
    }
    return nullptr;
}

void CFeature::AddChildSorted(CFeature* child)
{
    if (child != nullptr)
        InsertChildBefore(child, child->FindSortedPosition(firstChild));
}

// Searches the whole forest, whichever node it is called on. The match is exact, and a miss throws
// instead of returning nullptr.
CFeature* CFeature::FindFeature(const std::wstring& featureName) const
{
    for (CFeature* node = GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        if (node->name == featureName)
            return node;
    }
    throw ObjectNotFound(__FILE__, __LINE__, typeid(CFeature), L"Feature Name", featureName.c_str(),
                         L"%1 object lookup by %2 failed to find object %3");
}

bool CFeature::IsHidden(bool ignoreLevel) const
{
    for (const CFeature* node = this; node != nullptr; node = node->parent) {
        if (node->display == 0)
            return true;
        // Level 0 hides a node and all below it unless its specFileRequest is 3; display 0 knows
        // no such exception.
        if (!ignoreLevel && node->level == 0 && node->specFileRequest != 3)
            return true;
    }
    return false;
}

bool CFeature::AreAncestorsShown() const
{
    if (IsHidden(false))
        return false;
    for (const CFeature* node = parent; node != nullptr; node = node->parent) {
        if (node->IsHidden(false) || !node->IsInitiallyExpanded())
            return false;
    }
    return true;
}

CFeature* CFeature::GetShownAncestor() const
{
    for (const CFeature* node = this; node != nullptr; node = node->parent) {
        // Tests each node's own display and level rather than IsHidden, so the result may itself
        // lie under a hidden ancestor.
        if (node->display != 0 && node->level != 0)
            return const_cast<CFeature*>(node);
    }
    return nullptr;
}

bool CFeature::HasShownChild() const
{
    for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
        if (!child->IsHidden(false))
            return true;
    }
    return false;
}

int CFeature::PrefersSource() const
{
    // The first bit wins when both are set: attributes 3 gives 1.
    if ((attributes & 1) != 0)
        return 1;
    if ((attributes & 2) != 0)
        return 2;
    return 0;
}

// Returns the new count, so the index to pass to GetBrokenDependency is one less.
size_t CFeature::AddBrokenDependency(CBrokenDependency* dependency)
{
    brokenDependencies.push_back(dependency);
    return brokenDependencies.size();
}

CBrokenDependency* CFeature::GetBrokenDependency(size_t index) const
{
    if (index >= brokenDependencies.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"broken dependency index", static_cast<int64_t>(index));
    return brokenDependencies[index];
}
