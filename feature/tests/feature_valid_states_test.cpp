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
    EXPECT_EQ(62, feature.validStates);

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
    EXPECT_THROW(missing.UpdateValidStates(), MsiInstallerError) << "other failures are passed on";

    CFeature placeholder;
    placeholder.fakeType = 3;
    placeholder.UpdateValidStates();
    EXPECT_EQ(8, placeholder.validStates);
    CFeature thirdParty;
    thirdParty.fakeType = 4;
    thirdParty.validStates = 6;
    thirdParty.UpdateValidStates();
    EXPECT_EQ(6, thirdParty.validStates) << "the third-party reader's mask stays";
}

} // namespace
