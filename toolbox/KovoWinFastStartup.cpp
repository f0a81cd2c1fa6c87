// Fast startup: reading the local setting and the policy, and switching the local setting off.
#include "toolbox/KovoWinFastStartup.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoRegistry.h"
#include "toolbox/RegValue.h"
#include "toolbox/WindowsVersion.h"

namespace KovoToolbox {
namespace {

// Reads the same value name under two machine-wide keys, the local power setting and the policy,
// and writes 0 to the local one when fast startup is to go off. Disable is the entry point: it
// logs both settings and the user's choice, then lets DoDisableIfNecessary decide and act.
// SetOptions and SetUserDisabled must run before it to have an effect, or the class defaults
// decide. The registry is read afresh at each query.
constexpr const wchar_t* kPowerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\System";
constexpr const wchar_t* kValueName = L"HiberbootEnabled";

bool IsValueOne(const wchar_t* keyPath)
{
    HKEY key = nullptr;
    if (KovoRegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Read into an owned buffer of the value's own size: a text stored under the name must not be written
    // into a number.
    bool on = false;
    {
        const RegValue value(key, kValueName);
        // The order matters: the number is read after the status and type have been confirmed.
        on = value.GetStatus() == ERROR_SUCCESS && value.GetType() == REG_DWORD && value.GetDword() == 1;
    }
    KovoRegCloseKey(&key);
    return on;
}

}  // namespace

void KovoWinFastStartup::SetOptions(bool dialogEnabled, bool defaultChecked, bool runningInSuite)
{
    dialogEnabled_ = dialogEnabled;
    defaultChecked_ = defaultChecked;
    runningInSuite_ = runningInSuite;
    configured_ = true;
}

void KovoWinFastStartup::SetUserDisabled(bool disabled)
{
    userChoice_ = disabled ? UserDisabled : UserDeclined;
}

bool KovoWinFastStartup::IsEnabledByLocalSetting() const
{
    return IsValueOne(kPowerKey);
}

bool KovoWinFastStartup::IsForceEnabledByGroupPolicy() const
{
    return IsValueOne(kPolicyKey);
}

bool KovoWinFastStartup::IsApplicable() const
{
    // Version 601 fails and 602 passes. The registry is read last, when the cheaper tests have
    // passed.
    return dialogEnabled_ && !runningInSuite_ && GetNtVersion() > 601 &&
           (IsEnabledByLocalSetting() || IsForceEnabledByGroupPolicy());
}

bool KovoWinFastStartup::DoDisableIfNecessary(bool quiet)
{
    // A policy makes the page applicable but stops the switch here.
    if (!IsApplicable() || IsForceEnabledByGroupPolicy())
        return false;
    // A quiet run ignores userChoice_; otherwise UserNotAsked counts as a no.
    const bool wanted = quiet ? defaultChecked_ : userChoice_ == UserDisabled;
    if (!wanted)
        return false;
    HKEY key = nullptr;
    if (KovoRegOpenKeyEx(HKEY_LOCAL_MACHINE, kPowerKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool done = KovoRegSetDword(key, kValueName, 0) == ERROR_SUCCESS;
    KovoRegCloseKey(&key);
    return done;
}

std::wstring KovoWinFastStartup::Disable(bool quiet)
{
    // Logged before the switch, since afterwards the local setting would read 0.
    std::wstring text = win32::FormatW(L"KovoWinFastStartup::IsEnabledByLocalSetting returned: %d\r\n",
                                       IsEnabledByLocalSetting() ? 1 : 0);
    text += win32::FormatW(L"KovoWinFastStartup::IsForceEnabledByGroupPolicy returned: %d\r\n",
                           IsForceEnabledByGroupPolicy() ? 1 : 0);
    text += win32::FormatW(L"KovoWinFastStartup::HasUserDisabledViaDialog returned: %d\r\n",
                           static_cast<int>(userChoice_));
    // A 0 here covers both "not needed" and a failed registry write.
    text += win32::FormatW(L"KovoWinFastStartup::DoDisableIfNecessary returned: %d\r\n",
                           DoDisableIfNecessary(quiet) ? 1 : 0);
    return text;
}

}  // namespace KovoToolbox
