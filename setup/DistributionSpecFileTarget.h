// The answer file's distribution-side answers applied to the distribution object: which features it has, their
// directories, the targets of the single-directory page and whether it checks for product notifications.
#pragma once

#include "setup/SpecFileTargets.h"

class CDistribution;

class DistributionSpecFileTarget : public SpecFileDistribution {
public:
    explicit DistributionSpecFileTarget(CDistribution& distribution) : distribution_(distribution) {}

    bool HasFeature(const std::wstring& name) override;
    std::wstring GetFeatureDirectory(const std::wstring& feature) override;
    void SetFeatureDirectory(const std::wstring& feature, const std::wstring& path) override;
    bool CheckDirectoryRestrictions(const std::wstring& directory, const std::wstring& path, std::wstring& message,
                                    bool setTarget) override;
    bool HasProductNotification() override;

private:
    CDistribution& distribution_;
};
