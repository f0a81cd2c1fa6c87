// What a part finds on the machine: installed products with its upgrade code, products its upgrade rows
// remove, and patches registered on its own product.
#include "engine/Part.h"

#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_service_api.h"

#include <cwchar>
#include <cwctype>

namespace {

bool IsSkippedProductState(INSTALLSTATE state)
{
    return state == 1 || state == 2 || state == -6;
}

// "VersionString", or the packed "Version" number when the product has none registered.
std::wstring ReadInstalledVersion(MsiInstaller& installer, const wchar_t* productCode)
{
    try {
        return installer.GetProductInfoString(productCode, L"VersionString").GetString();
    } catch (const MsiInstallerError& error) {
        if (error.GetCode() != 1608)
            throw;
    }
    const unsigned long packed = std::wcstoul(installer.GetProductInfoString(productCode, L"Version").GetString(), nullptr, 10);
    const DWORD high = static_cast<DWORD>(((packed >> 24) << 16) | ((packed >> 16) & 0xFF));
    const DWORD low = static_cast<DWORD>((packed & 0xFFFF) << 16);
    wchar_t text[64];
    FormatVersion(high, low, text, std::size(text), 4);
    return text;
}

void LogRelatedFailure(const wchar_t* function, const wchar_t* what, const std::wstring& code, const std::wstring& partCode)
{
    ConfigLog(2) << L"Error: Exception in function " << function << L". " << what << L"=\"" << code
                 << L"\", CPart ProductCode=\"" << partCode << L"\"" << std::flush;
}

} // namespace

void CPart::ReadRelatedParts(const UpgradeTable& table)
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    MfcPylonString code;
    for (DWORD index = 0; installer->EnumRelatedProducts(upgradeCode.c_str(), index, code); ++index) {
        const std::wstring relatedCode = code.GetString();
        try {
            if (IsSkippedProductState(installer->QueryProductState(relatedCode.c_str())))
                continue;
            auto related = std::make_unique<RelatedPart>();
            related->productCode = relatedCode;
            related->upgradeCode = upgradeCode;
            related->productName = installer->GetProductInfoString(relatedCode.c_str(), L"ProductName").GetString();
            related->packageCode = installer->GetProductInfoString(relatedCode.c_str(), L"PackageCode").GetString();
            related->language = installer->GetProductInfoString(relatedCode.c_str(), L"Language").GetString();
            related->version = ReadInstalledVersion(*installer.Get(), relatedCode.c_str());
            related->exclusive = table.Covers(relatedCode.c_str(), related->version.c_str(),
                                              static_cast<uint16_t>(std::wcstoul(related->language.c_str(), nullptr, 10)));
            relatedParts.push_back(std::move(related));
        } catch (const MsiInstallerError&) {
            // A product that cannot be read is left out.
        } catch (...) {
            LogRelatedFailure(L"CPart::RelatedPartList::RelatedPartList", L"Related ProductCode", relatedCode, productCode);
            throw;
        }
    }
}

void CPart::ReadRemovingParts(const UpgradeTable& table)
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    for (const UpgradeTable::Row& row : table.GetRows()) {
        if (row.ownUpgradeCode)
            continue;
        MfcPylonString code;
        for (DWORD index = 0; installer->EnumRelatedProducts(row.upgradeCode.c_str(), index, code); ++index) {
            const std::wstring removedCode = code.GetString();
            try {
                if (IsSkippedProductState(installer->QueryProductState(removedCode.c_str())))
                    continue;
                const uint16_t language = static_cast<uint16_t>(std::wcstoul(
                    installer->GetProductInfoString(removedCode.c_str(), L"Language").GetString(), nullptr, 10));
                const std::wstring version = ReadInstalledVersion(*installer.Get(), removedCode.c_str());
                if (row.MatchesLanguage(language) && row.versionRange.Contains(version.c_str()))
                    removingParts.push_back(
                        installer->GetProductInfoString(removedCode.c_str(), L"PackageCode").GetString());
            } catch (const MsiInstallerError&) {
            } catch (...) {
                LogRelatedFailure(L"CPart::RemovingPartList::RemovingPartList", L"Removing ProductCode", removedCode,
                                  productCode);
                throw;
            }
        }
    }
}

void CPart::ReadInstalledPatches()
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    MfcPylonString code;
    std::wstring patchCode;
    try {
        for (DWORD index = 0; installer->EnumPatches(productCode.c_str(), index, code); ++index) {
            patchCode = code.GetString();
            wchar_t localPackage[260] = L"";
            DWORD length = std::size(localPackage);
            if (MsiGetPatchInfoW(patchCode.c_str(), L"LocalPackage", localPackage, &length) != 0)
                localPackage[0] = L'\0';
            installedPatches.push_back({patchCode, localPackage});
        }
    } catch (...) {
        LogRelatedFailure(L"CPart::InstalledPatchList::InstalledPatchList", L"Related PatchCode", patchCode, productCode);
        throw;
    }
}

bool CPart::RemovesProduct(const std::wstring& packageCode) const
{
    for (const std::wstring& removed : removingParts) {
        if (removed.size() == packageCode.size() &&
            std::equal(removed.begin(), removed.end(), packageCode.begin(),
                       [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }))
            return true;
    }
    return false;
}
