/*
 * Exercises a rule object that ties a product to a property and a registry value, and then the
 * built-in list of such rules. The cases start with setters on an empty rule, go on to actions
 * that need certain data before they raise their flag, and end with reads and writes that reach
 * the registry. The fixture supplies a ready rule, a direct look into the registry that bypasses
 * the rule, and a wrapper that turns a thrown report into a comparable pair. The tests share one
 * key path, and the round trip depends on the order of its steps.
 */
#include "channel_fixture.h"

#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/BuiltInDisableRules.h"
#include "toolbox/DisableRule.h"

#include <functional>

using namespace KovoToolbox;
using kovo_toolbox_testing::ChannelTest;

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Quorvant\\Common\\Services\\Sample";

class DisableRules : public ChannelTest {
protected:
    // Builds the smallest rule that may read and write the registry: a property, a full registry
    // location and the enabling action. The action comes last because it checks the data already
    // set and reports an error when something is missing.
    static DisableRule RegistryRule()
    {
        DisableRule rule;
        rule.SetProperty(L"QVSAMPLENOINSTALL");
        rule.SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"DoNotInstall");
        rule.Action_DoPropertyToRegistryKeyReadWrite();
        return rule;
    }

    // The stored value: its type and text, or the registry's answer when it cannot be read.
    static std::wstring Stored(const wchar_t* valueName)
    {
        // Reads through the registry API instead of the rule, so a write can be checked without
        // relying on the rule's own read. A failure at either step becomes text such as "query 2",
        // which tells a missing value from a missing key.
        HKEY key = nullptr;
        if (LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key))
            return L"open " + std::to_wstring(status);
        // The buffer starts zeroed, so a short text is terminated whatever the stored size says.
        // The size handed to the query counts bytes, not characters.
        wchar_t text[64] = {};
        DWORD type = 0, size = sizeof text;
        const LONG status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        if (status)
            return L"query " + std::to_wstring(status);
        return std::to_wstring(type) + L":" + text;
    }

    // The error a step reports: its code and the line that names it.
    static std::pair<int, std::wstring> Reported(const std::function<void()>& step)
    {
        // A step that throws nothing falls through to {0, ""}, so an expected report that does not
        // come shows up as a mismatch.
        try {
            step();
        } catch (const KovoOutput::PrivateException&) {
            // The code is fetched before the flush, and the flush comes before the drain because
            // the message is looked for in the user log.
            const int code = KovoOutput::GetErrorCode();
            KovoOutput::FlushErrorReport();
            const auto lines = DrainUserLog();
            // Index 5 is the sixth line of the report. A shorter log gives a readable marker
            // instead of an out-of-range access.
            return {code, lines.size() > 5 ? lines[5] : L"(short report)"};
        }
        return {0, L""};
    }
};

}  // namespace

TEST_F(DisableRules, NewRuleIsEmptyAndSettersReplace)
{
    DisableRule rule;
    EXPECT_EQ(rule.GetProductCode(), L"");
    EXPECT_EQ(rule.GetProperty(), L"");
    EXPECT_EQ(rule.GetRegistryRoot(), nullptr);
    EXPECT_FALSE(rule.DoesDisableIncomingDependencies() || rule.DoesDisableXKBDependencyInclusion() ||
                 rule.DoesPropertyToRegistryKeyReadWrite() || rule.DoesDisableThisKovoSuiteEULAType());

    // The condition follows the property: "ABC" gives "NOT ABC", and a second call replaces both
    // instead of adding to them.
    rule.SetProperty(L"ABC");
    EXPECT_EQ(rule.GetProperty(), L"ABC");
    EXPECT_EQ(rule.GetCondition(), L"NOT ABC");
    rule.SetProperty(L"QVXNOSEND");
    EXPECT_EQ(rule.GetCondition(), L"NOT QVXNOSEND");
    rule.SetProductCode(L"{CODE}");
    // Null clears the product code without a report, unlike the product name, where null is an
    // error.
    rule.SetProductCode(nullptr);
    EXPECT_EQ(rule.GetProductCode(), L"");
    // A null value name is stored as an empty text while the key path is still taken over.
    rule.SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, nullptr);
    EXPECT_EQ(rule.GetRegistryKeyPath(), kKey);
    EXPECT_EQ(rule.GetRegistryValueName(), L"");
}

TEST_F(DisableRules, MissingDataIsReportedAndLeavesTheFlagUnset)
{
    // One failing call: prepare puts in the partial data, step makes the call, and flag tells
    // whether the rule changed although it should not have. The read and write cases leave no flag
    // to look at, so theirs is a constant false.
    struct Case {
        std::function<void(DisableRule&)> prepare;  // the data that is there
        std::function<void(DisableRule&)> step;
        std::function<bool(const DisableRule&)> flag;
        const wchar_t* message;
    };
    // A product code alone is not enough for the incoming-dependencies action.
    const auto withCode = [](DisableRule& r) { r.SetProductCode(L"{CODE}"); };
    // Property, root and key are present and the value name is empty. That one gap is enough for
    // the read/write action to refuse, since RegistryRule() passes with the same kinds of data
    // plus a value name.
    const auto withRegistryButNoValueName = [](DisableRule& r) {
        r.SetProperty(L"QVXNOINSTALL");
        r.SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"");
    };
    const Case cases[] = {
        {withCode, [](DisableRule& r) { r.Action_DisableIncomingDependencies(); },
         [](const DisableRule& r) { return r.DoesDisableIncomingDependencies(); },
         L"DisableRule: Action_DisableIncomingDependencies is missing data - cannot set rule!"},
        {[](DisableRule&) {}, [](DisableRule& r) { r.Action_DisableXKBDependencyInclusion(); },
         [](const DisableRule& r) { return r.DoesDisableXKBDependencyInclusion(); },
         L"DisableRule: Action_DisableXKBDependencyInclusion is missing data - cannot set rule!"},
        {withRegistryButNoValueName, [](DisableRule& r) { r.Action_DoPropertyToRegistryKeyReadWrite(); },
         [](const DisableRule& r) { return r.DoesPropertyToRegistryKeyReadWrite(); },
         L"DisableRule: Action_DoPropertyToRegistryKeyReadWrite is missing data - cannot set rule!"},
        {withRegistryButNoValueName, [](DisableRule& r) { r.Action_DisableThisKovoSuiteEULAType(L"Full"); },
         [](const DisableRule& r) { return r.DoesDisableThisKovoSuiteEULAType() || !r.GetSuiteLicenseTypes().empty(); },
         L"DisableRule: Action_DisableThisKovoSuiteEULAType is missing data - cannot set rule!"},
        {[](DisableRule&) {}, [](DisableRule& r) { r.SetProperty(L""); },
         [](const DisableRule& r) { return !r.GetCondition().empty(); }, L"DisableRule: Property name can't be empty!"},
        {[](DisableRule&) {}, [](DisableRule& r) { r.SetProductName(nullptr); },
         [](const DisableRule& r) { return !r.GetProductName().empty(); },
         L"DisableRule: Product name shouldn't be empty if you specify it!"},
        {[](DisableRule&) {}, [](DisableRule& r) { r.ReadRegistryValue(); }, [](const DisableRule&) { return false; },
         L"DisableRule: Error: Rule not enabled for registry reading/writing!"},
        {[](DisableRule&) {}, [](DisableRule& r) { r.WriteRegistryValue(L"1"); }, [](const DisableRule&) { return false; },
         L"DisableRule: Error: Rule not enabled for registry reading/writing!"},
    };
    for (const auto& c : cases) {
        // A fresh rule for each case keeps data or flags from an earlier one out of the check.
        DisableRule rule;
        c.prepare(rule);
        // Code and message are compared together, so the right code with another action's message
        // still fails.
        EXPECT_EQ(Reported([&] { c.step(rule); }), std::make_pair(int(ErrorInternal), std::wstring(c.message)));
        EXPECT_FALSE(c.flag(rule)) << c.message;
    }
}

TEST_F(DisableRules, ActionsWithTheirDataSetTheirFlags)
{
    DisableRule rule = RegistryRule();
    // RegistryRule() sets no product code, so it is added before the actions that follow.
    rule.SetProductCode(L"{CODE}");
    rule.Action_DisableIncomingDependencies();
    rule.Action_DisableXKBDependencyInclusion();
    // Repeated calls collect licence types in call order, which the vector comparison below
    // checks.
    rule.Action_DisableThisKovoSuiteEULAType(L"Base");
    rule.Action_DisableThisKovoSuiteEULAType(L"Full");
    EXPECT_TRUE(rule.DoesDisableIncomingDependencies());
    EXPECT_TRUE(rule.DoesDisableXKBDependencyInclusion());
    EXPECT_TRUE(rule.DoesPropertyToRegistryKeyReadWrite());
    EXPECT_TRUE(rule.DoesDisableThisKovoSuiteEULAType());
    EXPECT_EQ(rule.GetSuiteLicenseTypes(), (std::vector<std::wstring>{L"Base", L"Full"}));

    const DisableRule copy = rule;  // a value: the licence list comes along
    // This third type goes into the original after the copy was made; the copy has to stay at two.
    rule.Action_DisableThisKovoSuiteEULAType(L"Developer");
    EXPECT_EQ(copy.GetSuiteLicenseTypes().size(), 2u);
}

TEST_F(DisableRules, RegistryRoundTripThroughTheStore)
{
    // The rule is const: reading and writing change the registry, not the rule.
    const DisableRule rule = RegistryRule();
    EXPECT_EQ(rule.ReadRegistryValue(), L"");  // no key: empty, and nothing reported
    EXPECT_FALSE(rule.WriteRegistryValue(L""));  // nothing to delete where there is no key
    EXPECT_TRUE(DrainUserLog().empty());

    // There was no key until now, so this write has to create the key as well as the value.
    EXPECT_TRUE(rule.WriteRegistryValue(L"1"));
    // The part before the colon is the value type, the part after it the text.
    EXPECT_EQ(Stored(L"DoNotInstall"), L"1:1");  // REG_SZ
    EXPECT_EQ(rule.ReadRegistryValue(), L"1");
    EXPECT_TRUE(rule.WriteRegistryValue(L"Yes, really"));
    EXPECT_EQ(rule.ReadRegistryValue(), L"Yes, really");

    EXPECT_TRUE(rule.WriteRegistryValue(nullptr));  // deletes
    // The answer is "query 2" and not "open 2": deleting takes the value away and leaves the key
    // in place. Code 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Stored(L"DoNotInstall"), L"query 2");
    EXPECT_FALSE(rule.WriteRegistryValue(L""));  // already gone
    EXPECT_EQ(rule.ReadRegistryValue(), L"");

    // A value of another type is not a text: the read gives nothing.
    HKEY key = nullptr;
    // Opening instead of creating works here because the key outlived the deletion above.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    const DWORD one = 1;
    // Stores the number 1 under the same value name, so the type is what makes the following read
    // come back empty.
    RegSetValueExW(key, L"DoNotInstall", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    EXPECT_EQ(rule.ReadRegistryValue(), L"");
    EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(DisableRules, BuiltInListFollowsTheCataloguePatterns)
{
    const BuiltInDisableRules& rules = BuiltInDisableRules::Instance();
    // The count is asserted, not just expected, because the fixed positions used further down need
    // those entries to exist.
    ASSERT_EQ(rules.GetCount(), 14u);
    EXPECT_EQ(&rules, &BuiltInDisableRules::Instance());
    // With 14 entries the last valid index is 13, so 14 is the first one that must throw.
    EXPECT_THROW(rules.GetAt(14), std::out_of_range);

    // The totals catch a rule that slips into the wrong branch: 12 of the 14 rules have a registry
    // value, which leaves 2 that are inclusion rules.
    size_t registryRules = 0, licenceRules = 0;
    for (size_t i = 0; i < rules.GetCount(); ++i) {
        const DisableRule& rule = rules.GetAt(i);
        EXPECT_FALSE(rule.GetProductName().empty()) << i;
        if (rule.DoesPropertyToRegistryKeyReadWrite()) {
            ++registryRules;
            const std::wstring property = rule.GetProperty();
            // rfind with start position 0 can match at the very beginning and nowhere else, so a
            // result of 0 means "starts with".
            EXPECT_EQ(property.rfind(L"QV", 0), 0u) << i;
            // The property's ending decides the rest: one ending in NOINSTALL goes with
            // DoNotInstall and blocks incoming dependencies, one ending in NOSEND goes with
            // DoNotSend and does not.
            const bool noInstall = property.ends_with(L"NOINSTALL");
            EXPECT_TRUE(noInstall || property.ends_with(L"NOSEND")) << i;
            EXPECT_EQ(rule.GetRegistryValueName(), noInstall ? L"DoNotInstall" : L"DoNotSend") << i;
            EXPECT_EQ(rule.GetRegistryRoot(), HKEY_LOCAL_MACHINE) << i;
            EXPECT_EQ(rule.GetRegistryKeyPath().rfind(L"SOFTWARE\\Quorvant\\", 0), 0u) << i;
            EXPECT_EQ(rule.GetCondition(), L"NOT " + property) << i;
            EXPECT_EQ(rule.DoesDisableIncomingDependencies(), noInstall) << i;  // no-send rules carry only this action
        } else {
            EXPECT_TRUE(rule.DoesDisableXKBDependencyInclusion()) << i;  // an inclusion rule
            EXPECT_FALSE(rule.DoesDisableIncomingDependencies()) << i;
            EXPECT_EQ(rule.GetProperty(), L"") << i;
        }
        if (rule.DoesDisableThisKovoSuiteEULAType()) {
            ++licenceRules;
            // The four licence types sit on a single rule, as the count after the loop confirms.
            EXPECT_EQ(rule.GetSuiteLicenseTypes().size(), 4u);
        }
    }
    EXPECT_EQ(registryRules, 12u);
    EXPECT_EQ(licenceRules, 1u);

    // A 64-bit twin carries its 32-bit rule's property, registry value and actions, with its own name and code.
    const DisableRule& twin32 = rules.GetAt(0);
    const DisableRule& twin64 = rules.GetAt(1);
    EXPECT_EQ(twin64.GetProperty(), twin32.GetProperty());
    EXPECT_EQ(twin64.GetRegistryKeyPath(), twin32.GetRegistryKeyPath());
    EXPECT_EQ(twin64.GetRegistryValueName(), twin32.GetRegistryValueName());
    EXPECT_EQ(twin64.DoesDisableXKBDependencyInclusion(), twin32.DoesDisableXKBDependencyInclusion());
    EXPECT_NE(twin64.GetProductCode(), twin32.GetProductCode());
    EXPECT_NE(twin64.GetProductName(), twin32.GetProductName());
    // The rule after a reset starts empty: the no-send rule has no product code of its twin.
    EXPECT_EQ(rules.GetAt(2).GetProductCode(), L"");
}
