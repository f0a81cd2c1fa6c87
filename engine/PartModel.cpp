// A part's features and subsets, its volume labels, its language choice and its installed states.
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "feature/Feature.h"
#include "feature/FeatureSubset.h"
#include "msi/MsiInstaller.h"
#include "toolbox/GeneralUtilities.h"

#include <cwchar>
#include <cwctype>

namespace {

// Keeps a part's features and subsets and answers questions from them, from its volume labels, its
// third-party commands and the related products. AddFeature and AddSubset store the raw pointers
// they are given, and other methods walk those lists in the order of adding. DecideInstalledStates
// compares against the part's code, version and language, so these, the related parts and the
// installed patches have to be in place before it runs.
bool SameSubsetName(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

} // namespace

CPart::~CPart() = default;

void CPart::AddFeature(CFeature* feature)
{
    // The feature is stored before the check, so the list already holds the second one when the
    // exception leaves. The check only works when runsOwnInstaller is set before features are
    // added.
    features.push_back(feature);
    if (runsOwnInstaller && features.size() >= 2)
        throw Mult3rdPartyFeatures(__FILE__, __LINE__, productName.c_str(), productCode.c_str());
}

void CPart::AddSubset(CFeatureSubset* subset)
{
    subsets.push_back(subset);
}

bool CPart::HasFeatureSubset(const std::wstring& name) const
{
    const size_t dot = name.find(L'.');
    // The suffix starts at the first dot and includes it: "Core.2" gives ".2" and so matches a
    // subset named "Core". A name whose first character is a dot gets no suffix.
    const std::wstring suffix = dot != std::wstring::npos && dot > 0 ? name.substr(dot) : std::wstring();
    for (const CFeatureSubset* subset : subsets) {
        if (SameSubsetName(subset->subsetName, name))
            return true;
        if (!suffix.empty() && subset->subsetName + suffix == name)
            return true;
    }
    return false;
}

bool CPart::HasVisibleFeature() const
{
    for (const CFeature* feature : features) {
        if (!feature->IsHidden(false))
            return true;
    }
    return false;
}

void CPart::ForceSubsetFeaturesLocal(const std::wstring& subsetName, const std::wstring& installedProduct)
{
    if (subsetName.empty() && subsets.size() >= 2 && skipDependencyCode)
        return;
    for (const CFeatureSubset* subset : subsets) {
        if (!SameSubsetName(subset->subsetName, subsetName))
            continue;
        for (const auto& [feature, attributes] : subset->GetFeatures()) {
            const int action = feature->GetActionState();
            // State 3 is also the one set below, so a feature already there is neither logged nor
            // locked by DisallowAbsent.
            if (action == 3 || action == 5)
                continue;
            const wchar_t* stamp = KovoToolbox::GetTimeStampText();
            ConfigLog(16) << L"Enabling feature " << feature->name
                          << L" in order not to break dependencies from installed " << installedProduct
                          << L". This feature cannot be disabled via drop-down menu." << (stamp ? stamp : L"")
                          << std::flush;
            feature->SetState(3, false, nullptr, nullptr);
            feature->DisallowAbsent();
        }
    }
}

bool CPart::GetFirstVolumeLabel(std::wstring& label) const
{
    if (volumeLabels.empty())
        return false;
    label = volumeLabels.front();
    return true;
}

// The languages follow the semicolon, and the first one stands unless a later one fits the user.
// For "Intel;1033,1031", user language 1031 gives 1031, while 1036 fits neither and gives 1033.
// Text without a semicolon gives 0.
uint16_t CPart::ChooseLanguage(const std::wstring& languageText, uint16_t userLanguage)
{
    const size_t semicolon = languageText.find(L';');
    if (semicolon == std::wstring::npos)
        return 0;
    uint16_t chosen = 0;
    bool first = true;
    size_t position = semicolon + 1;
    while (position <= languageText.size()) {
        size_t end = languageText.find(L',', position);
        if (end == std::wstring::npos)
            end = languageText.size();
        const uint16_t element =
            static_cast<uint16_t>(std::wcstoul(languageText.substr(position, end - position).c_str(), nullptr, 10));
        if (first)
            chosen = element;
        first = false;
        // An element below 0x400 names a primary language only: 7 fits user language 1031, because
        // 1031 & 0x3FF is 7. An element of 0 fits every user and ends the search.
        if (element == userLanguage || element == 0 ||
            (element < 0x400 && (element & 0x3FF) == (userLanguage & 0x3FF))) {
            chosen = element;
            break;
        }
        position = end + 1;
    }
    return chosen;
}

void CPart::DecideInstalledStates()
{
    const uint64_t version = ParseVersionString(productVersion.c_str());
    auto sameProduct = [this](const RelatedPart& related) {
        return related.productCode == productCode &&
               std::wcstoul(related.language.c_str(), nullptr, 10) == language;
    };
    const bool patched = !GetInstalledPatches().empty();
    const RelatedPart* current = FindRelatedPart([&](const RelatedPart& related) {
        return sameProduct(related) && ParseVersionString(related.version.c_str()) == version;
    });
    // With patches installed, a higher version of the same product and language also counts as
    // this part being present.
    if (current == nullptr && patched)
        current = FindRelatedPart([&](const RelatedPart& related) {
            return sameProduct(related) && ParseVersionString(related.version.c_str()) > version;
        });
    installedState = -1;
    olderInstalledState = -1;
    // At most one of the two states is filled; the other keeps -1. With part version 2.0 and only
    // 1.0 related, it is olderInstalledState.
    if (current != nullptr) {
        installedState = MsiInstaller::GetInstance()->QueryProductState(productCode.c_str());
    } else if (FindRelatedPart([&](const RelatedPart& related) {
                   return sameProduct(related) && ParseVersionString(related.version.c_str()) < version;
               }) != nullptr) {
        olderInstalledState = MsiInstaller::GetInstance()->QueryProductState(productCode.c_str());
    }
}

bool CPart::HasLegacyOrder(bool first) const
{
    if (!runsOwnInstaller)
        return false;
    for (const ThirdPartyCommand& command : thirdPartyCommands) {
        if (command.legacyOrder == (first ? -1 : 1))
            return true;
    }
    return false;
}
