// Whether the installer switches Windows fast startup ("HiberbootEnabled") off: the page's options, the
// user's choice, the machine's settings, and the switch itself at the start of the installation phase.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

class KovoWinFastStartup {
public:
    enum UserChoice : DWORD { UserDeclined = 0, UserDisabled = 1, UserNotAsked = 2 };

    KovoWinFastStartup() = default;
    virtual ~KovoWinFastStartup() = default;

    void SetOptions(bool dialogEnabled, bool defaultChecked, bool runningInSuite);
    bool IsConfigured() const { return configured_; }
    bool IsDialogEnabled() const { return dialogEnabled_; }
    bool GetDefaultChecked() const { return defaultChecked_; }
    bool IsRunningInSuite() const { return runningInSuite_; }
    DWORD HasUserDisabledViaDialog() const { return userChoice_; }
    void SetUserDisabled(bool disabled);

    // The machine's settings; a missing key or value, or one of another type, means off.
    bool IsEnabledByLocalSetting() const;
    bool IsForceEnabledByGroupPolicy() const;
    // Windows 8 or later, the page enabled, not inside a suite, and fast startup on.
    bool IsApplicable() const;

    // Switches fast startup off when the choice (quiet: the page's default) says so and no policy forces it on;
    // returns the four log lines of the decision. Never raises.
    std::wstring Disable(bool quiet);

private:
    bool DoDisableIfNecessary(bool quiet);

    bool configured_ = false;
    bool dialogEnabled_ = true;
    bool defaultChecked_ = true;
    bool runningInSuite_ = false;
    DWORD userChoice_ = UserNotAsked;
};

}  // namespace KovoToolbox
