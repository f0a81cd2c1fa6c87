// MsiConfigureProductW/ExW: a change of an installed product is a run of its cached package (LocalPackage)
// with the feature lists the requested state stands for.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/guid_text.h"
#include "platform/installer/install_command_line.h"
#include "platform/installer/install_run.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/file_attributes.h"

namespace msi_service {
namespace {

// Changes an installed product by running its cached package again with a property list built from
// the caller's command line, the requested state and the install level. Both exported functions
// end here; the shorter one passes a null command line, which is treated as empty. Arguments and
// command line are checked before the product store is read, and the package runs only once its
// cached file is known to exist. Each refusal has its own error code, and the result of the run is
// returned as it is.
UINT ConfigureProduct(LPCWSTR product, int installLevel, INSTALLSTATE installState, LPCWSTR commandLine)
{
    if (!IsGuidText(product))
        return ERROR_INVALID_PARAMETER;
    if (installLevel != INSTALLLEVEL_DEFAULT && installLevel != INSTALLLEVEL_MINIMUM && installLevel != INSTALLLEVEL_MAXIMUM)
        return ERROR_INVALID_PARAMETER;
    // Stays null for INSTALLSTATE_DEFAULT, which adds no feature list and leaves the choice to the
    // caller's properties and the package.
    const wchar_t* list = nullptr;
    switch (installState) {
    case INSTALLSTATE_ABSENT: list = L"REMOVE"; break;
    case INSTALLSTATE_LOCAL: list = L"ADDLOCAL"; break;
    case INSTALLSTATE_SOURCE: list = L"ADDSOURCE"; break;
    case INSTALLSTATE_DEFAULT: break;
    case INSTALLSTATE_ADVERTISED:
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Advertising a product is not performed on this machine.");
        return ERROR_INSTALL_FAILURE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    std::wstring line = commandLine ? commandLine : L"";
    // The pairs hold their own copies of the text, so properties can be extended below while line
    // is kept for the log.
    auto properties = ParseInstallCommandLine(line);
    if (!properties)
        return ERROR_INVALID_COMMAND_LINE;
    std::optional<ProductEntry> installed;
    // A store that cannot be read is reported as a service failure, so that it is not mistaken for
    // a product that is not installed.
    try {
        installed = ProductStore::FindProduct(product);
    } catch (const std::exception& error) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
        return ERROR_INSTALL_SERVICE_FAILURE;
    }
    if (!installed)
        return ERROR_UNKNOWN_PRODUCT;
    // The path recorded in the store may be empty or name a file deleted since; either way there
    // is nothing to run.
    if (installed->localPackage.empty() || GetFileAttributesW(installed->localPackage.c_str()) == INVALID_FILE_ATTRIBUTES) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"The cached package of " + std::wstring(product) + L" is gone.");
        return ERROR_INSTALL_SOURCE_ABSENT;
    }
    // Goes after the caller's own pairs: X=1 with INSTALLSTATE_ABSENT gives X=1, then REMOVE=ALL.
    if (list)
        properties->emplace_back(list, L"ALL");
    // The default level adds no property, so an INSTALLLEVEL in the command line is then the only
    // one in the list.
    if (installLevel != INSTALLLEVEL_DEFAULT)
        properties->emplace_back(L"INSTALLLEVEL", std::to_wstring(installLevel));
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Configuring " + std::wstring(product) + L" with the command line: " + line);
    UINT answer = RunPackageInstall(installed->localPackage, *properties);
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(answer));
    return answer;
}

} // namespace
} // namespace msi_service

extern "C" UINT MsiConfigureProductExW(LPCWSTR product, int installLevel, INSTALLSTATE installState, LPCWSTR commandLine)
{
    return msi_service::ConfigureProduct(product, installLevel, installState, commandLine);
}

extern "C" UINT MsiConfigureProductW(LPCWSTR product, int installLevel, INSTALLSTATE installState)
{
    return msi_service::ConfigureProduct(product, installLevel, installState, nullptr);
}
