// Dependency records: reading dependents and targets from the registry and the catalogue, matching versions and
// languages, and writing a target's resolution back.
#include "msi/KovoUnistErrors.h"
#include "msi/QVDependentList.h"
#include "msi/QVParseVersion.h"
#include "msi/tests/records_fixture.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using records_testing::kDependencies;
using records_testing::kInstaller;
using records_testing::RecordsTest;

// Every target in the matching tests asks for this upgrade code; a row of the table below supplies
// the code of the candidate product separately.
constexpr const wchar_t* kUpgrade = L"{11111111-2222-3333-4444-555555555555}";

// Adds nothing to RecordsTest. Tests that need a registry or the lists use this fixture, while the
// matching tests build their targets in memory and stay plain TESTs.
class DependencyRecords : public RecordsTest {};

// A version packs into 64 bits as four 16-bit fields with the first field highest, so comparing
// two results as integers orders the versions. Missing fields count as zero: "10" becomes 0x000A
// in the top field, the same as 10.0.0.0.
TEST(QVParseVersion, FieldsFromTheTop)
{
    // Parsing ends at the first field that is not a number: "2.x.5" keeps the 2 and loses the 5,
    // giving 2.0.0.0. Empty, null and wholly non-numeric texts all give 0.
    const std::vector<std::pair<const wchar_t*, uint64_t>> cases = {
        {L"1.2.3.4", 0x0001000200030004ull},
        {L"1.2.3", 0x0001000200030000ull},
        {L"10", 0x000A000000000000ull},
        {L"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull},
        {L"", 0},
        {L"abc", 0},
        {L"2.x.5", 0x0002000000000000ull},
        {nullptr, 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(QVParseVersion(text), value) << (text ? text : L"(null)");
}

// A target is satisfied only when upgrade code, both version bounds and language all agree. The
// rows mostly vary one of these at a time, so a failing row points to the condition that broke.
TEST(DependencyMatching, VersionBoundsLanguagesAndUpgradeCode)
{
    // Without these bits a bound is open, so the bound's own version fails. The third bit turns
    // the language list from an allow list into a deny list.
    constexpr DWORD kMin = QVDependencyTargetInfo::kMinInclusive;
    constexpr DWORD kMax = QVDependencyTargetInfo::kMaxInclusive;
    constexpr DWORD kExcl = QVDependencyTargetInfo::kLanguagesExclusive;
    // The first four fields describe the target; the upgrade code, version and language after them
    // describe the product offered to it.
    struct Case {
        const wchar_t* min;
        const wchar_t* max;
        const wchar_t* languages;
        DWORD attributes;
        const wchar_t* upgrade;
        const wchar_t* version;
        WORD language;
        bool satisfied;
    };
    const std::vector<Case> cases = {
        // No bounds: everything above 0.0.0.0 of the right upgrade code; 0.0.0.0 only with the inclusive minimum.
        {L"", L"", L"", 0, kUpgrade, L"0.0.0.1", 1033, true},
        {L"", L"", L"", 0, kUpgrade, L"0.0.0.0", 1033, false},
        {L"", L"", L"", kMin, kUpgrade, L"0.0.0.0", 1033, true},
        {L"", L"", L"", 0, L"{11111111-2222-3333-4444-55555555555A}", L"1.0", 1033, false},
        {L"", L"", L"", 0, L"{11111111-2222-3333-4444-555555555555}", L"1.0", 1033, true},
        // Upgrade codes compare exactly: letter case matters.
        {L"", L"", L"", 0, L"{11111111-2222-3333-4444-55555555555a}", L"1.0", 1033, false},
        // Minimum bound, exclusive and inclusive.
        {L"1.5", L"", L"", 0, kUpgrade, L"1.5", 1033, false},
        {L"1.5", L"", L"", kMin, kUpgrade, L"1.5", 1033, true},
        {L"1.5", L"", L"", 0, kUpgrade, L"1.5.0.1", 1033, true},
        {L"1.5", L"", L"", kMin, kUpgrade, L"1.4.99", 1033, false},
        // Maximum bound, exclusive and inclusive.
        {L"", L"2.0", L"", 0, kUpgrade, L"2.0", 1033, false},
        {L"", L"2.0", L"", 0, kUpgrade, L"1.9", 1033, true},
        {L"", L"2.0", L"", kMax, kUpgrade, L"2.0", 1033, true},
        {L"", L"2.0", L"", kMax, kUpgrade, L"2.0.0.1", 1033, false},
        {L"1.0", L"2.0", L"", kMin | kMax, kUpgrade, L"1.0", 1033, true},
        // Languages: listed, excluded, and both separators.
        {L"", L"", L"1033, 1031", 0, kUpgrade, L"1.0", 1031, true},
        {L"", L"", L"1033, 1031", 0, kUpgrade, L"1.0", 1041, false},
        {L"", L"", L"1033, 1031", kExcl, kUpgrade, L"1.0", 1033, false},
        {L"", L"", L"1033, 1031", kExcl, kUpgrade, L"1.0", 1041, true},
        {L"", L"", L"1033,1031", 0, kUpgrade, L"1.0", 1031, true},
        {L"", L"", L"1033,1031", 0, kUpgrade, L"1.0", 31, false},
        {L"", L"", L"1033,1031", kExcl, kUpgrade, L"1.0", 1031, false},
        {L"", L"", L"", kExcl, kUpgrade, L"1.0", 1041, true},
    };
    for (const Case& c : cases) {
        const QVDependencyTargetInfo target(kUpgrade, c.min, c.max, c.languages, L"", L"", c.attributes, L"");
        // All rows share this one expectation, so the streamed inputs are what identifies the row
        // that failed.
        EXPECT_EQ(target.IsSatisfiedBy(c.upgrade, c.version, c.language), c.satisfied)
            << "min " << std::wstring(c.min) << " max " << std::wstring(c.max) << " languages "
            << std::wstring(c.languages) << " attributes " << c.attributes << " version " << std::wstring(c.version)
            << " language " << c.language;
    }
}

// Languages split at commas, with or without spaces after them. Pieces that are empty or not
// numeric are dropped rather than stored as 0, so "abc, 1031" has one language and its index 0 is
// 1031.
TEST(DependencyMatching, LanguageTextsParse)
{
    // The last row shows the narrowing to WORD: 66569 - 65536 = 1033.
    const std::vector<std::pair<const wchar_t*, std::vector<WORD>>> cases = {
        {L"1033, 1031", {1033, 1031}},
        {L"1033,1031", {1033, 1031}},
        {L"1033,  1031,1041", {1033, 1031, 1041}},
        {L"1033", {1033}},
        {L",1033", {1033}},
        {L"1033,", {1033}},
        {L"abc, 1031", {1031}},
        {L"", {}},
        {L"66569", {1033}},  // cut to 16 bits
    };
    for (const auto& [text, ids] : cases) {
        const QVDependencyTargetInfo target(kUpgrade, L"", L"", text, L"", L"", 0, L"");
        std::vector<WORD> parsed;
        // Collecting by count and comparing whole vectors also catches extra, missing or reordered
        // ids.
        for (int i = 0; i < target.GetLanguageCount(); ++i)
            parsed.push_back(target.GetLanguage(i));
        EXPECT_EQ(parsed, ids) << std::wstring(text);
    }
    // One language is listed, so index 1 is the first one past the end.
    const QVDependencyTargetInfo target(kUpgrade, L"", L"", L"1033", L"", L"", 0, L"");
    // Caught by hand rather than with EXPECT_THROW because the message text is checked as well.
    try {
        target.GetLanguage(1);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Invalid language index");
    }
}

// The keys are written before Instance() is called, because the list reads the registry when it is
// built. Each subkey of Dependencies is a dependent named by its product code, and each subkey of
// that is one target.
TEST_F(DependencyRecords, RegistryDependentsWithTheirTargets)
{
    const std::wstring dependent = kDependencies + L"{AAAAAAAA-0000-0000-0000-000000000001}";
    SetText(dependent, L"UpgradeCode", L"{UP-DEP}");
    SetText(dependent, L"Version", L"3.1.0");
    SetText(dependent, L"ProductLanguage", L"1031");
    // Value names must match in full; this one must not disturb the Version text written above.
    SetNumber(dependent, L"Version2", 5);  // not a field
    const std::wstring full = dependent + L"\\Target1";
    SetText(full, L"UpgradeCode", kUpgrade);
    SetText(full, L"VersionMin", L"1.0");
    SetText(full, L"VersionMax", L"2.0");
    SetText(full, L"Languages", L"1033,1031");
    SetText(full, L"Feature_", L"Core");
    SetText(full, L"QVFeatureSubset", L"Runtime");
    SetText(full, L"Condition", L"VersionNT >= 601");
    // 0x100 is the inclusive-minimum bit, which is why version 1.0 satisfies the target's minimum
    // of 1.0 further down.
    SetNumber(full, L"Attributes", 0x100);
    // Zero has to be stored to get false: a target without this value reads as true, as Target2
    // shows.
    SetNumber(full, L"ConditionEval", 0);
    SetText(full, L"Name", L"Runtime 1.5");
    SetText(full, L"Infocode", L"INFO-7");
    SetText(full, L"DepTargetProdCode", L"{PROD}");
    // A target of other types and without optional values keeps its defaults.
    const std::wstring bare = dependent + L"\\Target2";
    SetNumber(bare, L"UpgradeCode", 1);
    // The text spells 0x100 in decimal, yet it is ignored because of its type, so the attributes
    // stay 0.
    SetText(bare, L"Attributes", L"256");
    // A dependent with neither values nor targets is still listed. Its lower-case code lets the
    // lookup below show that IndexOf ignores case.
    CreateKey(kDependencies + L"{aaaaaaaa-0000-0000-0000-000000000002}");

    QVDependentList* list = QVDependentList::Instance();
    ASSERT_EQ(list->GetCount(), 2);
    QVDependentInfo* first = list->GetAt(0);
    EXPECT_STREQ(first->GetProductCode(), L"{AAAAAAAA-0000-0000-0000-000000000001}");
    EXPECT_STREQ(first->GetUpgradeCode(), L"{UP-DEP}");
    EXPECT_STREQ(first->GetVersion(), L"3.1.0");
    EXPECT_STREQ(first->GetProductLanguage(), L"1031");
    ASSERT_EQ(first->GetTargetCount(), 2);

    const QVDependencyTargetInfo* target = first->GetTarget(0);
    EXPECT_STREQ(target->GetKeyName(), L"Target1");
    EXPECT_STREQ(target->GetUpgradeCode(), kUpgrade);
    EXPECT_STREQ(target->GetVersionMin(), L"1.0");
    EXPECT_STREQ(target->GetVersionMax(), L"2.0");
    EXPECT_STREQ(target->GetLanguages(), L"1033,1031");
    EXPECT_EQ(target->GetLanguageCount(), 2);
    EXPECT_EQ(target->GetLanguage(1), 1031);
    EXPECT_STREQ(target->GetFeature(), L"Core");
    EXPECT_STREQ(target->GetFeatureSubset(), L"Runtime");
    EXPECT_STREQ(target->GetCondition(), L"VersionNT >= 601");
    EXPECT_EQ(target->GetAttributes(), 0x100u);
    EXPECT_TRUE(target->IsMinInclusive());
    EXPECT_FALSE(target->GetConditionEval());
    EXPECT_STREQ(target->GetName(), L"Runtime 1.5");
    EXPECT_STREQ(target->GetInfocode(), L"INFO-7");
    EXPECT_STREQ(target->GetDepTargetProdCode(), L"{PROD}");
    // The version equals the minimum, which the inclusive bit allows, and 1031 is the second
    // listed language.
    EXPECT_TRUE(target->IsSatisfiedBy(kUpgrade, L"1.0", 1031));

    const QVDependencyTargetInfo* defaults = first->GetTarget(1);
    EXPECT_STREQ(defaults->GetUpgradeCode(), L"");
    EXPECT_EQ(defaults->GetAttributes(), 0u);
    EXPECT_TRUE(defaults->GetConditionEval());

    EXPECT_EQ(list->GetAt(1)->GetTargetCount(), 0);
    EXPECT_STREQ(list->GetAt(1)->GetUpgradeCode(), L"");

    // IndexOf ignores letter case and answers -1 when no dependent matches.
    EXPECT_EQ(list->IndexOf(L"{aaaaaaaa-0000-0000-0000-000000000001}"), 0);
    EXPECT_EQ(list->IndexOf(L"{AAAAAAAA-0000-0000-0000-000000000002}"), 1);
    EXPECT_EQ(list->IndexOf(L"{AAAAAAAA-0000-0000-0000-000000000003}"), -1);
    EXPECT_EQ(first->FindTargetByUpgradeCode(L"{11111111-2222-3333-4444-555555555555}"), 0);
    EXPECT_EQ(first->FindTargetByUpgradeCode(L"{nothing}"), -1);
    // Target1 has an Infocode, but its attributes lack the resolved bit 0x8, so the dependent
    // reports no resolved target and answers null rather than an empty string.
    EXPECT_STREQ(first->GetResolvedTargetInfocode(), nullptr);

    // Two dependents are listed, so -1 and 2 are the nearest indexes outside the range on either
    // side.
    const std::vector<std::pair<int, const char*>> badIndexes = {{-1, "Invalid dependent index"},
                                                                 {2, "Invalid dependent index"}};
    for (const auto& [index, text] : badIndexes) {
        try {
            list->GetAt(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
    try {
        first->GetTarget(2);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Invalid dependency target index");
    }
}

// A catalogue row is listed only if the installer knows its product. Broken, advertised, local and
// default states count as known; an absent product or one missing from the store drops its row.
TEST_F(DependencyRecords, CatalogueRowsOfProductsTheInstallerKnows)
{
    const QVDependencyCatalogueTarget target = {kUpgrade, L"1.0", L"", L"1033, 1031", L"Main", L"", 0x100, L"1"};
    // Target arrays and the row table carry no count; a null pointer ends them.
    const QVDependencyCatalogueTarget* const targets[] = {&target, nullptr};
    const wchar_t* codes[] = {L"{C0000000-0000-0000-0000-000000000000}", L"{C0000000-0000-0000-0000-000000000001}",
                              L"{C0000000-0000-0000-0000-000000000002}", L"{C0000000-0000-0000-0000-000000000003}",
                              L"{C0000000-0000-0000-0000-000000000005}", L"{C0000000-0000-0000-0000-00000000000F}"};
    const int states[] = {INSTALLSTATE_BROKEN, INSTALLSTATE_ADVERTISED, INSTALLSTATE_ABSENT,
                          INSTALLSTATE_LOCAL,  INSTALLSTATE_DEFAULT};
    // Only the first five codes are stored, which leaves the sixth unknown to the installer.
    for (int i = 0; i < 5; ++i) {
        msi_service::ProductEntry product;
        product.productCode = codes[i];
        product.upgradeCode = L"{D0000000-0000-0000-0000-000000000000}";
        product.state = states[i];
        msi_service::ProductStore::PutProduct(product);
    }
    std::vector<QVDependencyCatalogueRow> rows;
    for (const wchar_t* code : codes)
        rows.push_back({code, L"{UP}", L"1.0", L"1033", targets});
    // Pointers into rows are taken only once it is complete, since a push_back that grows the
    // vector would move its elements and leave earlier pointers dangling.
    std::vector<const QVDependencyCatalogueRow*> table;
    for (const auto& row : rows)
        table.push_back(&row);
    table.push_back(nullptr);
    // A registry record of a catalogue product does not hide the catalogue row.
    CreateKey(kDependencies + codes[0]);
    // Must come before Instance() here, so that the rows are present when the list is built.
    QVDependentList::SetCatalogue(table.data());

    QVDependentList* list = QVDependentList::Instance();
    std::vector<std::wstring> listed;
    for (int i = 0; i < list->GetCount(); ++i)
        listed.push_back(list->GetAt(i)->GetProductCode());
    // The registry record comes first, followed by catalogue rows in table order. codes[0]
    // therefore appears twice, while codes[2] (absent) and codes[5] (unknown) are missing.
    EXPECT_EQ(listed, (std::vector<std::wstring>{codes[0], codes[0], codes[1], codes[3], codes[4]}));
    // Index 1 is the catalogue's entry for codes[0]; index 0 is the registry record of the same
    // product, which has no targets.
    const QVDependencyTargetInfo* catalogueTarget = list->GetAt(1)->GetTarget(0);
    EXPECT_STREQ(catalogueTarget->GetKeyName(), L"");
    EXPECT_TRUE(catalogueTarget->GetConditionEval());
    // Version 1.2 is within bounds, so the unlisted language 1041 alone makes this fail. The next
    // check passes because 1.0 equals a minimum made inclusive by 0x100.
    EXPECT_FALSE(catalogueTarget->IsSatisfiedBy(kUpgrade, L"1.2", 1041));
    EXPECT_TRUE(catalogueTarget->IsSatisfiedBy(kUpgrade, L"1.0", 1031));

    // A catalogue target has no key of its own to write to.
    EXPECT_THROW(list->RegisterTarget(1, 0), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
}

TEST_F(DependencyRecords, ResolutionIsWrittenBackAndReadAgain)
{
    const std::wstring code = L"{BBBBBBBB-0000-0000-0000-000000000001}";
    SetText(kDependencies + code + L"\\Runtime", L"UpgradeCode", kUpgrade);
    // 0x200 is the inclusive-maximum bit; it has to survive the resolution being added.
    SetNumber(kDependencies + code + L"\\Runtime", L"Attributes", 0x200);
    SetText(kDependencies + code + L"\\Runtime", L"Name", L"stale");

    QVDependentList* list = QVDependentList::Instance();
    ASSERT_EQ(list->GetCount(), 1);
    QVDependencyTargetInfo* target = list->GetAt(0)->GetTarget(0);
    // Sets the name, infocode and product code and marks the target resolved in the attributes.
    // RegisterTarget then puts them in the registry, addressed by dependent index and target
    // index.
    target->SetResolvedTarget(L"Runtime 2", L"INFO-9", L"{CCCCCCCC-0000-0000-0000-000000000001}");
    // The resolved bit is added to what was there: 0x200 | 0x8 = 0x208, shown as 520 in the
    // registry listing below.
    EXPECT_EQ(target->GetAttributes(), 0x208u);
    ASSERT_TRUE(list->RegisterTarget(0, 0));
    EXPECT_STREQ(list->GetAt(0)->GetResolvedTargetInfocode(), L"INFO-9");

    const std::wstring key = L"Software\\Quorvant\\Common\\Installer\\Dependencies\\" + code + L"\\Runtime";
    // Each line reads key, value name, type and data, where type 1 is REG_SZ and 4 is REG_DWORD.
    // The stale Name is overwritten in place, and the values that are new follow the existing
    // ones.
    EXPECT_EQ(Tree(key), (std::vector<std::wstring>{
                             key + L"|UpgradeCode|1|" + kUpgrade,
                             key + L"|Attributes|4|520",
                             key + L"|Name|1|Runtime 2",
                             key + L"|Infocode|1|INFO-9",
                             key + L"|DepTargetProdCode|1|{CCCCCCCC-0000-0000-0000-000000000001}",
                         }));

    // Dropping the lists makes the next Instance() read the registry again. The list and target
    // pointers obtained above must not be used after this.
    DropLists();
    const QVDependencyTargetInfo* reread = QVDependentList::Instance()->GetAt(0)->GetTarget(0);
    EXPECT_TRUE(reread->IsResolved());
    EXPECT_TRUE(reread->IsMaxInclusive());
    EXPECT_STREQ(reread->GetName(), L"Runtime 2");
}

TEST_F(DependencyRecords, WritingRefusesMissingIdentityAndReportsTheKey)
{
    // A target built from arguments has no key name, so there is no key to write it under.
    const QVDependencyTargetInfo catalogue(kUpgrade, L"", L"", L"", L"", L"", 0, L"");
    EXPECT_THROW(catalogue.WriteToRegistry(QVDependentList::KeyPath(), L"{X}"), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);

    SetText(kDependencies + L"{D}\\T", L"UpgradeCode", kUpgrade);
    QVDependentInfo* dependent = QVDependentList::Instance()->GetAt(0);
    const QVDependencyTargetInfo* target = dependent->GetTarget(0);
    // Root path and product code must both be given, and the code must be a single key name. With
    // "{D}\\T" as the code the write would land in {D}\T\T, which the check after these shows was
    // not created.
    EXPECT_THROW(target->WriteToRegistry(L"", L"{D}"), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_THROW(target->WriteToRegistry(QVDependentList::KeyPath(), L""), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_THROW(target->WriteToRegistry(QVDependentList::KeyPath(), L"{D}\\T"), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_FALSE(KeyExists(kDependencies + L"{D}\\T\\T"));

    SetElevated(false);
    try {
        // Goes through the dependent, which supplies its own product code. The error then names
        // the full path of the target's key, not just the Dependencies root.
        dependent->RegisterTarget(0, QVDependentList::KeyPath());
        ADD_FAILURE() << "written without rights";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        EXPECT_STREQ(error.GetKeyText(),
                     L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\Common\\Installer\\Dependencies\\{D}\\T");
        EXPECT_EQ(error.GetRegistryResult(), ERROR_ACCESS_DENIED);
    }
}

}  // namespace
