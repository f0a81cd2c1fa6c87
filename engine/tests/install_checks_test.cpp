// The checks before the install: which extra feature information applies on the load and on each
// feature-information page.
#include "distribution_test_fixture.h"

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

class ExtraFeatureInfo : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        StartApp(L"/q /log C:\\setup.log");
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n",
                       {{"QVExtraFeatureInfo", kExtraFeatureInfo}});
        ASSERT_FALSE(HasFailure());
        app_->OpenLog();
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
    void TearDown() override
    {
        if (distribution_)
            distribution_->SetFeatureTreeRoot(nullptr);
        main_.firstChild = nullptr;
        old_.parent = nullptr;
        DistributionLoad::TearDown();
    }

    std::vector<std::wstring> Headers(const std::map<CFeature*, ExtraFeatureInfoItem>& items) const
    {
        std::vector<std::wstring> headers;
        for (const auto& [feature, item] : items)
            headers.push_back(feature->name + L": " + item.header + L" " + std::to_wstring(item.attributes));
        return headers;
    }

    CFeature main_, old_;
};

TEST_F(ExtraFeatureInfo, EachPageTakesItsOwnRows)
{
    std::map<CFeature*, ExtraFeatureInfoItem> items;
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(4, &items), 0);
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: New tools 2", L"Old: Shown once 2"}));
    items.clear();
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(8, &items), 1);
    EXPECT_EQ(Headers(items), (std::vector<std::wstring>{L"Main: No room 1"}))
        << "rows without a condition apply on page 8 only to features installed anew";
    EXPECT_EQ(items[&main_].info, L"The machine cannot take it.");
    EXPECT_EQ(items[&main_].condition, L"FLAG=1");
    items.clear();
    distribution_->SetProperty(L"FLAG", L"");
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(8, &items), 0);
}

TEST_F(ExtraFeatureInfo, TheLoadCountsFatalRowsAndLogsEveryApplyingRow)
{
    EXPECT_EQ(distribution_->CheckExtraFeatureInfo(0, nullptr), 1);
    const std::string log = LogText();
    const std::string stamp = "Thu Mar 05 09:03:07 2026 ---\r\n";
    const std::string rows = log.substr(log.find("KovoInstaller: Info/Warning: \"New"));
    // In the database's row order.
    EXPECT_EQ(rows, "KovoInstaller: Info/Warning: \"New tools\" The tools come with it." + stamp +
                        "KovoInstaller: Fatal Error!! \"No room\" The machine cannot take it." + stamp +
                        "KovoInstaller: Invalid condition on ExtraFeatureInfo for feature Main\r\n"
                        "KovoInstaller: Info/Warning: \"Old note\" Kept as it was." + stamp +
                        "KovoInstaller: Info/Warning: \"Shown once\" Only on its page." + stamp);
}

}  // namespace
