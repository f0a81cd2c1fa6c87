// MsiApplyPatchW: every installed target of a patch package is reinstalled from its cached package with the
// patch's transforms, its new files taken from the patch's cabinets, and the patch registered with a cached
// copy of its own; all in one run per target, rolled back as a whole when it fails.
#include "platform/installer/msi_install_api.h"

#include "platform/installer/install_command_line.h"
#include "platform/installer/install_run.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/patch_package.h"
#include "platform/installer/product_store.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"

using namespace msi_service;

extern "C" UINT MsiApplyPatchW(LPCWSTR patchPackage, LPCWSTR installPackage, INSTALLTYPE installType, LPCWSTR commandLine)
{
    if (patchPackage == nullptr || *patchPackage == L'\0' || installType != INSTALLTYPE_DEFAULT)
        return ERROR_INVALID_PARAMETER;
    std::wstring line = commandLine ? commandLine : L"";
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Applying the patch " + std::wstring(patchPackage) + L" with the command line: " + line);
    auto properties = ParseInstallCommandLine(line);
    if (!properties)
        return ERROR_INVALID_COMMAND_LINE;
    PatchPackage package;
    UINT answer = ReadPatchPackage(patchPackage, package);
    if (answer != ERROR_SUCCESS) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(answer));
        return answer;
    }
    std::vector<ProductEntry> targets;
    try {
        for (const auto& product : ProductStore::Products())
            for (const auto& target : package.targets)
                if (win32::SameNameNoCase(product.productCode, target))
                    targets.push_back(product);
    } catch (const std::exception& error) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
        return ERROR_INSTALL_SERVICE_FAILURE;
    }
    // A named package narrows the targets to its product.
    if (installPackage != nullptr && *installPackage != L'\0') {
        std::wstring code = PackageProductCode(installPackage);
        std::vector<ProductEntry> named;
        for (const auto& product : targets)
            if (!code.empty() && win32::SameNameNoCase(product.productCode, code))
                named.push_back(product);
        targets = named;
    }
    if (targets.empty()) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"No product the patch targets is installed.");
        answer = ERROR_PATCH_TARGET_NOT_FOUND;
    }
    for (const auto& product : targets) {
        PropertyAssignments run{{L"REINSTALL", L"ALL"}, {L"REINSTALLMODE", L"omus"}};
        run.insert(run.end(), properties->begin(), properties->end());
        run.emplace_back(L"PATCH", patchPackage);
        answer = RunPackageInstall(product.localPackage, run);
        if (answer != ERROR_SUCCESS && answer != ERROR_SUCCESS_REBOOT_REQUIRED)
            break;
    }
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(answer));
    return answer;
}
