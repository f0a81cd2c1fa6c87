// The dependency steps of the load: the soft dependencies the products declare on products the distribution does
// not carry, the binding of every dependency row to the parts that can satisfy it (with one report of all that
// cannot be bound), and the installed products whose dependencies the install would break.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "engine/BrokenDependency.h"
#include "engine/DependencyRows.h"
#include "engine/DistributionUtilities.h"
#include "engine/FeatureSubsetTable.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDependencyTargetInfo.h"
#include "msi/QVPartInfo.h"
#include "msi/QVPartList.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/crt_format.h"

#include <cstdarg>
#include <typeinfo>

namespace {

// One numbered paragraph of the dependency report.
void AppendDependencyProblem(std::wstring& report, int& count, const wchar_t* format, ...)
{
    // The count is the caller's own variable. Callers pass problems + 1 as the paragraph number,
    // which is worked out before this line runs: the first paragraph is numbered 1 and leaves the
    // count at 1.
    ++count;
    va_list values;
    va_start(values, format);
    report += win32::VFormatW(format, values);
    va_end(values);
}

// ObjectNotFound carries the name of the type that was looked up as its argument 1. Comparing it
// lets one handler tell a missing feature from a missing subset.
bool IsLookupOf(const ObjectNotFound& error, const std::type_info& type)
{
    return error.GetArgument<1>().value == ErrorTypeName(type).value;
}

}  // namespace

// The list is created on first use, so a caller gets an empty list, not a null one, when no row
// was read.
std::vector<CQvMissingSoftDependencyRow>& CDistribution::GetMissingSoftDependencies()
{
    if (!missingSoftRows_)
        missingSoftRows_ = std::make_shared<std::vector<CQvMissingSoftDependencyRow>>();
    return *missingSoftRows_;
}

void CDistribution::PopulateQvMissingSoftDependencyInfo()
{
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    if (!database->TableExists(L"QVMissingSoftDependency"))
        return;
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(
        L"SELECT ProductCode, DependencyUpgradeCode, DependencyProductCode, DependencyName, DependencyVersionMin, "
        L"DependencyversionMax, Infocode, Attributes FROM QVMissingSoftDependency");
    while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
        auto text = [&row](UINT field) { return std::wstring(row->GetString(field).GetString()); };
        GetMissingSoftDependencies().emplace_back(text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                                                  row->GetIntegerOr(8, 0), database);
    }
}

// Works in a fixed order: feature subsets are resolved, dependency rows are bound to parts, the
// problems found are thrown as one InvalidDependencies, and only then are the install level and
// the third-party conditions handled. Problems are collected instead of thrown one by one, so that
// a single report names them all.
void CDistribution::ResolveDependencies()
{
    std::wstring report;
    int problems = 0;
    const bool specFileMode = IsSpecFileGenerationMode();
    CFeatureSubsetTable& subsets = GetFeatureSubsetTable();

    CFeatureSubset::UndefinedFeatures undefined;
    subsets.Resolve(*this, undefined);
    for (const CFeatureSubset::UndefinedFeature& member : undefined)
        AppendDependencyProblem(report, problems,
                                L"%i. In product \"%s\" feature \"%s\" is referenced in subset \"%s\"\n    but is not "
                                L"defined in the feature table.\n\n",
                                problems + 1, member.part ? member.part->productName.c_str() : L"",
                                member.featureKey.c_str(), member.subsetName.c_str());

    // Rows are bound only when every subset member was found. A report therefore lists either
    // subset problems or row problems, not both.
    if (problems == 0) {
        MsiSmartPtr<MsiSession> session = GetSession();
        for (CQvDependencyRow& row : GetDependencyRows()) {
            const wchar_t* declaringName = row.part ? row.part->productName.c_str() : L"";
            const wchar_t* declaringCode = row.part ? row.part->productCode.c_str() : L"<Unknown>";
            // Both are declared outside the try block because the handler below reads them.
            CPart* examined = nullptr;
            bool wanted = false;
            try {
                if (specFileMode) {
                    // In this mode no condition is evaluated: rows with one are passed over and
                    // only unconditional rows are bound.
                    if (!row.condition.empty())
                        continue;
                } else {
                    const MSICONDITION holds = session->EvaluateCondition(row.condition.c_str());
                    if (holds != MSICONDITION_TRUE && holds != MSICONDITION_NONE)
                        continue;
                }
                CFeature* feature = FindFeature(row.feature);
                // A feature whose part cannot be installed needs nothing, so its row is neither
                // bound nor reported.
                if (feature->part != nullptr && !feature->part->status.CanInstall())
                    continue;
                // For a fake feature the row is still bound to the parts that meet it, but a
                // missing product or subset is not reported.
                wanted = !feature->IsFakeFeature(3);
                bool found = false;
                // The index steps through the parts that share the upgrade code until null comes
                // back. The loop does not stop at a match, so the feature is bound to each part
                // that meets the row.
                for (size_t k = 0;; ++k) {
                    CPart* part = GetNextPartByUpgradeCode(row.upgradeCode, k);
                    if (part == nullptr)
                        break;
                    if (!row.IsMetByPart(*part))
                        continue;
                    examined = part;
                    // Starts at 0 for each part. Bit 4 says that a related product outside the
                    // distribution already meets the row; bit 8 carries over bit 0x4 of the row's
                    // attributes. Both together give 12.
                    uint32_t flags = 0;
                    for (const auto& related : part->GetRelatedParts()) {
                        if (!related->IsInDistribution() && row.IsMetByInstalledProduct(*related, row.featureSubset))
                            flags |= 4;
                    }
                    // A subset that the part does not define ends up in the handler below, which
                    // names the part through examined. Parts bound before it stay bound, and the
                    // remaining ones are not looked at for this row.
                    const CFeatureSubset::ResolvedFeatures& features = subsets.GetSubset(*part, row.featureSubset);
                    if (row.attributes & 0x4)
                        flags |= 8;
                    feature->ResolveDependency(features, flags);
                    found = true;
                }
                if (wanted && !found) {
                    // Brackets show whether a bound belongs to the range: a minimum of 2.0 that is
                    // included and a maximum of 3.0 that is not print as "[2.0,3.0)". An excluded
                    // language list of 1033 prints as "language not in {1033}".
                    const bool excluded = (row.attributes & CQvDependencyRow::kLanguagesExcluded) != 0;
                    const std::wstring languages =
                        row.languages.empty()
                            ? std::wstring(L"any language")
                            : win32::FormatW(L"language %sin {%s}", excluded ? L"not " : L"", row.languages.c_str());
                    AppendDependencyProblem(
                        report, problems,
                        L"%i. Product %s (%s) depends on\n    product with upgrade code %s,\n    version %c%s,%s%c, "
                        L"%s\n    which is not in the distribution.\n\n",
                        problems + 1, declaringName, declaringCode, row.upgradeCode.c_str(),
                        (row.attributes & CQvDependencyRow::kMinimumInclusive) ? L'[' : L'(',
                        row.versionMinimum.c_str(), row.versionMaximum.c_str(),
                        (row.attributes & CQvDependencyRow::kMaximumInclusive) ? L']' : L')', languages.c_str());
                }
            } catch (const ObjectNotFound& error) {
                if (IsLookupOf(error, typeid(CFeature))) {
                    AppendDependencyProblem(report, problems,
                                            L"%i. Feature %s listed in QVDependency table,\n    but not in Feature "
                                            L"table of %s\n(%s)\n\n",
                                            problems + 1, row.feature.c_str(), declaringName, declaringCode);
                } else if (IsLookupOf(error, typeid(CFeatureSubset::ResolvedFeatures))) {
                    if (wanted && examined != nullptr)
                        AppendDependencyProblem(report, problems,
                                                L"%i. FeatureSubset %s in %s (%s)\n    requested by %s (%s) but is "
                                                L"not defined.\n\n",
                                                problems + 1, row.featureSubset.c_str(), examined->productName.c_str(),
                                                examined->productCode.c_str(), declaringName, declaringCode);
                } else {
                    // A failed lookup of some other type is not a dependency problem and is passed
                    // on unchanged.
                    throw;
                }
            }
        }
    }

    // Thrown before the install level is touched, so the steps below see only fully bound rows.
    if (problems != 0)
        throw InvalidDependencies(__FILE__, __LINE__, report.c_str());
    if (!specFileMode) {
        COrlaInstallerApp* app = GetOrlaApp();
        SetInstallLevel(app ? app->GetInstallLevel() : installLevel_, false, false);
    }
    // Evaluated after the install level is set, and in spec file mode as well.
    MsiSmartPtr<MsiSession> session = GetSession();
    for (ThirdPartyDependencyRow& row : GetThirdPartyDependencyRows())
        row.EvaluateSatisfiedCondition(session);
}

// True when a part with the dependent's upgrade code lists the dependent's product code among its
// related products. Such a dependent is itself superseded by the distribution, so
// FindBrokenDependencies does not count it as broken.
bool CDistribution::IsDependentReplacedByDistribution(QVPartInfo& dependent) const
{
    const std::wstring upgradeCode = dependent.GetUpgradeCode();
    for (size_t k = 0;; ++k) {
        CPart* part = GetNextPartByUpgradeCode(upgradeCode, k);
        if (part == nullptr)
            return false;
        for (const auto& related : part->GetRelatedParts())
            if (related->productCode == dependent.GetProductCode())
                return true;
    }
}

void CDistribution::FindBrokenDependencies()
{
    // A list is needed because parts' features are given pointers to its elements: growing a list
    // does not move them, while a growing vector would leave those pointers dangling.
    if (!ownedBrokenDependencies_)
        ownedBrokenDependencies_ = std::make_shared<std::list<CBrokenDependency>>();
    QVPartList* installed = QVPartList::Instance();
    for (CPart* part : parts_) {
        if (!part->status.CanInstall())
            continue;
        CBrokenDependency broken(part);
        for (const auto& related : part->GetRelatedParts()) {
            // Without an installed part list, each lookup gives null and no dependency counts as
            // broken.
            QVPartInfo* registered = installed ? installed->Find(related->productCode.c_str()) : nullptr;
            if (registered == nullptr)
                continue;
            for (int i = 0; i < registered->GetDependentCount(); ++i) {
                QVPartInfo* dependent = registered->GetDependentPart(i);
                QVDependencyTargetInfo* target = registered->GetDependentTarget(i);
                // Asks whether the new part's upgrade code, version and language would still meet
                // what the installed dependent requires of the old product.
                const bool satisfied =
                    target->IsSatisfiedBy(part->upgradeCode.c_str(), part->productVersion.c_str(), part->language);
                // Only a dependent whose feature is installed locally can be broken; an absent or
                // advertised one is passed over.
                if (MsiQueryFeatureStateW(dependent->GetProductCode(), target->GetFeature()) != INSTALLSTATE_LOCAL ||
                    IsDependentReplacedByDistribution(*dependent))
                    continue;
                // A fitting version is not enough: the part must also define the subset the
                // dependent uses. If it does, the dependency holds, and the subset's features are
                // forced local when the part will be installed and the target's condition is met.
                // If it does not, the dependent is recorded as broken below.
                if (satisfied) {
                    const bool hasSubset = part->HasFeatureSubset(target->GetFeatureSubset());
                    if (target->GetConditionEval() && part->WillInstall() && hasSubset)
                        part->ForceSubsetFeaturesLocal(
                            target->GetFeatureSubset(),
                            win32::FormatW(L"feature %s in product %s (ProductCode=%s)", target->GetFeature(),
                                           dependent->GetProductName(), dependent->GetProductCode()));
                    if (hasSubset)
                        continue;
                }
                broken.Populate(dependent, *this);
            }
        }
        if (broken.GetTargetCount() == 0)
            continue;
        ownedBrokenDependencies_->push_back(broken);
        // The pointer has to be taken from the copy in the list, because the local object is gone
        // after this pass of the loop.
        CBrokenDependency* kept = &ownedBrokenDependencies_->back();
        AddBrokenDependency(kept);
        // Every feature of the part shares the same record.
        for (CFeature* feature : part->features)
            feature->AddBrokenDependency(kept);
    }
}
