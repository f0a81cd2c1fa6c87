// The answer file's page settings applied to the configuration's page records: welcome (1), single
// directory (5), installation type (6) and end (18). A page without a record takes no answer.
#pragma once

#include "setup/SpecFileTargets.h"

class CConfigInfo;

class ConfigSpecFilePages : public SpecFilePages {
public:
    explicit ConfigSpecFilePages(CConfigInfo& config) : config_(config) {}

    void SetWelcomeAutoAdvance(bool on) override;
    void SetLaunchWarningsDisabled(bool on) override;
    void SetEndCheckboxState(bool checked) override;
    bool SelectInstallType(const std::wstring& name) override;
    void HideInstallTypePage() override;
    std::wstring GetRootDirectoryProperty(unsigned number) override;

private:
    template <class Record>
    Record* Page(int page) const;

    CConfigInfo& config_;
};
