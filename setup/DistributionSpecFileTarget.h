// The answer file's distribution-side answers applied to the distribution object: which features it has, their
// directories, the targets of the single-directory page and whether it checks for product notifications.
#pragma once

#include "setup/SpecFileTargets.h"

class CDistribution;
class COrlaInstallerApp;

class DistributionSpecFileTarget : public SpecFileDistribution {
public:
    DistributionSpecFileTarget(CDistribution& distribution, COrlaInstallerApp& app)
        : distribution_(distribution), app_(app) {}

    bool HasFeature(const std::wstring& name) override;
    bool SetFeatureDirectory(const std::wstring& feature, const std::wstring& directory) override;
    bool CheckDirectoryRestrictions(const std::wstring& path, std::wstring& message) override;
    void SetTargetPath(const std::wstring& property, const std::wstring& path) override;
    bool HasProductNotification() override;

private:
    CDistribution& distribution_;
    COrlaInstallerApp& app_;
};
