// Dependency rows against upgrade codes, versions and languages, installed products with their subsets,
// 3rd-party conditions in a real session, and soft dependencies on the machine's installed parts.
#include "engine/DependencyRows.h"

#include "app/InstallerErrors.h"
#include "engine/Distribution.h"
#include "feature/Feature.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVPartList.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// The upgrade code that Row puts into each row it builds. Its hex letters matter: the table of
// cases offers the same code in lower case and expects a refusal.
const wchar_t kRowUpgrade[] = L"{AB000000-0000-0000-0000-00000000C0DE}";

// Fixes what the matching tests do not vary (the name, the null pointer and the empty values), so
// that a result depends on the version range, the languages, the attribute bits and the subset
// alone.
CQvDependencyRow Row(const wchar_t* minimum, const wchar_t* maximum, const wchar_t* languages, int32_t attributes,
                     const wchar_t* subset = L"")
{
    return CQvDependencyRow(kRowUpgrade, subset, {}, minimum, maximum, languages, attributes, L"Needs", nullptr, L"");
}

// The four values after the label build the row, the next three describe the product offered to
// it, and the last is the answer Matches must give.
struct MatchCase {
    const wchar_t* label;
    const wchar_t* minimum;
    const wchar_t* maximum;
    const wchar_t* languages;
    int32_t attributes;
    const wchar_t* upgradeCode;
    const wchar_t* version;
    uint16_t language;
    bool expected;
};

TEST(DependencyRowMatches, TableOfCases)
{
    // The digits of kRowUpgrade in lower case. Matches compares the codes exactly, unlike the
    // soft-dependency lookup further down, which finds a product whatever the case of its code.
    const wchar_t* lower = L"{ab000000-0000-0000-0000-00000000c0de}";
    // Bit 0x100 lets a version equal the minimum, 0x200 lets it equal the maximum, and 0x400 turns
    // the language list into a list of refusals. An empty maximum stands for
    // 65535.65535.65535.65535, which itself passes only with 0x200. An empty list accepts the
    // language, so with 0x400 it refuses. 66569 is 65536 + 1033, so its low 16 bits are 1033. The
    // last case sets 0x100 with an empty minimum, so a version read as 0 lies on the included
    // lower bound.
    const MatchCase cases[] = {
        {L"exact code, open range", L"", L"", L"", 0, kRowUpgrade, L"1.0", 1033, true},
        {L"code differing in case", L"", L"", L"", 0, lower, L"1.0", 1033, false},
        {L"minimum exclusive refuses itself", L"1.0.0.0", L"", L"", 0, kRowUpgrade, L"1.0.0.0", 1033, false},
        {L"minimum exclusive accepts above", L"1.0.0.0", L"", L"", 0, kRowUpgrade, L"1.0.0.1", 1033, true},
        {L"minimum inclusive accepts itself", L"1.0.0.0", L"", L"", 0x100, kRowUpgrade, L"1.0.0.0", 1033, true},
        {L"minimum inclusive refuses below", L"1.0.0.0", L"", L"", 0x100, kRowUpgrade, L"0.9", 1033, false},
        {L"maximum exclusive refuses itself", L"", L"2.0", L"", 0, kRowUpgrade, L"2.0.0.0", 1033, false},
        {L"maximum inclusive accepts itself", L"", L"2.0", L"", 0x200, kRowUpgrade, L"2.0.0.0", 1033, true},
        {L"empty maximum accepts the highest but one", L"", L"", L"", 0, kRowUpgrade, L"65535.65535.65535.65534", 1033, true},
        {L"empty maximum exclusive refuses all ones", L"", L"", L"", 0, kRowUpgrade, L"65535.65535.65535.65535", 1033, false},
        {L"empty maximum inclusive accepts all ones", L"", L"", L"", 0x200, kRowUpgrade, L"65535.65535.65535.65535", 1033, true},
        {L"listed language", L"", L"", L"1033, 1031", 0, kRowUpgrade, L"1.0", 1031, true},
        {L"unlisted language", L"", L"", L"1033, 1031", 0, kRowUpgrade, L"1.0", 1036, false},
        {L"tabs and doubled separators", L"", L"", L"\t1033,,\t 1041 ", 0, kRowUpgrade, L"1.0", 1041, true},
        {L"excluded listed language", L"", L"", L"1033, 1031", 0x400, kRowUpgrade, L"1.0", 1031, false},
        {L"excluded list accepts another", L"", L"", L"1033, 1031", 0x400, kRowUpgrade, L"1.0", 1036, true},
        {L"excluded empty list refuses all", L"", L"", L"", 0x400, kRowUpgrade, L"1.0", 1033, false},
        {L"languages compare as 16 bits", L"", L"", L"66569", 0, kRowUpgrade, L"1.0", 1033, true},
        {L"unparsable version is 0", L"", L"", L"", 0x100, kRowUpgrade, L"abc", 1033, true},
    };
    for (const MatchCase& c : cases) {
        const CQvDependencyRow row = Row(c.minimum, c.maximum, c.languages, c.attributes);
        // The label is narrowed character by character, which is correct only while the labels
        // stay plain ASCII.
        EXPECT_EQ(c.expected, row.Matches(c.upgradeCode, c.version, c.language)) << std::string(c.label, c.label + wcslen(c.label));
    }
}

TEST(DependencyRowMatches, PartsAndInstalledProducts)
{
    // The range is [2.0, 3.0) because 0x100 includes the minimum and nothing includes the maximum.
    const CQvDependencyRow row = Row(L"2.0", L"3.0", L"1031", 0x100);
    CPart part;
    part.upgradeCode = kRowUpgrade;
    part.productVersion = L"2.0.0.0";
    part.language = 1031;
    EXPECT_TRUE(row.IsMetByPart(part));
    // Only the language changes, so the refusal that follows cannot come from the version or the
    // code.
    part.language = 1033;
    EXPECT_FALSE(row.IsMetByPart(part));

    // Subsets come from the product's own list when the machine has no part record of it.
    CPart::RelatedPart product;
    product.productCode = L"{AB000000-0000-0000-0000-0000000000F1}";
    product.version = L"2.5";
    // An installed product carries its language as text where a part holds a number, and the row
    // has to judge both alike.
    product.language = L"1031";
    product.subsets = std::make_unique<std::set<std::wstring>>(std::set<std::wstring>{L"Docs"});
    // The product is given no upgrade code here and is still accepted: this call decides on the
    // version 2.5, the language and the subset. An empty subset asks for the product as a whole.
    EXPECT_TRUE(row.IsMetByInstalledProduct(product, L""));
    EXPECT_TRUE(row.IsMetByInstalledProduct(product, L"Docs"));
    EXPECT_FALSE(row.IsMetByInstalledProduct(product, L"Tools")) << "the subset is missing";
    EXPECT_FALSE(row.IsMetByInstalledProduct(product, L"docs")) << "subset names are case-sensitive";
    product.language = L"1033";
    EXPECT_FALSE(row.IsMetByInstalledProduct(product, L""));
}

TEST(ThirdPartyDependencyRow, StatesFromTheSessionAndMissingFeature)
{
    kovo_testing::ScratchFolder folder("third-party-rows");
    kovo_testing::PackageSpec spec;
    spec.properties = {{"HASTOOL", "1"}};
    const auto package = kovo_testing::BuildPackage(folder, "rows.msi", spec);
    ASSERT_FALSE(package.empty());
    MsiSmartPtr<MsiSession> session = MsiDatabase::Open(package.wstring().c_str())->OpenSession();

    CConfigInfo config;
    CDistribution distribution(config);
    CFeature tool;
    tool.name = L"Tool";
    distribution.SetFeatureTreeRoot(&tool);
    // The constructor looks the feature up by its exact name, so "tool" does not find "Tool", and
    // it raises an error instead of leaving the row without a feature.
    EXPECT_THROW(ThirdPartyDependencyRow(L"tool", L"", 0, L"Tool", L"1.0", L"", nullptr, &distribution), ObjectNotFound);
    ThirdPartyDependencyRow row(L"Tool", L"", 0, L"Tool", L"1.0", L"", nullptr, &distribution);
    EXPECT_EQ(&tool, row.feature);
    // A new row has not been evaluated yet, and -1 says so.
    EXPECT_EQ(-1, row.state);
    // An empty condition counts as satisfied. One that cannot be parsed gives -1, the same value
    // as a row that was not evaluated.
    const struct {
        const wchar_t* condition;
        int expected;
    } cases[] = {{L"HASTOOL", 1}, {L"NOT HASTOOL", 0}, {L"", 1}, {L"HASTOOL = = (", -1}};
    for (const auto& c : cases) {
        // No case expects 7, so a row that EvaluateSatisfiedCondition left untouched would show,
        // even for the malformed condition.
        row.state = 7;
        row.satisfiedCondition = c.condition;
        row.EvaluateSatisfiedCondition(session);
        EXPECT_EQ(c.expected, row.state) << std::string(c.condition, c.condition + wcslen(c.condition));
    }
}

TEST(MissingSoftDependencyRow, FindsInstalledPartsOnceWithoutRegardToCase)
{
    QVPartList* parts = QVPartList::Instance();
    ASSERT_NE(nullptr, parts);
    parts->AddFromValues(L"{AB000000-0000-0000-0000-0000000000A1}", L"{P1}", L"1033", L"Old", L"1.0.0.0",
                         L"{AB000000-0000-0000-0000-00000000AAAA}");
    parts->AddFromValues(L"{AB000000-0000-0000-0000-0000000000A2}", L"{P2}", L"1033", L"New", L"2.5.0.0",
                         L"{AB000000-0000-0000-0000-00000000AAAA}");
    const auto make = [](const wchar_t* upgrade, const wchar_t* minimum, const wchar_t* maximum, int32_t attributes) {
        return CQvMissingSoftDependencyRow(L"{X}", upgrade, L"", L"Dep", minimum, maximum, L"", attributes, {});
    };
    auto inRange = make(L"{ab000000-0000-0000-0000-00000000aaaa}", L"2.0", L"3.0", 0x100);
    EXPECT_TRUE(inRange.IsInstalled());
    auto tooNew = make(L"{AB000000-0000-0000-0000-00000000AAAA}", L"3.0", L"", 0x100);
    EXPECT_FALSE(tooNew.IsInstalled());
    // No product with this upgrade code has been added yet. The row remembers this negative
    // answer.
    auto unknown = make(L"{AB000000-0000-0000-0000-00000000BBBB}", L"", L"", 0);
    EXPECT_FALSE(unknown.IsInstalled());
    parts->AddFromValues(L"{AB000000-0000-0000-0000-0000000000B1}", L"{P3}", L"1033", L"Late", L"1.0.0.0",
                         L"{AB000000-0000-0000-0000-00000000BBBB}");
    EXPECT_FALSE(unknown.IsInstalled()) << "the first answer is kept";
    // A second row with the same values has no remembered answer, so it sees the product added in
    // between.
    auto fresh = make(L"{AB000000-0000-0000-0000-00000000BBBB}", L"", L"", 0);
    EXPECT_TRUE(fresh.IsInstalled());
    // The next user of the process-wide list reads its own machine.
    delete QVPartList::Instance();
}

}  // namespace
