// Feature nodes: installed states of fake features, the request rule with its strengths, the state for an
// install level and the mapping of a wanted state.
#include "feature/tests/feature_nodes.h"

#include <gtest/gtest.h>

namespace {

// The rows give the ranking: a child at 3 beats 4 and 2, and 4 beats 1 and 2, wherever they stand
// in the list. Children at -1, 5 or 0 do not count: {-1, 5, 0} leaves the own state 1 in force, as
// does having no children, while {2, -1} replaces the own 3 with 2.
TEST(FeatureStates, FakeFeatureReportsTheBestChildState)
{
    struct Case { std::vector<int> children; int own; int expected; };
    const Case cases[] = {
        {{3, 2, 4}, 2, 3}, {{1}, 2, 1}, {{}, 4, 4}, {{2, 4, 1}, 3, 4}, {{-1, 5, 0}, 1, 1}, {{2, -1}, 3, 2},
    };
    for (const Case& c : cases) {
        FeatureNodes nodes;
        CFeature* fake = nodes.Make(L"fake");
        fake->fakeType = 1;
        fake->installedState = c.own;
        for (int state : c.children) {
            CFeature* child = nodes.Make(L"c" + std::to_wstring(state));
            child->installedState = state;
            fake->InsertChildBefore(child, nullptr);
        }
        EXPECT_EQ(c.expected, fake->GetInstalledState()) << c.children.size();
        // The children stay linked, so fakeType alone decides whether their states are looked at.
        fake->fakeType = 0;
        EXPECT_EQ(c.own, fake->GetInstalledState()) << "a package feature reports its own state";
    }
}

TEST(FeatureStates, RequestStrengthRule)
{
    // requested and byStrength are what the node already holds, strength and state what the call
    // asks. The result is 0 when refused, 1 when accepted with the held state left as it was, and
    // 2 when requestedState changed. An accepted request can still raise only the strength: {3, 3,
    // 4, 3} returns 1 and ends at state 3, strength 4.
    struct Case { int requested; int byStrength; int strength; int state; int result; int afterState; int afterStrength; };
    const Case cases[] = {
        {2, 0, 0, 3, 0, 2, 0},  // no strength, no request
        {2, 0, 3, 3, 2, 3, 3},  // stronger and different
        {3, 0, 3, 3, 1, 3, 3},  // stronger, same state
        {1, 1, 1, 3, 2, 3, 1},  // strength 1 lifts advertised to local
        {1, 1, 1, 4, 2, 4, 1},  // ... and to source
        {1, 1, 1, 2, 1, 1, 1},  // ... not to absent
        {2, 1, 1, 1, 2, 1, 1},  // absent is replaced by anything
        {3, 1, 1, 2, 1, 3, 1},  // strength 1 never lowers local
        {5, 2, 1, 3, 1, 5, 2},
        {3, 2, 2, 2, 1, 3, 2},  // strength 2 changes nothing
        {3, 4, 2, 1, 1, 3, 4},  // ... and never refuses
        {3, 4, 3, 2, 0, 3, 4},  // strength 3 refuses a different state
        {3, 4, 3, 3, 1, 3, 4},  // ... and accepts the same
        {3, 4, 4, 2, 0, 3, 4},
        {3, 3, 4, 3, 1, 3, 4},
    };
    for (const Case& c : cases) {
        FeatureNodes nodes;
        CFeature* node = nodes.Make(L"f");
        node->requestedState = c.requested;
        node->requestStrength = c.byStrength;
        // The row number comes from the element's address, so c has to stay a reference into
        // cases; a copy would give a meaningless offset.
        const int row = static_cast<int>(&c - cases);
        EXPECT_EQ(c.result, node->RequestState(c.state, c.strength, false)) << row;
        EXPECT_EQ(c.afterState, node->requestedState) << row;
        EXPECT_EQ(c.afterStrength, node->requestStrength) << row;
    }
}

TEST(FeatureStates, KeepRecordsTheUserRequestOnlyWhenAccepted)
{
    FeatureNodes nodes;
    CFeature* node = nodes.Make(L"f");
    EXPECT_EQ(2, node->RequestState(3, 4, true));
    EXPECT_EQ(3, node->lastUserRequest);
    EXPECT_EQ(3, node->GetSeenState());
    // Strength 3 asking for another state is refused against the held strength 4, so the recorded
    // user request must remain 3 even though keep is set.
    EXPECT_EQ(0, node->RequestState(2, 3, true));
    EXPECT_EQ(3, node->lastUserRequest);
    node->ClearRequest();
    EXPECT_FALSE(node->HasRequest());
    EXPECT_EQ(-1, node->requestedState);
    EXPECT_EQ(2, node->GetSeenState()) << "without a request others see the action state";
}

TEST(FeatureStates, ClearAllRequestsSparesLinkedDistributionFakes)
{
    FeatureNodes nodes;
    CFeature* a = nodes.Make(L"a");
    CFeature* linked = a->InsertAfter(nodes.Make(L"linked"));
    CFeature* child = nodes.Make(L"child");
    linked->fakeType = 2;
    a->AddChildSorted(child);
    for (CFeature* node : {a, linked, child})
        node->RequestState(3, 4, false);
    // The call starts at a child yet clears its parent as well, so the walk covers the tree and
    // not just the subtree below the node.
    child->ClearAllRequests();
    EXPECT_FALSE(a->HasRequest());
    EXPECT_FALSE(child->HasRequest());
    EXPECT_TRUE(linked->HasRequest());
}

TEST(FeatureStates, DefaultForLevel)
{
    FeatureNodes nodes;
    // Level 0 means absent whatever the install level. Without that special case, install level 0
    // would satisfy level <= installLevel and give 5, as level 3 does at install level 3.
    CFeature* node = nodes.Make(L"f", 1, 0);
    for (int installLevel : {0, 1, 1000})
        EXPECT_EQ(2, node->DefaultForLevel(installLevel));
    node->level = 3;
    EXPECT_EQ(5, node->DefaultForLevel(3));
    EXPECT_EQ(5, node->DefaultForLevel(4));
    EXPECT_EQ(2, node->DefaultForLevel(2));
}

TEST(FeatureStates, NextStateForAWantedState)
{
    // The feature's components are counted; its valid states allow local and source unless said otherwise.
    struct Case { int level; int specRequest; int attributes; int validStates; int wanted; int next; };
    // validStates holds one bit per state, 1 << state: 62 allows 1 to 5, 60 drops state 1, and 46
    // drops state 4. So wanting 1 under 60 gives 2, and wanting 4 under 46 falls back to 3. A
    // wanted 5 picks source when attribute 1 prefers it and the mask allows it, otherwise local.
    // Level 0 forces 2 unless the spec file asks for the feature, and the wanted values 0 and 6
    // also end at 2.
    const Case cases[] = {
        {0, -1, 0, 62, 3, 2}, {0, 3, 0, 62, 3, 3}, {1, -1, 0, 62, 1, 1},  {1, -1, 0, 60, 1, 2},
        {1, -1, 0, 62, 3, 3}, {1, -1, 0, 62, 4, 4}, {1, -1, 0, 46, 4, 3}, {1, -1, 0, 62, 5, 3},
        {1, -1, 1, 62, 5, 4}, {1, -1, 1, 46, 5, 3}, {1, -1, 0, 62, 2, 2}, {1, -1, 0, 62, 0, 2},
        {1, -1, 0, 62, 6, 2},
    };
    for (const Case& c : cases) {
        FeatureNodes nodes;
        CFeature* node = nodes.Make(L"f", 1, c.level);
        node->specFileRequest = c.specRequest;
        node->attributes = c.attributes;
        node->validStates = c.validStates;
        // With a count of 0 the validity would come from the children instead of this node's own
        // mask.
        node->componentCount = 1;
        EXPECT_EQ(c.next, node->GetNextState(c.wanted)) << static_cast<int>(&c - cases);
    }
}

TEST(FeatureStates, FollowingTheParentTakesTheTopOfTheChain)
{
    FeatureNodes nodes;
    CFeature* top = nodes.Make(L"top");
    CFeature* mid = nodes.Make(L"mid");
    CFeature* leaf = nodes.Make(L"leaf");
    top->AddChildSorted(mid);
    mid->AddChildSorted(leaf);
    for (CFeature* node : {top, mid, leaf}) {
        node->validStates = 62;
        node->componentCount = 1;
    }
    leaf->attributes = 2;
    mid->attributes = 2;
    top->attributes = 2;
    // Only top gets an action state here. leaf and mid both follow their parent, so the question
    // climbs to top, and its 4 becomes leaf's answer.
    top->actionState = 4;
    EXPECT_EQ(4, leaf->GetNextState(5)) << "the top follower is at source";
    top->actionState = 3;
    EXPECT_EQ(3, leaf->GetNextState(5));
    mid->attributes = 0;
    // The climb now stops at mid, which does not follow its parent. Its source state is not taken
    // over, and the wanted 5 ends at local.
    mid->actionState = 4;
    EXPECT_EQ(3, leaf->GetNextState(5)) << "a parent that does not follow leaves the preference at 2";
}

TEST(FeatureStates, ValidityWithoutComponentsComesFromTheChildren)
{
    FeatureNodes nodes;
    CFeature* group = nodes.Make(L"group");
    group->componentCount = 0;
    // A group with neither components nor children still counts as valid for local, but not for
    // source.
    EXPECT_TRUE(group->IsLocalValid());
    EXPECT_FALSE(group->IsSourceValid());
    CFeature* child = nodes.Make(L"child");
    child->componentCount = 1;
    child->validStates = 8;
    group->AddChildSorted(child);
    EXPECT_TRUE(group->IsLocalValid());
    EXPECT_FALSE(group->IsSourceValid());
    // Bit 16 is source (1 << 4) and bit 8 was local (1 << 3). With a single bit set in the only
    // child, the group's two answers swap along with it.
    child->validStates = 16;
    EXPECT_FALSE(group->IsLocalValid());
    EXPECT_TRUE(group->IsSourceValid());
}

TEST(FeatureStates, ResetGivesTheStartValues)
{
    FeatureNodes nodes;
    CFeature* node = nodes.Make(L"f");
    EXPECT_EQ(2, node->installedState);
    EXPECT_EQ(2, node->secondaryInstalledState);
    EXPECT_EQ(-1, node->componentCount);
    EXPECT_EQ(-1, node->extendedThirdPartySchema);
    node->RequestState(3, 4, true);
    node->actionState = 3;
    node->actionChanged = 1;
    // Unlike ClearRequest, which leaves requestedState at -1, the reset puts it at 2, together
    // with the action state and the last user request.
    node->ResetRequest();
    EXPECT_EQ(0, node->requestStrength);
    EXPECT_EQ(0, node->actionChanged);
    for (int state : {node->requestedState, node->actionState, node->lastUserRequest})
        EXPECT_EQ(2, state);
}

} // namespace
