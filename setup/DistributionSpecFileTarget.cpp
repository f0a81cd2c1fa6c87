#include "setup/DistributionSpecFileTarget.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Distribution.h"
#include "feature/Feature.h"

bool DistributionSpecFileTarget::HasFeature(const std::wstring& name) { return distribution_.HasFeature(name); }

bool DistributionSpecFileTarget::SetFeatureDirectory(const std::wstring& feature, const std::wstring& directory)
{
    if (!distribution_.HasFeature(feature))
        return false;
    CFeature* found = distribution_.FindFeature(feature);
    if (found->directory.empty())
        return false;
    // What the feature model's own directory change will do: record a change, then retarget the directory.
    if (found->directoryValue != directory)
        app_.AddSystemWideLogFeatureDirectory(found->name.c_str(), found->directory.c_str(), directory.c_str());
    found->directoryValue = directory;
    distribution_.SetTargetPath(found->directory.c_str(), directory.c_str());
    return true;
}

bool DistributionSpecFileTarget::CheckDirectoryRestrictions(const std::wstring&, std::wstring& message)
{
    // The distribution's directory restrictions are not built yet; until they are, every path is accepted.
    message.clear();
    return true;
}

void DistributionSpecFileTarget::SetTargetPath(const std::wstring& property, const std::wstring& path)
{
    distribution_.SetTargetPath(property.c_str(), path.c_str());
}

bool DistributionSpecFileTarget::HasProductNotification() { return distribution_.HasProductNotification(); }
