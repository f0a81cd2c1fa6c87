// Opt-out rules: their data checks and the registry half of the property/registry action.
#include "toolbox/DisableRule.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/KovoRegistry.h"

namespace KovoToolbox {
namespace {

// Gathers the data of one opt-out through setters and turns on its actions by flags. An action
// checks the data it needs at the moment it is called, so the setters have to run first. When a
// check fails and the report returns, the method leaves the object unchanged. ReadRegistryValue
// and WriteRegistryValue work on the stored root, key path and value name, and only after the
// property/registry action has set its flag.
std::wstring TextOrEmpty(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

bool IsEmpty(const wchar_t* text)
{
    return !text || !*text;
}

// The key is closed whichever way the operation ends.
struct OpenKey {
    // Null means that no key was opened, and then there is nothing to close.
    HKEY key = nullptr;
    ~OpenKey()
    {
        if (key)
            KovoRegCloseKey(&key);
    }
};

}  // namespace

void DisableRule::SetProductCode(const wchar_t* productCode)
{
    productCode_ = TextOrEmpty(productCode);
}

void DisableRule::SetProperty(const wchar_t* name)
{
    if (IsEmpty(name)) {
        KovoOutput::ReportError(ErrorInternal, L"DisableRule: Property name can't be empty!");
        return;
    }
    property_ = name;
    // The condition is derived here and nowhere else, so it always matches the property: a name
    // ABC gives "NOT ABC".
    condition_ = win32::FormatW(L"NOT %s", name);
}

void DisableRule::SetRegistryValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName)
{
    // Nothing is checked here; a null root or an empty text comes to light in HasRegistryData when
    // an action asks for it.
    registryRoot_ = root;
    registryKeyPath_ = TextOrEmpty(keyPath);
    registryValueName_ = TextOrEmpty(valueName);
}

void DisableRule::SetProductName(const wchar_t* name)
{
    if (IsEmpty(name)) {
        KovoOutput::ReportError(ErrorInternal, L"DisableRule: Product name shouldn't be empty if you specify it!");
        return;
    }
    productName_ = name;
}

void DisableRule::Action_DisableIncomingDependencies()
{
    // A non-empty condition_ also proves that SetProperty has accepted a name.
    if (productCode_.empty() || condition_.empty()) {
        KovoOutput::ReportError(ErrorInternal,
                                L"DisableRule: Action_DisableIncomingDependencies is missing data - cannot set rule!");
        return;
    }
    disableIncomingDependencies_ = true;
}

void DisableRule::Action_DisableXKBDependencyInclusion()
{
    if (productCode_.empty()) {
        KovoOutput::ReportError(ErrorInternal,
                                L"DisableRule: Action_DisableXKBDependencyInclusion is missing data - cannot set rule!");
        return;
    }
    disableXKBDependencyInclusion_ = true;
}

bool DisableRule::HasRegistryData() const
{
    // The property is required too, although the registry calls themselves use only the root, key
    // path and value name.
    return !property_.empty() && registryRoot_ && !registryKeyPath_.empty() && !registryValueName_.empty();
}

void DisableRule::Action_DoPropertyToRegistryKeyReadWrite()
{
    if (!HasRegistryData()) {
        KovoOutput::ReportError(
            ErrorInternal, L"DisableRule: Action_DoPropertyToRegistryKeyReadWrite is missing data - cannot set rule!");
        return;
    }
    doPropertyToRegistryKeyReadWrite_ = true;
}

void DisableRule::Action_DisableThisKovoSuiteEULAType(const wchar_t* licenseType)
{
    if (IsEmpty(licenseType) || !HasRegistryData()) {
        KovoOutput::ReportError(
            ErrorInternal, L"DisableRule: Action_DisableThisKovoSuiteEULAType is missing data - cannot set rule!");
        return;
    }
    // Repeated types are not filtered out: the same type passed twice is stored twice. This action
    // does not enable ReadRegistryValue or WriteRegistryValue, which depend on a flag of their
    // own.
    suiteLicenseTypes_.emplace_back(licenseType);
    disableThisKovoSuiteEULAType_ = true;
}

bool DisableRule::CheckRegistryEnabled() const
{
    if (doPropertyToRegistryKeyReadWrite_)
        return true;
    KovoOutput::ReportError(ErrorInternal, L"DisableRule: Error: Rule not enabled for registry reading/writing!");
    return false;
}

std::wstring DisableRule::ReadRegistryValue() const
{
    if (!CheckRegistryEnabled())
        return {};
    OpenKey key;
    // A key that cannot be opened, a value that cannot be read and a value that is really empty
    // all give the same empty text, so the caller cannot tell them apart.
    if (KovoRegOpenKeyEx(registryRoot_, registryKeyPath_.c_str(), KEY_READ, &key.key) != ERROR_SUCCESS)
        return {};
    std::wstring value;
    if (KovoRegQueryString(key.key, registryValueName_.c_str(), value) != ERROR_SUCCESS)
        return {};
    return value;
}

bool DisableRule::WriteRegistryValue(const wchar_t* text) const
{
    if (!CheckRegistryEnabled())
        return false;
    OpenKey key;
    // Deleting only opens the key and never creates it, so clearing a value under a missing key
    // returns false and leaves no empty key behind.
    if (IsEmpty(text)) {
        if (KovoRegOpenKeyEx(registryRoot_, registryKeyPath_.c_str(), KEY_WRITE, &key.key) != ERROR_SUCCESS)
            return false;
        return KovoRegDeleteValue(key.key, registryValueName_.c_str()) == ERROR_SUCCESS;
    }
    if (KovoRegCreateKeyEx(registryRoot_, registryKeyPath_.c_str(), REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           &key.key) != ERROR_SUCCESS)
        return false;
    // The result is computed before key goes out of scope, so the handle is still open during the
    // write and is closed on return.
    return KovoRegSetValueEx(key.key, registryValueName_.c_str(), text) == ERROR_SUCCESS;
}

}  // namespace KovoToolbox
