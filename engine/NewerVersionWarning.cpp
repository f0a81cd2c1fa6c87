// Two checks of installed software and package conditions that the engine makes itself: the warning about an
// installed newer version whose dependents are left short, and the framework's marker that switches a feature off.
#include "engine/Distribution.h"

#include "config/ConfigLog.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDependentInfo.h"
#include "msi/QVDependentList.h"
#include "platform/installer/msi_service_api.h"
#include "toolbox/PylonString.h"
#include "toolbox/VersionNumber.h"

namespace {

// The related product's "VersionString"; false when the installer cannot give it.
bool RelatedProductVersion(const wchar_t* product, std::wstring& version)
{
    // There is room for 254 characters and the terminator; a longer version makes the call fail
    // with ERROR_MORE_DATA, which counts as no version.
    wchar_t buffer[255] = {};
    DWORD length = 255;
    if (MsiGetProductInfoW(product, L"VersionString", buffer, &length) != ERROR_SUCCESS)
        return false;
    version = buffer;
    return true;
}

void LogNewerVersionWarning(const CPart& part, const QVDependentInfo& dependent)
{
    PylonString<wchar_t*> text;
    text.Format(L"WARNING: %s cannot install because a newer version already exists on the system. The installed "
                L"newer version has missing dependencies and may not function as expected. If any products "
                L"depending on %s are installed from this installer, they also may not function as expected. ",
                part.productName.c_str(), part.productName.c_str());
    std::wstring line = text.GetString();
    const wchar_t* infocode = dependent.GetResolvedTargetInfocode();
    // The info code is optional: a null or empty one leaves the warning without its last sentence.
    if (infocode != nullptr && *infocode != L'\0') {
        PylonString<wchar_t*> help;
        help.Format(L"For more information, look up info code %s on the Quorvant information web page.", infocode);
        line += help.GetString();
    }
    ConfigLog(4) << line << std::flush;
}

}  // namespace

// Lists the installed products that share each part's upgrade code. A product is reported when its
// version is above the part's, the dependents list knows it and its entry has a local target
// feature. A product that fails a test is skipped and the listing goes on. The result is log lines
// only; nothing is returned to the caller.
void CDistribution::WarnNewerVersionInstalled()
{
    QVDependentList* dependents = QVDependentList::Instance();
    for (CPart* part : parts_) {
        for (DWORD index = 0;; ++index) {
            // A product code is 38 characters with its braces, plus the terminator.
            wchar_t product[39] = {};
            // Every result but success ends the listing for this part, not just
            // ERROR_NO_MORE_ITEMS; otherwise a lasting error would keep the endless loop running.
            if (MsiEnumRelatedProductsW(part->upgradeCode.c_str(), 0, index, product) != ERROR_SUCCESS)
                break;
            std::wstring version;
            if (!RelatedProductVersion(product, version))
                continue;
            // An equal version is skipped too: 2.0 installed against 2.0 in the part gives no
            // warning.
            if (KovoToolbox::VersionNumber(version.c_str()).Compare(part->productVersion.c_str()) <= 0)
                continue;
            const int found = dependents != nullptr ? dependents->IndexOf(product) : -1;
            if (found < 0)
                continue;
            const QVDependentInfo* dependent = dependents->GetAt(found);
            if (dependent->HasLocalTargetFeature())
                LogNewerVersionWarning(*part, *dependent);
        }
    }
}

bool CDistribution::IsFeatureDisabledByCondition(const CFeature* feature)
{
    if (feature == nullptr || !IsXkbBuilt())
        return false;
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    // A package may lack the Condition table, and a query on a missing table would fail, so its
    // absence is answered first.
    if (!database->TableExists(L"Condition"))
        return false;
    // The name is bound to the question mark in the query as a parameter, so a quote in it cannot
    // change the SQL.
    MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
    key->SetString(1, feature->name.c_str());
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(L"SELECT `Condition` FROM `Condition` WHERE `Feature_`=?", key);
    // A feature can have several rows, one for each install level, so the search goes on until a
    // marked one is true.
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch()) {
        const std::wstring condition = row->GetString(1).GetString();
        // A condition without the marker is passed over even if it would be true, as it does not
        // belong to this check.
        if (condition.find(L"QVXKB_DISABLED_THIS_FEATURE") == std::wstring::npos)
            continue;
        try {
            // False, empty and erroneous conditions all fail this comparison, and the next row is
            // tried.
            if (GetSession()->EvaluateCondition(condition.c_str()) == MSICONDITION_TRUE)
                return true;
        } catch (const MsiInstallerError&) {
            // A condition the installer cannot read switches nothing off.
        }
    }
    return false;
}
