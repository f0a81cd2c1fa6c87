// The catalogue of opt-out rules for the maker's optional services.
#include "toolbox/BuiltInDisableRules.h"

namespace KovoToolbox {
namespace {

// Fills a fixed list of opt-out rules once and hands out one shared, read-only instance of it. The
// constructor passes a single working rule through small setters, which fill in names, keys and
// actions, and through append helpers, which copy it into the list and then empty it for the next
// product. Because the same object is reused, each group of setter calls has to end in an append
// that resets, or its values would leak into the next entry. The list keeps the order of these
// calls.
constexpr const wchar_t* kServicesKey = L"SOFTWARE\\Quorvant\\Common\\Services\\";
constexpr const wchar_t* kDoNotInstall = L"DoNotInstall";
constexpr const wchar_t* kDoNotSend = L"DoNotSend";

// The prefix already ends in a backslash, so the service name is passed bare.
std::wstring ServiceKey(const wchar_t* service)
{
    return std::wstring(kServicesKey) + service;
}

// A no-install rule: the property and registry flag, the product, and the actions the opt-out implies.
void SetNoInstall(DisableRule& rule, const wchar_t* productName, const wchar_t* property, const std::wstring& key,
                  const wchar_t* productCode, bool withXkbInclusion)
{
    rule.SetProductName(productName);
    rule.SetProperty(property);
    rule.SetRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kDoNotInstall);
    rule.SetProductCode(productCode);
    rule.Action_DisableIncomingDependencies();
    if (withXkbInclusion)
        rule.Action_DisableXKBDependencyInclusion();
    rule.Action_DoPropertyToRegistryKeyReadWrite();
}

// Sets neither a product code nor a dependency action: the rule only ties a property to the
// do-not-send flag, which sits in the same key as the no-install flag under another value name.
void SetNoSend(DisableRule& rule, const wchar_t* productName, const wchar_t* property, const std::wstring& key)
{
    rule.SetProductName(productName);
    rule.SetProperty(property);
    rule.SetRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), kDoNotSend);
    rule.Action_DoPropertyToRegistryKeyReadWrite();
}

// Sets no property and no registry value, so such an entry has only a name, a code and the
// inclusion action.
void SetInclusion(DisableRule& rule, const wchar_t* productName, const wchar_t* productCode)
{
    rule.SetProductName(productName);
    rule.SetProductCode(productCode);
    rule.Action_DisableXKBDependencyInclusion();
}

}  // namespace

BuiltInDisableRules::BuiltInDisableRules()
{
    DisableRule rule;

    SetNoInstall(rule, L"Quorvant Error Reporting", L"QVERRORREPORTINGNOINSTALL", ServiceKey(L"ErrorReporting"),
                 L"{4B0E6A1C-2F37-4E55-9B61-0A8C3D7E1F01}", true);
    AppendWithTwin(rule, L"Quorvant Error Reporting (64-bit)", L"{4B0E6A1C-2F37-4E55-9B61-0A8C3D7E1F02}");
    // The twin append has just reset the rule, so this entry starts without the product code and
    // dependency actions of the two before it. The service thus yields three entries: two products
    // and one no-send flag.
    SetNoSend(rule, L"Quorvant Error Reporting", L"QVERRORREPORTINGNOSEND", ServiceKey(L"ErrorReporting"));
    AppendAndReset(rule);

    SetNoInstall(rule, L"Quorvant Usage Reporting", L"QVUSAGEREPORTINGNOINSTALL", ServiceKey(L"UsageReporting"),
                 L"{9D2C47F0-6A1B-4C83-8E25-B7F0D14A6C11}", true);
    AppendWithTwin(rule, L"Quorvant Usage Reporting (64-bit)", L"{9D2C47F0-6A1B-4C83-8E25-B7F0D14A6C12}");
    SetNoSend(rule, L"Quorvant Usage Reporting", L"QVUSAGEREPORTINGNOSEND", ServiceKey(L"UsageReporting"));
    AppendAndReset(rule);

    SetNoInstall(rule, L"Quorvant Update Service", L"QVUPDATESERVICENOINSTALL", ServiceKey(L"UpdateService"),
                 L"{E61A9B35-0C4D-47F2-A3B8-5D9E2F6C7A21}", true);
    AppendAndReset(rule);
    SetInclusion(rule, L"Quorvant Update Service Notifier", L"{E61A9B35-0C4D-47F2-A3B8-5D9E2F6C7A22}");
    AppendAndReset(rule);

    // The locator is shared by other makers' software: only its own dependencies go, never the inclusion.
    SetNoInstall(rule, L"Quorvant Service Locator", L"QVSERVICELOCATORNOINSTALL", ServiceKey(L"ServiceLocator"),
                 L"{1F7C3E92-8B45-4D06-9A1E-C24B6F08D331}", false);
    AppendAndReset(rule);

    SetNoInstall(rule, L"Quorvant Launcher", L"QVLAUNCHERNOINSTALL", L"SOFTWARE\\Quorvant\\Launcher",
                 L"{7A58D0C4-3E19-4B7A-8F62-91C5E3B0A441}", true);
    AppendAndReset(rule);

    SetNoInstall(rule, L"Quorvant Runtime Deployment", L"QVRUNTIMEDEPLOYMENTNOINSTALL",
                 ServiceKey(L"RuntimeDeployment"), L"{C3B91F6E-5D20-4A8B-B7C4-06E2A9D5F551}", true);
    // These calls must come before the append, which stores a copy: an action added later would be
    // missing from the list.
    for (const wchar_t* licenseType : {L"RuntimeBase", L"RuntimeFull", L"RuntimeDeveloper", L"RuntimeEvaluation"})
        rule.Action_DisableThisKovoSuiteEULAType(licenseType);
    AppendAndReset(rule);

    SetNoInstall(rule, L"Quorvant Device Discovery", L"QVDEVICEDISCOVERYNOINSTALL", ServiceKey(L"DeviceDiscovery"),
                 L"{58E0A7D3-9C6F-4E21-8B3A-D47F1C2E6661}", true);
    AppendWithTwin(rule, L"Quorvant Device Discovery (64-bit)", L"{58E0A7D3-9C6F-4E21-8B3A-D47F1C2E6662}");
    SetInclusion(rule, L"Quorvant Device Discovery Agent", L"{58E0A7D3-9C6F-4E21-8B3A-D47F1C2E6663}");
    AppendAndReset(rule);
}

const BuiltInDisableRules& BuiltInDisableRules::Instance()
{
    // Built by the first caller, while other threads that arrive meanwhile wait for the
    // constructor to finish.
    static const BuiltInDisableRules rules;
    return rules;
}

void BuiltInDisableRules::AppendAndReset(DisableRule& rule)
{
    rules_.push_back(rule);
    // Assigning a default-constructed rule drops the property, registry value and actions too, not
    // just the fields the next setter would overwrite.
    rule = DisableRule();
}

void BuiltInDisableRules::AppendOnly(const DisableRule& rule)
{
    rules_.push_back(rule);
}

void BuiltInDisableRules::AppendWithTwin(DisableRule& rule, const wchar_t* twinName, const wchar_t* twinCode)
{
    // The first product must be copied in before its name and code are overwritten; property,
    // registry value and actions carry over to the twin.
    AppendOnly(rule);
    rule.SetProductName(twinName);
    rule.SetProductCode(twinCode);
    AppendAndReset(rule);
}

}  // namespace KovoToolbox
