// The state an install-level pass starts each feature with, on a tree where the subtrees answer differently:
// spec-file requests at every depth, installed states read through -7, fake containers, transitive features
// of an installed part, level 0, a level above the install level, hidden features, Display ties and a deep
// chain. Every feature's answers and the states after the pass are compared whole.
#include "feature/Feature.h"

#include "engine/Part.h"
#include "feature/SubtreeSpecFileStates.h"
#include "feature/tests/feature_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

namespace {

// Trailing fields have defaults, so a row spells out only what differs from a plain, visible
// feature of a new part. In specFileRequest, -1 asks for nothing and -7 stands for the installed
// state.
struct LevelNode {
    const wchar_t* name;
    const wchar_t* parent;  // null for a top-level feature
    int level;
    int specFileRequest;
    int installedState;
    int display = 1;
    int fakeType = 0;
    bool installedPart = false;
    bool transitive = false;
};

class LevelStates : public ::testing::Test {
protected:
    // Rows marked installedPart share this part, and the others share newPart_, which keeps its
    // default state.
    void SetUp() override { installedPart_.installedState = 5; }

    // Rows must list a parent before its children, because byName_.at throws for a name not added
    // yet. Top-level rows are linked after the previous top-level one, so their order in the table
    // is their order in the tree.
    CFeature* Add(const LevelNode& row)
    {
        CFeature* feature = nodes_.Make(row.name, row.display, row.level);
        feature->specFileRequest = row.specFileRequest;
        feature->installedState = row.installedState;
        feature->fakeType = row.fakeType;
        // A fake feature gets no part. For the others the link is made in both directions, from
        // feature to part and from part to feature.
        if (row.fakeType == 0) {
            feature->part = row.installedPart ? &installedPart_ : &newPart_;
            feature->part->features.push_back(feature);
        }
        feature->transitive = row.transitive;
        feature->transitiveAttributes = row.transitive ? 1 : 0;
        if (row.parent != nullptr) {
            // The position among siblings comes from the sort, not from the table: Dy is added
            // before Dx with the same display, yet the expected texts list Dx first.
            byName_.at(row.parent)->AddChildSorted(feature);
        } else {
            if (last_ != nullptr)
                last_->InsertAfter(feature);
            last_ = feature;
        }
        byName_[row.name] = feature;
        return feature;
    }

    // Hangs depth features one below the other under top, which must already have been added. With
    // depth 24 under E, E12 asks for 2 in the middle and E23 at the bottom reads its installed
    // state 5 through -7.
    void AddChain(const std::wstring& top, int depth)
    {
        std::wstring parent = top;
        names_[top] = top;
        for (int i = 0; i < depth; ++i) {
            // LevelNode holds bare pointers, so the texts are kept in names_, whose entries stay
            // where they are when the map grows.
            const std::wstring name = top + std::to_wstring(i);
            names_[name] = name;
            LevelNode row{names_[name].c_str(), names_[parent].c_str(), 1, -1, 2};
            if (i == depth / 2)
                row.specFileRequest = 2;
            if (i == depth - 1) {
                row.specFileRequest = -7;
                row.installedState = 5;
            }
            Add(row);
            parent = name;
        }
    }

    // "name subtree level" for every feature in pre-order.
    std::wstring Answers(int installLevel) const
    {
        std::wstring text;
        // Starts again from the first top-level feature, so last_ may be any of them, but at least
        // one feature must have been added.
        for (CFeature* node = last_->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            text += node->name + L" " + std::to_wstring(node->GetSpecFileStateForSubtree(installLevel)) + L" " +
                    std::to_wstring(node->GetLevelState(installLevel)) + L"\n";
        return text;
    }

    // "name action/requested/strength/lastUserRequest" for every feature in pre-order.
    std::wstring States() const
    {
        std::wstring text;
        for (const CFeature* node = last_->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            text += node->name + L" " + std::to_wstring(node->actionState) + L"/" + std::to_wstring(node->requestedState) +
                    L"/" + std::to_wstring(node->requestStrength) + L"/" + std::to_wstring(node->lastUserRequest) + L"\n";
        return text;
    }

    FeatureNodes nodes_;
    CPart newPart_;
    CPart installedPart_;
    CFeature* last_ = nullptr;
    std::map<std::wstring, CFeature*> byName_;
    std::map<std::wstring, std::wstring> names_;
};

TEST_F(LevelStates, EverySubtreeAnswersAsItsDescendantsAsk)
{
    // Each group isolates a case. A2 asks for 2 above A21, which asks for 4; A3 has level 0; F has
    // level 5 against an install level of 3; C is a fake container over parts that are already
    // installed; G1 has display 0.
    const LevelNode rows[] = {
        {L"A", nullptr, 1, -1, 2},
        {L"A1", L"A", 1, -7, 3},
        {L"A2", L"A", 1, 2, 2},
        {L"A21", L"A2", 1, 4, 2},
        {L"A3", L"A", 0, 3, 2},
        {L"B", nullptr, 1, 1, 2},
        {L"B1", L"B", 1, 5, 2, 2},
        {L"B2", L"B", 1, -7, 4, 3},
        {L"B21", L"B2", 1, 3, 2},
        {L"C", nullptr, 1, -7, 2, 1, 1},
        {L"C1", L"C", 1, -7, 1, 1, 0, true},
        {L"C2", L"C", 1, -7, 4, 2, 0, true, true},
        {L"C21", L"C2", 1, -1, 2, 1, 0, true},
        {L"C3", L"C", 1, 2, 3, 3, 0, true, true},
        {L"D", nullptr, 1, 0, 2},
        {L"Dy", L"D", 1, -1, 2},
        {L"Dx", L"D", 1, 3, 2},
        {L"F", nullptr, 5, -1, 2},
        {L"F1", L"F", 1, -1, 2},
        {L"G", nullptr, 1, -1, 2},
        {L"G1", L"G", 1, -1, 2, 0},
        {L"G2", L"G", 1, 1, 2, 1},
        {L"E", nullptr, 1, -1, 2},
    };
    for (const LevelNode& row : rows)
        Add(row);
    AddChain(L"E", 24);
    const std::wstring chain = L"E0 5 5\nE1 5 5\nE2 5 5\nE3 5 5\nE4 5 5\nE5 5 5\nE6 5 5\nE7 5 5\nE8 5 5\nE9 5 5\n"
                               L"E10 5 5\nE11 5 5\nE12 2 2\nE13 5 2\nE14 5 2\nE15 5 2\nE16 5 2\nE17 5 2\nE18 5 2\n"
                               L"E19 5 2\nE20 5 2\nE21 5 2\nE22 5 2\nE23 5 2\n";
    // The first number is what the subtree asks, the second what the feature gets at install level
    // 3. They part where an ancestor is absent: A21 asks for 4 but gets 2 below A2, F1 gets 2
    // below F, and E13 to E23 get 2 below E12.
    EXPECT_EQ(L"A 3 3\nA1 3 3\nA2 2 2\nA21 4 2\nA3 3 3\nB 3 3\nB1 5 5\nB2 3 3\nB21 3 3\nC 3 5\nC1 1 1\nC2 4 4\n"
              L"C21 5 5\nC3 2 2\nD 0 0\nDx 3 3\nDy 5 5\nF 2 2\nF1 5 2\nG 1 1\nG1 5 5\nG2 1 1\nE 5 5\n" + chain,
              Answers(3));
    // Called on E, the last top-level feature, yet the states of the trees before it are expected
    // to be set as well.
    last_->ApplyInstallLevel(3);
    // A2 asked for 2 itself and ends with strength 1, while A21 below it ends at 2 with strength
    // 0; E12 and the features under it repeat this. Only A3 (level 0) and F (level above 3) end
    // with a lastUserRequest of 2, the others with 5.
    EXPECT_EQ(L"A 3/3/0/5\nA1 3/3/0/5\nA2 2/2/1/5\nA21 2/2/0/5\nA3 3/3/0/2\nB 3/3/0/5\nB1 3/3/0/5\nB2 3/3/0/5\n"
              L"B21 3/3/0/5\nC 3/3/0/5\nC1 2/2/2/5\nC2 3/3/0/5\nC21 3/3/0/5\nC3 2/2/2/5\nD 3/3/0/5\nDx 3/3/0/5\n"
              L"Dy 3/3/0/5\nF 2/2/1/2\nF1 2/2/1/5\nG 3/3/0/5\nG1 3/3/0/5\nG2 2/2/1/5\nE 3/3/0/5\n"
              L"E0 3/3/0/5\nE1 3/3/0/5\nE2 3/3/0/5\nE3 3/3/0/5\nE4 3/3/0/5\nE5 3/3/0/5\nE6 3/3/0/5\nE7 3/3/0/5\n"
              L"E8 3/3/0/5\nE9 3/3/0/5\nE10 3/3/0/5\nE11 3/3/0/5\nE12 2/2/1/5\nE13 2/2/0/5\nE14 2/2/0/5\n"
              L"E15 2/2/0/5\nE16 2/2/0/5\nE17 2/2/0/5\nE18 2/2/0/5\nE19 2/2/0/5\nE20 2/2/0/5\nE21 2/2/0/5\n"
              L"E22 2/2/0/5\nE23 2/2/0/5\n",
              States());
}

// Trees of every shape, with every request, installed state and fake type, odd values included: the answers
// worked out once for the whole tree are those of a walk over each subtree.
TEST(LevelStatesOnce, EveryAnswerIsTheWalksAnswer)
{
    // Repeated values weight the draw: -7 comes up in 2 of 12 picks and -1 in 3. The counts passed
    // to pick below must match the lengths of these two arrays.
    const int requests[] = {-7, -7, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6};
    const int installed[] = {-1, 0, 1, 2, 2, 3, 4, 5};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Seeding each round on its own lets the seed printed by a failure rebuild that one tree
        // without running the rounds before it.
        std::mt19937 random(seed);
        const auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        FeatureNodes nodes;
        CPart newPart;
        CPart installedPart;
        installedPart.installedState = 5;
        std::vector<CFeature*> made;
        // Every tenth seed allows up to 400 features, the others up to 40, and there is always at
        // least one, so made.front() and made.back() are valid.
        const int count = 1 + pick(seed % 10 == 0 ? 400 : 40);
        // Every seventh seed puts each feature under the one before it. Seed 70 is both large and
        // a chain, so the depth can reach 400.
        const bool chain = seed % 7 == 0;
        for (int i = 0; i < count; ++i) {
            CFeature* feature = nodes.Make(L"f" + std::to_wstring(i), pick(3), pick(4));
            feature->specFileRequest = requests[pick(12)];
            feature->installedState = installed[pick(8)];
            feature->fakeType = pick(5) == 0 ? 1 : 0;
            if (feature->fakeType == 0) {
                feature->part = pick(2) == 0 ? &installedPart : &newPart;
                feature->part->features.push_back(feature);
            }
            feature->transitive = pick(6) == 0;
            feature->transitiveAttributes = pick(2);
            // Feature 0 is always top-level. Outside chains about one in five later ones is too,
            // and the rest go under a feature made earlier, so the parent exists and no loop can
            // form.
            if (i > 0 && (chain || pick(5) != 0))
                made[chain ? i - 1 : pick(i)]->AddChildSorted(feature);
            else if (i > 0)
                made[0]->GetLastSibling()->InsertAfter(feature);
            made.push_back(feature);
        }
        // Built only once the tree is complete, and from the last feature made, wherever that one
        // sits; it must still answer for all the others.
        const SubtreeSpecFileStates settled(made.back());
        for (CFeature* feature : made) {
            ASSERT_EQ(SubtreeSpecFileStates::Walk(feature), settled.Settled(feature)) << seed << " " << feature->name;
            // Features have levels 0 to 3, so these install levels put some above the limit at 0
            // and 1 and none above it at 3.
            for (int level : {0, 1, 3})
                ASSERT_EQ(feature->GetSpecFileStateForSubtree(level), feature->GetSpecFileStateForSubtree(level, &settled))
                    << seed << " " << feature->name;
            // The flag is put back between the two calls, so that a change made to it by the first
            // cannot sway the second and both start from the same feature.
            const bool transitive = feature->transitive;
            const int walked = feature->GetLevelState(3);
            feature->transitive = transitive;
            ASSERT_EQ(walked, feature->GetLevelState(3, &settled)) << seed << " " << feature->name;
        }
    }
}


// Trees where almost no feature asks anything and the few that ask lie deep, under features that ask nothing or
// absent: the subtrees passed over as changing nothing give the walk's answers too.
TEST(LevelStatesOnce, RareDeepRequestsGiveTheWalksAnswer)
{
    const int requests[] = {-7, 1, 3, 4, 5};
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        FeatureNodes nodes;
        std::vector<CFeature*> made;
        const int count = 2 + pick(seed % 5 == 0 ? 600 : 60);
        for (int i = 0; i < count; ++i) {
            CFeature* feature = nodes.Make(L"f" + std::to_wstring(i), 1, 1);
            const int draw = pick(40);
            // Of 40 draws, 0 picks a real request, 1 to 3 ask for 2, and the other 36 ask for
            // nothing.
            feature->specFileRequest = draw == 0 ? requests[pick(5)] : draw < 4 ? 2 : -1;
            // Gives 2, 3 or 4, so a -7 sometimes reads an uninstalled feature and then asks for
            // nothing.
            feature->installedState = 2 + pick(3);
            // Mostly deep: each feature under one of the last few made.
            if (i > 0)
                made[std::max(0, i - 1 - pick(4))]->AddChildSorted(feature);
            made.push_back(feature);
        }
        const SubtreeSpecFileStates settled(made.front());
        for (CFeature* feature : made)
            ASSERT_EQ(SubtreeSpecFileStates::Walk(feature), settled.Settled(feature)) << seed << " " << feature->name;
    }
}

// A tree where nothing asks (only -1, 2, and -7 over an uninstalled feature): each subtree settles on its root's own
// request, while a feature outside the tree, under which one does ask, is still walked.
TEST(LevelStatesOnce, NobodyAsksAndFeaturesOutsideTheTree)
{
    // Builds the line Top, Absent, ReadInstalled, Leaf, and apart from it Outside with Asking
    // below, which is never linked to the first tree.
    FeatureNodes nodes;
    CFeature* top = nodes.Make(L"Top");
    CFeature* absent = nodes.Make(L"Absent");
    CFeature* readInstalled = nodes.Make(L"ReadInstalled");
    CFeature* leaf = nodes.Make(L"Leaf");
    absent->specFileRequest = 2;
    readInstalled->specFileRequest = -7;
    readInstalled->installedState = 2;
    top->AddChildSorted(absent);
    absent->AddChildSorted(readInstalled);
    readInstalled->AddChildSorted(leaf);
    CFeature* outside = nodes.Make(L"Outside");
    CFeature* asking = nodes.Make(L"Asking");
    asking->specFileRequest = 3;
    outside->AddChildSorted(asking);

    // Built from the deepest feature, yet Top and the others above it must be covered too. Outside
    // cannot be reached from here, so its answer of 3 has to come from looking at its own subtree.
    const SubtreeSpecFileStates settled(leaf);
    for (const CFeature* feature : {top, absent, readInstalled, leaf, outside, asking})
        EXPECT_EQ(SubtreeSpecFileStates::Walk(feature), settled.Settled(feature)) << testing::PrintToString(feature->name);
    EXPECT_EQ(3, settled.Settled(outside)) << "the request below a feature outside the tree counts";
    EXPECT_EQ(2, settled.Settled(readInstalled)) << "-7 reads the installed state";
}

}  // namespace

namespace {

// Trees of every shape, with parts that can and cannot install or are installed, fake types, and dependency groups
// on any feature, loops included: the answers of one pre-order walk are those each feature gives on its own.
TEST(UnavailabilityWalk, EveryAnswerIsTheFeaturesOwn)
{
    // Compares a single walk object, asked about one feature after another, with IsUnavailable
    // called on each feature alone.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        FeatureNodes nodes;
        CPart installable, blocked, installed;
        blocked.status.upgradeMode = 5;
        installed.installedState = 5;
        // The installable part is listed twice to make it likelier, and null gives features
        // without a part.
        CPart* const parts[] = {&installable, &installable, &blocked, &installed, nullptr};
        std::vector<CFeature*> made;
        const int count = 1 + pick(seed % 10 == 0 ? 300 : 30);
        const bool chain = seed % 7 == 0;
        for (int i = 0; i < count; ++i) {
            CFeature* feature = nodes.Make(L"f" + std::to_wstring(i));
            feature->part = parts[pick(5)];
            feature->fakeType = pick(4) == 0 ? pick(4) : 0;
            if (i > 0 && (chain || pick(5) != 0))
                made[chain ? i - 1 : pick(i)]->AddChildSorted(feature);
            else if (i > 0)
                made[0]->GetLastSibling()->InsertAfter(feature);
            made.push_back(feature);
        }
        // Groups are added only after all features exist, so a group can name the feature itself,
        // an ancestor or one made later. That is how dependency loops arise, and both ways of
        // answering must come to an end on them.
        for (CFeature* feature : made) {
            if (pick(4) != 0)
                continue;
            CFeatureSubsetDependency alternative;
            alternative.attributes = pick(3) == 0 ? 4 : 0;
            for (int n = 1 + pick(2); n > 0; --n)
                alternative.features.emplace(made[static_cast<size_t>(pick(count))], 0);
            feature->AddDependencyGroup(CFeatureSubsetOr(alternative));
        }
        // One object serves the whole tree, and the loop asks in pre-order, a parent before its
        // children. Keep that order, since it is the one whose answers are being tested.
        CFeature::UnavailabilityWalk walk;
        for (const CFeature* node = made.front()->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            ASSERT_EQ(node->IsUnavailable(), walk.IsUnavailable(node)) << seed << " " << testing::PrintToString(node->name);
    }
}

}  // namespace
