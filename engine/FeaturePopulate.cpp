// Filling a feature node from its package row, its part and the machine, and the per-feature table readers
// of the install-level passes.
#include "feature/Feature.h"

#include "config/ConfigLog.h"
#include "engine/Part.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/WindowsVersion.h"

namespace {

// A stream that drops the line (no application log) is not worth the clock and the formatting.
const wchar_t* FeaturePopulateStamp(const std::wostream& log)
{
    const wchar_t* stamp = log ? KovoToolbox::GetTimeStampText() : nullptr;
    return stamp ? stamp : L"";
}

// The session's database, fetched only when a table test does not know its answer yet.
auto FeatureSessionDatabase(MsiSession* session)
{
    return [session] { return session->GetActiveDatabase(); };
}

MsiSmartPtr<MsiRecord> FeatureKeyRecord(const std::wstring& key)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    record->SetString(1, key.c_str());
    return record;
}

// Most rows leave the description, the directory and the transitive condition empty: an empty text is cleared
// instead of moved, which costs a call each.
void TakeText(std::wstring& to, std::wstring& from)
{
    if (from.empty())
        to.clear();
    else
        to = std::move(from);
}

}  // namespace

void CFeature::Populate(PopulateRow&& row)
{
    TakeText(name, row.name);
    TakeText(originalKey, row.originalKey);
    TakeText(title, row.title);
    TakeText(description, row.description);
    display = row.display;
    level = row.level;
    TakeText(directory, row.directory);
    attributes = row.attributes;
    transitive = row.transitive;
    transitiveAttributes = row.transitiveAttributes;
    TakeText(transitiveCondition, row.transitiveCondition);
    transitiveConditionResult = 2;
    part = row.part;
    msiSession = row.session;
    specFileRequest = row.specFileRequest;
    tableCache = row.tableCache;
    // A stream that drops the line (no application log) is not worth the formatting: two lines per feature, both
    // to the stream asked for once.
    std::wostream& log = ConfigLog(16);
    if (log)
        log << L"***Progress Info*** Entering CFeature::Populate for " << name << L". " << FeaturePopulateStamp(log)
            << std::flush;

    if (part != nullptr) {
        try {
            // Of the two kinds only the machine's own (2 under WOW64, else 3) can exclude: the other answers no.
            bool excluded = false;
            bool hidden = false;
            part->IsOsExcluded(KovoToolbox::IsWow64() ? 2 : 3, excluded, hidden);
            if (excluded)
                specFileRequest = -1;
        } catch (...) {
            ConfigLog(2) << L"Error: Exception determining OS compatibly in function " << L"CFeature::Populate"
                         << std::flush;
            throw;
        }
    }

    if (row.makeFakeChoices)
        fakeChoices = row.makeFakeChoices(*this, specFileRequest == 2);
    if (fakeChoices != nullptr) {
        fakeType = 2;
    } else {
        if (part != nullptr)
            part->AddFeature(this);
        if (row.placeholder) {
            fakeType = 3;
        } else if (part == nullptr) {
            fakeType = 1;
        } else if (part->runsOwnInstaller) {
            fakeType = 4;
            Setup3rdPartyFeature();
        }
    }

    if (fakeType != 4) {
        try {
            const auto stateIn = [this](int productState) {
                int state = 2;
                if (part != nullptr)
                    state = productState == 5 || productState == 1
                                ? tableCache->GetFeatureState(part->productCode.c_str(), originalKey.c_str())
                                : productState;
                return state == -1 ? 2 : state;
            };
            installedState = stateIn(part != nullptr ? part->installedState : 2);
            secondaryInstalledState = stateIn(part != nullptr ? part->olderInstalledState : 2);
        } catch (...) {
            ConfigLog(2) << L"Error: Exception in function " << L"CFeature::Populate" << L". Feature=\"" << name
                         << L"\"" << std::flush;
            throw;
        }
    }

    UpdateDirectoryBrowseRestriction(directoryBrowseDisabled);
    if (log)
        log << L"***Progress Info*** Exiting CFeature::Populate for " << name << L". " << FeaturePopulateStamp(log)
            << std::flush;
}

void CFeature::ApplyConditionLevels()
{
    // A node made outside a package has no tables to read.
    if (msiSession == nullptr || tableCache == nullptr)
        return;
    if (!tableCache->HasConditionTable(FeatureSessionDatabase(msiSession)))
        return;
    MsiSmartPtr<MsiDatabase> database = msiSession->GetActiveDatabase();
    MsiSmartPtr<MsiView> view = tableCache->GetConditionView(database);
    view->Execute(FeatureKeyRecord(name));
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        if (msiSession->EvaluateCondition(row->GetString(1).GetString()) != MSICONDITION_TRUE)
            continue;
        level = row->GetInteger(2);
        if (level == 0)
            break;
    }
}

void CFeature::ApplyFeatureDisplay()
{
    if (msiSession == nullptr || tableCache == nullptr)
        return;
    if (!tableCache->HasFeatureDisplayTable(FeatureSessionDatabase(msiSession)))
        return;
    MsiSmartPtr<MsiDatabase> database = msiSession->GetActiveDatabase();
    MsiSmartPtr<MsiView> view = tableCache->GetFeatureDisplayView(database);
    view->Execute(FeatureKeyRecord(name));
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        const MfcPylonString condition = row->GetString(1);
        MSICONDITION result;
        try {
            result = msiSession->EvaluateCondition(condition.GetString());
        } catch (const MsiInstallerError&) {
            std::wostream& log = ConfigLog(16);
            log << L"ERROR! Feature: " << name << L" Condition: " << condition.GetString()
                << L" The conditional expression has a syntax error in the QVFeatureDisplay table"
                << FeaturePopulateStamp(log) << L" ---" << std::flush;
            continue;
        }
        if (result != MSICONDITION_TRUE)
            continue;
        if (row->GetIntegerOr(3, 0) & 1)
            ignoresSubtreeRequest = true;
        else
            display = row->GetInteger(2);
    }
}

void CFeature::UpdateDirectoryBrowseRestriction(bool& flag)
{
    flag = false;
    if (!tableCache->HasDisableDirectoryBrowseTable(FeatureSessionDatabase(msiSession)))
        return;
    MsiSmartPtr<MsiDatabase> database = msiSession->GetActiveDatabase();
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(
        L"SELECT QVDisableDirectoryBrowse.Condition FROM QVDisableDirectoryBrowse WHERE QVDisableDirectoryBrowse.Feature_=?",
        FeatureKeyRecord(name));
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    if (!row)
        return;
    try {
        flag = msiSession->EvaluateCondition(row->GetString(1).GetString()) == MSICONDITION_TRUE;
    } catch (const MsiInstallerError&) {
        flag = false;
    }
}
