// The initialisation's own steps on the part-model distribution: core-part claims, the install level handed to
// the session and the tree, and the feature-state block of the log.
#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "part_population_fixture.h"
#include "platform/win32/clock.h"

#include <fstream>
#include <iterator>

namespace {

using part_population::PartPopulation;

// Loads the distribution of PartPopulation, fills its feature tree and then runs single
// initialisation steps on it. LoadTree comes first in each test, as the steps work on the
// distribution_ it prepares. It also installs a manual clock, which fixes the times in the log
// until TearDown takes it out again. Property and ActionStates read back what a step did to the
// session and the tree, while LogText ends the use of the distribution to read the log file.
class InitializationSteps : public PartPopulation {
protected:
    void TearDown() override
    {
        // The clock is set through a free function and not held by the fixture, so it would
        // otherwise outlast the test.
        win32::SetClock(nullptr);
        PartPopulation::TearDown();
    }

    void LoadTree(const std::wstring& arguments)
    {
        UseCountingApp(arguments);
        app_->OpenLog();
        auto clock = std::make_shared<win32::ManualClock>();
        // The weekday stays 0, which means Sunday in a SYSTEMTIME. The log is still expected to
        // say Thu, so the day name has to come from the date.
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 3;
        local.wDay = 5;
        local.wHour = 9;
        local.wMinute = 3;
        local.wSecond = 7;
        clock->SetLocal(local);
        win32::SetClock(clock);
        Load(true);
        // A fatal assertion inside Load only leaves Load, so its outcome is checked here before
        // the tree is populated.
        ASSERT_FALSE(HasFailure());
        distribution_->FeatureTreePopulate();
    }

    std::wstring Property(const wchar_t* name)
    {
        std::wstring value;
        distribution_->GetProperty(name, value);
        return value;
    }

    std::vector<int> ActionStates()
    {
        std::vector<int> states;
        CFeatureTree* tree = distribution_->GetFeatureTree();
        // GetNext takes null to mean the start of the tree and returns null after the last
        // feature.
        for (CFeature* feature = tree->GetNext(nullptr); feature; feature = tree->GetNext(feature))
            states.push_back(feature->GetActionState());
        return states;
    }

    std::string LogText(const std::wstring& path)
    {
        // Releases the objects that may still use the log before it is read. A test can't touch
        // distribution_, config_ or app_ after this call.
        distribution_.reset();
        config_.reset();
        app_.reset();
        std::ifstream in(Host(path), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        // Skips the two bytes of the byte order mark, then takes UTF-16 units low byte first: 4B
        // 00 becomes K, and a unit with a nonzero high byte becomes '?'. A file too short for a
        // unit gives an empty text.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i + 1] == 0 ? bytes[i] : '?';
        return text;
    }
};

TEST_F(InitializationSteps, PartsClaimedByTwoProductsAreReportedOnceAfterAllClaims)
{
    LoadTree(L"/q");
    try {
        distribution_->ResolveCoreParts();
        FAIL() << "no error";
    } catch (const MultipleCoreParts& error) {
        const std::vector<std::wstring>& claims = error.GetArgument<1>().value;
        ASSERT_EQ(claims.size(), 1u);
        const std::wstring codeB = part_population::Wide(part_population::pm::kCodeB);
        // Only the first line of the claim is compared; it names the product and its code.
        EXPECT_EQ(claims[0].substr(0, claims[0].find(L'\n')),
                  Part(part_population::pm::kCodeB).productName + L" " + codeB);
    }
    // The core part is set although the call threw, which shows that the error is raised after the
    // claims are made.
    EXPECT_EQ(Part(part_population::pm::kCodeB).corePart != nullptr, true);
}

TEST_F(InitializationSteps, TheSessionGetsTheLevelAndTheTreeOnlyWhenAllowed)
{
    LoadTree(L"/q");
    const std::vector<int> costed = ActionStates();
    distribution_->SetInstallLevel(3, true, false);
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"3");
    EXPECT_EQ(ActionStates(), costed) << "step 10 leaves the tree as costing left it";
    EXPECT_FALSE(distribution_->IsInstallLevelApplied());

    // A value other than 3 makes an unwanted write to the session visible.
    distribution_->SetProperty(L"INSTALLLEVEL", L"9");
    distribution_->SetInstallLevel(3, false, true);
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"9") << "the session is left alone when asked";
    EXPECT_TRUE(distribution_->IsInstallLevelApplied());
    EXPECT_EQ(distribution_->GetInstallLevel(), 3);

    // The call before repeated level 3 and left the flag set. This one changes the level to 5, and
    // that clears the flag even though the tree may be touched.
    distribution_->SetInstallLevel(5, true, true);
    EXPECT_FALSE(distribution_->IsInstallLevelApplied()) << "a new level is applied again later";
}

TEST_F(InitializationSteps, FeatureStatesAreLoggedAsABlockInTreeOrder)
{
    LoadTree(L"/q /log C:\\states.log");
    distribution_->LogFeatureStates();
    const std::string withLog = LogText(L"C:\\states.log");
    const size_t start = withLog.find("KovoInstaller: ***Start: Feature States***");
    // Must be fatal, because substr throws when given npos.
    ASSERT_NE(start, std::string::npos) << withLog;
    EXPECT_EQ(withLog.substr(start), "KovoInstaller: ***Start: Feature States***Thu Mar 05 09:03:07 2026\r\n"
                                     "KovoInstaller: Main\r\n"
                                     "KovoInstaller: \t\t\tCurrent State: Absent\r\n"
                                     "KovoInstaller: \t\t\tAction State: Absent\r\n"
                                     "KovoInstaller: ***End: Feature States***Thu Mar 05 09:03:07 2026\r\n");
}

TEST_F(InitializationSteps, FeatureStatesReachTheSessionAndRefusalsAreSkipped)
{
    LoadTree(L"/q");
    MsiSmartPtr<MsiSession> session = distribution_->GetSession();
    // Windows Installer needs costing to finish, in this order, before feature states can be set
    // or read in a session.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        session->DoAction(action);
    CFeature* main = distribution_->FindFeature(L"Main");
    // Set directly on the feature, so the state seen in the session can only have come from the
    // tree.
    main->actionState = INSTALLSTATE_LOCAL;
    EXPECT_NO_THROW(distribution_->ApplyFeatureStatesToSession());
    EXPECT_EQ(session->GetFeatureActionState(L"Main"), INSTALLSTATE_LOCAL);
    // Under a key the package does not have, the session refuses the feature and the rest goes on.
    main->name = L"NotInThePackage";
    EXPECT_NO_THROW(distribution_->ApplyFeatureStatesToSession());
    main->name = L"Main";
}

}  // namespace
