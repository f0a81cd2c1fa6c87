// The process-wide list of installed parts.
#include "msi/QVPartList.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/installer/msi_service_defs.h"
#include "toolbox/KovoOutput.h"

#include <stdexcept>
#include <string>

namespace {
// Loads one part per readable subkey of the Parts key when the shared instance is built, then
// grows as parts are added. Additions go through AddOrFind, which answers an equal part already
// listed instead of storing a second copy. The list owns its parts through unique_ptr, so pointers
// handed out stay valid while the vector grows; nothing here removes a single part.
const std::wstring kPartsKeyPath = std::wstring(kQVInstallerKeyPath) + L"Parts\\";
}  // namespace

QVPartList::QVPartList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kPartsKeyPath.c_str());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, kQVRecordNameRoom, [&](const std::wstring& name) {
        if (QVCanRead(key, name.c_str()))
            parts_.push_back(std::make_unique<QVPartInfo>(key, name.c_str()));
    });
}

QVPartInfo* QVPartList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return parts_[static_cast<size_t>(index)].get();
}

QVPartInfo* QVPartList::Find(const wchar_t* productCode) const
{
    // A null code is searched for as an empty text, since a wstring cannot be built from null.
    const std::wstring code = productCode ? productCode : L"";
    for (const auto& part : parts_) {
        if (code == part->GetProductCode())
            return part.get();
    }
    return nullptr;
}

QVPartInfo* QVPartList::AddOrFind(std::unique_ptr<QVPartInfo> part)
{
    for (const auto& listed : parts_) {
        // The new part must not be null. Equals may query the installer for package names, but
        // only when the six stored texts match. A duplicate passed in is destroyed on return.
        if (listed->Equals(*part))
            return listed.get();
    }
    parts_.push_back(std::move(part));
    return parts_.back().get();
}

QVPartInfo* QVPartList::AddFromValues(const wchar_t* productCode, const wchar_t* packageCode,
                                      const wchar_t* productLanguage, const wchar_t* productName,
                                      const wchar_t* productVersion, const wchar_t* upgradeCode)
{
    return AddOrFind(std::make_unique<QVPartInfo>(productCode, packageCode, productLanguage, productName,
                                                  productVersion, upgradeCode));
}

QVPartInfo* QVPartList::AddFromInstaller(const wchar_t* productCode, const wchar_t* upgradeCode)
{
    try {
        // The upgrade code comes from the caller, the other values from the installer. All are
        // read before anything is added, so a failure on one of them leaves the list unchanged.
        const std::wstring packageCode = QVProductInfoText(productCode, INSTALLPROPERTY_PACKAGECODE);
        const std::wstring version = QVProductInfoText(productCode, INSTALLPROPERTY_VERSIONSTRING);
        const std::wstring name = QVProductInfoText(productCode, INSTALLPROPERTY_PRODUCTNAME);
        const std::wstring language = QVProductInfoText(productCode, INSTALLPROPERTY_LANGUAGE);
        return AddFromValues(productCode, packageCode.c_str(), language.c_str(), name.c_str(), version.c_str(),
                             upgradeCode);
    } catch (const CKOVOUNIST_MSIERROR& error) {
        KovoToolbox::KovoOutput::DebugPrint(L"QVPartList: the installer does not know %s (installer result %u)",
                                            productCode ? productCode : L"", error.GetInstallerResult());
        return nullptr;
    }
}
