// Checks before the install: the extra information, warnings and fatal conditions the package attaches to
// features, for the load and for the feature-information pages, and the patches the run must apply.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "config/ConfigLog.h"
#include "config/PatchInfo.h"
#include "engine/DependencyRows.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "feature/Feature.h"
#include "msi/InstallerError.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/PylonString.h"

namespace {

// A feature the run installs anew: not installed now, and asked for.
bool IsNewlyInstalled(const CFeature& feature)
{
    // State 2 stands for absent in both calls, as FeatureChangeStateName spells it out: installed
    // 2 with action 3 counts, while 2 with 2 (stays absent) and 3 with 3 (already there) do not.
    return feature.GetActionState() != 2 && feature.GetInstalledState() == 2;
}

// A program string with its %1 and %2 filled in.
std::wstring ExtraFeatureInfoString(UINT id, const std::wstring& first, const std::wstring& second = {})
{
    // The zeroed buffer makes a failed load come out as an empty text instead of stray characters,
    // and a string longer than 1023 characters is cut.
    wchar_t buffer[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, buffer, 1024);
    std::wstring text = buffer;
    // The first occurrence of each marker is replaced, and a text without the marker stays as it
    // is. When second is left out, its empty default removes %2 from the text.
    for (const auto& [marker, value] : {std::pair<std::wstring, std::wstring>{L"%1", first}, {L"%2", second}}) {
        const size_t at = text.find(marker);
        if (at != std::wstring::npos)
            text.replace(at, marker.size(), value);
    }
    return text;
}

// The first feature of the part that the run installs anew.
CFeature* NewlyInstalledFeatureOf(const CPart& part)
{
    for (CFeature* feature : part.features)
        if (IsNewlyInstalled(*feature))
            return feature;
    return nullptr;
}

void LogExtraFeatureInfoItem(const ExtraFeatureInfoItem& item)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    // Bit 1 of the attributes picks the fatal wording. A null time stamp is swapped for an empty
    // string because streaming a null character pointer is undefined behaviour.
    ConfigLog(16) << ((item.attributes & 1) ? L"Fatal Error!! \"" : L"Info/Warning: \"") << item.header << L"\" "
                  << item.info << (stamp ? stamp : L"") << L" ---" << std::flush;
}

}  // namespace

// Returns the number of fatal items, gathered from the package's QVExtraFeatureInfo table and then
// from the missing soft dependencies. With items null the call just counts and logs. The map holds
// one item per feature and a later one replaces an earlier one, so two fatal rows for one feature
// return 2 but leave a single entry.
int CDistribution::CheckExtraFeatureInfo(int page, std::map<CFeature*, ExtraFeatureInfoItem>* items)
{
    int fatal = 0;
    // One try spans both passes: an InstallerError that escapes the table walk also skips the soft
    // dependencies, and the caller still gets a plain count.
    try {
        MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
        if (database->TableExists(L"QVExtraFeatureInfo")) {
            // Page 0 does not name DisplayComplete, so its query also works on a table without
            // that column. Column 6 may therefore be read just when page is not 0.
            MsiSmartPtr<MsiView> rows = database->ExecuteQuery(
                page != 0 ? L"SELECT `Feature_`, `Condition`, `Attributes`, `Header`, `Info`, `DisplayComplete` FROM "
                            L"`QVExtraFeatureInfo`"
                          : L"SELECT `Feature_`, `Condition`, `Attributes`, `Header`, `Info` FROM `QVExtraFeatureInfo`");
            const std::wstring pageText = std::to_wstring(page);
            for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch()) {
                ExtraFeatureInfoItem item;
                // With the fallback of 0 neither bit 1 nor bit 2 is set, so the item is not fatal
                // and page 4 leaves it out.
                item.attributes = row->GetIntegerOr(3, 0);
                if (page != 0) {
                    const std::wstring shown = row->GetString(6).GetString();
                    // An empty DisplayComplete means the row fits whichever page asks. Otherwise
                    // the texts must be equal, so "8" matches page 8 and "08" does not.
                    if (!shown.empty() && shown != pageText)
                        continue;
                }
                // Page 4 takes rows with bit 2 set and bit 1 clear: attributes 2 pass, while 0, 1
                // and 3 are skipped.
                if (page == 4 && !((item.attributes & 2) && !(item.attributes & 1)))
                    continue;
                const std::wstring key = row->GetString(1).GetString();
                // Rows naming an unknown feature are dropped here, before the pointer is
                // dereferenced below and used as the map key.
                if (!HasFeature(key))
                    continue;
                CFeature* feature = FindFeature(key);
                item.condition = row->GetString(2).GetString();
                if (!item.condition.empty()) {
                    try {
                        // Only a result of 1 keeps the row. Any other value drops it, not just a
                        // plain false.
                        if (EvaluateCondition(item.condition) != 1)
                            continue;
                    } catch (const MsiInstallerError&) {
                        // Caught inside the loop so that one bad condition costs its own row and
                        // the remaining rows are still read.
                        ConfigLog(0x1002) << L"Invalid condition on ExtraFeatureInfo for feature " << key << std::flush;
                        continue;
                    }
                } else if (page == 8 && !IsNewlyInstalled(*feature)) {
                    // Page 8 shows a row without a condition only when its feature is being newly
                    // installed. A row whose condition held has no such limit.
                    continue;
                }
                item.header = row->GetString(4).GetString();
                item.info = row->GetString(5).GetString();
                if (item.attributes & 1)
                    ++fatal;
                if (items != nullptr)
                    (*items)[feature] = item;
                LogExtraFeatureInfoItem(item);
            }
        }
        bool requiredMissing = false;
        // Page 4 leaves out the soft dependencies altogether, and for the other pages a non-zero
        // result from the check skips them.
        if (page != 4 && CheckMissingSoftDependencies(requiredMissing) == 0) {
            for (CQvMissingSoftDependencyRow& row : GetMissingSoftDependencies()) {
                // The row belongs to the feature of its dependent part that the run installs anew.
                const auto dependent = partsByProductCode_.find(row.productCode);
                // A product code that belongs to no known part gives a null feature, and the row
                // is then skipped just like one whose part installs nothing anew.
                CFeature* feature =
                    dependent == partsByProductCode_.end() ? nullptr : NewlyInstalledFeatureOf(*dependent->second);
                if (feature == nullptr || row.IsInstalled())
                    continue;
                // Bit 4 marks the dependency as optional: attributes 4 give a warning with string
                // 224, attributes 0 give a fatal item with string 225.
                const bool required = !(row.attributes & 4);
                // The product text is built first because it becomes the %1 of the header. String
                // 223 joins name and minimum version, and without a minimum the bare name is used.
                const std::wstring product =
                    row.dependencyVersionMinimum.empty()
                        ? row.dependencyName
                        : ExtraFeatureInfoString(223, row.dependencyName, row.dependencyVersionMinimum);
                ExtraFeatureInfoItem item;
                item.attributes = required ? 1 : 0;
                item.header = ExtraFeatureInfoString(required ? 225 : 224, product);
                item.info = row.infoCode;
                if (required)
                    ++fatal;
                if (items != nullptr)
                    (*items)[feature] = item;
                LogExtraFeatureInfoItem(item);
            }
        }
    } catch (const InstallerError& error) {
        // The walk ends with what it counted so far.
        MfcPylonString text;
        error.Describe(text);
        ConfigLog(0x1002) << L"Extra feature information could not be read: " << text.GetString() << std::flush;
    }
    return fatal;
}

// Recounts from zero on each call. Any count of 0 or more tells PrepareInstallList that the check
// has already run, so a negative value has to remain the mark for not checked yet.
void CDistribution::CheckRequiredPatches()
{
    requiredPatchCount_ = 0;
    for (CPatch* patch : patches_) {
        // A patch that will not be applied stops the run only when its configuration calls it
        // required. One without a configuration is passed over.
        if (patch->ShouldApply()) {
            ++requiredPatchCount_;
        } else if (patch->configuration != nullptr && patch->configuration->IsRequired()) {
            // The exception carries the installer's present state of the patched product, so the
            // message can tell an absent product from an installed one.
            throw MissingPatchReq(__FILE__, __LINE__, patch->productName.c_str(),
                                  MsiQueryProductStateW(patch->productCode.c_str()));
        }
    }
}
