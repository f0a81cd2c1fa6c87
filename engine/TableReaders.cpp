// Readers of the distribution's own tables in the merged package: the dependency rows and feature subsets, the
// hidden wizard pages, the executables' products and command lines, the per-product property flags, and what the
// session says about the distribution for the installation summary log.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/SystemWideLogStep.h"
#include "engine/DependencyRows.h"
#include "engine/FeatureSubsetTable.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "engine/PartDistributionAccess.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "config/ConfigLog.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

namespace {

// Turns a dialog name into the page number that keys hiddenPageConditions_. The comparison is
// exact and case-sensitive: "License2" gives 11, while "license2" matches nothing and gives 0.
int HiddenDialogPage(const std::wstring& dialog)
{
    static const std::pair<const wchar_t*, int> kPages[] = {
        {L"UserInfo", 2},  {L"FeatureInfo1", 4}, {L"SingleDirectory", 5}, {L"InstallationType", 6},
        {L"FeatureTree", 7}, {L"License", 10},   {L"License2", 11},       {L"QVCertificate", 13},
        {L"ConfirmStart", 15},
    };
    for (const auto& [name, page] : kPages)
        if (dialog == name)
            return page;
    // Unlisted names all end up at 0, so ReadHiddenDialogs files their conditions together under
    // that one key and raises no error.
    return 0;
}

// The join gives one row for each pairing of a dependency with a feature that names it, and a
// feature without a QVFeatureProduct row drops out. PopulateQvDependencyInfo reads the columns by
// position, so a column added or moved here shifts the field numbers there.
const wchar_t kPartDependencyQuery[] =
    L"SELECT QVDependency.Feature_, QVPartDependency.UpgradeCode, QVPartDependency.QVFeatureSubset, "
    L"QVPartDependency.VersionMin, QVPartDependency.VersionMax, QVPartDependency.Languages, "
    L"QVPartDependency.Attributes, QVFeatureProduct.ProductCode, QVDependency.Condition FROM QVDependency, "
    L"QVPartDependency, QVFeatureProduct WHERE QVPartDependency.Dependency=QVDependency.Dependency_ AND "
    L"QVDependency.Feature_=QVFeatureProduct.Feature_ ";

// The columns are again read by position. The product code is field 7 here but field 8 in the part
// query, so the two loops are not interchangeable.
const wchar_t kThirdPartyDependencyQuery[] =
    L"SELECT QVDependency.Feature_, QV3rdPartyDependency.SatisfiedCondition, QV3rdPartyDependency.Attributes, "
    L"QV3rdPartyDependency.Name, QV3rdPartyDependency.VersionMin, QV3rdPartyDependency.Info, "
    L"QVFeatureProduct.ProductCode FROM QVDependency, QV3rdPartyDependency, QVFeatureProduct WHERE "
    L"QVDependency.Dependency_=QV3rdPartyDependency.Dependency AND QVDependency.Feature_=QVFeatureProduct.Feature_ ";

std::wstring RowText(const MsiSmartPtr<MsiRecord>& row, UINT field)
{
    return row->GetString(field).GetString();
}

// The key is bound to the query's single question mark as a record field instead of being pasted
// into the SQL text, so a quote in an executable's name cannot break the statement.
MsiSmartPtr<MsiView> QueryWithKey(MsiSmartPtr<MsiDatabase>& database, const wchar_t* query, const std::wstring& key)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, key.c_str());
    return database->ExecuteQuery(query, parameters);
}

}  // namespace

// The table is made on first use and kept, so the reference stays the same one for later callers
// as long as featureSubsets_ is not replaced.
CFeatureSubsetTable& CDistribution::GetFeatureSubsetTable()
{
    if (!featureSubsets_)
        featureSubsets_ = std::make_shared<CFeatureSubsetTable>();
    return *featureSubsets_;
}

std::vector<ThirdPartyDependencyRow>& CDistribution::GetThirdPartyDependencyRows()
{
    if (!thirdPartyRows_)
        thirdPartyRows_ = std::make_shared<std::vector<ThirdPartyDependencyRow>>();
    return *thirdPartyRows_;
}

// Reads both kinds of dependency into memory. The feature subsets are filled even when the package
// has no dependency tables. Rows are appended and nothing is cleared here, so a second call would
// add them again.
void CDistribution::PopulateQvDependencyInfo()
{
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    GetFeatureSubsetTable().Populate(database, *this);
    if (!database->TableExists(L"QVDependency") || !database->TableExists(L"QVFeatureProduct"))
        return;
    if (database->TableExists(L"QVPartDependency")) {
        MsiSmartPtr<MsiView> rows = database->ExecuteQuery(kPartDependencyQuery);
        // Fetch hands back an empty pointer after the last row, which ends the loop; a query
        // without rows never enters it.
        while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
            CPart* part = FindPartByProductCode(RowText(row, 8));
            // The arguments follow the row's constructor, not the SELECT: the feature, field 1,
            // comes after the attributes, field 7. A null Attributes column reads as 0.
            GetDependencyRows().emplace_back(RowText(row, 2), RowText(row, 3), database, RowText(row, 4),
                                             RowText(row, 5), RowText(row, 6), row->GetIntegerOr(7, 0),
                                             RowText(row, 1), part, RowText(row, 9));
        }
    }
    if (database->TableExists(L"QV3rdPartyDependency")) {
        MsiSmartPtr<MsiView> rows = database->ExecuteQuery(kThirdPartyDependencyQuery);
        while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
            // The part is looked up by the product code of the feature that has the dependency, so
            // one dependency named by features of two products yields two rows, each with its own
            // part.
            CPart* part = FindPartByProductCode(RowText(row, 7));
            GetThirdPartyDependencyRows().emplace_back(RowText(row, 1), RowText(row, 2), row->GetIntegerOr(3, 0),
                                                       RowText(row, 4), RowText(row, 5), RowText(row, 6), part, this);
        }
    }
}

void CDistribution::GetCustomExecuteProduct(std::wstring& productCode, MsiSmartPtr<MsiDatabase> database,
                                            const std::wstring& executable)
{
    // Clearing first makes an empty result mean that there is no table or no row for the
    // executable. If several rows match, just the first one fetched counts.
    productCode.clear();
    if (!database->TableExists(L"QVCustomExecuteProduct"))
        return;
    MsiSmartPtr<MsiView> rows =
        QueryWithKey(database, L"SELECT ProductCode FROM QVCustomExecuteProduct WHERE QVExecutable=?", executable);
    if (MsiSmartPtr<MsiRecord> row = rows->Fetch())
        productCode += RowText(row, 1);
}

void CDistribution::ReadKovoCustomExecute(const std::wstring& executable, std::wstring& commandLine, bool& found)
{
    // Conditions see the user's feature choices.
    if (!customExecuteStatesApplied_) {
        // The flag is set after the states are applied, so an exception leaves it unset and the
        // next call tries again. While it is set, later feature choices do not reach the session
        // through this method.
        ApplyFeatureStatesToSession();
        customExecuteStatesApplied_ = true;
    }
    // commandLine is written only together with found = true; on the other paths the caller keeps
    // what it passed in.
    found = false;
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    MsiSmartPtr<MsiView> rows = QueryWithKey(
        database,
        L"SELECT QVKovoCustomExecute.Condition, QVKovoCustomExecute.CmdLineFormatted FROM QVKovoCustomExecute "
        L"WHERE QVKovoCustomExecute.QVExecutable=?",
        executable);
    MsiSmartPtr<MsiRecord> row = rows->Fetch();
    if (!row)
        return;
    const int holds = EvaluateCondition(RowText(row, 1));
    // MSICONDITION_NONE is the answer for an empty condition and counts as true. A false condition
    // and one that cannot be evaluated both leave the command out.
    if (holds != MSICONDITION_TRUE && holds != MSICONDITION_NONE)
        return;
    found = true;
    commandLine = session->FormatText(RowText(row, 2).c_str()).GetString();
}

void CDistribution::ReadPropertyProductFlags(CPart& part, bool usePart, int& exclusionKind, bool& hideFromSummary)
{
    // These two values are the answer for a part without a core part when usePart is false; they
    // are set before the lookup so that the early return leaves nothing uninitialised.
    exclusionKind = 1;
    hideFromSummary = false;
    CPart* product = usePart ? &part : part.corePart;
    if (product == nullptr)
        return;
    ReadPartOsExclusion(*this, *product, exclusionKind, hideFromSummary);
}

// An empty property or a missing core part leaves value untouched, so a caller can put its default
// there first: value "1" stays "1" unless the property has text.
void CDistribution::GetPropertyProductValue(CPart& part, const wchar_t* baseName, std::wstring& value, bool useOwner)
{
    CPart* product = useOwner ? part.corePart : &part;
    if (product == nullptr)
        return;
    const std::wstring found = PartPropertyValue(*this, *product, baseName);
    if (!found.empty())
        value = found;
}

void CDistribution::UpdateSystemWideLoggingInInitialization()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app == nullptr)
        return;
    // The step object lives until the function returns, so it spans the setting of the path, the
    // type and the launcher.
    SystemWideLogStep step(app);
    app->SetSystemWideLogPath();
    std::wstring value;
    // The first property that is set decides, so XKB wins over OEM when both are. value only
    // receives the text and is not looked at.
    const wchar_t* type = GetProperty(L"QVXKBBUILTDIST", value)   ? L"XKB"
                          : GetProperty(L"QVOEMBUILTDIST", value) ? L"OEM"
                                                                  : L"QV";
    app->SetSystemWideLogDistributionType(type);
    // Maintenance mode is asked before the suite, so a run with both properties set is logged as
    // KovoUninstaller.
    const wchar_t* launcher = GetProperty(L"QVRUNNINGINMAINTENANCEMODE", value) ? L"KovoUninstaller"
                              : GetProperty(L"QVRUNNINGINKOVOSUITE", value)     ? L"KovoSuite"
                                                                                : L"User";
    app->SetSystemWideLogLaunchedBy(launcher);
}

void CDistribution::ReadHiddenDialogs()
{
    COrlaInstallerApp* app = GetOrlaApp();
    // Without an app the mode is 0, which takes the early return below, and no page condition is
    // stored.
    const int mode = app ? app->GetCmdLine().GetUIMode() : 0;
    if (mode == 0 || mode == 1 || mode == 32)
        return;
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    if (!database->TableExists(L"QVHideDialog"))
        return;
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(L"SELECT `Dialog`, `Condition` FROM `QVHideDialog`");
    // The conditions are stored as text and not evaluated here.
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch())
        hiddenPageConditions_.emplace(HiddenDialogPage(row->GetString(1).GetString()), row->GetString(2).GetString());
}

// Copies the action state of each feature in the tree into the MSI session, so that conditions
// evaluated there see the choices. Without a tree the session keeps its states.
void CDistribution::ApplyFeatureStatesToSession()
{
    if (!featureTree_)
        return;
    MsiSmartPtr<MsiSession> session = GetSession();
    for (CFeature* feature = featureTree_->GetNext(nullptr); feature; feature = featureTree_->GetNext(feature)) {
        // The try block sits inside the loop so that one refused feature does not keep the
        // features after it from being set.
        try {
            session->SetFeatureState(feature->name.c_str(), static_cast<INSTALLSTATE>(feature->GetActionState()));
        } catch (const MsiInstallerError& error) {
            // Features the package does not know (placeholders, linked-distribution menus) are the engine's own.
            ConfigLog(4) << L"Feature " << feature->name << L" keeps its session state (" << error.GetCode() << L")."
                         << std::flush;
        }
    }
}
