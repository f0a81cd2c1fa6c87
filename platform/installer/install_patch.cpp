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

namespace msi_service {
namespace {

UINT ApplyPatchToProduct(const PatchPackage& package, const PatchApplication& patch, const ProductEntry& product,
                         const PropertyAssignments& commandLine)
{
    std::wstring temp = win32::KnownFolderPath(win32::KnownFolder::UserTemp);
    std::vector<std::wstring> files;
    std::wstring transforms;
    UINT answer = ERROR_SUCCESS;
    for (const auto& name : package.transforms) {
        std::wstring file = temp + L"\\" + package.patchCode.substr(1, 36) + L"-" + std::to_wstring(files.size()) + L".mst";
        files.push_back(file);
        if (!ExtractPatchTransform(patch.path, name, file)) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"The transform " + name + L" of the patch cannot be read.");
            answer = ERROR_PATCH_PACKAGE_INVALID;
            break;
        }
        transforms += (transforms.empty() ? L"" : L";") + file;
    }
    if (answer == ERROR_SUCCESS) {
        PropertyAssignments properties{{L"REINSTALL", L"ALL"}, {L"REINSTALLMODE", L"omus"}};
        properties.insert(properties.end(), commandLine.begin(), commandLine.end());
        properties.emplace_back(L"PATCH", patch.path);
        properties.emplace_back(L"TRANSFORMS", transforms);
        answer = RunPackageInstall(product.localPackage, properties, nullptr, &patch);
    }
    for (const auto& file : files)
        DeleteFileW(file.c_str());
    return answer;
}

// The ProductCode property of a package; empty when it cannot be read.
std::wstring PackageProductCode(const std::wstring& path)
{
    MSIHANDLE database = 0, view = 0, record = 0;
    std::wstring code;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t text[64] = {};
        DWORD length = 64;
        if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
            code = text;
    }
    for (MSIHANDLE handle : {record, view, database})
        if (handle)
            MsiCloseHandle(handle);
    return code;
}

} // namespace
} // namespace msi_service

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
    PatchApplication patch{patchPackage, package.patchCode, package.transformList};
    for (const auto& product : targets) {
        answer = ApplyPatchToProduct(package, patch, product, *properties);
        if (answer != ERROR_SUCCESS && answer != ERROR_SUCCESS_REBOOT_REQUIRED)
            break;
    }
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: " + std::to_wstring(answer));
    return answer;
}
