// One opt-out of a maker's optional service: the service's product, the installer property that carries the
// opt-out, the registry value the service reads it from, and the actions the opt-out implies.
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

namespace KovoToolbox {

class DisableRule {
public:
    // A null text empties the field.
    void SetProductCode(const wchar_t* productCode);
    // Also sets the condition "NOT <name>". An empty name is reported (error -40).
    void SetProperty(const wchar_t* name);
    void SetRegistryValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
    // An empty name is reported (error -40).
    void SetProductName(const wchar_t* name);

    // Each checks its data first (missing data: error -40 with the action's message), then sets its flag.
    void Action_DisableIncomingDependencies();
    void Action_DisableXKBDependencyInclusion();
    void Action_DoPropertyToRegistryKeyReadWrite();
    // Also appends the licence type to the suite licence types (one call per type).
    void Action_DisableThisKovoSuiteEULAType(const wchar_t* licenseType);

    // Both need Action_DoPropertyToRegistryKeyReadWrite (else error -40). Registry failures are answers, not
    // reports: the read gives "" and the write false.
    std::wstring ReadRegistryValue() const;
    // A non-empty text is written as REG_SZ (creating the key); an empty or null text deletes the value.
    bool WriteRegistryValue(const wchar_t* text) const;

    const std::wstring& GetProductCode() const { return productCode_; }
    std::wstring GetProperty() const { return property_; }
    const std::wstring& GetCondition() const { return condition_; }
    const std::vector<std::wstring>& GetSuiteLicenseTypes() const { return suiteLicenseTypes_; }
    HKEY GetRegistryRoot() const { return registryRoot_; }
    const std::wstring& GetRegistryKeyPath() const { return registryKeyPath_; }
    const std::wstring& GetRegistryValueName() const { return registryValueName_; }
    const std::wstring& GetProductName() const { return productName_; }
    bool DoesDisableThisKovoSuiteEULAType() const { return disableThisKovoSuiteEULAType_; }
    bool DoesDisableIncomingDependencies() const { return disableIncomingDependencies_; }
    bool DoesDisableXKBDependencyInclusion() const { return disableXKBDependencyInclusion_; }
    bool DoesPropertyToRegistryKeyReadWrite() const { return doPropertyToRegistryKeyReadWrite_; }

private:
    bool HasRegistryData() const;
    bool CheckRegistryEnabled() const;

    std::wstring productCode_;
    std::wstring property_;
    std::wstring condition_;
    std::vector<std::wstring> suiteLicenseTypes_;
    HKEY registryRoot_ = nullptr;
    std::wstring registryKeyPath_;
    std::wstring registryValueName_;
    std::wstring productName_;
    bool disableThisKovoSuiteEULAType_ = false;
    bool disableIncomingDependencies_ = false;
    bool disableXKBDependencyInclusion_ = false;
    bool doPropertyToRegistryKeyReadWrite_ = false;
};

}  // namespace KovoToolbox
