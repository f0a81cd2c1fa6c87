// The distribution's custom-execute list: collected once per install run from the package's custom tables with
// conditions evaluated and command lines formatted, thinned when a part fails, and asked by the pages.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "config/EndPage.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "toolbox/GeneralUtilities.h"

#include <iterator>

namespace {

// PopulateCustomExecuteList fills customExecutes_ from two sources: first the executables named by
// the end page, in the page's order, then the type 2 rows of QVCustomExecute, sorted by key. Rows
// of that table pass through EvaluateCustomExecute, which drops those with a failing condition and
// formats the command line of the rest. The list is appended to and not cleared, so a second call
// would add the entries again. Later changes leave entries in place and withdraw them by setting
// checkState to 2, which the counting methods and the launch take into account.
constexpr const wchar_t* kDriverSigning = L"QVDriverSigning";
constexpr const wchar_t* kUpdateServiceEndExe = L"UpdateServiceEndExe";
constexpr const wchar_t* kRebootName = L"QVKOVOREBOOT";
constexpr const wchar_t* kCheckboxStateName = L"QVENDDLGCHECKBOXSTATE";

// Bit 4 is tested first and wins over bit 8: 12 gives stage 0, 8 gives stage 1, and a value with
// neither gives stage 2.
int CustomExecuteStage(int attributes)
{
    if (attributes & 4)
        return 0;
    return (attributes & 8) ? 1 : 2;
}

// Bit 1 is inverted, so attributes of 0 mean a synchronous entry. A value of 10 (8 + 2) gives a
// synchronous stage 1 entry that also runs in silent mode.
void ApplyCustomExecuteAttributes(CustomExecuteEntry& entry, int attributes)
{
    entry.synchronous = !(attributes & 1);
    entry.runInSilentMode = (attributes & 2) != 0;
    entry.ignoreError = (attributes & 16) != 0;
    entry.hasNoUserInterface = (attributes & 32) != 0;
    entry.runInLinkedSetups = (attributes & 64) != 0;
    entry.stage = CustomExecuteStage(attributes);
}

// Without an app object the mode counts as 0, which is not a linked child.
bool IsLinkedChildRun()
{
    COrlaInstallerApp* app = GetOrlaApp();
    const int mode = app ? app->GetCmdLine().GetUIMode() : 0;
    return mode == 8 || mode == 16;
}

// A stage-1 entry runs in a linked child only when it says so.
bool SkippedInLinkedChild(int attributes)
{
    return CustomExecuteStage(attributes) == 1 && !(attributes & 64) && IsLinkedChildRun();
}

// The single field fills the one question mark of a query.
MsiSmartPtr<MsiRecord> KeyParameter(const std::wstring& key)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, key.c_str());
    return parameters;
}

// The end page's check box for the distribution's language, when the page has one.
CheckboxInfo* EndPageCheckbox(const CConfigInfo::EndDialogInfo* endPage)
{
    CheckboxInfo* checkbox = nullptr;
    if (endPage == nullptr || !endPage->GetCheckboxForLanguage(checkbox))
        return nullptr;
    return checkbox;
}

const CConfigInfo::EndDialogInfo* EndPageSettings(const CConfigInfo& config)
{
    CConfigInfo::DialogInfo* dialog = nullptr;
    if (!config.GetDialogInfo(18, dialog))
        return nullptr;
    // The cast yields null when the dialog is of another type, so callers have to test for null
    // even if the dialog exists.
    return dynamic_cast<const CConfigInfo::EndDialogInfo*>(dialog);
}

}  // namespace

// The command line is both input and output: it is formatted only when the condition passes and is
// left as it was otherwise. Callers have to check the passed flag before they use the entry.
void CDistribution::EvaluateCustomExecute(const std::wstring& name, std::wstring& commandLine,
                                          const std::wstring& condition, bool& passed)
{
    // Conditions see the user's feature choices; the readers of the package's executables share the flag.
    if (!customExecuteStatesApplied_) {
        // Set before the call, so the feature states are applied at most once even if applying
        // them throws.
        customExecuteStatesApplied_ = true;
        ApplyFeatureStatesToSession();
    }
    int result = 0;
    try {
        result = EvaluateCondition(condition);
    } catch (const MsiInstallerError& error) {
        // A condition the installer cannot read keeps the entry from running, as a false one does.
        ConfigLog(2) << L"CustomExecute " << name << L" condition \"" << condition << L"\" cannot be evaluated ("
                     << error.GetCode() << L")." << std::flush;
    }
    // 1 is MSICONDITION_TRUE and 2 is MSICONDITION_NONE, the answer for an empty condition. False
    // (0), an error (3) and the 0 left by an exception all fail.
    passed = result == 1 || result == 2;
    ConfigLog(2) << L"CustomExecute " << name << L" condition \"" << condition << L"\" evaluates to "
                 << (passed ? L"TRUE" : L"FALSE") << L"\n" << std::flush;
    if (!passed)
        return;
    MsiSmartPtr<MsiSession> session = GetSession();
    // These names survive the formatting as plain text and are replaced when the entry is launched.
    if (commandLine.find(kRebootName) != std::wstring::npos)
        session->SetProperty(kRebootName, kRebootName);
    // The user has not answered the check box yet, so its property is given a placeholder as
    // value. If the property is called X, "[X]" is formatted to QVENDDLGCHECKBOXSTATE, which
    // CustomExecute later replaces by 1, 0 or nothing.
    if (const CheckboxInfo* checkbox = EndPageCheckbox(EndPageSettings(config_))) {
        if (!checkbox->stateProperty.empty() && commandLine.find(checkbox->stateProperty) != std::wstring::npos)
            session->SetProperty(checkbox->stateProperty.c_str(), kCheckboxStateName);
    }
    // Has to follow the property changes above, because the formatting puts in the values the
    // session holds at this moment.
    commandLine = session->FormatText(commandLine.c_str()).GetString();
}

void CDistribution::PopulateCustomExecuteList()
{
    ConfigLog(16) << L" --- Start: Populating CustomExecute list" << L"\n" << std::flush;
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    const bool hasCustomExecute = database->TableExists(L"QVCustomExecute");
    const CConfigInfo::EndDialogInfo* endPage = EndPageSettings(config_);

    if (endPage != nullptr) {
        const std::vector<std::wstring>& executables = endPage->GetEndExecutables();
        for (size_t index = 0; index < executables.size(); ++index) {
            const std::wstring& key = executables[index];
            MsiSmartPtr<MsiRecord> row;
            // Without the table the row stays null and the key is looked up in the publish table
            // below.
            if (hasCustomExecute) {
                MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(2);
                parameters->SetString(1, key.c_str());
                // The end page's executables are type 1 and the second pass reads type 2, so no
                // row is taken by both.
                parameters->SetInteger(2, 1);
                row = database
                          ->ExecuteQuery(L"SELECT Name, CmdLineFormatted, Condition, Attributes FROM QVCustomExecute "
                                         L"WHERE QVExecutable=? AND CustomExecuteType=?",
                                         parameters)
                          ->Fetch();
            }
            // A row found here settles the key: if it is skipped or its condition fails, the
            // publish table is not tried.
            if (row) {
                const int attributes = row->GetIntegerOr(4, 0);
                if (SkippedInLinkedChild(attributes))
                    continue;
                CustomExecuteEntry entry;
                entry.name = row->GetString(1).GetString();
                entry.commandLine = row->GetString(2).GetString();
                bool passed = false;
                EvaluateCustomExecute(entry.name, entry.commandLine, row->GetString(3).GetString(), passed);
                if (!passed)
                    continue;
                ApplyCustomExecuteAttributes(entry, attributes);
                // The check box belongs to the page's first executable alone. If that one was
                // dropped above, no other entry takes it over.
                const CheckboxInfo* checkbox = index == 0 ? EndPageCheckbox(endPage) : nullptr;
                if (checkbox != nullptr) {
                    entry.checkState = checkbox->defaultState ? 1 : 2;
                    // Overrides the stage taken from the attributes, so this has to come after
                    // ApplyCustomExecuteAttributes.
                    entry.stage = 2;
                }
                GetCustomExecuteProduct(entry.productCode, database, key);
                customExecutes_.push_back(std::move(entry));
                continue;
            }
            if (!database->TableExists(L"QVCustomExecutePublish"))
                continue;
            MsiSmartPtr<MsiRecord> published =
                database
                    ->ExecuteQuery(L"SELECT QVCustomExecutePublish.Name FROM QVCustomExecutePublish WHERE "
                                   L"QVCustomExecutePublish.QVExecutable_=?",
                                   KeyParameter(key))
                    ->Fetch();
            // A package without the table has no such executable.
            if (!published || !database->TableExists(L"QVKovoCustomExecute"))
                continue;
            std::wstring commandLine;
            bool found = false;
            ReadKovoCustomExecute(key, commandLine, found);
            if (!found)
                continue;
            // The remaining fields keep their defaults: synchronous, not for silent mode and
            // without a check box. As the product code stays empty, the failure of a part with a
            // known code does not withdraw this entry.
            CustomExecuteEntry entry;
            entry.name = published->GetString(1).GetString();
            entry.commandLine = commandLine;
            entry.stage = 2;
            customExecutes_.push_back(std::move(entry));
        }
    }

    if (hasCustomExecute) {
        MsiSmartPtr<MsiRecord> type = MsiRecord::Create(1);
        type->SetInteger(1, 2);
        MsiSmartPtr<MsiView> rows = database->ExecuteQuery(
            L"SELECT Name, CmdLineFormatted, Condition, SpecialIdentifier, Attributes, QVExecutable FROM "
            L"QVCustomExecute WHERE CustomExecuteType=?",
            type);
        // The map puts the rows in key order and keeps the first row of a repeated key, since
        // emplace ignores later ones.
        std::map<std::wstring, MsiSmartPtr<MsiRecord>> byExecutable;
        for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch())
            byExecutable.emplace(row->GetString(6).GetString(), row);
        for (const auto& [key, row] : byExecutable) {
            // Attributes are field 5 in this query but field 4 in the one for the end page. An
            // empty value reads as 0.
            const int attributes = row->GetIntegerOr(5, 0);
            if (SkippedInLinkedChild(attributes))
                continue;
            CustomExecuteEntry entry;
            entry.name = row->GetString(1).GetString();
            entry.commandLine = row->GetString(2).GetString();
            bool passed = false;
            EvaluateCustomExecute(entry.name, entry.commandLine, row->GetString(3).GetString(), passed);
            if (!passed)
                continue;
            GetCustomExecuteProduct(entry.productCode, database, key);
            entry.specialIdentifier = row->GetString(4).GetString();
            ApplyCustomExecuteAttributes(entry, attributes);
            // A driver signing entry goes to the front, and an UpdateServiceEndExe entry at the
            // end stays last because others are put before it. With A and that entry in the list,
            // adding B gives A, B, UpdateServiceEndExe.
            auto position = customExecutes_.end();
            if (entry.specialIdentifier == kDriverSigning)
                position = customExecutes_.begin();
            else if (!customExecutes_.empty() && customExecutes_.back().specialIdentifier == kUpdateServiceEndExe)
                position = std::prev(customExecutes_.end());
            customExecutes_.insert(position, std::move(entry));
        }
    }
    ConfigLog(16) << L" --- End: Populating CustomExecute list" << L"\n" << std::flush;
}

void CDistribution::RemovePartCustomExecutes(const std::wstring& productCode)
{
    for (CustomExecuteEntry& entry : customExecutes_) {
        if (entry.productCode != productCode)
            continue;
        const wchar_t* stamp = KovoToolbox::GetTimeStampText();
        ConfigLog(16) << L"Removing Custom Execute " << entry.name
                      << L" because the part it originates from failed to install." << (stamp ? stamp : L"")
                      << L" ---" << std::flush;
        // The entry stays in the list. A launch passes over it, while cache mode still records it,
        // as unchecked.
        entry.checkState = 2;
    }
}

// Entries with checkState 2 are left out, whether their box is unchecked or their part has failed.
int CDistribution::CountKind1CustomExecutes() const
{
    int count = 0;
    for (const CustomExecuteEntry& entry : customExecutes_)
        count += entry.stage == 1 && entry.checkState != 2;
    return count;
}

// With includeAll, the unchecked and withdrawn entries of stage 2 are counted as well.
int CDistribution::CountKind2CustomExecutes(bool includeAll) const
{
    int count = 0;
    for (const CustomExecuteEntry& entry : customExecutes_)
        count += entry.stage == 2 && (includeAll || entry.checkState != 2);
    return count;
}

// Turns the first checked entry into an unchecked one, which takes it out of the launch. Later
// checked entries keep their state, and nothing changes when there is none.
void CDistribution::MarkFirstPendingCustomExecute()
{
    for (CustomExecuteEntry& entry : customExecutes_) {
        if (entry.checkState == 1) {
            entry.checkState = 2;
            return;
        }
    }
}

// True for checked and unchecked entries alike, and also for those RemovePartCustomExecutes has
// withdrawn.
bool CDistribution::HasMarkedCustomExecutes() const
{
    for (const CustomExecuteEntry& entry : customExecutes_)
        if (entry.checkState != 0)
            return true;
    return false;
}

bool CDistribution::HasMarkedCheckedCustomExecutes() const
{
    for (const CustomExecuteEntry& entry : customExecutes_)
        if (entry.checkState == 1)
            return true;
    return false;
}

// Looks for a stage 2 entry that no check box governs and that shows a user interface of its own.
bool CDistribution::HasUnmarkedEndCustomExecutes() const
{
    for (const CustomExecuteEntry& entry : customExecutes_)
        if (entry.stage == 2 && entry.checkState == 0 && !entry.hasNoUserInterface)
            return true;
    return false;
}
