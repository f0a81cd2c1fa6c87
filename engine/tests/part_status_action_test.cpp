// A part's status from its related products, whether it can install, its planned action from its features'
// states in every order, and its order category.
#include "engine/Part.h"

#include "app/OrlaInstallerApp.h"
#include "feature/Feature.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

CPart OwnPart()
{
    CPart part;
    part.productCode = L"{PART}";
    part.packageCode = L"{PACKAGE}";
    part.productVersion = L"2.0.0.0";
    part.language = 1033;
    return part;
}

CPart::RelatedPart Related(const wchar_t* code, const wchar_t* package, const wchar_t* version, const wchar_t* language,
                           bool exclusive)
{
    CPart::RelatedPart related;
    related.productCode = code;
    related.packageCode = package;
    related.version = version;
    related.language = language;
    related.exclusive = exclusive;
    return related;
}

TEST(PartStatusFromRelatedProducts, ModesRecordedProductsAndCanInstall)
{
    struct Case {
        const char* what;
        CPart::RelatedPart related;
        bool patches;
        bool xkb;
        std::array<int, 4> modes;  // language, version, upgrade, patch
        // Entries left in statusProducts. In this table it is 1 for exactly the exclusive rows
        // with the part's own product code; the reinstall and products under another code leave
        // none.
        size_t recorded;
        bool canInstall;
        bool replaces;
    };
    // The two 3.0 rows differ only in the patch flag, which moves the upgrade and patch modes from
    // 0, 0 to 2, 1 and allows the install. The same package under another code or language gives
    // upgrade mode 5, which refuses it. For another product in the same version, the xkb flag
    // decides between mode 4, which replaces, and 1, which doesn't.
    const Case cases[] = {
        {"reinstall", Related(L"{PART}", L"{OLD}", L"2.0.0.0", L"1033", false), false, false, {1, 3, 2, 0}, 0, true, false},
        {"minor upgrade", Related(L"{PART}", L"{OLD}", L"1.0.0.0", L"1033", true), false, false, {1, 2, 3, 0}, 1, true, true},
        {"higher, no patch", Related(L"{PART}", L"{OLD}", L"3.0", L"1033", true), false, false, {1, 5, 0, 0}, 1, false, false},
        {"higher, patched", Related(L"{PART}", L"{OLD}", L"3.0", L"1033", true), true, false, {1, 5, 2, 1}, 1, true, false},
        {"same package, other code", Related(L"{OTHER}", L"{PACKAGE}", L"1.0", L"1033", false), false, false, {0, 1, 5, 0}, 0, false, false},
        {"same package and code, other language", Related(L"{PART}", L"{PACKAGE}", L"2.0.0.0", L"1031", true), false, false, {3, 3, 5, 0}, 1, false, false},
        {"other language, same version", Related(L"{PART}", L"{OLD}", L"2.0", L"1031", true), false, false, {3, 3, 0, 0}, 1, false, false},
        {"other product, framework built", Related(L"{OTHER}", L"{OLD}", L"2.0.0.0", L"1033", true), false, true, {1, 3, 4, 0}, 0, true, true},
        {"other product, not framework built", Related(L"{OTHER}", L"{OLD}", L"2.0.0.0", L"1033", true), false, false, {1, 3, 1, 0}, 0, true, false},
        {"other product, lower, not exclusive", Related(L"{OTHER}", L"{OLD}", L"1.0", L"1041", false), false, false, {0, 1, 1, 0}, 0, true, false},
    };
    for (const Case& c : cases) {
        // A new part for each row, so no mode carries over from the row before.
        CPart part = OwnPart();
        part.ComputeStatus({&c.related}, c.patches, c.xkb);
        const std::array<int, 4> modes{part.status.languageMode, part.status.versionMode, part.status.upgradeMode,
                                       part.status.fourthMode};
        EXPECT_EQ(c.modes, modes) << c.what;
        EXPECT_EQ(c.recorded, part.statusProducts.size()) << c.what;
        EXPECT_EQ(c.canInstall, part.status.CanInstall()) << c.what;
        EXPECT_EQ(c.replaces, part.status.ReplacesInstalledVersion()) << c.what;
    }
}

TEST(PartStatusFromRelatedProducts, SamePackageSameVersionAssignsTheVersionMode)
{
    CPart part = OwnPart();
    const CPart::RelatedPart higher = Related(L"{OTHER}", L"{X}", L"3.0", L"1033", false);
    const CPart::RelatedPart same = Related(L"{PART}", L"{PACKAGE}", L"2.0", L"1033", false);
    part.ComputeStatus({&higher, &same}, false, false);
    EXPECT_EQ(3, part.status.versionMode) << "the same package in the same version sets, not raises";
    EXPECT_EQ(2, part.status.upgradeMode);
}

// Sets the modes directly to isolate the rule. Upgrade mode 5 refuses even with a patch, while
// version mode 5 is let through by patch mode 1. Language 3 with version 3 refuses at upgrade mode
// 0, but 3 with 2 or 2 with 3 is allowed.
TEST(PartStatusFromRelatedProducts, CanInstallFromTheModesAlone)
{
    struct Case { int language, version, upgrade, patch; bool can; };
    const Case cases[] = {
        {0, 0, 0, 0, true}, {0, 0, 5, 1, false}, {0, 5, 0, 0, false}, {0, 5, 0, 1, true},
        {3, 3, 0, 0, false}, {3, 2, 0, 0, true}, {2, 3, 0, 0, true}, {3, 4, 1, 0, true},
    };
    for (const Case& c : cases) {
        PartStatus status;
        status.languageMode = c.language;
        status.versionMode = c.version;
        status.upgradeMode = c.upgrade;
        status.fourthMode = c.patch;
        EXPECT_EQ(c.can, status.CanInstall()) << c.language << c.version << c.upgrade << c.patch;
    }
}

struct FeatureStates { int installed; int action; int level; int fakeType; };

// Plans the features in each distinct order and appends every result to seen, which must not be
// null. Three different features give 3! = 6 results.
int PlannedActionInEveryOrder(std::vector<FeatureStates> states, int upgradeMode, std::vector<int>* seen)
{
    // std::next_permutation returns false once it wraps to the lowest order, so orders would be
    // skipped without this sort. Both calls need the same comparison.
    std::sort(states.begin(), states.end(), [](const FeatureStates& a, const FeatureStates& b) {
        return std::tie(a.installed, a.action, a.level, a.fakeType) < std::tie(b.installed, b.action, b.level, b.fakeType);
    });
    int first = -1;
    // The body runs before the test, so an empty feature list is planned once too.
    do {
        // Owns the features, since part.features holds plain pointers. Declared before the part,
        // it is destroyed after it.
        std::vector<std::unique_ptr<CFeature>> nodes;
        CPart part = OwnPart();
        part.status.upgradeMode = upgradeMode;
        for (const FeatureStates& s : states) {
            nodes.push_back(std::make_unique<CFeature>());
            nodes.back()->installedState = s.installed;
            nodes.back()->actionState = s.action;
            nodes.back()->level = s.level;
            nodes.back()->fakeType = s.fakeType;
            part.features.push_back(nodes.back().get());
        }
        part.ComputePlannedAction();
        seen->push_back(part.plannedAction);
        if (first == -1)
            first = part.plannedAction;
    } while (std::next_permutation(states.begin(), states.end(), [](const FeatureStates& a, const FeatureStates& b) {
        return std::tie(a.installed, a.action, a.level, a.fakeType) < std::tie(b.installed, b.action, b.level, b.fakeType);
    }));
    return first;
}

TEST(PartPlannedAction, FromTheFeatureStatesWhateverTheirOrder)
{
    struct Case { const char* what; std::vector<FeatureStates> features; int upgradeMode; int action; };
    // Action 2 means nothing to do, 3 install and 1 remove. One feature going from 2 to 3
    // outweighs another's removal. Removing a feature of fake type 4, or changing one at level 0,
    // leaves the plan at 2. In upgrade mode 3 a feature already local gives 3 though its state
    // doesn't change.
    const Case cases[] = {
        {"all keep their states", {{3, 3, 1, 0}, {2, 2, 1, 0}}, 0, 2},
        {"minor upgrade of local features", {{3, 3, 1, 0}, {2, 2, 1, 0}}, 3, 3},
        {"minor upgrade, nothing installed", {{2, 2, 1, 0}}, 3, 2},
        {"local to absent and absent to local", {{3, 2, 1, 0}, {2, 3, 1, 0}, {4, 4, 1, 0}}, 0, 3},
        {"only removals", {{3, 2, 1, 0}, {4, 4, 1, 0}}, 0, 1},
        {"removal of a third-party fake", {{3, 2, 1, 4}, {3, 3, 1, 0}}, 0, 2},
        {"advertising", {{2, 1, 1, 0}}, 0, 3},
        {"a disabled feature does not count", {{2, 3, 0, 0}, {3, 3, 1, 0}}, 0, 2},
        {"none", {}, 0, 2},
    };
    for (const Case& c : cases) {
        std::vector<int> seen;
        PlannedActionInEveryOrder(c.features, c.upgradeMode, &seen);
        ASSERT_FALSE(seen.empty());
        for (int action : seen)
            EXPECT_EQ(c.action, action) << c.what;
    }
}

// ForceInstall sets action 4, which makes WillInstall true although upgrade mode 5, the reason for
// the refusal, is still set.
TEST(PartPlannedAction, ForcedInstallStaysAndARefusedInstallDoesNothing)
{
    CFeature feature;
    feature.level = 1;
    feature.actionState = 3;
    CPart part = OwnPart();
    part.features.push_back(&feature);
    part.status.upgradeMode = 5;
    EXPECT_FALSE(part.WillInstall());
    EXPECT_FALSE(part.HasPlannedAction());
    part.ForceInstall();
    EXPECT_TRUE(part.WillInstall());
    EXPECT_FALSE(part.WillRemove());
    EXPECT_EQ(4, part.plannedAction);
    part.status.upgradeMode = 1;
    part.status.versionMode = 2;
    EXPECT_TRUE(part.WillReplaceInstalledVersion());
}

// The part is never handed the app, so ComputePlannedAction has to find the option outside the
// part. The command line is therefore set and parsed first, and the app stays alive while the part
// plans.
TEST(PartPlannedAction, TheReinstallOptionReinstallsInstalledFeatures)
{
    kovo_testing::ScratchFolder folder("reinstall");
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
    CFeature local;
    local.level = 1;
    local.installedState = local.actionState = 3;
    CFeature absent;
    absent.level = 1;
    for (const wchar_t* arguments : {L"setup.exe", L"setup.exe /reinstall"}) {
        win32::SetProcessCommandLine(arguments);
        auto app = std::make_unique<COrlaInstallerApp>();
        app->ParseCommandLine(app->GetCmdLine());
        CPart part = OwnPart();
        part.features = {&absent, &local};
        part.ComputePlannedAction();
        EXPECT_EQ(std::wstring(arguments).size() > 10 ? 3 : 2, part.plannedAction);
        // Planned again on the same part: with /reinstall the action has to fall from 3 to 2, so
        // an earlier result must not stick.
        part.features = {&absent};
        part.ComputePlannedAction();
        EXPECT_EQ(2, part.plannedAction) << "nothing installed, nothing to reinstall";
    }
    // Both settings belong to the whole process and would otherwise reach later tests; a null
    // value removes TMP.
    win32::SetProcessCommandLine(L"setup.exe");
    SetEnvironmentVariableW(L"TMP", nullptr);
}

// Known texts match in any case but only as a whole: "MSIEngine " with its trailing space falls to
// 6, like empty or unknown text. Empty text with the one special upgrade code gives 0, but that
// code is case-sensitive, so its lower-case form gives 6. A known text wins over the code, so
// Patch stays 8.
TEST(PartOrderCategory, TextsAndTheAddRemoveProgramsProduct)
{
    struct Case { const wchar_t* text; const wchar_t* upgradeCode; int category; };
    const Case cases[] = {
        {L"QVARP", L"{X}", 0},          {L"oemarp", L"{X}", 1},     {L"DOTNETENGINE", L"{X}", 2},
        {L"msiengine", L"{X}", 3},      {L"VS2005", L"{X}", 4},     {L"LegacyFavorFirst", L"{X}", 5},
        {L"", L"{X}", 6},               {L"Custom", L"{X}", 6},     {L"LegacyFavorLast", L"{X}", 7},
        {L"patch", L"{X}", 8},          {L"MSIEngine ", L"{X}", 6},
        {L"", L"{0E7B4C52-6A3D-4F81-9B2E-5D1C8A7F3E60}", 0},
        {L"", L"{0e7b4c52-6a3d-4f81-9b2e-5d1c8a7f3e60}", 6},
        {L"Patch", L"{0E7B4C52-6A3D-4F81-9B2E-5D1C8A7F3E60}", 8},
    };
    for (const Case& c : cases) {
        CPart part = OwnPart();
        part.upgradeCode = c.upgradeCode;
        part.ComputeOrderCategory(c.text);
        EXPECT_EQ(c.category, part.orderCategory) << c.text << " " << c.upgradeCode;
    }
}

} // namespace
