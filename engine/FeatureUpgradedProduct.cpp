// Whether a feature was installed in the product its part replaces: the merged name's suffix after the last '.'
// tells one build of the distribution from another, so the features are matched on the text before it.
#include "engine/Part.h"
#include "feature/Feature.h"
#include "platform/installer/msi_service_api.h"

namespace {

std::wstring Prefix(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace

int CFeature::GetStateInUpgradedProduct() const
{
    if (part == nullptr || !part->WillReplaceInstalledVersion())
        return 0;
    if (name.find(L'.') == std::wstring::npos)
        return -1;
    const std::wstring prefix = Prefix(name);
    for (const auto& related : part->GetRelatedParts()) {
        wchar_t feature[39] = {};
        wchar_t parent[39] = {};
        for (DWORD index = 0; MsiEnumFeaturesW(related->productCode.c_str(), index, feature, parent) == ERROR_SUCCESS;
             ++index) {
            if (Prefix(feature) != prefix)
                continue;
            const INSTALLSTATE state = MsiQueryFeatureStateW(related->productCode.c_str(), feature);
            if (state == INSTALLSTATE_LOCAL)
                return 1;
            if (state == INSTALLSTATE_ABSENT)
                return 0;
        }
    }
    return -1;
}
