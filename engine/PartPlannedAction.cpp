// A part's status towards the installed products, its planned action from its features' states, and the
// category that orders its install.
#include "engine/Part.h"

#include "app/OrlaInstallerApp.h"
#include "app/VersionUtilities.h"
#include "engine/PartDistributionAccess.h"
#include "feature/Feature.h"
#include "toolbox/WindowsVersion.h"

#include <cwchar>
#include <cwctype>

namespace {

// Compares a part with the related products, derives from that and from its features what the run
// will do with it, and sorts it into an install order category. ComputeStatus has to run first,
// because ComputePlannedAction reads its result. The Will and Has queries recompute the plan on
// each call, so they follow later changes of feature states. The order category and the operating
// system exclusion do not depend on the plan.
bool PlannedReinstallRequested()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr && app->GetCmdLine().IsReinstallRequested();
}

bool SameCategoryText(const std::wstring& a, const wchar_t* b)
{
    if (a.size() != std::wcslen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

} // namespace

void CPart::ComputeStatus(const std::vector<const RelatedPart*>& related, bool hasInstalledPatches, bool xkbBuilt)
{
    status = PartStatus();
    statusProducts.clear();
    if (hasInstalledPatches)
        status.RaiseFourthMode(1);
    const uint64_t partVersion = ParseVersionString(productVersion.c_str());
    for (const RelatedPart* product : related) {
        const uint64_t version = ParseVersionString(product->version.c_str());
        const bool sameCode = product->productCode == productCode;
        const bool samePackage = product->packageCode == packageCode;
        // Equal versions give 3; an older product gives 1 and a newer one 4, each one higher when
        // the product is exclusive.
        int versionResult;
        if (version > partVersion)
            versionResult = product->exclusive ? 5 : 4;
        else if (version == partVersion)
            versionResult = 3;
        else
            versionResult = product->exclusive ? 2 : 1;
        if (product->exclusive && versionResult != 3)
            statusProducts.push_back(product);

        bool languageStep;
        if (samePackage && versionResult == 3) {
            // Assigned directly instead of through RaiseVersionMode: a match of both package and
            // version sets 3 whatever earlier products left there.
            status.versionMode = 3;
            languageStep = true;
        } else {
            status.RaiseVersionMode(versionResult);
            languageStep = (status.versionMode == 3 && versionResult == 3) || sameCode;
        }
        // 0 means that the language was not compared; the upgrade tests below then see neither a
        // match nor a mismatch.
        int languageResult = 0;
        if (languageStep) {
            if (std::wcstol(product->language.c_str(), nullptr, 10) == language) {
                languageResult = 1;
            } else if (product->exclusive) {
                languageResult = 3;
                statusProducts.push_back(product);
            } else {
                languageResult = 2;
            }
            status.RaiseLanguageMode(languageResult);
        }

        if (samePackage && !sameCode) {
            status.RaiseUpgradeMode(5);
        } else if (samePackage && sameCode && languageResult > 1) {
            status.RaiseUpgradeMode(5);
        } else if (sameCode) {
            // For the same product code and language, an installed 1.0 against part version 2.0
            // has version result 1 and raises the upgrade mode to 3, which ComputePlannedAction
            // treats like a requested reinstall. A newer installed version raises it only when
            // patches are installed.
            if (languageResult == 1) {
                if (versionResult == 3)
                    status.RaiseUpgradeMode(2);
                else if (versionResult < 3)
                    status.RaiseUpgradeMode(3);
                else if (status.fourthMode == 1)
                    status.RaiseUpgradeMode(2);
            }
        } else {
            status.RaiseUpgradeMode(xkbBuilt && versionResult == 3 ? 4 : 1);
        }
    }
}

void CPart::ComputePlannedAction()
{
    // Plan 4 is kept once set; any other plan is worked out afresh from 2 on each call.
    if (plannedAction == 4)
        return;
    plannedAction = 2;
    if (!status.CanInstall())
        return;
    const bool reinstall = PlannedReinstallRequested();
    for (const CFeature* feature : features) {
        if (plannedAction == 3)
            break;
        if (feature->level == 0)
            continue;
        const int action = feature->GetActionState();
        const int installed = feature->GetInstalledState();
        // Plan 3 wins over plan 1 whatever the order of the features. If the first feature changes
        // to state 2 the plan becomes 1, and a later one changing to 3 still turns it into 3,
        // which ends the loop.
        if (action != installed) {
            if (action == 3 || action == 1 || action == 4 || action == 5)
                plannedAction = 3;
            else if (action == 2 && plannedAction == 2 && !feature->IsFakeFeature(4))
                plannedAction = 1;
        } else if ((reinstall || status.upgradeMode == 3) && (action == 3 || action == 4 || action == 5)) {
            plannedAction = 3;
        }
    }
}

bool CPart::WillInstall()
{
    ComputePlannedAction();
    return plannedAction == 3 || plannedAction == 4;
}

bool CPart::WillRemove()
{
    ComputePlannedAction();
    return plannedAction == 1;
}

bool CPart::HasPlannedAction()
{
    ComputePlannedAction();
    return plannedAction != 2;
}

bool CPart::WillReplaceInstalledVersion()
{
    // WillInstall comes first because it refreshes the plan; the status alone does not tell
    // whether the part is installed in this run.
    return WillInstall() && status.ReplacesInstalledVersion();
}

int CPart::OrderCategoryIndex(const std::wstring& categoryText)
{
    // The position in this list is the category number, so reordering it changes the result.
    // Unknown text shares 6 with empty text, between LegacyFavorFirst at 5 and LegacyFavorLast at
    // 7.
    static const wchar_t* const categories[] = {L"QVARP", L"OEMARP", L"DotNetEngine", L"MSIEngine", L"VS2005",
                                                L"LegacyFavorFirst", L"", L"LegacyFavorLast", L"Patch"};
    if (categoryText.empty())
        return 6;
    for (int i = 0; i < static_cast<int>(std::size(categories)); ++i) {
        if (SameCategoryText(categoryText, categories[i]))
            return i;
    }
    return 6;
}

void CPart::ComputeOrderCategory(const std::wstring& categoryText)
{
    // Given text wins, then the legacy order of the part's own commands, then the upgrade code.
    // Each fallback runs only while the text is still empty.
    std::wstring text = categoryText;
    if (text.empty() && runsOwnInstaller) {
        if (HasLegacyOrder(true))
            text = L"LegacyFavorFirst";
        else if (HasLegacyOrder(false))
            text = L"LegacyFavorLast";
    }
    if (text.empty() && upgradeCode == KOVO_ARP_UPGRADE_CODE)
        text = L"QVARP";
    orderCategory = OrderCategoryIndex(text);
}

void CPart::ComputeOrderCategory()
{
    // The property is read from the core part when there is one, but the fallbacks still use this
    // part's own commands and upgrade code.
    CPart* core = corePart != nullptr ? corePart : this;
    ComputeOrderCategory(distribution != nullptr ? PartPropertyValue(*distribution, *core, L"QVPRODUCTORDERCATEGORY")
                                                 : std::wstring());
}

void CPart::QueryOsExclusion(int kind, bool reread, bool& excluded, bool& hidden)
{
    excluded = false;
    hidden = false;
    const bool wow64 = KovoToolbox::IsWow64();
    if ((kind == 2 && !wow64) || (kind == 3 && wow64) || (kind != 2 && kind != 3))
        return;
    // Kind 0 means not read yet. The answer is kept, so reread only matters while the kind is
    // still 0. Kind 1, stored when there is nothing to read from, equals neither 2 nor 3 and so
    // never excludes.
    if (osExclusionKind == 0) {
        CPart* source = reread ? this : corePart;
        if (source == nullptr || distribution == nullptr) {
            osExclusionKind = 1;
            hideFromSummary = false;
        } else {
            ReadPartOsExclusion(*distribution, *source, osExclusionKind, hideFromSummary);
        }
    }
    excluded = kind == osExclusionKind;
    hidden = hideFromSummary;
}

void CPart::IsOsExcluded(int kind, bool& excluded, bool& hidden)
{
    QueryOsExclusion(kind, false, excluded, hidden);
}

void CPart::IsOsExcludedReread(int kind, bool& excluded, bool& hidden)
{
    QueryOsExclusion(kind, true, excluded, hidden);
}
