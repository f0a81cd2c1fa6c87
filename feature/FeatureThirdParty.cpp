// The feature of a part that runs its own installer: its states from the package's conditions, the states
// its commands allow, and temporary component, feature-component and cost rows so that costing counts it.
#include "feature/Feature.h"

#include "feature/MergedTableCache.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiTableInformation.h"
#include "msi/MsiView.h"

namespace {

const wchar_t kThirdPartyColumns[] =
    L"SELECT QV3rdPartyInstallCost.Directory_, QV3rdPartyInstallCost.CostLocal, QV3rdPartyInstallCost.CostSource, "
    L"QV3rdPartyInstallFakeFeature.LocalCondition, QV3rdPartyInstallFakeFeature.SourceCondition, "
    L"QV3rdPartyInstallFakeFeature.AdvertiseCondition, QV3rdPartyInstallFakeFeature.LocalCmd, "
    L"QV3rdPartyInstallFakeFeature.SourceCmd, QV3rdPartyInstallFakeFeature.AdvertiseCmd, "
    L"QV3rdPartyInstallFakeFeature.RemoveCmd";
const wchar_t kThirdPartyCurrentColumns[] =
    L", QV3rdPartyInstallFakeFeature.CurrentLocalCondition, QV3rdPartyInstallFakeFeature.CurrentSourceCondition, "
    L"QV3rdPartyInstallFakeFeature.CurrentAdvertisedCondition";
const wchar_t kThirdPartyFrom[] =
    L" FROM QVFakeFeature, QV3rdPartyInstallCostMap, QV3rdPartyInstallCost, QV3rdPartyInstallFakeFeature WHERE "
    L"QVFakeFeature.Feature_=? AND QVFakeFeature.Reference_=QV3rdPartyInstallCostMap.Reference_ AND "
    L"QVFakeFeature.Reference_=QV3rdPartyInstallFakeFeature.Reference AND QVFakeFeature.Type=4 AND "
    L"QV3rdPartyInstallCostMap.InstallCost_=QV3rdPartyInstallCost.InstallCost";

std::wstring ThirdPartyText(MsiRecord& row, UINT field)
{
    return row.GetString(field).GetString();
}

// A key of the column not yet used: the base with the first free number.
std::wstring ThirdPartyUniqueKey(MsiSmartPtr<MsiDatabase>& database, const wchar_t* table, const wchar_t* column)
{
    MsiSmartPtr<MsiTableInformation> information(new MsiTableInformation(database, table));
    return information->GenerateUniqueKey(database, column, L"QV3rdPartyInstall");
}

}  // namespace

bool CFeature::HasExtendedThirdPartySchema()
{
    if (extendedThirdPartySchema == -1) {
        MsiSmartPtr<MsiView> view = msiSession->GetActiveDatabase()->ExecuteQuery(L"SELECT * FROM QV3rdPartyInstallFakeFeature");
        extendedThirdPartySchema = view->GetColumnNames()->GetFieldCount() > 13 ? 1 : 0;
    }
    return extendedThirdPartySchema == 1;
}

void CFeature::Setup3rdPartyFeature()
{
    MsiSmartPtr<MsiDatabase> database = msiSession->GetActiveDatabase();
    for (const wchar_t* table : {L"QVFakeFeature", L"QV3rdPartyInstallCostMap", L"QV3rdPartyInstallCost",
                                 L"QV3rdPartyInstallFakeFeature"}) {
        if (!database->TableExists(table))
            return;
    }
    const bool extended = HasExtendedThirdPartySchema();
    const std::wstring query = std::wstring(kThirdPartyColumns) + (extended ? kThirdPartyCurrentColumns : L"") + kThirdPartyFrom;
    MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
    key->SetString(1, name.c_str());
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(query.c_str(), key);
    const bool installerCosting = !tableCache->HasComponentCostTable(database);
    MsiSmartPtr<MsiView> costView;
    bool first = true;
    while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
        const std::wstring directoryKey = ThirdPartyText(*row, 1);
        const int costLocal = row->GetIntegerOr(2, 0);
        const int costSource = row->GetIntegerOr(3, 0);
        if (first) {
            installedState = 2;
            const struct {
                UINT condition;
                UINT current;
                int state;
            } triples[] = {{4, 11, 3}, {5, 12, 4}, {6, 13, 1}};
            for (const auto& triple : triples) {
                if (installedState != 2)
                    break;
                const bool holds = msiSession->EvaluateCondition(ThirdPartyText(*row, triple.condition).c_str()) == MSICONDITION_TRUE;
                const std::wstring current = extended ? ThirdPartyText(*row, triple.current) : std::wstring();
                if (!current.empty()) {
                    installedState = msiSession->EvaluateCondition(current.c_str()) == MSICONDITION_TRUE ? triple.state : 2;
                    actionState = holds ? 2 : triple.state;
                    break;
                }
                if (holds)
                    installedState = triple.state;
            }
            if (installedState != 2)
                display = 0;
            validStates = 0;
            const struct {
                UINT command;
                int state;
            } commands[] = {{7, 3}, {8, 4}, {9, 1}, {10, 2}};
            for (const auto& command : commands) {
                if (!ThirdPartyText(*row, command.command).empty())
                    validStates |= 1 << command.state;
            }
        }

        const std::wstring component = ThirdPartyUniqueKey(database, L"Component", L"Component");
        PylonString<wchar_t*> guid;
        GenerateGuidString(guid);
        MsiSmartPtr<MsiRecord> values = MsiRecord::Create(3);
        values->SetString(1, component.c_str());
        values->SetString(2, guid.GetString());
        values->SetString(3, directoryKey.c_str());
        database->ExecuteQuery(
            L"INSERT INTO Component (Component, ComponentId, Directory_, Attributes) VALUES (?, ?, ?, 0) TEMPORARY",
            values);
        MsiSmartPtr<MsiRecord> link = MsiRecord::Create(2);
        link->SetString(1, name.c_str());
        link->SetString(2, component.c_str());
        database->ExecuteQuery(L"INSERT INTO FeatureComponents (Feature_, Component_) VALUES (?, ?) TEMPORARY", link);

        if (installerCosting) {
            if (first) {
                if (!database->TableExists(L"ReserveCost")) {
                    const MsiColumnDef columns[] = {{L"ReserveKey", L"g72", true},  {L"Component_", L"g72", false},
                                                    {L"ReserveFolder", L"g72", false}, {L"ReserveLocal", L"j4", false},
                                                    {L"ReserveSource", L"j4", false}, {nullptr, nullptr, false}};
                    database->CreateTable(L"ReserveCost", columns, -1, true);
                }
                costView = database->ExecuteQuery(
                    L"SELECT ReserveKey, Component_, ReserveFolder, ReserveLocal, ReserveSource FROM ReserveCost");
            }
            MsiSmartPtr<MsiRecord> cost = MsiRecord::Create(5);
            cost->SetString(1, ThirdPartyUniqueKey(database, L"ReserveCost", L"ReserveKey").c_str());
            cost->SetString(2, component.c_str());
            cost->SetString(3, directoryKey.c_str());
            cost->SetInteger(4, costLocal);
            cost->SetInteger(5, costSource);
            costView->Modify(MSIMODIFY_INSERT_TEMPORARY, cost);
        } else {
            if (first)
                costView = database->ExecuteQuery(L"SELECT Component_, FileCostsIn4KB, NumFiles, RegCosts FROM QVComponentCost");
            MsiSmartPtr<MsiRecord> cost = MsiRecord::Create(4);
            cost->SetString(1, component.c_str());
            cost->SetInteger(2, costLocal <= 0 ? 0 : static_cast<int>((static_cast<int64_t>(costLocal) + 4095) / 4096));
            cost->SetInteger(3, 1);
            cost->SetInteger(4, 0);
            costView->Modify(MSIMODIFY_INSERT_TEMPORARY, cost);
        }
        first = false;
    }
}
