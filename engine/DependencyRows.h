// What a feature or a product needs from other products: a product of an upgrade code, version range and
// language (possibly one feature subset of it), a product of another maker decided by a condition, and a
// product's soft dependency on a product that may be missing.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"
#include "engine/Part.h"

#include <cstdint>
#include <string>

class CDistribution;
class CFeature;

class CQvDependencyRow {
public:
    // Bits of the installer's upgrade-table attributes that the rows read.
    enum : int32_t { kMinimumInclusive = 0x100, kMaximumInclusive = 0x200, kLanguagesExcluded = 0x400 };

    CQvDependencyRow(std::wstring upgradeCode, std::wstring featureSubset, MsiSmartPtr<MsiDatabase> database,
                     std::wstring versionMinimum, std::wstring versionMaximum, std::wstring languages,
                     int32_t attributes, std::wstring feature, CPart* part, std::wstring condition);
    virtual ~CQvDependencyRow() = default;

    // Upgrade codes compare exactly; an empty maximum stands for every version; bit 0x400 negates the language
    // test even for an empty list.
    bool Matches(const std::wstring& upgradeCode, const std::wstring& version, uint16_t language) const;
    bool IsMetByPart(const CPart& part) const;
    bool IsMetByInstalledProduct(CPart::RelatedPart& product, const std::wstring& subsetName) const;

    std::wstring upgradeCode;
    std::wstring featureSubset;
    std::wstring versionMinimum;
    std::wstring versionMaximum;
    std::wstring languages;
    int32_t attributes = 0;
    std::wstring feature;
    CPart* part = nullptr;
    std::wstring condition;

private:
    bool MatchesLanguage(uint16_t language) const;
};

class ThirdPartyDependencyRow {
public:
    // ObjectNotFound when the distribution's tree has no feature of that key.
    ThirdPartyDependencyRow(std::wstring featureKey, std::wstring satisfiedCondition, int32_t attributes,
                            std::wstring name, std::wstring versionMinimum, std::wstring info, CPart* part,
                            CDistribution* distribution);

    // A condition the installer cannot read leaves state -1 and raises nothing.
    void EvaluateSatisfiedCondition(MsiSmartPtr<MsiSession> session);

    std::wstring featureKey;
    std::wstring satisfiedCondition;
    std::wstring name;
    std::wstring versionMinimum;
    std::wstring info;
    int32_t attributes = 0;
    CPart* part = nullptr;
    CDistribution* distribution = nullptr;
    CFeature* feature = nullptr;
    // -1 not evaluated or failed, 0 not satisfied, 1 satisfied.
    int state = -1;
};

class CQvMissingSoftDependencyRow {
public:
    CQvMissingSoftDependencyRow(std::wstring productCode, std::wstring dependencyUpgradeCode,
                                std::wstring dependencyProductCode, std::wstring dependencyName,
                                std::wstring dependencyVersionMinimum, std::wstring dependencyVersionMaximum,
                                std::wstring infoCode, int32_t attributes, MsiSmartPtr<MsiDatabase> database);
    virtual ~CQvMissingSoftDependencyRow() = default;

    // Asked of the machine's installed parts once; parts registered later in the run are not seen.
    bool IsInstalled();

    std::wstring productCode;
    std::wstring dependencyUpgradeCode;
    std::wstring dependencyProductCode;
    std::wstring dependencyName;
    std::wstring dependencyVersionMinimum;
    std::wstring dependencyVersionMaximum;
    std::wstring infoCode;
    int32_t attributes = 0;
    bool installed = false;
    bool known = false;
};
