// One dependency target of an installed product.
#include "msi/QVDependencyTargetInfo.h"

#include "msi/QVKeyName.h"
#include "msi/QVParseVersion.h"
#include "msi/QVPartList.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "msi/QVText.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/winerror.h"

#include <cwchar>
#include <limits>
#include <stdexcept>

namespace {

// Holds the terms one dependency sets and tests products against them. A target is filled from a
// catalogue row or a registry subkey, and both routes end by parsing the language text into
// numbers. Matching then runs from the installer's related products through the process-wide part
// list to the version, language and feature-subset tests, and the matches are cached. Once a
// caller has chosen a product, SetResolvedTarget records it in memory, and WriteToRegistry has to
// follow for the choice to be stored.
constexpr const char* kTargetModule = "QVDependencyTargetInfo";

}  // namespace

QVDependencyTargetInfo::QVDependencyTargetInfo(const wchar_t* upgradeCode, const wchar_t* versionMin,
                                               const wchar_t* versionMax, const wchar_t* languages,
                                               const wchar_t* feature, const wchar_t* featureSubset,
                                               DWORD attributes, const wchar_t* condition)
    : attributes_(attributes), condition_(QVTextOf(condition)), feature_(QVTextOf(feature)), languagesText_(QVTextOf(languages)),
      featureSubset_(QVTextOf(featureSubset)), upgradeCode_(QVTextOf(upgradeCode)), versionMax_(QVTextOf(versionMax)),
      versionMin_(QVTextOf(versionMin))
{
    // A language list given in the catalogue restricts its target as much as one from the registry.
    ParseLanguages();
}

QVDependencyTargetInfo::QVDependencyTargetInfo(HKEY parent, const wchar_t* keyName) : keyName_(QVTextOf(keyName))
{
    QVReadKey key(parent, keyName_.c_str());
    // If the subkey does not open, the target keeps its defaults: attributes 0, condition
    // evaluation true and empty texts apart from the key name.
    if (key.IsOpen()) {
        QVForEachValue(key, kQVDependencyNameRoom, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
            if (value.GetType() == REG_DWORD) {
                if (name == L"Attributes")
                    attributes_ = value.GetDword();
                else if (name == L"ConditionEval")
                    conditionEval_ = value.GetDword() != 0;
                return;
            }
            QVTakeText(name, value,
                       {{L"Condition", &condition_},
                        {L"Feature_", &feature_},
                        {L"QVFeatureSubset", &featureSubset_},
                        {L"Languages", &languagesText_},
                        {L"UpgradeCode", &upgradeCode_},
                        {L"VersionMax", &versionMax_},
                        {L"VersionMin", &versionMin_},
                        {L"Name", &name_},
                        {L"Infocode", &infoCode_},
                        {L"DepTargetProdCode", &targetProductCode_}});
        });
    }
    // Parsing waits until the enumeration is over, because the Languages value can turn up at any
    // point in it.
    ParseLanguages();
}

void QVDependencyTargetInfo::ParseLanguages()
{
    // Items are separated by a comma, usually followed by one blank; blanks before a number are skipped, so
    // "1033,1031" and "1033, 1031" give the same two languages.
    languages_.clear();
    const wchar_t* at = languagesText_.c_str();
    for (;;) {
        const wchar_t* comma = std::wcschr(at, L',');
        // "1033,,1031" gives 1033, then an item that starts at a comma and is skipped, then 1031.
        // An empty text finds no comma and no digits, so it yields an empty list.
        if (comma != at) {
            wchar_t* end = nullptr;
            const long number = std::wcstol(at, &end, 10);
            const wchar_t* digitsEnd = comma ? comma : at + std::wcslen(at);
            // Text after the number is ignored ("1033x" gives 1033), while an item without a
            // leading number adds nothing.
            if (end != at && end <= digitsEnd)
                languages_.push_back(static_cast<WORD>(number));
        }
        if (!comma)
            return;
        at = comma + 1;
        if (!*at)
            return;
    }
}

WORD QVDependencyTargetInfo::GetLanguage(int index) const
{
    if (index < 0 || index >= GetLanguageCount())
        throw std::out_of_range("Invalid language index");
    return languages_[static_cast<size_t>(index)];
}

bool QVDependencyTargetInfo::IsSatisfiedBy(const wchar_t* upgradeCode, const wchar_t* version, WORD language) const
{
    if (upgradeCode_ != QVTextOf(upgradeCode))
        return false;
    const uint64_t actual = QVParseVersion(version);
    const uint64_t minimum = QVParseVersion(versionMin_.c_str());
    // A missing maximum becomes the largest 64-bit value, which leaves the range open at the top.
    const uint64_t maximum =
        versionMax_.empty() ? std::numeric_limits<uint64_t>::max() : QVParseVersion(versionMax_.c_str());
    // With attributes 0x100 a version equal to the minimum passes here, and one equal to the
    // maximum fails the next test because bit 0x200 is clear.
    if (IsMinInclusive() ? actual < minimum : actual <= minimum)
        return false;
    if (IsMaxInclusive() ? actual > maximum : actual >= maximum)
        return false;
    if (languages_.empty())
        return true;
    bool listed = false;
    for (WORD id : languages_)
        listed = listed || id == language;
    // For the list "1033" and language 1031, listed is false: the product is refused normally and
    // accepted with bit 0x400 set.
    return IsLanguagesExclusive() ? !listed : listed;
}

bool QVDependencyTargetInfo::IsSatisfiedByPart(QVPartInfo& part) const
{
    // The number at the start of the part's language text is the one that counts: "1033,1031" is
    // tested as 1033.
    const auto language = static_cast<WORD>(std::wcstol(part.GetProductLanguage(), nullptr, 10));
    return IsSatisfiedBy(part.GetUpgradeCode(), part.GetProductVersion(), language) &&
           part.HasFeatureSubset(featureSubset_.c_str());
}

void QVDependencyTargetInfo::LoadRelatedParts()
{
    if (relatedParts_)
        return;
    // The optional is set before the search, so even an empty result counts as loaded and later
    // calls do not ask the installer again.
    relatedParts_.emplace();
    const QVPartList* parts = QVPartList::Instance();
    // A product code in braces is 38 characters, plus the terminating null.
    wchar_t productCode[39];
    for (DWORD index = 0; parts && MsiEnumRelatedProductsW(upgradeCode_.c_str(), 0, index, productCode) == ERROR_SUCCESS;
         ++index) {
        QVPartInfo* part = parts->Find(productCode);
        if (part && IsSatisfiedByPart(*part))
            relatedParts_->push_back(part);
    }
}

int QVDependencyTargetInfo::GetRelatedPartCount()
{
    LoadRelatedParts();
    return static_cast<int>(relatedParts_->size());
}

QVPartInfo* QVDependencyTargetInfo::GetRelatedPart(int index)
{
    if (index < 0 || index >= GetRelatedPartCount())
        throw std::out_of_range("Invalid related part index");
    return (*relatedParts_)[static_cast<size_t>(index)];
}

void QVDependencyTargetInfo::SetResolvedTarget(const wchar_t* name, const wchar_t* infoCode,
                                               const wchar_t* targetProductCode)
{
    name_ = QVTextOf(name);
    infoCode_ = QVTextOf(infoCode);
    targetProductCode_ = QVTextOf(targetProductCode);
    // The bit is added to the others, so the range flags survive: 0x300 becomes 0x308.
    attributes_ |= kResolved;
}

bool QVDependencyTargetInfo::WriteToRegistry(const wchar_t* keyPath, const wchar_t* dependentProductCode) const
{
    if (!keyPath || !*keyPath || !dependentProductCode || !QVIsSingleKeyName(dependentProductCode) ||
        !QVIsSingleKeyName(keyName_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kTargetModule, __LINE__);
    // keyPath must end with a backslash, since the product code is appended straight after it.
    std::wstring path = std::wstring(keyPath) + dependentProductCode + L"\\" + keyName_;
    QVRecordWriter key(kQVMachineKeyText, HKEY_LOCAL_MACHINE, path);
    key.Text(L"Name", name_);
    key.Text(L"Infocode", infoCode_);
    key.Text(L"DepTargetProdCode", targetProductCode_);
    key.Number(L"Attributes", attributes_);
    return true;
}
