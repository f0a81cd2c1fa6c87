/*
 * Passes each answer straight to the distribution object, which must outlive this adapter because
 * only a reference is kept. Reading a directory tolerates an unknown feature; setting one does not
 * test for it.
 */
#include "setup/DistributionSpecFileTarget.h"

#include "engine/Distribution.h"
#include "feature/Feature.h"

bool DistributionSpecFileTarget::HasFeature(const std::wstring& name) { return distribution_.HasFeature(name); }

std::wstring DistributionSpecFileTarget::GetFeatureDirectory(const std::wstring& feature)
{
    return distribution_.HasFeature(feature) ? distribution_.FindFeature(feature)->directory : std::wstring();
}

void DistributionSpecFileTarget::SetFeatureDirectory(const std::wstring& feature, const std::wstring& path)
{
    // Call this only for a feature that HasFeature has confirmed, since the lookup's result is
    // used at once.
    distribution_.FindFeature(feature)->SetDirectory(path);
}

bool DistributionSpecFileTarget::CheckDirectoryRestrictions(const std::wstring& directory, const std::wstring& path,
                                                            std::wstring& message, bool setTarget)
{
    return distribution_.CheckDirectoryRestrictions(directory.c_str(), path.c_str(), message, setTarget);
}

bool DistributionSpecFileTarget::HasProductNotification() { return distribution_.HasProductNotification(); }
