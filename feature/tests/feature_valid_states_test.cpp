// Valid states of a feature through a session of a real wixl package, before and after costing.
#include "feature/Feature.h"

#include "msi/MsiInstallerError.h"
#include "msi/MsiSession.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(FeatureValidStates, EveryStateBeforeCostingAndTheSessionsMaskAfter)
{
    kovo_testing::ScratchFolder folder("valid-states");
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "part.msi").empty());
    MsiSmartPtr<MsiSession> session = MsiSession::OpenPackage(folder.WindowsPath("part.msi").c_str());

    // Establishes the precondition: before costing the session itself raises 1609, so the mask
    // UpdateValidStates gives next cannot come from the session.
    try {
        session->GetFeatureValidStates(L"Main");
        FAIL() << "the session answered before costing";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(1609, error.GetCode());
    }
    CFeature feature;
    feature.name = L"Main";
    feature.msiSession = session.Get();
    feature.UpdateValidStates();
    // 62 is 2 + 4 + 8 + 16 + 32, the bits of states 1 to 5: error 1609 is taken as no restriction
    // yet.
    EXPECT_EQ(62, feature.validStates);

    // Windows Installer costing needs these three actions in this order; feature states can be
    // queried once CostFinalize has run.
    session->DoAction(L"CostInitialize");
    session->DoAction(L"FileCost");
    session->DoAction(L"CostFinalize");
    const int afterCosting = static_cast<int>(session->GetFeatureValidStates(L"Main"));
    feature.UpdateValidStates();
    EXPECT_EQ(afterCosting, feature.validStates);
    EXPECT_NE(0, feature.validStates & 8) << "local may be asked for";

    CFeature missing;
    missing.name = L"NoSuchFeature";
    missing.msiSession = session.Get();
    // Costing is complete here, so the failure is about the unknown name and must not be turned
    // into the mask 62.
    EXPECT_THROW(missing.UpdateValidStates(), MsiInstallerError) << "other failures are passed on";

    CFeature placeholder;
    placeholder.fakeType = 3;
    // No session is assigned to the placeholder, so its mask comes from the fake type: 8, local
    // only.
    placeholder.UpdateValidStates();
    EXPECT_EQ(8, placeholder.validStates);
    CFeature thirdParty;
    thirdParty.fakeType = 4;
    thirdParty.validStates = 6;
    thirdParty.UpdateValidStates();
    EXPECT_EQ(6, thirdParty.validStates) << "the third-party reader's mask stays";
}

TEST(FeatureTransitive, ConditionEvaluatedOnceAndTheChainOfAncestors)
{
    kovo_testing::ScratchFolder folder("transitive");
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "part.msi").empty());
    MsiSmartPtr<MsiSession> session = MsiSession::OpenPackage(folder.WindowsPath("part.msi").c_str());
    session->SetProperty(L"WANTED", L"1");

    CFeature top, mid, leaf;
    top.AddChildSorted(&mid);
    mid.AddChildSorted(&leaf);
    for (CFeature* node : {&top, &mid, &leaf})
        node->msiSession = session.Get();
    leaf.transitive = true;
    leaf.transitiveCondition = L"WANTED = \"1\"";
    EXPECT_TRUE(leaf.IsTransitiveHere());
    EXPECT_EQ(1, leaf.transitiveConditionResult);
    // The condition would now evaluate to false, so a true answer can only come from the stored
    // result 1.
    session->SetProperty(L"WANTED", L"0");
    EXPECT_TRUE(leaf.IsTransitiveHere()) << "the evaluation is kept";
    EXPECT_TRUE(leaf.IsTransitive());
    EXPECT_FALSE(mid.IsTransitive());

    EXPECT_FALSE(leaf.HasTransitiveChain()) << "mid is neither installed nor transitive";
    // The walk up from leaf stops at mid, so top, which is neither installed nor transitive, is
    // not held against it.
    mid.installedState = 3;
    EXPECT_TRUE(leaf.HasTransitiveChain()) << "an installed ancestor ends the walk";
    mid.installedState = 2;
    mid.fakeType = 1;
    EXPECT_FALSE(leaf.HasTransitiveChain()) << "fake mid passed over; top is not transitive";
    top.transitive = true;
    EXPECT_TRUE(leaf.HasTransitiveChain());
    EXPECT_TRUE(leaf.IsTransitiveStart());
    EXPECT_FALSE(mid.IsTransitiveStart()) << "transitive only through the transitive top node";
    top.transitive = false;
    // Both ancestors are now fake and are passed over; reaching the top without meeting an
    // obstacle counts as a complete chain.
    top.fakeType = 1;
    EXPECT_TRUE(leaf.HasTransitiveChain());
    EXPECT_TRUE(leaf.IsTransitiveStart());
    EXPECT_FALSE(mid.IsTransitiveStart()) << "not transitive at all";

    EXPECT_FALSE(leaf.HasTransitiveAttribute());
    // Set on the topmost node only, so leaf's answer shows that the lookup climbs through the
    // ancestors.
    top.transitiveAttributes = 1;
    EXPECT_TRUE(leaf.HasTransitiveAttribute());
    // The nodes are locals destroyed in reverse order, leaf, mid, top. Without cutting these
    // links, mid and top would still point at a destroyed child when their own turn came.
    mid.firstChild = nullptr;
    top.firstChild = nullptr;
}

} // namespace
