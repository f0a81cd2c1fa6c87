#include "setup/SetupDistribution.h"

#include "setup/SpecFileProcessor.h"

void SetupDistribution::CreateOutputSpecFile(const std::wstring& path) { specFile_.CreateOutputSpecFile(path.c_str()); }

void SetupDistribution::RaiseSpecFileProblems() { specFile_.ThrowErrors(); }
