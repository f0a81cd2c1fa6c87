// The checks before the install: which extra feature information applies on the load and on each
// feature-information page.
#include "distribution_test_fixture.h"

#include "engine/DependencyRows.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "feature/Feature.h"

namespace {

using namespace distribution_tests;

// The table's key columns come first, as the installer's tables keep them.
const char* const kExtraFeatureInfo =
    "Feature_\tHeader\tCondition\tAttributes\tInfo\tDisplayComplete\n"
    "s38\ts255\tS255\tI4\tS255\tI2\nQVExtraFeatureInfo\tFeature_\tHeader\n"
    "Main\tNew tools\t\t2\tThe tools come with it.\t\n"
    "Old\tOld note\t\t0\tKept as it was.\t\n"
    "Main\tNo room\tFLAG=1\t1\tThe machine cannot take it.\t\n"
    "Old\tNever\tFLAG=2\t2\tIts condition is false.\t\n"
    "Missing\tGhost\t\t0\tNo such feature.\t\n"
    "Main\tBroken\t(FLAG\t0\tIts condition cannot be read.\t\n"
    "Old\tShown once\t\t2\tOnly on its page.\t4\n";

// Builds a distribution whose database holds the rows above and gives it a tree of two features
// that belong to the fixture: Main, installed anew, with Old, present already, below it. The tests
// call CheckExtraFeatureInfo with a page number and a map, or with a null map for the load, and
// judge the returned count, the items and the log. FLAG starts as 1, so the condition FLAG=1 holds
// and FLAG=2 does not.
class ExtraFeatureInfo : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        StartApp(L"/q /log C:\\setup.log");
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n",
                       {{"QVExtraFeatureInfo", kExtraFeatureInfo}});
        // A fatal assertion inside a helper leaves the helper only, so a failure has to be looked
        // for here before distribution_ is used.
        ASSERT_FALSE(HasFailure());
        app_->OpenLog();
        // The expected log texts contain a fixed time stamp, which a running clock would change.
        win32::SetClock(FixedClock());
        main_.name = L"Main";
        main_.actionState = 3;  // newly installed
        old_.name = L"Old";
        old_.actionState = 3;
        old_.installedState = 3;  // installed already
        main_.AddChildSorted(&old_);
        distribution_->SetFeatureTreeRoot(&main_);
        distribution_->SetProperty(L"FLAG", L"1");
    }
    // The features are members of the fixture, not heap objects. Their links to the distribution
    // and to each other are cut before the base class tears down, so that nothing destroyed later
    // can follow a pointer to them.
    void TearDown() override
    {
        // SetUp can stop at its assertion, and TearDown runs even then, so the pointer is tested
        // first.
        if (distribution_)
            distribution_->SetFeatureTreeRoot(nullptr);
        main_.firstChild = nullptr;
        old_.parent = nullptr;
        DistributionLoad::TearDown();
    }

    // Gives one text per item, such as "Main: No room 1" for feature, header and attributes. The
    // map holds at most one item per feature and is sorted by address, so the texts come in the
    // order of the features in memory.
    std::vector<std::wstring> Headers(const std::map<CFeature*, ExtraFeatureInfoItem>& items) const
    {
        std::vector<std::wstring> headers;
        for (const auto& [feature, item] : items)
            headers.push_back(feature->name + L": " + item.header + L" " + std::to_wstring(item.attributes));
        return headers;
    }

    // main_ has to stay declared before old_: the later member has the higher address, and the
    // expected lists put Main first.
    CFeature main_, old_;
};

// FLAG=1 is true on both pages, yet Main shows "New tools" on page 4 and "No room" on page 8. The
// row with DisplayComplete 4 gives Old its item on page 4, and on page 8 Old has none.
TEST_F(ExtraFeatureInfo, EachPageTakesItsOwnRows)
{
    std::map<CFeature*, ExtraFeatureInfoItem> items;
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(4, &items), 0);
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: New tools 2", L"Old: Shown once 2"}));
    // Without this, Old's item from page 4 could be taken for a result of page 8.
    items.clear();
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(8, &items), 1);
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: No room 1"}))
        << "rows without a condition apply on page 8 only to features installed anew";
    EXPECT_EQ(items[&main_].info, L"The machine cannot take it.");
    EXPECT_EQ(items[&main_].condition, L"FLAG=1");
    items.clear();
    // With FLAG empty the condition of the "No room" row turns false, so the count of fatal rows
    // drops from 1 to 0.
    distribution_->SetProperty(L"FLAG", L"");
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(8, &items), 0);
}

// With page 0 and no map, the result is the count and the log. Only "No room", with attributes 1,
// is counted. The row with the unreadable condition is logged but not counted, and the rows
// "Never" and "Ghost" leave no line.
TEST_F(ExtraFeatureInfo, TheLoadCountsFatalRowsAndLogsEveryApplyingRow)
{
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(0, nullptr), 1);
    const std::string log = LogText();
    const std::string stamp = "Thu Mar 05 09:03:07 2026 ---\r\n";
    // Earlier log lines are cut off. If the first row was not logged at all, substr throws on the
    // missing position and the test fails there.
    const std::string rows = log.substr(log.find("KovoInstaller: Info/Warning: \"New"));
    // In the database's row order.
    EXPECT_EQ(rows, "KovoInstaller: Info/Warning: \"New tools\" The tools come with it." + stamp +
                        "KovoInstaller: Fatal Error!! \"No room\" The machine cannot take it." + stamp +
                        "KovoInstaller: Invalid condition on ExtraFeatureInfo for feature Main\r\n"
                        "KovoInstaller: Info/Warning: \"Old note\" Kept as it was." + stamp +
                        "KovoInstaller: Info/Warning: \"Shown once\" Only on its page." + stamp);
}

// Four dependency rows differ in one point each, so that the result shows which of them count:
// Runtime is required and missing, Helper is installed, Driver belongs to a part with no new
// feature, and Viewer is missing but optional.
TEST_F(ExtraFeatureInfo, UnmetSoftDependenciesOfNewFeaturesJoinTheItemsExceptOnTheFirstPage)
{
    // Part P installs Main anew; part Q installs nothing new.
    auto* part = new CPart();
    part->productCode = L"{P}";
    part->features.push_back(&main_);
    distribution_->AdoptPart(part);
    auto* other = new CPart();
    other->productCode = L"{Q}";
    other->features.push_back(&old_);
    distribution_->AdoptPart(other);
    auto& rows = distribution_->GetMissingSoftDependencies();
    // Sets known and installed by hand, so that each row states for itself whether its product is
    // on the machine.
    auto add = [&](const wchar_t* product, const wchar_t* name, const wchar_t* version, const wchar_t* info,
                   int attributes, bool installed) {
        rows.emplace_back(product, L"{UP}", L"", name, version, L"", info, attributes, MsiSmartPtr<MsiDatabase>());
        rows.back().known = true;
        rows.back().installed = installed;
    };
    add(L"{P}", L"Runtime", L"2.0", L"Get the runtime first.", 0, false);
    add(L"{P}", L"Helper", L"", L"Already there.", 0, true);
    add(L"{Q}", L"Driver", L"", L"Not for a new feature.", 0, false);
    add(L"{P}", L"Viewer", L"", L"Shows the results.", 4, false);
    // Takes the fatal "No room" row out of play, so that the count of 1 further down can come from
    // Runtime alone.
    distribution_->SetProperty(L"FLAG", L"");

    std::map<CFeature*, ExtraFeatureInfoItem> items;
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(4, &items), 0);
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: New tools 2", L"Old: Shown once 2"}));

    items.clear();
    // Each feature keeps a single item, and for Main that is Viewer's. Runtime is therefore
    // visible only in the returned count and in the log.
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(0, &items), 1) << "one required product is missing";
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: Viewer will enhance this installation 0",
                                                         L"Old: Shown once 2"}));
    const std::string log = LogText();
    const std::string stamp = "Thu Mar 05 09:03:07 2026 ---\r\n";
    // The header names a version only where the row has one: Runtime gives "version 2.0", Viewer
    // nothing. Helper and Driver must not appear.
    EXPECT_EQ(log.substr(log.find("KovoInstaller: Error: Unsatisfied")),
              "KovoInstaller: Error: Unsatisfied Required Dependency: \r\nKovoInstaller: Runtime\r\n"
              "KovoInstaller: Get the runtime first.\r\n"
              "KovoInstaller: Fatal Error!! \"Runtime version 2.0 is required for this installation\" Get the "
              "runtime first." + stamp +
              "KovoInstaller: Info/Warning: \"Viewer will enhance this installation\" Shows the results." + stamp);
}

// Two patches of one product: Q, required when asked, and R; each applies when its property is set.
class RequiredPatches : public DistributionLoad {
protected:
    // Sets up a distribution with both patches and loads it. Only Q's Required key follows the
    // argument; R stays optional. The property named in a summary row's Condition, APPLY_Q or
    // APPLY_R, is left for the test to set.
    void ConfigurePatches(bool qRequired)
    {
        WriteFile(L"q.msp", "patch");
        WriteFile(L"r.msp", "patch");
        // The ProductId and ProductCode of each row repeat those of the patch's ini section below.
        const std::string summary =
            "ProductId\tProductCode\tProductName\tCoreProductCode\tPatchVersion\tBaseProductVersion\tCondition\t"
            "VisibleInSummary\ns38\ts38\tL255\ts38\ts32\ts32\tS255\tS1\nQVSummaryPatch\tProductId\tProductCode\n"
            "Q\t{0A000000-0000-0000-0000-000000000001}\tFix Q\t{0A000000-0000-0000-0000-000000000001}\t2.0.1.0\t"
            "2.0.0.0\tAPPLY_Q\t1\n"
            "R\t{0B000000-0000-0000-0000-000000000001}\tFix R\t{0B000000-0000-0000-0000-000000000001}\t2.0.1.0\t"
            "2.0.0.0\tAPPLY_R\t1\n";
        auto section = [](const char* name, const char* code, bool required) {
            return std::string("[") + name + "]\nProductId=" + name + "\nProductCode=" + code +
                   "\nPatchCode={C0000000-0000-0000-0000-00000000000" + (name[0] == 'Q' ? "1" : "2") + "}\nPath=" + name + ".msp\nType=smallUpdate\nRequired=" + (required ? "1" : "0") + "\nPatchTargets=T\n";
        };
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n[Patches]\nQ=1\nR=1\n" +
                           section("Q", "{0A000000-0000-0000-0000-000000000001}", qRequired) +
                           section("R", "{0B000000-0000-0000-0000-000000000001}", false) +
                           "[T]\n{T0000000-0000-0000-0000-000000000001}=1\n",
                       {{"QVSummaryPatch", summary}});
        Load();
        // The loop below indexes patches 0 and 1, so both have to be there first.
        ASSERT_EQ(distribution_->GetPatchCount(), 2u);
        // Neither is on the machine yet.
        for (size_t index = 0; index < 2; ++index)
            distribution_->GetPatch(index)->needed = 1;
    }
};

// An optional patch whose condition is false is left out of the count, while a required one makes
// the check throw. In the last case R applies, but Q's false condition still refuses the run.
TEST_F(RequiredPatches, CountsWhatAppliesAndRefusesARequiredPatchThatDoesNot)
{
    struct Case {
        bool qRequired;
        const wchar_t* applyQ;
        const wchar_t* applyR;
        int count;  // -1: refused
    };
    const Case cases[] = {
        {true, L"1", L"1", 2},
        {true, L"1", L"", 1},
        {false, L"", L"", 0},
        {false, L"", L"1", 1},
        {true, L"", L"1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.qRequired << " " << Narrow(c.applyQ) << " " << Narrow(c.applyR));
        // Each case needs a fresh distribution. The framework has already run SetUp for the first
        // one, so the loop starts by tearing down, and the last case is left to the framework's
        // own TearDown.
        TearDown();
        SetUp();
        ConfigurePatches(c.qRequired);
        ASSERT_FALSE(HasFailure());
        // Before the check has run, the count is -1, which differs from a checked run where no
        // patch applies and the count is 0.
        EXPECT_EQ(distribution_->GetRequiredPatchCount(), -1);
        distribution_->SetProperty(L"APPLY_Q", c.applyQ);
        distribution_->SetProperty(L"APPLY_R", c.applyR);
        try {
            distribution_->CheckRequiredPatches();
            EXPECT_EQ(distribution_->GetRequiredPatchCount(), c.count);
        } catch (const MissingPatchReq& error) {
            // Also catches a refusal that was not expected: a case with count 2 that throws fails
            // here.
            EXPECT_EQ(c.count, -1);
            EXPECT_EQ(error.GetArgument<1>().value, L"Fix Q");
            EXPECT_EQ(error.GetArgument<2>().value, -1) << "the product is unknown to the machine";
        }
    }
}

}  // namespace
