/*
 * Owns the parts and patches of a distribution and is the place where other code looks them up,
 * along with features, broken dependencies and page conditions. Properties, target paths and
 * conditions go to the installer session of the merged package, so that package must exist before
 * they are used. Lookups for something that has to exist throw on a miss, whereas
 * GetNextPartByUpgradeCode returns null so that callers can loop. Two Windows events carry the
 * abort and media-prompt signals between threads.
 */
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/PathUtilities.h"
#include "config/PartInfo.h"
#include "engine/DistributionUtilities.h"
#include "engine/FeatureConditionText.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "engine/ServiceControl.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "msi/QVDistributionInfo.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/sync_objects.h"
#include "toolbox/KovoAutoPlay.h"
#include "toolbox/PylonString.h"

#include <typeinfo>

namespace {

const wchar_t kDistributionLookupTemplate[] = L"%1 object lookup by %2 failed to find object %3";

}  // namespace

CDistribution::CDistribution(CConfigInfo& config) : CDistributionBase(config)
{
    // Manual reset: once set, the abort stays visible to every later check and every waiting
    // thread.
    abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Auto reset: one signal releases one waiter and is then used up.
    mediaPromptEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!abortEvent_ || !mediaPromptEvent_) {
        // The destructor does not run when a constructor throws, so whichever event was created
        // has to be closed here.
        if (abortEvent_)
            CloseHandle(abortEvent_);
        if (mediaPromptEvent_)
            CloseHandle(mediaPromptEvent_);
        throw UninitializedObject(__FILE__, __LINE__, typeid(CDistribution), L"abort and media-prompt events");
    }
}

CDistribution::~CDistribution()
{
    // The distribution owns its parts and patches; pointers handed out by the lookups are dead
    // after this.
    for (CPart* part : parts_)
        delete part;
    for (CPatch* patch : patches_)
        delete patch;
    CloseHandle(abortEvent_);
    CloseHandle(mediaPromptEvent_);
    if (runningInSuite_ != 1) {
        // An exception leaving a destructor would end the process, so a failing shutdown is
        // swallowed.
        try {
            KovoToolbox::ShutdownAutoPlaySuppression();
        } catch (...) {
        }
    }
}

CPart* CDistribution::GetPart(size_t index) const
{
    // The index is unsigned, so a negative number converted by a caller becomes very large and is
    // caught by this test too.
    if (index >= parts_.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"Part Index", static_cast<int64_t>(index));
    return parts_[index];
}

CPatch* CDistribution::GetPatch(size_t index) const
{
    if (index >= patches_.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"Patch Index", static_cast<int64_t>(index));
    return patches_[index];
}

CPart* CDistribution::GetNextPartByUpgradeCode(const std::wstring& upgradeCode, size_t k) const
{
    const auto found = partsByUpgradeCode_.find(upgradeCode);
    // Several parts can share an upgrade code, and k is the position among them. Callers count k
    // up from 0 until null comes back; an unknown code gives null at once.
    if (found == partsByUpgradeCode_.end() || k >= found->second.size())
        return nullptr;
    return found->second[k];
}

CPart* CDistribution::FindPartByProductCode(const std::wstring& productCode) const
{
    const auto found = partsByProductCode_.find(productCode);
    if (found == partsByProductCode_.end())
        throw ObjectNotFound(__FILE__, __LINE__, typeid(CPart), L"ProductCode", productCode.c_str(), kDistributionLookupTemplate);
    return found->second;
}

CPatch* CDistribution::FindPatch(const std::wstring& productId, const std::wstring& productCode) const
{
    // Both codes must match exactly. If two patches share the pair, the one earlier in the list is
    // returned.
    for (CPatch* patch : patches_)
        if (patch->productId == productId && patch->productCode == productCode)
            return patch;
    const std::wstring key = productId + L", " + productCode;
    throw ObjectNotFound(__FILE__, __LINE__, typeid(CPatch), L"ProductId, ProductCode", key.c_str(), kDistributionLookupTemplate);
}

void CDistribution::SetPartProperty(const std::wstring& productCode, const std::wstring& name, const std::wstring& value)
{
    // The lookup throws for an unknown product code, so its result needs no null check.
    FindPartByProductCode(productCode)->AddProperty(name, value);
}

void CDistribution::SetCurrentVolume(int volume, const std::wstring& rootPath)
{
    currentVolume_ = volume;
    rootPath_ = rootPath;
    // Makes sure the stored root ends in a backslash, so file names can be appended to it
    // directly.
    AddTrailingBackslash(rootPath_);
}

std::wstring CDistribution::GetCurrentRootPath() const
{
    // An empty path means that no root has been set yet. The exception names the operation that
    // has to come first.
    if (rootPath_.empty())
        throw PriorOperationRequired(__FILE__, __LINE__, L"CDistribution::PopulateFromIniFile",
                                     L"CDistribution::GetCurrentRootPath");
    return rootPath_;
}

MsiSmartPtr<MsiSession> CDistribution::GetSession() const
{
    // The session is fetched from the merged package on each call and not kept here. Everything
    // below that uses the session fails with this exception while there is no merged package.
    CConfigInfo::PartInfo* merged = config_.GetMergedPartInfo();
    if (merged == nullptr)
        throw UninitializedObject(__FILE__, __LINE__, typeid(CDistribution), L"merged package");
    return merged->GetSession();
}

bool CDistribution::GetProperty(const wchar_t* name, std::wstring& value) const
{
    MfcPylonString text;
    GetSession()->GetProperty(text, name);
    value = text.GetString();
    // The installer reads an unset property as empty text, so false covers both unset and empty.
    // The output is overwritten in either case.
    return !value.empty();
}

bool CDistribution::GetTargetPath(const wchar_t* directory, std::wstring& path) const
{
    MfcPylonString text;
    GetSession()->GetTargetPath(text, directory);
    path = text.GetString();
    return !path.empty();
}

void CDistribution::SetProperty(const wchar_t* name, const wchar_t* value)
{
    GetSession()->SetProperty(name, value);
}

void CDistribution::SetTargetPath(const wchar_t* directory, const wchar_t* path)
{
    GetSession()->SetTargetPath(directory, path);
}

int CDistribution::EvaluateCondition(const std::wstring& condition)
{
    // Feature references are replaced before the installer sees the text. The lookup passed in
    // throws ObjectNotFound for an unknown key and does not return null.
    const std::wstring rewritten =
        ReplaceFeatureStateReferences(condition, [this](const std::wstring& key) { return FindFeature(key); });
    // The installer's raw result is returned: 0 false, 1 true, 2 no condition, 3 error. Callers
    // must compare with a value, since an error is also nonzero.
    return static_cast<int>(GetSession()->EvaluateCondition(rewritten.c_str()));
}

void CDistribution::SignalAbort()
{
    SetEvent(abortEvent_);
}

bool CDistribution::IsAborted() const
{
    // A zero timeout only polls. The event resets manually, so asking does not clear the abort.
    return WaitForSingleObject(abortEvent_, 0) == WAIT_OBJECT_0;
}

void CDistribution::SignalMediaPrompt()
{
    // With nobody waiting, the signal is kept for the next wait, but two signals before that wait
    // count as one.
    SetEvent(mediaPromptEvent_);
}

CFeature* CDistribution::FindFeature(const std::wstring& key) const
{
    // The tree takes precedence; the walk from the bare root runs only while no tree is set.
    if (featureTree_ != nullptr)
        return featureTree_->FindFeature(key);
    // A root given without its tree is searched the same way, and misses the same way.
    if (featureTreeRoot_ != nullptr) {
        for (CFeature* node = featureTreeRoot_->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            if (node->name == key)
                return node;
    }
    throw ObjectNotFound(__FILE__, __LINE__, typeid(CFeature), L"Key", key.c_str(),
                         L"In call to CFeatureTree::FindFeature");
}

bool CDistribution::HasFeature(const std::wstring& key) const
{
    try {
        FindFeature(key);
        return true;
    } catch (const ObjectNotFound&) {
        // Only a missing feature becomes false; any other exception reaches the caller.
        return false;
    }
}

bool CDistribution::IsFeatureVisible(const CFeature* feature, int* display) const
{
    return IsFeatureVisibleInPackage(GetSession()->GetActiveDatabase(), feature, display);
}

CBrokenDependency* CDistribution::GetBrokenDependency(size_t index) const
{
    if (index >= brokenDependencies_.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"BrokenDependency Index", static_cast<int64_t>(index));
    return brokenDependencies_[index];
}

void CDistribution::GetDialogCondition(int page, std::wstring& condition) const
{
    // Cleared first so that a page without a stored condition does not keep the caller's old text.
    condition.clear();
    const auto found = hiddenPageConditions_.find(page);
    if (found != hiddenPageConditions_.end())
        condition = found->second;
}

void CDistribution::RequestUpdateService()
{
    // The property is set before the flag, so if this throws, the request is not recorded as made.
    SetProperty(L"UPDATESERVICEREQUESTED", L"1");
    updateServiceRequested_ = true;
}
