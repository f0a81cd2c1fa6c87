// Reading one patch: its type from the section, its summary row from the merged QVSummaryPatch table, the member
// product codes of a core patch, and the check that the section's file and patch code agree.
#include "engine/Patch.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "config/PatchInfo.h"
#include "engine/Distribution.h"
#include "engine/EngineMessageBox.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/message_box.h"
#include "toolbox/GeneralUtilities.h"


namespace {

// The box, the cancellation and the error that end the load for a section the package does not match.
[[noreturn]] void RefusePatchSection(const std::wstring& text)
{
    // The box returns only after the user has answered it, so the cancellation and the exception
    // follow the answer.
    ShowEngineMessageBox(text, L"Distribution Error", MB_OK | MB_ICONERROR);
    // The application object may be absent; the exception is thrown in either case, so code after
    // a call to this function can rely on the checked condition.
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->CancelInstallation();
    throw OperationAborted(__FILE__, __LINE__, text.c_str(), L"CPatch::Populate");
}

// The time stamp may be null, and a null character pointer must not go into the stream, so an
// empty text takes its place.
void LogPatchProgress(const wchar_t* what, const std::wstring& name)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    ConfigLog(16) << L"***Progress Info*** " << what << L" CPatch::Populate for " << name << L". "
                  << (stamp ? stamp : L"") << std::flush;
}

}  // namespace

bool CPatch::Populate(MsiDatabase& mergedDatabase, CDistribution* owner, CConfigInfo::PatchInfo* record)
{
    distribution = owner;
    configuration = record;
    productId = record->GetProductId();
    productCode = record->GetProductCode();
    patchCode = record->GetPatchCode();
    const std::wstring& section = record->GetSectionName();

    // Case does not matter, so `Major` and `major` both give 2. An empty or unknown text is
    // refused, which means type is 0, 1 or 2 after a successful load, as BuildCommandLine expects.
    const std::wstring& typeText = record->GetType();
    if (_wcsicmp(typeText.c_str(), L"major") == 0)
        type = 2;
    else if (_wcsicmp(typeText.c_str(), L"minor") == 0)
        type = 1;
    else if (_wcsicmp(typeText.c_str(), L"smallUpdate") == 0)
        type = 0;
    else
        RefusePatchSection(L"Initialization aborted. Patch section [" + section +
                           L"] in setup.ini file contains an invalid Type value (=" + typeText + L").");

    MsiSmartPtr<MsiDatabase> database(&mergedDatabase);
    // The table comes in two layouts, with and without a ProductId column. This flag picks the
    // query text and the parameter record together: the record needs one field for each question
    // mark, in the same order.
    const bool byProductId = owner->GetTableCache().HasSummaryPatchColumn(database);
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(byProductId ? 2 : 1);
    if (byProductId) {
        parameters->SetString(1, productId.c_str());
        parameters->SetString(2, productCode.c_str());
    } else {
        parameters->SetString(1, productCode.c_str());
    }
    MsiSmartPtr<MsiRecord> row;
    // When the merged database has no such table, row stays empty and the load ends in the same
    // refusal as a section without a matching row.
    if (database->TableExists(L"QVSummaryPatch")) {
        MsiSmartPtr<MsiView> view = database->ExecuteQuery(
            byProductId ? L"SELECT ProductName, CoreProductCode, PatchVersion, BaseProductVersion, Condition, "
                          L"VisibleInSummary FROM QVSummaryPatch WHERE ProductId = ? AND ProductCode = ?"
                        : L"SELECT ProductName, CoreProductCode, PatchVersion, BaseProductVersion, Condition, "
                          L"VisibleInSummary FROM QVSummaryPatch WHERE ProductCode = ?",
            parameters);
        row = view->Fetch();
    }
    if (!row)
        RefusePatchSection(L"Initialization aborted. Patch section [" + section +
                           L"] in setup.ini file contains an invalid ProductId key value (=" + productId +
                           L") or invalid ProductCode key value (=" + productCode + L").");
    // Field numbers start at 1 and follow the order of the SELECT list, so a column added or moved
    // there must be moved here as well.
    productName = row->GetString(1).GetString();
    const std::wstring coreProductCode = row->GetString(2).GetString();
    patchVersion = row->GetString(3).GetString();
    baseProductVersion = row->GetString(4).GetString();
    condition = row->GetString(5).GetString();
    // Only the exact text `0` hides the patch; an empty field leaves it visible.
    visibleInSummary = std::wstring(row->GetString(6).GetString()) != L"0";
    LogPatchProgress(L"Entering", productName);

    // A core patch is one whose row names its own product code as the core. The comparison is
    // case-sensitive, unlike that of the type.
    if (coreProductCode == productCode) {
        MsiSmartPtr<MsiRecord> memberKey = MsiRecord::Create(1);
        // With the ProductId column the members are the rows sharing this patch's id; without it,
        // they are the rows that name this product code as their core. Either way the core patch's
        // own row is among them.
        memberKey->SetString(1, byProductId ? productId.c_str() : productCode.c_str());
        MsiSmartPtr<MsiView> members = database->ExecuteQuery(
            byProductId ? L"SELECT ProductCode FROM QVSummaryPatch WHERE ProductId = ?"
                        : L"SELECT ProductCode FROM QVSummaryPatch WHERE CoreProductCode = ?",
            memberKey);
        while (MsiSmartPtr<MsiRecord> member = members->Fetch()) {
            // The list is created with the first row, so a null pointer means that there are no
            // members to claim, which is what ResolveCorePatch tests.
            if (!memberProductCodes)
                memberProductCodes = std::make_unique<std::vector<std::wstring>>();
            memberProductCodes->push_back(member->GetString(1).GetString());
        }
    }

    const std::wstring& path = record->GetPath();
    // Only the text after the last dot counts, in either case: `fix.v2.MSP` is a patch package,
    // while `fix.msi` or a name without a dot is treated as a full package.
    const size_t dot = path.rfind(L'.');
    isPatchPackage = dot != std::wstring::npos && _wcsicmp(path.c_str() + dot + 1, L"msp") == 0;
    // Together with the next check this makes patchCode non-empty exactly for patch packages.
    // IsNeeded looks the patch up by this code, and Install picks the installer call by the
    // package kind.
    if (isPatchPackage && patchCode.empty())
        RefusePatchSection(L"Initialization aborted. Patch section [" + section +
                           L"] in setup.ini file specifies an MSP but does not contain a PatchCode item.");
    if (!isPatchPackage && !patchCode.empty())
        RefusePatchSection(L"Initialization aborted. Patch section [" + section +
                           L"] in setup.ini file specifies an MSI but also contains a PatchCode item, which should "
                           L"only be set for MSPs.");
    LogPatchProgress(L"Exiting", productName);
    return true;
}
