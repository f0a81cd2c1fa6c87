// The answer file's page settings as the configuration's page records take them. The welcome, end,
// installation-type and single-directory records are not built yet: their answers are kept here, no
// installation type is known and the single-directory page names no directory.
#pragma once

#include "setup/SpecFileTargets.h"

#include <optional>

class ConfigSpecFilePages : public SpecFilePages {
public:
    void SetWelcomeAutoAdvance(bool on) override { welcomeAutoAdvance = on; }
    void SetLaunchWarningsDisabled(bool on) override { launchWarningsDisabled = on; }
    void SetEndCheckboxState(bool checked) override { endCheckboxState = checked; }
    bool SelectInstallType(const std::wstring&) override { return false; }
    void HideInstallTypePage() override { installTypeHidden = true; }
    std::wstring GetRootDirectoryProperty(unsigned) override { return L""; }

    std::optional<bool> welcomeAutoAdvance, launchWarningsDisabled, endCheckboxState;
    bool installTypeHidden = false;
};
