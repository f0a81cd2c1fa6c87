// What a part's package run is told besides its features: the directories and properties gathered from the
// merged session for the part's product, and the standard properties every package run gets.
#include "engine/Part.h"

#include "app/OrlaInstallerApp.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "engine/Distribution.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"

#include <cwctype>

namespace {

// A session value through the installer's buffer protocol; false when the installer refuses the name.
bool ReadSessionValue(MSIHANDLE session, const std::wstring& name, bool directory, std::wstring& value)
{
    auto read = [&](wchar_t* buffer, DWORD* length) {
        return directory ? MsiGetTargetPathW(session, name.c_str(), buffer, length)
                         : MsiGetPropertyW(session, name.c_str(), buffer, length);
    };
    wchar_t probe[1] = {};
    DWORD length = 0;
    UINT answer = read(probe, &length);
    if (answer == ERROR_SUCCESS) {
        value.clear();
        return true;
    }
    if (answer != ERROR_MORE_DATA)
        return false;
    std::wstring text(length + 1, L'\0');
    length = static_cast<DWORD>(text.size());
    if (read(text.data(), &length) != ERROR_SUCCESS)
        return false;
    text.resize(length);
    value = std::move(text);
    return true;
}

bool HasLowerCaseLetter(const std::wstring& name)
{
    for (wchar_t c : name) {
        if (std::iswlower(c))
            return true;
    }
    return false;
}

// The part's names of one kind ("Directory" or "Property") that the merged package lists for its product.
void GatherKind(MsiSession& session, const std::wstring& kind, const std::wstring& productCode,
                std::map<std::wstring, std::wstring>& values)
{
    MsiSmartPtr<MsiDatabase> database = session.GetActiveDatabase();
    const std::wstring link = L"QV" + kind + L"Product";
    if (!database->TableExists(link.c_str()))
        return;
    // The product code is a parameter: codes and keys may hold quotes.
    const std::wstring query = L"SELECT `" + kind + L"` FROM `" + kind + L"`, `" + link + L"` WHERE `" + kind + L"`.`" +
                               kind + L"`=`" + link + L"`.`" + kind + L"_` AND `" + link + L"`.`ProductCode`=?";
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, productCode.c_str());
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query.c_str(), parameters);
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        const std::wstring name = row->GetString(1).GetString();
        if (HasLowerCaseLetter(name) || values.count(name) != 0)
            continue;
        std::wstring value;
        if (ReadSessionValue(session.GetHandle(), name, kind == L"Directory", value))
            values.emplace(name, value);
    }
}

// The install-certificate property of the distribution's driver certificate: the maker's when the merged session
// says its certificate is included, an OEM's when that one is; empty when neither is.
std::wstring InstallCertificateProperty(CDistribution& distribution)
{
    std::wstring included;
    if (distribution.GetProperty(L"QVCERTIFICATEINCLUDED", included))
        return L"QVINSTALLCERTIFICATE";
    if (distribution.GetProperty(L"OEMCERTIFICATEINCLUDED", included))
        return L"OEMINSTALLCERTIFICATE";
    return std::wstring();
}

}  // namespace

void CPart::CollectDirectoriesAndProperties(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2])
{
    directories.insert(presets[0].begin(), presets[0].end());
    GatherKind(session, L"Directory", productCode, directories);
    ownProperties.insert(presets[1].begin(), presets[1].end());
    GatherKind(session, L"Property", productCode, ownProperties);
}

void CPart::AddStandardProperties(std::map<std::wstring, std::wstring>& properties)
{
    const CConfigInfo* config = configuration != nullptr ? configuration->GetConfig() : nullptr;
    const CConfigInfo::DistributionInfo* info = config != nullptr ? config->GetDistributionInfo() : nullptr;
    properties.emplace(L"REBOOT", L"Suppress");
    properties.emplace(L"QVKOVOLAUNCHED", L"1");
    properties.emplace(L"PROMPTROLLBACKCOST", L"D");
    properties.emplace(L"REINSTALLMODE", L"vemus");
    properties.emplace(L"QVKOVODISTTITLE", info != nullptr ? info->GetTitle() : std::wstring());
    properties.emplace(L"QVKOVOLANGID", std::to_wstring(info != nullptr ? info->GetUILanguage() : 0));
    std::wstring root = config != nullptr ? config->GetRootPath().GetString() : L"";
    if (root.empty() || root.back() != L'\\')
        root += L'\\';
    properties.emplace(L"QVKOVODISTROOT", root);
    if (distribution == nullptr)
        return;
    CDistribution& owner = *distribution;
    std::wstring value;
    for (const wchar_t* builtBy : {L"QVXKBBUILTDIST", L"QVOEMBUILTDIST"}) {
        if (owner.GetProperty(builtBy, value))
            properties.emplace(builtBy, value);
    }
    if (owner.IsUpdateServiceRequested())
        properties.emplace(L"UPDATESERVICEREQUESTED", L"1");
    properties.emplace(L"QVKOVOINSTALLERVERSIONNUMERIC", owner.GetInstallerVersionText());
    const std::wstring certificate = InstallCertificateProperty(owner);
    if (!certificate.empty() && owner.GetProperty(certificate.c_str(), value))
        properties.emplace(certificate, value);
    COrlaInstallerApp* app = GetOrlaApp();
    if (app != nullptr && app->GetCmdLine().ValidatePathsTable())
        properties.emplace(L"QVPATHSVALIDATEDIRTABLE", L"1");
}
