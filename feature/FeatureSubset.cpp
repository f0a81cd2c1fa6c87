// The resolved features of a subset, refused before resolution.
#include "feature/FeatureSubset.h"

#include "app/InstallerErrors.h"

#include <typeinfo>

const CFeatureSubset::ResolvedFeatures& CFeatureSubset::GetFeatures() const
{
    if (!resolvedFeatures)
        throw UninitializedObject(__FILE__, __LINE__, typeid(ResolvedFeatures), L"m_pObject",
                                  L"Resolve must be called before GetSubset is available.");
    return *resolvedFeatures;
}
