// What a part finds on the machine: installed products with its upgrade code, products its upgrade rows
// remove, and patches registered on its own product.
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "engine/PartDistributionAccess.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_service_api.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace {

const wchar_t kUninitializedListDetails[] = L"Object '%2' of type %1 has not been initialized.";

// The values are INSTALLSTATE_ADVERTISED (1), INSTALLSTATE_ABSENT (2) and INSTALLSTATE_BADCONFIG
// (-6); products in these states are left out of both the related and the removing list.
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
        // 1608 is ERROR_UNKNOWN_PROPERTY, the one failure that has a fallback; others go on to the
        // list being built, which drops the product.
        if (error.GetCode() != 1608)
            throw;
    }
    const unsigned long packed = std::wcstoul(installer.GetProductInfoString(productCode, L"Version").GetString(), nullptr, 10);
    // The packed number holds the major version in its top byte, the minor in the next and the
    // build in the low 16 bits; here each gets a 16-bit field. 151002944 is 0x09001F40: major 9
    // and minor 0 make high 0x00090000, build 8000 makes low 0x1F400000.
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

CPart::RelatedPart::RelatedPart(MsiInstaller& installer, const wchar_t* code, const wchar_t* partUpgradeCode,
                                const UpgradeTable& table)
    : productCode(code), upgradeCode(partUpgradeCode)
{
    productName = installer.GetProductInfoString(code, L"ProductName").GetString();
    packageCode = installer.GetProductInfoString(code, L"PackageCode").GetString();
    language = installer.GetProductInfoString(code, L"Language").GetString();
    version = ReadInstalledVersion(installer, code);
    // Done last, because it needs the version and language just read. Covers takes the language as
    // a 16-bit number, so the text "1033" becomes 1033.
    exclusive = table.Covers(code, version.c_str(), static_cast<uint16_t>(std::wcstoul(language.c_str(), nullptr, 10)));
}

// Lists the products that share the part's upgrade code, whether or not the table covers them;
// that answer is kept in each entry's exclusive flag. A failure with MsiInstallerError while
// reading a product costs that product alone, while another kind of exception is logged and ends
// the whole list.
CPart::RelatedPartList::RelatedPartList(const CPart& part, const UpgradeTable& table)
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    MfcPylonString code;
    for (DWORD index = 0; installer->EnumRelatedProducts(part.upgradeCode.c_str(), index, code); ++index) {
        const std::wstring relatedCode = code.GetString();
        try {
            if (IsSkippedProductState(installer->QueryProductState(relatedCode.c_str())))
                continue;
            auto related = std::make_unique<RelatedPart>(*installer.Get(), relatedCode.c_str(), part.upgradeCode.c_str(),
                                                         table);
            related->owner = &part;
            push_back(std::move(related));
        } catch (const MsiInstallerError&) {
            // A product that cannot be read is left out.
        } catch (...) {
            LogRelatedFailure(L"CPart::RelatedPartList::RelatedPartList", L"Related ProductCode", relatedCode,
                              part.productCode);
            throw;
        }
    }
}

// Looks up each row's upgrade code on the machine and keeps the package codes of the products the
// row accepts by version and language. A product that two rows accept is added twice, which makes
// no difference to Contains.
CPart::RemovingPartList::RemovingPartList(const CPart& part, const UpgradeTable& table)
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    for (const UpgradeTable::Row& row : table.GetRows()) {
        // Rows with the part's own upgrade code are answered by RelatedPartList through Covers.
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
                    push_back(std::make_unique<RemovingPart>(
                        installer->GetProductInfoString(removedCode.c_str(), L"PackageCode").GetString()));
            } catch (const MsiInstallerError&) {
            } catch (...) {
                LogRelatedFailure(L"CPart::RemovingPartList::RemovingPartList", L"Removing ProductCode", removedCode,
                                  part.productCode);
                throw;
            }
        }
    }
}

bool CPart::RemovingPartList::Contains(const std::wstring& packageCode) const
{
    for (const auto& removed : *this) {
        const std::wstring& code = removed->packageCode;
        // Package codes are compared without regard to case. The size check has to come first:
        // std::equal with three iterators reads as many characters from the second string as the
        // first one has.
        if (code.size() == packageCode.size() &&
            std::equal(code.begin(), code.end(), packageCode.begin(),
                       [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }))
            return true;
    }
    return false;
}

CPart::InstalledPatchList::InstalledPatchList(const CPart& part)
{
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    MfcPylonString code;
    // Kept outside the loop so that the handler can name the patch last read; it is empty when the
    // first enumeration call fails.
    std::wstring patchCode;
    try {
        for (DWORD index = 0; installer->EnumPatches(part.productCode.c_str(), index, code); ++index) {
            patchCode = code.GetString();
            wchar_t localPackage[260] = L"";
            DWORD length = std::size(localPackage);
            // The length goes in as the buffer's size in characters. A failure, a path too long
            // for 260 characters included, leaves the patch listed with an empty path.
            if (MsiGetPatchInfoW(patchCode.c_str(), L"LocalPackage", localPackage, &length) != 0)
                localPackage[0] = L'\0';
            push_back({patchCode, localPackage});
        }
    } catch (...) {
        LogRelatedFailure(L"CPart::InstalledPatchList::InstalledPatchList", L"Related PatchCode", patchCode,
                          part.productCode);
        throw;
    }
}

// The new list is complete before it replaces the old one, so an exception keeps the former list.
// The replaced entries are destroyed, and pointers to them from FindRelatedPart become invalid.
void CPart::ReadRelatedParts(const UpgradeTable& table)
{
    relatedParts_ = std::make_unique<RelatedPartList>(*this, table);
}

void CPart::ReadRemovingParts(const UpgradeTable& table)
{
    removingParts_ = std::make_unique<RemovingPartList>(*this, table);
}

void CPart::ReadInstalledPatches()
{
    installedPatches_ = std::make_unique<InstalledPatchList>(*this);
}

bool CPart::RemovesProduct(const std::wstring& packageCode) const
{
    return GetRemovingParts().Contains(packageCode);
}

// A list that was not read is an error, unlike an empty one, which means that nothing was found.
CPart::RelatedPartList& CPart::GetRelatedParts() const
{
    if (!relatedParts_)
        throw UninitializedObject(__FILE__, __LINE__, typeid(RelatedPartList), L"m_relatedParts",
                                  kUninitializedListDetails);
    return *relatedParts_;
}

CPart::RemovingPartList& CPart::GetRemovingParts() const
{
    if (!removingParts_)
        throw UninitializedObject(__FILE__, __LINE__, typeid(RemovingPartList), L"m_removingParts",
                                  kUninitializedListDetails);
    return *removingParts_;
}

CPart::InstalledPatchList& CPart::GetInstalledPatches() const
{
    if (!installedPatches_)
        throw UninitializedObject(__FILE__, __LINE__, typeid(InstalledPatchList), L"m_installedPatchList",
                                  kUninitializedListDetails);
    return *installedPatches_;
}

// Gives the first match in the installer's enumeration order, or null. The entry stays owned by
// the list.
CPart::RelatedPart* CPart::FindRelatedPart(const std::function<bool(const RelatedPart&)>& test) const
{
    for (const auto& related : GetRelatedParts()) {
        if (test(*related))
            return related.get();
    }
    return nullptr;
}

// The answer is kept in inDistribution: -1 not yet worked out, 0 no, 1 yes. It is not worked out
// again, so the owner and its distribution, parts included, must be in place before the first
// call.
bool CPart::RelatedPart::IsInDistribution()
{
    if (inDistribution != -1)
        return inDistribution == 1;
    inDistribution = 0;
    if (owner == nullptr || owner->distribution == nullptr)
        return false;
    CDistribution& distribution = *owner->distribution;
    const unsigned long relatedLanguage = std::wcstoul(language.c_str(), nullptr, 10);
    for (size_t i = 0; i < DistributionPartCount(distribution); ++i) {
        const CPart* part = DistributionPart(distribution, i);
        // All six values must agree, so the same product in another version or language does not
        // count. The texts are compared exactly, case included; the language is compared as a
        // number, since the installed one is text.
        if (part->upgradeCode == upgradeCode && part->productCode == productCode && part->packageCode == packageCode &&
            part->productVersion == version && part->productName == productName && relatedLanguage == part->language) {
            inDistribution = 1;
            break;
        }
    }
    return inDistribution == 1;
}

bool CPart::RelatedPart::HasFeatureSubsetInstalled(const wchar_t* subsetName)
{
    // A record in the part list has the final word, even when it says no; only without one is the
    // product's own package opened.
    if (QVPartList* parts = QVPartList::Instance()) {
        if (QVPartInfo* record = parts->Find(productCode.c_str()))
            return record->HasFeatureSubset(subsetName);
    }
    if (!subsets) {
        // Created before the package is opened, so a failure leaves an empty or partial set and
        // the package is not opened again.
        subsets = std::make_unique<std::set<std::wstring>>();
        try {
            const MfcPylonString localPackage =
                MsiInstaller::GetInstance()->GetProductInfoString(productCode.c_str(), L"LocalPackage");
            MsiSmartPtr<MsiDatabase> package = MsiDatabase::Open(localPackage.GetString(), MSIDBOPEN_READONLY);
            if (package->TableExists(L"QVFeatureSubset")) {
                MsiSmartPtr<MsiView> view = package->ExecuteQuery(
                    package->TableExists(L"QVFeatureSubsetProduct")
                        ? L"SELECT QVFeatureSubsetProduct.SubsetName FROM QVFeatureSubset, QVFeatureSubsetProduct WHERE "
                          L"QVFeatureSubset.FeatureSubset=QVFeatureSubsetProduct.FeatureSubset"
                        : L"SELECT FeatureSubset FROM QVFeatureSubset");
                while (MsiSmartPtr<MsiRecord> row = view->Fetch())
                    subsets->insert(row->GetString(1).GetString());
            }
        } catch (const MsiInstallerError&) {
            // What was read stands.
        }
    }
    return subsets->count(subsetName) != 0;
}

// Reads the part codes of the registered product that contains this part. The set is created even
// when none is found: its existence marks the lookup as done, and whether it is empty is what
// BelongsToRegisteredProduct reports.
void CPart::RelatedPart::LoadProductPartCodes()
{
    if (productPartCodes)
        return;
    productPartCodes = std::make_unique<std::set<std::wstring>>();
    if (QVProductList* products = QVProductList::Instance()) {
        if (QVProductInfo* product = products->FindByPartCode(productCode.c_str())) {
            for (int i = 0; i < product->GetPartCount(); ++i)
                productPartCodes->insert(product->GetPartCode(i));
        }
    }
}

bool CPart::RelatedPart::BelongsToRegisteredProduct()
{
    LoadProductPartCodes();
    return !productPartCodes->empty();
}

// The set compares exactly, so partCode must be written as the product list holds it, case
// included.
bool CPart::RelatedPart::HasRegisteredPartCode(const wchar_t* partCode)
{
    LoadProductPartCodes();
    return productPartCodes->count(partCode) != 0;
}
