// The licence agreements of the parts and patches, read from the merged package: each key goes to the install
// it belongs to, unless the command line disables it with the checksum the distribution stores for its file.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "config/LicensePages.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/profile.h"
#include "toolbox/KovoChecksum.h"

#include <memory>

namespace {

// The checksum file the identification file names, loaded; null when there is none or it cannot be read.
std::unique_ptr<KovoToolbox::KovoChecksum> LoadDistributionChecksums(const CConfigInfo& config)
{
    const CConfigInfo::DistributionInfo* info = config.GetDistributionInfo();
    if (info == nullptr)
        return nullptr;
    std::wstring idFile;
    info->GetIdFileFullPath(idFile);
    wchar_t name[MAX_PATH + 1] = {};
    GetPrivateProfileStringW(L"Volume Id", L"MD5ChecksumFile", L"", name, MAX_PATH, idFile.c_str());
    if (name[0] == L'\0')
        return nullptr;
    std::wstring root = config.GetRootPath().GetString();
    try {
        const std::wstring path = MakeAbsolutePath(root.c_str(), name);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return nullptr;
        auto checksums = std::make_unique<KovoToolbox::KovoChecksum>();
        checksums->LoadChecksumFile(KovoToolbox::StrictPath(path.c_str(), KovoToolbox::kStrictPathFile));
        return checksums;
    } catch (const std::exception& error) {
        ConfigLog(2) << L"Error: the checksum file " << name << L" of the distribution cannot be read: "
                     << error.what() << std::flush;
        return nullptr;
    }
}

// A key listed in /disableEULAs stays attached unless a licence page knows its file and the distribution's
// checksum of that file is the one given with the key.
bool IsEulaDisabled(const CConfigInfo& config, KovoToolbox::KovoChecksum* checksums, const std::wstring& key)
{
    COrlaInstallerApp* app = GetOrlaApp();
    std::wstring given;
    if (app == nullptr || !app->GetCmdLine().GetDisabledEulaEntry(key.c_str(), given) || checksums == nullptr)
        return false;
    std::wstring file;
    for (int page : {10, 11}) {
        CConfigInfo::DialogInfo* dialog = nullptr;
        config.GetDialogInfo(page, dialog);
        if (const auto* licenses = dynamic_cast<CConfigInfo::LicenseDialogInfo*>(dialog))
            file = licenses->FindLicense(key.c_str());
        if (!file.empty())
            break;
    }
    if (file.empty())
        return false;
    // The checksum file names its files relative to the distribution's root.
    std::wstring root = config.GetRootPath().GetString();
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    if (file.size() > root.size() && win32::EqualsNoCase(file.substr(0, root.size()), root))
        file.erase(0, root.size());
    try {
        return checksums->CheckFile(KovoToolbox::StrictPath(file.c_str(), KovoToolbox::kStrictPathFile), given) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void CDistribution::PopulateEulas()
{
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    if (!database->TableExists(L"QVEULAProduct")) {
        SetLicenseFlag(true);
        return;
    }
    COrlaInstallerApp* app = GetOrlaApp();
    const int mode = app ? app->GetCmdLine().GetUIMode() : 0;
    if (mode == 0 || mode == 1 || mode == 32)
        return;
    const std::unique_ptr<KovoToolbox::KovoChecksum> checksums = LoadDistributionChecksums(config_);

    MsiSmartPtr<MsiView> products = database->ExecuteQuery(L"SELECT `Eula`, `ProductCode` FROM `QVEULAProduct`");
    while (MsiSmartPtr<MsiRecord> row = products->Fetch()) {
        const std::wstring key = row->GetString(1).GetString();
        if (!IsEulaDisabled(config_, checksums.get(), key))
            FindPartByProductCode(row->GetString(2).GetString())->eulas.push_back(key);
    }
    if (!database->TableExists(L"QVEULAPatch"))
        return;
    MsiSmartPtr<MsiView> patches =
        database->ExecuteQuery(L"SELECT `Eula`, `ProductId`, `ProductCode` FROM `QVEULAPatch`");
    while (MsiSmartPtr<MsiRecord> row = patches->Fetch()) {
        const std::wstring key = row->GetString(1).GetString();
        if (!IsEulaDisabled(config_, checksums.get(), key))
            FindPatch(row->GetString(2).GetString(), row->GetString(3).GetString())->eulas.push_back(key);
    }
}
