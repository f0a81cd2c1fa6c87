// The process-wide installer service object: install states and registered values of products, the
// products of an upgrade code, a product's patches and reconfiguration; also GUID texts and short names.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/SmartPtr.h"
#include "platform/installer/msi_service_defs.h"
#include "toolbox/PylonString.h"

class MsiInstaller : public IMsiObject {
public:
    // The one instance, made on first use.
    static SmartPtr<MsiInstaller> GetInstance();

    MSIHANDLE GetHandle() const override { return 0; }
    IPylonString& Describe(IPylonString& text) override;

    INSTALLSTATE QueryProductState(const wchar_t* productCode);
    IPylonString& GetProductInfo(IPylonString& out, const wchar_t* productCode, const wchar_t* property);
    MfcPylonString GetProductInfoString(const wchar_t* productCode, const wchar_t* property);
    // False once the index is past the last related product.
    bool EnumRelatedProducts(const wchar_t* upgradeCode, DWORD index, IPylonString& out);
    // False past the last patch, and for a product the installer does not know.
    bool EnumPatches(const wchar_t* productCode, DWORD index, IPylonString& out);
    // The installer's result as it is; only a negative one raises.
    UINT ConfigureProduct(const wchar_t* productCode, int installLevel, INSTALLSTATE installState, const wchar_t* commandLine);
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a new GUID, upper case.
void GenerateGuidString(IPylonString& text);
// Braces dropped, "-" turned into "_".
void GuidStringToIdentifier(IPylonString& text);
// "-" turned into "_", the result between braces.
void GuidStringToBracedIdentifier(IPylonString& text);
// 36 upper-case hexadecimal digits and underscores.
void GenerateGuidIdentifier(IPylonString& text);
// The short (8.3) name a file of this name gets, learnt by making one in a scratch folder; the name
// is left as it was when that cannot be done.
void GetShortFileName(IPylonString& text);
