// Feature nodes: sibling order of sorted insertion, the pre-order walks, linking, lookup, visibility and the
// costing cancel event.
#include "feature/tests/feature_nodes.h"

#include "app/InstallerErrors.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

namespace {

// One AddChildSorted call; the order of a row's list is the order of the calls.
struct Insertion {
    const wchar_t* name;
    int display;
};

TEST(FeatureSiblingOrder, SortedInsertionByDisplayThenNameStableForEquals)
{
    struct Case { std::vector<Insertion> insertions; std::wstring order; };
    // A lower display goes first, and names decide only between equal displays. Names compare by
    // character code, so B (66) precedes _ (95) and a (97), and a prefix precedes the longer name.
    // In the x row the child added last has display 1 and leads, while the two equal ones keep
    // their insertion order: x2, x0, x1.
    const Case cases[] = {
        {{{L"b", 1}, {L"a", 1}, {L"c", 1}}, L"a|b|c|"},
        {{{L"a", 3}, {L"z", 1}, {L"m", 2}}, L"z|m|a|"},
        {{{L"a", 1}, {L"B", 1}, {L"_", 1}}, L"B|_|a|"},
        {{{L"ab", 1}, {L"a", 1}, {L"abc", 1}}, L"a|ab|abc|"},
        {{{L"x", 2}, {L"x", 2}, {L"x", 1}}, L"x2|x0|x1|"},
        {{{L"b", 0}, {L"a", 5}, {L"c", 0}}, L"b|c|a|"},
    };
    for (const Case& c : cases) {
        FeatureNodes nodes;
        CFeature* root = nodes.Make(L"root");
        int serial = 0;
        for (const Insertion& insertion : c.insertions) {
            CFeature* child = nodes.Make(insertion.name, insertion.display);
            // The serial number tells children with equal names apart, which is how the x row can
            // show that ties are stable.
            child->title = std::to_wstring(serial++);
            root->AddChildSorted(child);
        }
        std::wstring order;
        for (CFeature* child = root->GetNextChild(nullptr); child != nullptr; child = root->GetNextChild(child)) {
            order += child->name;
            if (child->name == L"x")
                order += child->title;
            order += L"|";
            EXPECT_EQ(root, child->GetParent());
        }
        EXPECT_EQ(c.order, order);
        // Walks the sibling links backwards too, since the loop above would not notice a wrong
        // previous link.
        EXPECT_EQ(root->GetFirstChild(), root->GetLastChild()->GetFirstSibling());
        EXPECT_EQ(nullptr, root->GetFirstChild()->GetPreviousSibling());
    }
}

TEST(FeatureSiblingOrder, PreOrderWalksOfAWholeTree)
{
    FeatureNodes nodes;
    CFeature* a = nodes.Make(L"A");
    CFeature* b = a->InsertAfter(nodes.Make(L"B"));
    CFeature* a1 = nodes.Make(L"A1");
    CFeature* a2 = nodes.Make(L"A2");
    CFeature* a11 = nodes.Make(L"A11");
    // A2 goes in before A1 so that the expected walk depends on sorting and not on the order of
    // the calls.
    a->AddChildSorted(a2);
    a->AddChildSorted(a1);
    a1->AddChildSorted(a11);
    CFeature* b1 = nodes.Make(L"B1");
    b->AddChildSorted(b1);

    // The walk may be started from any node, even the leaf A11, because WalkTree first goes to the
    // first top-level node. B follows once A's subtree is used up.
    EXPECT_EQ(L"A|A1|A11|A2|B|B1|", FeatureNodes::WalkTree(a11));
    EXPECT_EQ(L"A1|A11|A2|", FeatureNodes::WalkSubtree(a));
    EXPECT_EQ(L"A11|", FeatureNodes::WalkSubtree(a1));
    EXPECT_EQ(L"", FeatureNodes::WalkSubtree(a11)) << "a leaf has no descendants";
    EXPECT_EQ(nullptr, b1->GetNextInTree()) << "the last node ends the walk";
    EXPECT_EQ(a, a11->GetRoot());
    // GetRoot stays within the node's own tree, while GetFirstTopLevel crosses to the first tree
    // of the list: b1 lies under B but gets A.
    EXPECT_EQ(a, b1->GetFirstTopLevel());
    // The argument is the relative being asked about: a11->IsAncestor(a) asks whether a is above
    // a11, and a->IsDescendant(a11) whether a11 is below a. A node is not its own ancestor.
    EXPECT_TRUE(a11->IsAncestor(a));
    EXPECT_FALSE(a11->IsAncestor(a11));
    EXPECT_TRUE(a->IsDescendant(a11));
    EXPECT_FALSE(a->IsDescendant(b1));
    EXPECT_TRUE(a1->HasSameParent(a2));
    EXPECT_FALSE(a1->HasSameParent(b1));
}

TEST(FeatureLinking, ChildBeforeAForeignPositionGoesToTheEnd)
{
    FeatureNodes nodes;
    CFeature* p = nodes.Make(L"P");
    CFeature* q = p->InsertAfter(nodes.Make(L"Q"));
    CFeature* p1 = nodes.Make(L"P1");
    CFeature* q1 = nodes.Make(L"Q1");
    p->InsertChildBefore(p1, nullptr);
    q->InsertChildBefore(q1, nullptr);

    CFeature* stray = nodes.Make(L"stray");
    // q1 is a child of Q, so it marks no position among P's children. The stray must land at the
    // end of P's list and leave Q's untouched.
    p->InsertChildBefore(stray, q1);
    EXPECT_EQ(L"P|P1|stray|Q|Q1|", FeatureNodes::WalkTree(p));

    CFeature* front = nodes.Make(L"front");
    p->InsertChildBefore(front, p1);
    EXPECT_EQ(front, p->GetFirstChild()) << "inserting before the first child makes the new first child";
    EXPECT_EQ(L"P|front|P1|stray|Q|Q1|", FeatureNodes::WalkTree(p));

    p->InsertChildBefore(p1, nullptr);
    EXPECT_EQ(L"P|front|P1|stray|Q|Q1|", FeatureNodes::WalkTree(p)) << "a linked child is left where it is";
    EXPECT_FALSE(p1->IsUnlinked());
    EXPECT_TRUE(nodes.Make(L"new")->IsUnlinked());
    // InsertAfter normally returns the node it inserted, which lets callers chain calls; given
    // null it returns null.
    EXPECT_EQ(nullptr, p->InsertAfter(nullptr));
}

TEST(FeatureLookup, FindsAnywhereByExactNameAndReportsAMiss)
{
    FeatureNodes nodes;
    CFeature* top = nodes.Make(L"Top");
    CFeature* deep = nodes.Make(L"Deep.Child's");
    top->AddChildSorted(nodes.Make(L"Mid"));
    top->GetFirstChild()->AddChildSorted(deep);
    top->InsertAfter(nodes.Make(L"Other"));

    // The search starts at Other, a different top-level tree, and still finds a node two levels
    // below Top.
    EXPECT_EQ(deep, top->GetLastSibling()->FindFeature(L"Deep.Child's"));
    try {
        // A miss raises an error instead of returning null, and the error's details carry the name
        // that was looked for.
        deep->FindFeature(L"deep.child's");
        FAIL() << "a name differing in case was found";
    } catch (const ObjectNotFound& error) {
        EXPECT_EQ(std::wstring(L"CFeature object lookup by Feature Name failed to find object deep.child's"),
                  error.GetDetails());
    }
}

TEST(FeatureVisibility, HiddenShownAndExpandedAlongTheChain)
{
    struct Case {
        int parentDisplay, parentLevel, parentSpecRequest, display, level, specRequest;
        bool hidden, hiddenIgnoringLevel, ancestorsShown, shownAncestorIsSelf, shownAncestorIsParent;
    };
    // Display 0 hides with either argument, level 0 only with IsHidden(false), and a spec file
    // request of 3 lifts the level's effect. A collapsed parent (display 2) does not hide the
    // child but makes AreAncestorsShown false, which is also false when the child itself is hidden
    // under a shown parent. GetShownAncestor skips a child at level 0 even when the spec file asks
    // for it, and finds neither node when both have display 0.
    const Case cases[] = {
        {1, 1, -1, 1, 1, -1, false, false, true, true, false},
        {2, 1, -1, 1, 1, -1, false, false, false, true, false},  // parent collapsed
        {0, 1, -1, 1, 1, -1, true, true, false, true, false},    // parent not shown
        {1, 0, -1, 1, 1, -1, true, false, false, true, false},   // parent disabled by level
        {1, 0, 3, 1, 1, -1, false, false, true, true, false},    // ... unless the spec file asks local
        {1, 1, -1, 1, 0, -1, true, false, false, false, true},
        {1, 1, -1, 1, 0, 3, false, false, true, false, true},
        {1, 1, -1, 0, 1, -1, true, true, false, false, true},
        {0, 0, -1, 0, 0, -1, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        FeatureNodes nodes;
        CFeature* parent = nodes.Make(L"parent", c.parentDisplay, c.parentLevel);
        parent->specFileRequest = c.parentSpecRequest;
        CFeature* child = nodes.Make(L"child", c.display, c.level);
        child->specFileRequest = c.specRequest;
        parent->AddChildSorted(child);
        const int row = static_cast<int>(&c - cases);
        EXPECT_EQ(c.hidden, child->IsHidden(false)) << row;
        EXPECT_EQ(c.hiddenIgnoringLevel, child->IsHidden(true)) << row;
        EXPECT_EQ(c.ancestorsShown, child->AreAncestorsShown()) << row;
        EXPECT_EQ(c.shownAncestorIsSelf, child->GetShownAncestor() == child) << row;
        EXPECT_EQ(c.shownAncestorIsParent, child->GetShownAncestor() == parent) << row;
        // The parent has a single child, so HasShownChild has to be the exact opposite of that
        // child being hidden.
        EXPECT_EQ(!c.hidden, parent->HasShownChild()) << row;
    }
}

TEST(FeatureVisibility, FakeFeaturesAreExpandedAndAttributesGiveTheSourcePreference)
{
    FeatureNodes nodes;
    // Display 2 starts a package feature collapsed; the fake type set below overrides that
    // although display stays 2.
    CFeature* node = nodes.Make(L"f", 2);
    EXPECT_FALSE(node->IsInitiallyExpanded());
    node->fakeType = 3;
    EXPECT_TRUE(node->IsInitiallyExpanded());
    EXPECT_TRUE(node->IsFakeFeature());
    EXPECT_TRUE(node->IsFakeFeature(3));
    EXPECT_FALSE(node->IsFakeFeature(2));

    struct Case { int attributes; int prefers; bool absentAllowed; };
    // Bit 1 prefers source, bit 2 follows the parent, and bit 16 forbids absent. When both
    // preference bits are set, bit 1 wins, so 3 gives 1. The 16 is independent of them: 18 is 16 +
    // 2, giving preference 2 with absent not allowed.
    for (const Case& c : {Case{0, 0, true}, Case{1, 1, true}, Case{2, 2, true}, Case{3, 1, true}, Case{16, 0, false},
                          Case{18, 2, false}}) {
        node->attributes = c.attributes;
        EXPECT_EQ(c.prefers, node->PrefersSource()) << c.attributes;
        EXPECT_EQ(c.absentAllowed, node->IsAbsentAllowed()) << c.attributes;
    }
    node->attributes = 1;
    // Adds bit 16 and keeps the preference bit already there: 1 + 16 = 17.
    node->DisallowAbsent();
    EXPECT_EQ(17, node->attributes);
}

TEST(FeatureBrokenDependencies, AnIndexOutsideTheListRaises)
{
    FeatureNodes nodes;
    CFeature* node = nodes.Make(L"f");
    // Only the address matters: the test stores it and compares it, and reads nothing through it.
    auto* first = reinterpret_cast<CBrokenDependency*>(&nodes);
    EXPECT_EQ(1u, node->AddBrokenDependency(first));
    EXPECT_EQ(first, node->GetBrokenDependency(0));
    EXPECT_THROW(node->GetBrokenDependency(1), ValueOutOfRange);
    // This is the largest size_t value. A bounds check that adds 1 to the index would wrap round
    // to 0 and accept it.
    EXPECT_THROW(node->GetBrokenDependency(static_cast<size_t>(-1)), ValueOutOfRange);
}

TEST(FeatureCancel, TheEventOutlivesEveryNode)
{
    HANDLE event = nullptr;
    {
        FeatureNodes nodes;
        nodes.Make(L"a");
        event = CFeature::GetCancelEvent();
        ASSERT_NE(nullptr, event);
    }
    // All nodes of the first block are gone by now. A closed handle would make the wait below fail
    // instead of timing out, so WAIT_TIMEOUT shows that the event is still open and unsignalled.
    ResetEvent(event);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
    {
        FeatureNodes nodes;
        nodes.Make(L"b");
        EXPECT_EQ(event, CFeature::GetCancelEvent());
    }
    CFeature::CancelFeatureCosting();
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(event, 0));
    // An auto-reset event would have been consumed by the first wait, and this one would time out.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(event, 0)) << "the event resets by hand only";
    // The event is shared by the whole process, so leaving it signalled would carry the cancel
    // over into tests that run later.
    ResetEvent(event);
}

} // namespace
