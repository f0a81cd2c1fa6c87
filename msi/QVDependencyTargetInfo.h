// One product that an installed product needs: upgrade code, version range, languages and feature subset,
// and once resolved the product that satisfies it. Kept under
// HKLM\Software\Quorvant\Common\Installer\Dependencies\<dependent product code>\<target key>.
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <optional>
#include <string>
#include <vector>

class QVPartInfo;

class QVDependencyTargetInfo {
public:
    enum Attributes : DWORD {
        kResolved = 0x8,
        kMinInclusive = 0x100,
        kMaxInclusive = 0x200,
        kLanguagesExclusive = 0x400,
    };

    // A target of the built-in catalogue: condition evaluation true, no key name.
    QVDependencyTargetInfo(const wchar_t* upgradeCode, const wchar_t* versionMin, const wchar_t* versionMax,
                           const wchar_t* languages, const wchar_t* feature, const wchar_t* featureSubset,
                           DWORD attributes, const wchar_t* condition);
    // Reads subkey keyName of parent (the dependent's key).
    QVDependencyTargetInfo(HKEY parent, const wchar_t* keyName);

    bool IsMinInclusive() const { return (attributes_ & kMinInclusive) != 0; }
    bool IsMaxInclusive() const { return (attributes_ & kMaxInclusive) != 0; }
    bool IsLanguagesExclusive() const { return (attributes_ & kLanguagesExclusive) != 0; }
    bool IsResolved() const { return (attributes_ & kResolved) != 0; }

    DWORD GetAttributes() const { return attributes_; }
    bool GetConditionEval() const { return conditionEval_; }
    const wchar_t* GetCondition() const { return condition_.c_str(); }
    const wchar_t* GetFeature() const { return feature_.c_str(); }
    const wchar_t* GetLanguages() const { return languagesText_.c_str(); }
    const wchar_t* GetFeatureSubset() const { return featureSubset_.c_str(); }
    const wchar_t* GetUpgradeCode() const { return upgradeCode_.c_str(); }
    const wchar_t* GetVersionMax() const { return versionMax_.c_str(); }
    const wchar_t* GetVersionMin() const { return versionMin_.c_str(); }
    const wchar_t* GetName() const { return name_.c_str(); }
    const wchar_t* GetInfocode() const { return infoCode_.c_str(); }
    const wchar_t* GetDepTargetProdCode() const { return targetProductCode_.c_str(); }
    const wchar_t* GetKeyName() const { return keyName_.c_str(); }

    int GetLanguageCount() const { return static_cast<int>(languages_.size()); }
    // std::out_of_range "Invalid language index" outside the list.
    WORD GetLanguage(int index) const;

    // Same upgrade code (exact), version within the range by the inclusive bits, language in (or, with the
    // exclusive bit, not in) the list; an empty list accepts every language.
    bool IsSatisfiedBy(const wchar_t* upgradeCode, const wchar_t* version, WORD language) const;
    // The part's upgrade code, version and language satisfy the target, and its package carries the target's
    // feature subset (an empty subset always passes).
    bool IsSatisfiedByPart(QVPartInfo& part) const;

    // The installed related products of the target's upgrade code that satisfy it, as part records; loaded once.
    void LoadRelatedParts();
    int GetRelatedPartCount();
    // std::out_of_range "Invalid related part index" outside the list.
    QVPartInfo* GetRelatedPart(int index);

    void SetResolvedTarget(const wchar_t* name, const wchar_t* infoCode, const wchar_t* targetProductCode);
    // Writes Name, Infocode, DepTargetProdCode and Attributes under keyPath + dependent + "\" + key name below
    // HKEY_LOCAL_MACHINE. Raises CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO when any of the three is empty.
    bool WriteToRegistry(const wchar_t* keyPath, const wchar_t* dependentProductCode) const;

private:
    void ParseLanguages();

    DWORD attributes_ = 0;
    bool conditionEval_ = true;
    std::wstring condition_;
    std::wstring feature_;
    std::wstring languagesText_;
    std::vector<WORD> languages_;
    std::wstring featureSubset_;
    std::wstring upgradeCode_;
    std::wstring versionMax_;
    std::wstring versionMin_;
    std::wstring name_;
    std::wstring infoCode_;
    std::wstring targetProductCode_;
    std::wstring keyName_;
    std::optional<std::vector<QVPartInfo*>> relatedParts_;
};
