// Feature nodes: the counts and walks over dependency links, on a graph with a cycle.
#include "feature/tests/feature_nodes.h"

#include <gtest/gtest.h>

namespace {

// T has children T1 and T2; D1, D2, D3 and L are top-level. D1 and D2 depend on T, D3 on T with link
// attributes 4, L (a local-only placeholder) on T1, T on T1; T1 and D1 depend on each other (a cycle).
class DependencyGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        t = nodes.Make(L"T");
        t1 = nodes.Make(L"T1");
        t2 = nodes.Make(L"T2");
        t->AddChildSorted(t1);
        t->AddChildSorted(t2);
        d1 = t->InsertAfter(nodes.Make(L"D1"));
        d2 = d1->InsertAfter(nodes.Make(L"D2"));
        d3 = d2->InsertAfter(nodes.Make(L"D3"));
        l = d3->InsertAfter(nodes.Make(L"L"));
        l->fakeType = 3;
        FeatureNodes::Depend(d1, t);
        FeatureNodes::Depend(d2, t);
        FeatureNodes::Depend(d3, t, 4);
        FeatureNodes::Depend(l, t1);
        FeatureNodes::Depend(t, t1);
        FeatureNodes::Depend(t1, d1);
        FeatureNodes::Depend(d1, t1);
        d1->actionState = 3;
        d3->actionState = 4;
    }
    FeatureNodes nodes;
    CFeature *t, *t1, *t2, *d1, *d2, *d3, *l;
};

TEST_F(DependencyGraph, CountDependentsByFlags)
{
    struct Row { int flags; CFeature* node; CFeature* other; int count; };
    const Row rows[] = {
        {0, t, t, 3},
        {1, t, t, 2},           // only D1 and D3 will be present
        {8, t, t, 2},           // D3's link has bit 4
        {0x20, t, t, 0},
        {0x10, t, t, 6},        // T's 3 and T1's L, T and D1
        {0x30, t, t, 1},        // only L among all
        {0x10 | 4, t, t, 5},    // T1's link to T skipped
        {0x10 | 2, t, t, 5},    // ... and so is any dependent inside T
        {4, t1, d1, 2},         // T1's link to D1 skipped
        {2, d1, t, 0},          // T1 lies in T's subtree
        {0x10 | 0x40, t, t, 3}, // with T1 hidden, local and kept by L: T1 skipped
    };
    t1->installedState = 3;
    t1->display = 0;
    t1->part = reinterpret_cast<CPart*>(&nodes);
    for (const Row& row : rows)
        EXPECT_EQ(row.count, row.node->CountDependents(row.flags, row.other))
            << std::string(row.node->name.begin(), row.node->name.end()) << " flags " << row.flags;
    EXPECT_TRUE(t1->IsKeptByDependents());
    t1->part = nullptr;
    EXPECT_FALSE(t1->IsKeptByDependents()) << "same part as the parent";
}

TEST(DependencyWalks, FirstDependenciesFollowTheFirstAlternativeWithFeatures)
{
    FeatureNodes nodes;
    CFeature* a = nodes.Make(L"A");
    CFeature* b = nodes.Make(L"B");
    CFeature* c = nodes.Make(L"C");
    CFeature* d = nodes.Make(L"D");
    CFeature* e = nodes.Make(L"E");
    auto alternative = [](CFeature* feature) {
        CFeatureSubsetDependency dependency;
        if (feature != nullptr) dependency.features.emplace(feature, 0);
        return dependency;
    };
    // A: a group without features, then one whose alternatives are empty, B and E.
    a->dependencyGroups.push_back(CFeatureSubsetOr(alternative(nullptr)));
    CFeatureSubsetOr group(alternative(nullptr));
    group.alternatives.push_back(alternative(b));
    group.alternatives.push_back(alternative(e));
    a->dependencyGroups.push_back(group);
    b->dependencyGroups.push_back(CFeatureSubsetOr(alternative(c)));
    c->dependencyGroups.push_back(CFeatureSubsetOr(alternative(a)));  // back to A: a cycle
    const struct {
        CFeature* from;
        CFeature* to;
        bool reached;
    } cases[] = {{a, b, true}, {a, c, true}, {c, b, true}, {a, e, false}, {a, d, false},
                 {a, a, true}, {d, a, false}, {e, e, false}};
    for (const auto& x : cases)
        EXPECT_EQ(x.from->IsReachableByFirstDependencies(x.to), x.reached)
            << std::string(x.from->name.begin(), x.from->name.end()) << " to "
            << std::string(x.to->name.begin(), x.to->name.end());
}

TEST_F(DependencyGraph, ActiveDependentsLeaveOutAbsentAndExcluded)
{
    EXPECT_EQ(2, t->CountActiveDependents(false, nullptr));
    EXPECT_EQ(1, t->CountActiveDependents(false, d1));
    EXPECT_EQ(3, t->CountActiveDependents(true, nullptr)) << "L and T, dependents of T1, are absent";
    t->RequestState(3, 4, false);
    EXPECT_EQ(4, t->CountActiveDependents(true, nullptr)) << "T's request is what others see";
    EXPECT_EQ(3, t->CountActiveDependents(true, t)) << "T lies in its own subtree";
}

TEST_F(DependencyGraph, WalksEndOnTheCycle)
{
    EXPECT_TRUE(t->IsReachableByFirstDependents(d1));
    EXPECT_TRUE(d1->IsReachableByFirstDependents(l)) << "D1 -> T1 -> L";
    EXPECT_FALSE(d1->IsReachableByFirstDependents(d2)) << "L has no dependents";
    t1->dependents.reverse();
    EXPECT_FALSE(t1->IsReachableByFirstDependents(d2)) << "T1 -> D1 -> T1 ends";
    EXPECT_TRUE(t1->IsReachableByFirstDependents(d1));

    EXPECT_FALSE(t1->AllDependentsRegular());
    EXPECT_TRUE(t->AllDependentsRegular() == false) << "T -> D1 -> T1 -> L";
    EXPECT_TRUE(d2->AllDependentsRegular());

    std::set<const CFeature*> shown;
    t1->display = 0;
    EXPECT_EQ(5u, t1->CountFeaturesToShow(shown));
    EXPECT_EQ((std::set<const CFeature*>{t, l, d1, d2, d3}), shown) << "hidden T1 shows as T";
}

TEST_F(DependencyGraph, SelectedDependenciesOrderedByNameThenLinkAttributes)
{
    FeatureNodes::Depend(d2, t1, 8);
    FeatureNodes::Depend(d2, t1, 2);
    FeatureNodes::Depend(d2, d1, 0);
    std::wstring order;
    for (auto it = d2->SelectedDependenciesBegin(); it != d2->SelectedDependenciesEnd(); ++it)
        order += it->feature->name + L":" + std::to_wstring(it->linkAttributes) + L"|";
    EXPECT_EQ(L"D1:0|T:0|T1:2|T1:8|", order);
}

} // namespace
