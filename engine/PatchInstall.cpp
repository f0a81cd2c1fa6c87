// A patch after loading: its grouping under a core patch, whether its condition holds and the machine still needs
// it, and its run (a patch package applied to the installed product, or a full package reinstalled over it).
#include "engine/Patch.h"

#include "app/InstallerErrors.h"
#include "app/PathUtilities.h"
#include "config/DistributionInfo.h"
#include "config/PatchInfo.h"
#include "engine/Distribution.h"
#include "engine/EngineMessageBox.h"
#include "engine/Part.h"
#include "engine/PartDistributionAccess.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/case_compare.h"
#include "toolbox/VersionNumber.h"

#include <functional>

namespace {

// Gives nullptr when the record or its configuration is missing, so callers must test the result.
// BuildCommandLine then falls back to language 0 and Install to an empty title.
const CConfigInfo::DistributionInfo* PatchDistributionInfo(const CConfigInfo::PatchInfo* configuration)
{
    const CConfigInfo* config = configuration != nullptr ? configuration->GetConfig() : nullptr;
    return config != nullptr ? config->GetDistributionInfo() : nullptr;
}

// The installer knows the patch: it is applied already.
bool IsPatchRegistered(const std::wstring& patchCode)
{
    wchar_t localPackage[260] = {};
    DWORD length = 260;
    const UINT answer = MsiGetPatchInfoW(patchCode.c_str(), L"LocalPackage", localPackage, &length);
    // Only the fact that the installer answers matters, not the path itself. A path too long for
    // the buffer still proves that the patch is registered, so ERROR_MORE_DATA counts as yes.
    return answer == ERROR_SUCCESS || answer == ERROR_MORE_DATA;
}

// The installed product's version when the installer can tell it.
bool InstalledProductVersion(const std::wstring& productCode, std::wstring& version)
{
    wchar_t text[255] = {};
    DWORD length = 255;
    // Here the text itself is needed, so a version that does not fit counts as unknown, and the
    // output stays untouched.
    if (MsiGetProductInfoW(productCode.c_str(), L"VersionString", text, &length) != ERROR_SUCCESS)
        return false;
    version = text;
    return true;
}

}  // namespace

// Works on the product codes Populate collected, which exist only for a core patch, and drops them
// at the end, so a second call does nothing. The patches of the distribution must be loaded
// before, since members are looked up through the owner.
void CPatch::ResolveCorePatch(CDistribution* owner, std::vector<std::wstring>& claims)
{
    if (!memberProductCodes)
        return;
    for (const std::wstring& code : *memberProductCodes) {
        CPatch* claimed = nullptr;
        try {
            claimed = owner->FindPatch(productId, code);
        } catch (const ObjectNotFound&) {
            // The summary table may list patches that this distribution does not carry; those are
            // passed over.
            continue;
        }
        // The first core patch to claim a member keeps it. A later claimant changes neither the
        // member's corePatch nor its own memberPatches, it only adds a text to claims.
        if (claimed->corePatch == nullptr) {
            claimed->corePatch = this;
            memberPatches.push_back(claimed);
            continue;
        }
        std::wstring claim = claimed->productName + L" " + claimed->productCode + L"\n" +
                             L"is claimed by the following core parts:\n";
        // The two claimants are put in address order, so the text does not depend on which of them
        // claimed first. std::less is used because a plain < between pointers to unrelated objects
        // has no guaranteed order.
        CPatch* claimants[] = {claimed->corePatch, this};
        if (std::less<CPatch*>()(claimants[1], claimants[0]))
            std::swap(claimants[0], claimants[1]);
        for (CPatch* claimant : claimants) {
            claim += L"   " + claimant->productName + L" " + claimant->productCode + L"\n";
            // When a product code is listed twice, this patch meets its own earlier claim and both
            // entries are the same; the patch is then named once.
            if (claimants[0] == claimants[1])
                break;
        }
        claims.push_back(claim);
    }
    // A core patch normally finds itself among its members, as its own summary row matches the
    // member query. This covers the case where that lookup found nothing; a claim by another core
    // patch is left alone.
    if (corePatch == nullptr)
        corePatch = this;
    memberProductCodes.reset();
}

bool CPatch::IsConditionMet()
{
    if (conditionMet != -1)
        return conditionMet == 1;
    // No is stored before the session is asked, so an exception leaves 0 behind and later calls do
    // not ask again.
    conditionMet = 0;
    try {
        const MSICONDITION answer = distribution->GetSession()->EvaluateCondition(condition.c_str());
        conditionMet = answer == MSICONDITION_TRUE || answer == MSICONDITION_NONE ? 1 : 0;
    } catch (const MsiInstallerError&) {
        // A condition the installer cannot read does not hold.
    }
    return conditionMet == 1;
}

// A registered patch is not needed. Otherwise the first part with the same product code decides by
// what will happen to it, and if that part stays as it is, or there is none, the version installed
// on the machine decides.
bool CPatch::IsNeeded()
{
    if (needed != -1)
        return needed == 1;
    // Stored before the checks, so each early return of false below is already remembered for the
    // next call.
    needed = 0;
    if (IsPatchRegistered(patchCode))
        return false;
    const KovoToolbox::VersionNumber base(baseProductVersion.c_str());
    const size_t count = DistributionPartCount(*distribution);
    for (size_t i = 0; i < count; ++i) {
        CPart* part = DistributionPart(*distribution, i);
        if (_wcsicmp(part->productCode.c_str(), productCode.c_str()) != 0)
            continue;
        if (KovoToolbox::VersionNumber(part->productVersion.c_str()).IsAtLeast(base)) {
            // The part reaches the base version: if it is about to be removed there will be
            // nothing to patch, and if it is about to be installed the patch will find its
            // product. With neither, the loop ends and the installed version is asked.
            if (part->WillRemove())
                return false;
            if (part->WillInstall()) {
                needed = 1;
                return true;
            }
        } else if (part->WillInstall() || part->WillRemove()) {
            return false;
        }
        break;
    }
    std::wstring installed;
    // With base 2.1.0, an installed 2.1.3 makes the patch needed, while 2.0.9 or a product that is
    // not installed leaves the answer at no.
    if (InstalledProductVersion(productCode, installed) &&
        KovoToolbox::VersionNumber(installed.c_str()).IsAtLeast(base))
        needed = 1;
    return needed == 1;
}

std::wstring CPatch::BuildCommandLine()
{
    std::wstring line;
    // A major update installs as a new product, so it gets no reinstall settings. For the other
    // types a full package also needs the v in the mode, which makes the installer run from the
    // new package and replace its cached copy.
    if (type != 2)
        line = isPatchPackage ? L"REINSTALL=ALL REINSTALLMODE=omus " : L"REINSTALL=ALL REINSTALLMODE=vomus ";
    line += L"REBOOT=Suppress ";
    if (isPatchPackage)
        return line;
    const CConfigInfo::DistributionInfo* info = PatchDistributionInfo(configuration);
    std::wstring list;
    // Transforms from the section come first. Without distribution information the language asked
    // for is 0.
    if (configuration->GetValueForLanguage(info != nullptr ? info->GetUILanguage() : 0, list)) {
        RemoveLeadingBackslash(list);
        const bool absolute = list.size() > 1 && (list[1] == L':' || list[1] == L'\\');
        if (!absolute) {
            std::wstring root = distribution->GetCurrentRootPath();
            AddTrailingBackslash(root);
            // With the root `D:\setup`, a list of `trans\a.mst` becomes `D:\setup\trans\a.mst`.
            list = root + list;
        }
    }
    // The semicolon is put in only when the section gave a list: `a.mst` and `b.mst` become
    // `a.mst;b.mst`, and `b.mst` alone stays without a separator.
    if (info != nullptr && !info->GetLocalizedTransforms().empty())
        list += (list.empty() ? L"" : L";") + info->GetLocalizedTransforms();
    // The quotes keep paths with spaces inside one property value. An empty list leaves the
    // property out.
    if (!list.empty())
        line += L"TRANSFORMS=\"" + list + L"\" ";
    return line;
}

int CPatch::Install(CDistribution* owner)
{
    // Must be set before BuildCommandLine, which reads the current root through it.
    distribution = owner;
    std::wstring missing;
    // Files are checked before the installer starts, so a missing one ends in a box that names it
    // and the machine stays unchanged.
    configuration->VerifyOnDisk(missing);
    if (!missing.empty()) {
        const CConfigInfo::DistributionInfo* info = PatchDistributionInfo(configuration);
        ShowMissingFilesBox(missing, info != nullptr ? info->GetTitle() : std::wstring());
        return 2;
    }
    const std::wstring line = BuildCommandLine();
    const std::wstring path = configuration->GetFullPath();
    // No product is named for a patch package: the installer itself finds the installed products
    // the patch applies to.
    if (isPatchPackage)
        return static_cast<int>(MsiApplyPatchW(path.c_str(), nullptr, INSTALLTYPE_DEFAULT, line.c_str()));
    return static_cast<int>(MsiInstallProductW(path.c_str(), line.c_str()));
}
