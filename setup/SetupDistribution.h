// The distribution object of the setup program: the spec-file hooks of the initialisation and of the end of
// spec-file generation go to the program's spec-file processor (the features' answers come through the program).
#pragma once

#include "engine/Distribution.h"

class CSpecFileProcessor;

class SetupDistribution : public CDistribution {
public:
    SetupDistribution(CConfigInfo& config, CSpecFileProcessor& specFile) : CDistribution(config), specFile_(specFile) {}

protected:
    void CreateOutputSpecFile(const std::wstring& path) override;
    void RaiseSpecFileProblems() override;

private:
    CSpecFileProcessor& specFile_;
};
