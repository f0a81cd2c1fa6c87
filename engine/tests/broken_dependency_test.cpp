// Broken dependents of a part: which parts replace them (from the product store through the parts' related
// products), and satisfaction that follows the replacing parts' planned actions.
#include "engine/BrokenDependency.h"

#include "engine/Distribution.h"
#include "engine/Part.h"
#include "feature/tests/feature_nodes.h"
#include "msi/QVPartInfo.h"
#include "platform/installer/product_store.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

namespace {

const wchar_t kBrokenDependentCode[] = L"{BD000000-0000-0000-0000-0000000000D1}";
const wchar_t kBrokenDependentUpgrade[] = L"{BD000000-0000-0000-0000-00000000D0D0}";

// The tests share one distribution with two parts that differ in their product codes and in when
// they read the product store. That moment alone decides which of them can replace the dependent.
class BrokenDependencyParts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two parts carry the dependent's upgrade code; the second read the machine before the dependent
        // was installed, so only the first relates to it.
        other = AddPart(L"{BD000000-0000-0000-0000-0000000000A2}");
        msi_service::ProductEntry product;
        product.productCode = kBrokenDependentCode;
        product.upgradeCode = kBrokenDependentUpgrade;
        product.version = L"1.0";
        product.language = 1033;
        product.state = 5;
        product.packageCode = L"{BD000000-0000-0000-0000-0000000000E1}";
        product.name = L"Dependent";
        msi_service::ProductStore::PutProduct(product);
        // The call is the same as for the other part; only the store has changed in between.
        // Moving it above PutProduct would leave the dependent without a replacing part.
        relating = AddPart(L"{BD000000-0000-0000-0000-0000000000A1}");
    }

    // Builds a part with one upgrade row and exactly one feature. Plan relies on that feature
    // being features[0].
    CPart* AddPart(const wchar_t* code)
    {
        auto* part = new CPart();
        part->productCode = code;
        part->upgradeCode = kBrokenDependentUpgrade;
        part->productVersion = L"2.0.0.0";
        part->language = 1033;
        CPart::UpgradeTable::Row own;
        own.ownUpgradeCode = true;
        own.upgradeCode = kBrokenDependentUpgrade;
        own.versionRange = {0, uint64_t{2} << 48, true, false};
        // The related products are taken from the store at this moment, which is why a product
        // stored later stays unknown to the part.
        part->ReadRelatedParts(CPart::UpgradeTable(*part, {own}));
        CFeature* feature = nodes.Make(std::wstring(L"F") + code);
        feature->part = part;
        part->features.push_back(feature);
        distribution.AdoptPart(part);
        return part;
    }

    static void Plan(CPart* part, int installed, int action)
    {
        // With the part's own plan cleared, the outcome rests on the two feature states set below.
        part->plannedAction = 0;
        part->features[0]->installedState = installed;
        part->features[0]->actionState = action;
    }

    kovo_testing::ScratchFolder folder{"broken-dependency"};
    // Must stay above distribution, which is constructed from it and, by reverse order of
    // destruction, goes first.
    CConfigInfo config;
    CDistribution distribution{config};
    FeatureNodes nodes;
    CPart* relating = nullptr;
    CPart* other = nullptr;
};

TEST_F(BrokenDependencyParts, OnlyRelatingPartsReplaceAndSatisfactionFollowsThePlan)
{
    QVPartInfo dependent(kBrokenDependentCode, L"", L"1033", L"Dependent", L"1.0", kBrokenDependentUpgrade);
    // The object is made for the part that does not relate, yet the relating part is found below:
    // candidates come from the distribution, not from this argument.
    CBrokenDependency broken(other);
    EXPECT_TRUE(broken.IsSatisfied()) << "no entries";
    EXPECT_TRUE(broken.HasPartsForAllTargets());
    ASSERT_EQ(1u, broken.Populate(&dependent, distribution));
    // The entry holds the caller's pointer, not a copy, so the QVPartInfo has to outlive the
    // broken dependency.
    EXPECT_EQ(&dependent, broken.GetTarget(0));
    ASSERT_EQ(1u, broken.GetTargetPartCount(0));
    EXPECT_EQ(relating, broken.GetTargetPart(0, 0));
    EXPECT_TRUE(broken.HasPartsForAllTargets());

    const struct {
        int installed;
        int action;
        // Only the change from 2 to 3 satisfies. A feature that is at 3 already and stays there
        // does not, because nothing new is installed over the dependent.
        bool satisfied;
    } plans[] = {{2, 2, false}, {3, 2, false}, {2, 3, true}, {3, 3, false}};
    for (const auto& plan : plans) {
        Plan(relating, plan.installed, plan.action);
        EXPECT_EQ(plan.satisfied, broken.IsTargetSatisfied(0)) << plan.installed << " -> " << plan.action;
        EXPECT_EQ(plan.satisfied, broken.IsSatisfied());
    }
    // Goes back to the first plan, which was not satisfied, so that the forced install alone can
    // turn the result.
    Plan(relating, 2, 2);
    relating->ForceInstall();
    EXPECT_TRUE(broken.IsSatisfied()) << "a forced install replaces the dependent";

    // A copy carries its target and part lists with it.
    const CBrokenDependency copy = broken;
    EXPECT_EQ(relating, copy.GetTargetPart(0, 0));
}

TEST_F(BrokenDependencyParts, DependentNoPartRelatesToIsNeverSatisfied)
{
    // The entries the broken-dependency search makes: no part relates to the dependent.
    QVPartInfo dependent(kBrokenDependentCode, L"", L"1033", L"Dependent", L"1.0", kBrokenDependentUpgrade);
    QVPartInfo stranger(L"{BD000000-0000-0000-0000-0000000000D2}", L"", L"1033", L"Stranger", L"1.0",
                        L"{BD000000-0000-0000-0000-00000000FFFF}");
    CBrokenDependency broken(relating);
    broken.Populate(&dependent, distribution);
    // Populate returns the number of entries so far. The stranger's upgrade code is in no part's
    // rows, but it still gets an entry, with zero parts.
    ASSERT_EQ(2u, broken.Populate(&stranger, distribution));
    EXPECT_EQ(0u, broken.GetTargetPartCount(1));
    EXPECT_FALSE(broken.HasPartsForAllTargets());
    relating->ForceInstall();
    EXPECT_TRUE(broken.IsTargetSatisfied(0));
    EXPECT_FALSE(broken.IsTargetSatisfied(1));
    // One open target is enough to leave the whole dependency unsatisfied, although the forced
    // install settles the first.
    EXPECT_FALSE(broken.IsSatisfied());
}

}  // namespace
