// The three kinds of dependency rows and their tests against parts, installed products and the machine.
#include "engine/DependencyRows.h"

#include "app/VersionUtilities.h"
#include "engine/Distribution.h"
#include "msi/MsiInstallerError.h"
#include "msi/QVPartList.h"
#include "platform/win32/case_compare.h"
#include "toolbox/VersionNumber.h"

#include <cwchar>
#include <limits>

// Decides whether a dependency is met, in three ways. A version-range row sends both of its tests,
// against a part and against an installed product, through one comparison of upgrade code, version
// range and language. A condition row resolves its feature when it is built and keeps the
// session's verdict in a state field. A soft-dependency row searches the machine's part list on
// the first question and answers later ones from the stored result.
CQvDependencyRow::CQvDependencyRow(std::wstring upgradeCode_, std::wstring featureSubset_, MsiSmartPtr<MsiDatabase>,
                                   std::wstring versionMinimum_, std::wstring versionMaximum_,
                                   std::wstring languages_, int32_t attributes_, std::wstring feature_, CPart* part_,
                                   std::wstring condition_)
    : upgradeCode(std::move(upgradeCode_)), featureSubset(std::move(featureSubset_)),
      versionMinimum(std::move(versionMinimum_)), versionMaximum(std::move(versionMaximum_)),
      languages(std::move(languages_)), attributes(attributes_), feature(std::move(feature_)), part(part_),
      condition(std::move(condition_))
{
}

bool CQvDependencyRow::MatchesLanguage(uint16_t language) const
{
    // The list is cut at every space, comma or tab. "1033, 1031" gives "1033", an empty piece
    // between the comma and the space, and "1031".
    size_t position = 0;
    while (position < languages.size()) {
        const size_t end = languages.find_first_of(L" ,\t", position);
        const std::wstring piece = languages.substr(position, end == std::wstring::npos ? std::wstring::npos : end - position);
        position = end == std::wstring::npos ? languages.size() : end + 1;
        // An empty piece would convert to 0 and so match language 0.
        if (piece.empty())
            continue;
        if (static_cast<uint16_t>(std::wcstoul(piece.c_str(), nullptr, 10)) == language)
            return true;
    }
    // Reached when no piece matched. An empty list accepts every language, while a list of
    // separators alone accepts none.
    return languages.empty();
}

bool CQvDependencyRow::Matches(const std::wstring& code, const std::wstring& version, uint16_t language) const
{
    if (code != upgradeCode)
        return false;
    const uint64_t value = ParseVersionString(version.c_str());
    const uint64_t minimum = ParseVersionString(versionMinimum.c_str());
    // The inclusive bit only decides the boundary: with a minimum of 1.2.0, version 1.2.0 passes
    // when 0x100 is set and fails when it is not.
    if ((attributes & kMinimumInclusive) ? value < minimum : value <= minimum)
        return false;
    // The largest 64-bit value stands in for a missing maximum, so the comparison below needs no
    // separate case for it.
    const uint64_t maximum = versionMaximum.empty() ? std::numeric_limits<uint64_t>::max()
                                                    : ParseVersionString(versionMaximum.c_str());
    if ((attributes & kMaximumInclusive) ? value > maximum : value >= maximum)
        return false;
    const bool languageMatches = MatchesLanguage(language);
    // With 0x400 the list names the languages that do not count: for "1033", a product in 1033
    // fails and one in 1031 passes.
    return (attributes & kLanguagesExcluded) ? !languageMatches : languageMatches;
}

bool CQvDependencyRow::IsMetByPart(const CPart& candidate) const
{
    return Matches(candidate.upgradeCode, candidate.productVersion, candidate.language);
}

bool CQvDependencyRow::IsMetByInstalledProduct(CPart::RelatedPart& product, const std::wstring& subsetName) const
{
    const auto language = static_cast<uint16_t>(std::wcstoul(product.language.c_str(), nullptr, 10));
    // The row passes its own upgrade code, so the first test in Matches cannot fail here. Only
    // version and language decide, and the caller must pick a product of this upgrade code.
    if (!Matches(upgradeCode, product.version, language))
        return false;
    // An empty name asks for the product as a whole. The name comes from the caller; the row's own
    // featureSubset is not consulted.
    return subsetName.empty() || product.HasFeatureSubsetInstalled(subsetName.c_str());
}

// Members are initialised in the order the class declares them, so featureKey already holds its
// text when the feature is looked up with it. The lookup goes through the distribution pointer,
// which therefore must not be null.
ThirdPartyDependencyRow::ThirdPartyDependencyRow(std::wstring featureKey_, std::wstring satisfiedCondition_,
                                                 int32_t attributes_, std::wstring name_,
                                                 std::wstring versionMinimum_, std::wstring info_, CPart* part_,
                                                 CDistribution* distribution_)
    : featureKey(std::move(featureKey_)), satisfiedCondition(std::move(satisfiedCondition_)), name(std::move(name_)),
      versionMinimum(std::move(versionMinimum_)), info(std::move(info_)), attributes(attributes_), part(part_),
      distribution(distribution_), feature(distribution_->FindFeature(featureKey))
{
}

void ThirdPartyDependencyRow::EvaluateSatisfiedCondition(MsiSmartPtr<MsiSession> session)
{
    try {
        switch (session->EvaluateCondition(satisfiedCondition.c_str())) {
        case MSICONDITION_FALSE:
            state = 0;
            break;
        case MSICONDITION_TRUE:
        // The installer answers NONE for an empty condition, so a row without one counts as
        // satisfied.
        case MSICONDITION_NONE:
            state = 1;
            break;
        default:
            break;
        }
    } catch (const MsiInstallerError&) {
        // Overwrites the result of an earlier evaluation, so a failed one does not leave an old 0
        // or 1 behind.
        state = -1;
    }
}

CQvMissingSoftDependencyRow::CQvMissingSoftDependencyRow(std::wstring productCode_, std::wstring dependencyUpgradeCode_,
                                                         std::wstring dependencyProductCode_,
                                                         std::wstring dependencyName_,
                                                         std::wstring dependencyVersionMinimum_,
                                                         std::wstring dependencyVersionMaximum_,
                                                         std::wstring infoCode_, int32_t attributes_,
                                                         MsiSmartPtr<MsiDatabase>)
    : productCode(std::move(productCode_)), dependencyUpgradeCode(std::move(dependencyUpgradeCode_)),
      dependencyProductCode(std::move(dependencyProductCode_)), dependencyName(std::move(dependencyName_)),
      dependencyVersionMinimum(std::move(dependencyVersionMinimum_)),
      dependencyVersionMaximum(std::move(dependencyVersionMaximum_)), infoCode(std::move(infoCode_)),
      attributes(attributes_)
{
}

bool CQvMissingSoftDependencyRow::IsInstalled()
{
    // A separate flag is needed because installed alone cannot tell "searched and not found" from
    // "not searched yet".
    if (known)
        return installed;
    installed = false;
    QVPartList* parts = QVPartList::Instance();
    // Without a part list the loop does not run, and the answer false is remembered like any
    // other. The first part that fits ends the search.
    for (int i = 0; parts != nullptr && i < parts->GetCount() && !installed; ++i) {
        QVPartInfo* candidate = parts->GetAt(i);
        // Case is ignored here, unlike in CQvDependencyRow::Matches, which compares codes exactly.
        if (!win32::EqualsNoCase(candidate->GetUpgradeCode(), dependencyUpgradeCode))
            continue;
        const KovoToolbox::VersionNumber version(candidate->GetProductVersion());
        // A part whose version reads as zero never counts, whatever the range says. The search
        // then goes on to the next part with the same code.
        if (version.GetValue() != 0)
            installed = version.IsInRange(dependencyVersionMinimum.c_str(), dependencyVersionMaximum.c_str(),
                                          static_cast<unsigned>(attributes));
    }
    // Set only after the whole search, so an exception on the way leaves the question open and the
    // next call searches again.
    known = true;
    return installed;
}
