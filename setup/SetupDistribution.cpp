/*
 * Forwards a distribution's spec-file steps to the processor it refers to; the feature callback
 * captures the object and so must not outlive it.
 */
#include "setup/SetupDistribution.h"

#include "setup/SpecFileProcessor.h"

void SetupDistribution::CreateOutputSpecFile(const std::wstring& path) { specFile_.CreateOutputSpecFile(path.c_str()); }

void SetupDistribution::RaiseSpecFileProblems() { specFile_.ThrowErrors(); }

CDistribution::SpecFileFeatureSettings SetupDistribution::GetSpecFileFeatureSettings()
{
    return [this](const std::wstring& key, int& state, bool& disallowAbsent) {
        specFile_.GetFeatureSettings(key, state, disallowAbsent);
    };
}
