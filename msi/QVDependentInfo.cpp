// An installed product with its dependency targets.
#include "msi/QVDependentInfo.h"

#include "msi/QVPartList.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVText.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/winerror.h"

#include <stdexcept>

// Ties an installed product to the targets it owns and answers questions across them. A dependent
// is either read whole from its registry key, values first and then one target per subkey, or
// constructed from texts and filled through AddTarget. Searches walk the targets in the order they
// were added and stop at the first match, and registering a target or checking its feature uses
// the product code kept here.
QVDependentInfo::QVDependentInfo(const wchar_t* productCode, const wchar_t* upgradeCode, const wchar_t* version,
                                 const wchar_t* productLanguage)
    : productCode_(QVTextOf(productCode)), upgradeCode_(QVTextOf(upgradeCode)), version_(QVTextOf(version)),
      productLanguage_(QVTextOf(productLanguage))
{
}

std::unique_ptr<QVDependentInfo> QVDependentInfo::ReadFromRegistry(HKEY parent, const wchar_t* productCode)
{
    auto dependent = std::make_unique<QVDependentInfo>(productCode, nullptr, nullptr, nullptr);
    QVReadKey key(parent, dependent->productCode_.c_str());
    // The caller still gets an object, holding the product code and no targets, so a key that
    // fails to open cannot be told from an empty one by a null result.
    if (!key.IsOpen())
        return dependent;
    QVForEachValue(key, kQVDependencyNameRoom, [&](const std::wstring& name, const KovoToolbox::RegValue& value) {
        QVTakeText(name, value,
                   {{L"ProductLanguage", &dependent->productLanguage_},
                    {L"UpgradeCode", &dependent->upgradeCode_},
                    {L"Version", &dependent->version_}});
    });
    QVForEachSubkey(key, kQVDependencyNameRoom, [&](const std::wstring& name) {
        dependent->targets_.push_back(std::make_unique<QVDependencyTargetInfo>(key, name.c_str()));
    });
    return dependent;
}

void QVDependentInfo::AddTarget(const wchar_t* upgradeCode, const wchar_t* versionMin, const wchar_t* versionMax,
                                const wchar_t* languages, const wchar_t* feature, const wchar_t* featureSubset,
                                DWORD attributes, const wchar_t* condition)
{
    targets_.push_back(std::make_unique<QVDependencyTargetInfo>(upgradeCode, versionMin, versionMax, languages, feature,
                                                                featureSubset, attributes, condition));
}

QVDependencyTargetInfo* QVDependentInfo::GetTarget(int index) const
{
    if (index < 0 || index >= GetTargetCount())
        throw std::out_of_range("Invalid dependency target index");
    return targets_[static_cast<size_t>(index)].get();
}

int QVDependentInfo::FindTargetByUpgradeCode(const wchar_t* upgradeCode) const
{
    for (int i = 0; i < GetTargetCount(); ++i) {
        // A null code is compared as empty text, so it finds a target whose own upgrade code is
        // empty.
        if (_wcsicmp(targets_[static_cast<size_t>(i)]->GetUpgradeCode(), upgradeCode ? upgradeCode : L"") == 0)
            return i;
    }
    return -1;
}

const wchar_t* QVDependentInfo::GetResolvedTargetInfocode() const
{
    for (const auto& target : targets_) {
        if (target->IsResolved())
            return target->GetInfocode();
    }
    return nullptr;
}

bool QVDependentInfo::RegisterTarget(int targetIndex, const wchar_t* keyPath) const
{
    return GetTarget(targetIndex)->WriteToRegistry(keyPath, productCode_.c_str());
}

bool QVDependentInfo::HasLocalTargetFeature() const
{
    for (const auto& target : targets_) {
        // The order spares work: the related-product search is reached just for a resolved target
        // whose feature is local. Its result is cached in the target, so products installed or
        // removed after the first count do not change the answer.
        if (target->IsResolved() &&
            MsiQueryFeatureStateW(productCode_.c_str(), target->GetFeature()) == INSTALLSTATE_LOCAL &&
            target->GetRelatedPartCount() == 0)
            return true;
    }
    return false;
}

QVPartInfo* QVDependentInfo::GetPart()
{
    if (!part_) {
        const QVPartList* parts = QVPartList::Instance();
        part_ = parts ? parts->Find(productCode_.c_str()) : nullptr;
    }
    return part_;
}
