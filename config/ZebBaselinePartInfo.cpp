// Reading a baseline provider: the part's keys, its version limits and driver properties, and the highest
// installed version of its product family.
#include "config/PartInfo.h"

#include "app/VersionUtilities.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/winerror.h"

// The part's own keys are read first by the base class. Of the keys added here, only UpgradeCode
// and ProductVersion are reported when missing; the limits and driver properties are optional.
void CConfigInfo::ZebBaselinePartInfo::Read(IniFileErrors::List& problems)
{
    PartInfo::Read(problems);
    const wchar_t* section = section_.c_str();
    std::wstring text;
    config_->ReadString(section, L"Versions", versions_, L"", nullptr);
    config_->ReadString(section, L"DriverProperty", driverProperty_, L"", nullptr);
    // A limit is set only when the read succeeds; otherwise the field keeps the value it had. The
    // same holds for the three other limits.
    if (config_->ReadString(section, L"VersionMin", text, L"", nullptr))
        versionMin_ = ParseVersionString(text.c_str());
    if (config_->ReadString(section, L"VersionMax", text, L"", nullptr))
        versionMax_ = ParseVersionString(text.c_str());
    config_->ReadString(section, L"SecondaryDriverProperty", secondaryDriverProperty_, L"", nullptr);
    if (config_->ReadString(section, L"SecondaryVersionMin", text, L"", nullptr))
        secondaryVersionMin_ = ParseVersionString(text.c_str());
    if (config_->ReadString(section, L"SecondaryVersionMax", text, L"", nullptr))
        secondaryVersionMax_ = ParseVersionString(text.c_str());
    if (!config_->ReadString(section, L"UpgradeCode", upgradeCode_, L"", nullptr))
        IniFileErrors::Add(problems, IniMissingKey, section, L"UpgradeCode");
    if (!config_->ReadString(section, L"ProductVersion", text, L"", nullptr))
        IniFileErrors::Add(problems, IniMissingKey, section, L"ProductVersion");
    productVersion_ = ParseVersionString(text.c_str());

    // A product code is a GUID in braces, 38 characters, plus the terminating null.
    wchar_t product[39];
    // Any result other than ERROR_SUCCESS ends the loop, be it the end of the list or an error
    // such as an unusable upgrade code. installedVersion_ then stays as it is.
    for (DWORD index = 0; MsiEnumRelatedProductsW(upgradeCode_.c_str(), 0, index, product) == ERROR_SUCCESS; ++index) {
        wchar_t version[255];
        // Set anew for each product, because the call overwrites it with the length of the version
        // it found.
        DWORD length = 255;
        // A product whose version cannot be read is skipped, and the remaining ones are still
        // compared.
        if (MsiGetProductInfoW(product, L"VersionString", version, &length) != ERROR_SUCCESS)
            continue;
        const uint64_t value = ParseVersionString(version);
        if (value > installedVersion_)
            installedVersion_ = value;
    }
}
