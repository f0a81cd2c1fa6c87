// Filling a part from the merged package and the machine: its summary row, per-part properties, volumes, what
// is installed, its status, the parts it lists and its product-cache files; and the baseline provider variant.
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "config/PartInfo.h"
#include "engine/Distribution.h"
#include "engine/EngineMessageBox.h"
#include "engine/PartDistributionAccess.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVProductList.h"
#include "platform/win32/locale.h"
#include "platform/win32/message_box.h"
#include "toolbox/GeneralUtilities.h"

#include <cwchar>

namespace {

// Fills a part from its row in the merged package and then from what is installed on the machine.
// Populate serves ordinary parts: it finds the summary row by product code, reads the per-part
// properties and volume labels, and adds listed parts and cache files where the tables exist.
// PopulateZebBaseProviderPart finds its row by upgrade code and version instead. Both set codes,
// version and language before ReadMachineState, which compares them with the installed products. A
// configuration error leaves through AbortPopulation as an exception.
const wchar_t kDistributionErrorCaption[] = L"Distribution Error";

// An error's details are a template: a '%' of the text itself is doubled so that it stays as it is.
std::wstring LiteralDetails(const std::wstring& text)
{
    std::wstring details;
    for (wchar_t c : text)
        details += c == L'%' ? std::wstring(L"%%") : std::wstring(1, c);
    return details;
}

// A configuration error of the distribution: a box in every interactive mode, a log line in a silent run,
// which has nobody to answer it; then the run is cancelled and the load ends.
[[noreturn]] void AbortPopulation(const std::wstring& text, const wchar_t* source, const char* file, int line)
{
    // The box shows the text unchanged; only the exception's details are escaped. The run is
    // cancelled before the throw, so whoever catches the exception already finds it cancelled.
    ShowEngineMessageBox(text, kDistributionErrorCaption, MB_OK | MB_ICONERROR);
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->CancelInstallation();
    throw OperationAborted(file, line, source, LiteralDetails(text).c_str());
}

void LogPopulateProgress(const wchar_t* what, const std::wstring& productName)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    ConfigLog(16) << L"***Progress Info*** " << what << L" CPart::Populate for " << productName << L". "
                  << (stamp ? stamp : L"") << std::flush;
}

bool IsSetPartFlag(const std::wstring& value)
{
    // Text that does not start with a number parses as 0, so a value such as "yes" counts as not
    // set, just like an empty one.
    return !value.empty() && std::wcstol(value.c_str(), nullptr, 10) != 0;
}

// Visible when the registered product that lists the part says so, else by the part's own property value.
bool IsPartOfVisibleProduct(const std::wstring& productCode, const std::wstring& arpVisible)
{
    // A registered product's answer is final even when it is "not visible"; the property only
    // counts when no product lists the part.
    if (QVProductList* products = QVProductList::Instance()) {
        if (const QVProductInfo* product = products->FindByPartCode(productCode.c_str()))
            return product->GetVisible() != 0;
    }
    return IsSetPartFlag(arpVisible);
}

MsiSmartPtr<MsiRecord> PartQueryParameter(const std::wstring& value)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, value.c_str());
    return parameters;
}

std::wstring SummaryFieldText(MsiSmartPtr<MsiRecord>& record, UINT field)
{
    return record->GetString(field).GetString();
}

// One ".." for each element of a relative path.
std::wstring ClimbOutOf(const std::wstring& relativePath)
{
    // "Common\Files" gives "..\..". Empty elements from doubled or trailing backslashes add
    // nothing, and an empty path gives an empty climb.
    std::wstring climb;
    size_t position = 0;
    while (position < relativePath.size()) {
        size_t end = relativePath.find(L'\\', position);
        if (end == std::wstring::npos)
            end = relativePath.size();
        if (end > position)
            climb += climb.empty() ? L".." : L"\\..";
        position = end + 1;
    }
    return climb;
}

} // namespace

// The order matters: DecideInstalledStates searches the related parts and asks for the installed
// patches, and ComputeStatus needs both as well. The caller must already have set the product
// code, package code, version and language.
void CPart::ReadMachineState(const UpgradeTable& table, bool xkbBuilt)
{
    ReadRelatedParts(table);
    ReadRemovingParts(table);
    ReadInstalledPatches();
    DecideInstalledStates();
    // These pointers are borrowed from the part's own list. ComputeStatus keeps some of them in
    // statusProducts, so the status has to be computed again whenever the related parts are
    // replaced.
    std::vector<const RelatedPart*> related;
    for (const auto& product : GetRelatedParts())
        related.push_back(product.get());
    ComputeStatus(related, !GetInstalledPatches().empty(), xkbBuilt);
}

bool CPart::Populate(MsiDatabase& mergedPackage, CDistribution* owner, CConfigInfo::PartInfo* entry)
{
    MsiSmartPtr<MsiDatabase> mergedDatabase(&mergedPackage);
    MergedTableCache& cache = owner->GetTableCache();
    // This check comes before any member is set, so an incompatible distribution leaves the part
    // unchanged.
    if (cache.GetPartProperty(mergedDatabase, L"OrlaBuilderVersion").IsEmpty())
        AbortPopulation(L"Initialization aborted. The distribution was created with an old QVUniquifier version, and is "
                        L"not compatible with this version of KovoInstaller.",
                        L"CPart::Populate", __FILE__, __LINE__);

    distribution = owner;
    configuration = entry;
    productCode = entry->GetProductCodeForLanguage();
    productId = entry->GetProductId();

    const bool componentCosts = cache.HasComponentCostTable(mergedDatabase);
    if (!componentCosts)
        NoteMissingComponentCosts(*owner);
    const bool updateColumns = HasNotificationLibrary(*owner, *this);
    // Optional columns go at the end so that fields 1 to 7 keep their numbers. The cost pair takes
    // 8 and 9, and the update pair 10 and 11 when it follows the cost pair. A new column must not
    // be put in between without renumbering the reads below.
    const std::wstring query = std::wstring(L"SELECT PackageCode, ProductLanguage, ProductVersion, ProductName, "
                                            L"UpgradeCode, Uniquifier, MSISize ") +
                               (componentCosts ? L", RollBackCostIn4KB, NumberFiles " : L"") +
                               (updateColumns ? L", QVUpdateProductCode, QVUpdateProductVersion " : L"") +
                               L"FROM QVSummaryProduct WHERE ProductCode = ?";
    MsiSmartPtr<MsiRecord> row;
    try {
        MsiSmartPtr<MsiView> view = cache.GetSummaryProductView(mergedDatabase, query.c_str());
        view->Execute(PartQueryParameter(productCode));
        row = view->Fetch();
    } catch (const MsiInstallerError&) {
        // The report below blames the cost table whatever failed: the log names what is really missing.
        if (!mergedDatabase->TableExists(L"QVSummaryProduct"))
            ConfigLog(2) << L"Error: The merged package has no QVSummaryProduct table." << std::flush;
        else
            ConfigLog(2) << L"Error: The QVSummaryProduct table of the merged package cannot be read as \"" << query
                         << L"\"." << std::flush;
        const std::wstring details = L"ProductCode = \"" + productCode +
                                     L"\": Unexpected error while accessing the QVComponentCost Table.\nTry deleting "
                                     L"the QVComponentCost Table from merged.bin";
        throw QVSystemInfoFailure(__FILE__, __LINE__, LiteralDetails(details).c_str());
    }
    // The merged package has no row for this product code. The caller gets false, with the
    // distribution, configuration, product code and product id already set.
    if (!row)
        return false;

    packageCode = SummaryFieldText(row, 1);
    const std::wstring languageText = SummaryFieldText(row, 2);
    productVersion = SummaryFieldText(row, 3);
    productName = SummaryFieldText(row, 4);
    upgradeCode = SummaryFieldText(row, 5);
    const std::wstring uniquifier = SummaryFieldText(row, 6);
    packageSize = row->GetIntegerOr(7, 0);
    // Without the cost columns the update columns are selected but not read: the notification check sends
    // no update code for such a distribution.
    if (componentCosts) {
        rollbackCost = row->GetIntegerOr(8, 0);
        fileCount = row->GetIntegerOr(9, 0);
        if (updateColumns) {
            updateProductCode = SummaryFieldText(row, 10);
            updateProductVersion = SummaryFieldText(row, 11);
        }
    }

    LogPopulateProgress(L"Entering", productName);
    // The language must be settled before ReadMachineState, because a related product only counts
    // as the same product when its language equals this one.
    language = ChooseLanguage(languageText, GetUserDefaultLangID());

    // Uniquifier "2" makes the lookup "QVARPVISIBLE.2", while an empty one or "1" uses the plain
    // name.
    const std::wstring suffix = uniquifier.empty() || uniquifier == L"1" ? L"" : L"." + uniquifier;
    auto partProperty = [&](const wchar_t* name) {
        return std::wstring(cache.GetPartProperty(mergedDatabase, (name + suffix).c_str()).GetString());
    };
    partOfVisibleProduct = IsPartOfVisibleProduct(productCode, partProperty(L"QVARPVISIBLE"));
    // AddFeature and HasLegacyOrder depend on this flag, and ForceSubsetFeaturesLocal on the next
    // one, so features belong into the part only after this point.
    runsOwnInstaller = IsSetPartFlag(partProperty(L"QV3rdPartyInstaller"));
    skipDependencyCode = IsSetPartFlag(partProperty(L"QVSkip271DepCode"));

    MsiSmartPtr<MsiView> media = cache.GetMediaProductView(mergedDatabase);
    media->Execute(PartQueryParameter(productCode));
    // Labels are appended in the order of the view, and GetFirstVolumeLabel returns the first.
    // Nothing is cleared beforehand, so Populate expects a freshly created part.
    while (MsiSmartPtr<MsiRecord> label = media->Fetch())
        volumeLabels.push_back(SummaryFieldText(label, 1));

    ReadMachineState(UpgradeTable(*this, mergedDatabase, cache), IsXkbBuiltDistribution(*owner));

    if (cache.HasProductPartProductTable(mergedDatabase) && !cache.IsProductPartProductEmpty(mergedDatabase)) {
        MsiSmartPtr<MsiView> view = cache.GetProductPartProductView(mergedDatabase);
        view->Execute(PartQueryParameter(productCode));
        while (MsiSmartPtr<MsiRecord> code = view->Fetch()) {
            // The list is created with its first entry, so a null pointer means that the part
            // lists no others. Readers have to test the pointer before the content.
            if (!partProductCodes)
                partProductCodes = std::make_unique<std::vector<std::wstring>>();
            partProductCodes->push_back(SummaryFieldText(code, 1));
        }
    }

    // Cache details are read only for a part that lists other parts. Both queries below use the
    // product id, not the product code used so far.
    if (partProductCodes && !partProductCodes->empty() && cache.HasPartFileTable(mergedDatabase) &&
        cache.HasPartCacheInfoTable(mergedDatabase)) {
        MsiSmartPtr<MsiView> info = cache.GetPartCacheInfoView(mergedDatabase);
        info->Execute(PartQueryParameter(productId));
        if (MsiSmartPtr<MsiRecord> cacheRow = info->Fetch()) {
            productCacheName = SummaryFieldText(cacheRow, 1);
            corePartClimb = ClimbOutOf(SummaryFieldText(cacheRow, 2));
            const int attributes = cacheRow->GetIntegerOr(3, 0);
            // Each of the low three bits becomes one flag: a value of 5 sets flags 0 and 2 and
            // leaves 1 clear. Flag 2 being set, the file list below is then skipped.
            for (int bit = 0; bit < 3; ++bit)
                cacheAttributes[bit] = (attributes & (1 << bit)) != 0;
            if (!cacheAttributes[2]) {
                // The number of columns tells whether the table carries file attributes. With
                // fewer than five the view without them is used and each file gets attributes 0.
                const UINT columns = mergedDatabase->OpenView(L"SELECT * FROM QVPartFile")->GetColumnNames()->GetFieldCount();
                const bool withAttributes = columns >= 5;
                MsiSmartPtr<MsiView> files = withAttributes ? cache.GetPartFileViewWithAttributes(mergedDatabase)
                                                            : cache.GetPartFileView(mergedDatabase);
                files->Execute(PartQueryParameter(productId));
                while (MsiSmartPtr<MsiRecord> file = files->Fetch())
                    partFiles.push_back({SummaryFieldText(file, 1), file->GetIntegerOr(2, 0),
                                         withAttributes ? file->GetIntegerOr(3, 0) : 0, L""});
            }
        }
    }

    LogPopulateProgress(L"Exiting", productName);
    return true;
}

bool CPart::PopulateZebBaseProviderPart(MsiDatabase& mergedPackage, CDistribution* owner,
                                        CConfigInfo::ZebBaselinePartInfo* entry)
{
    MsiSmartPtr<MsiDatabase> mergedDatabase(&mergedPackage);
    // The table is checked first so that a distribution without it ends with a clear message
    // instead of a failed query.
    if (!mergedDatabase->TableExists(L"QVZebBaselineSummaryProduct"))
        AbortPopulation(L"Installation aborted. This distribution was built with an old version of KovoBuilder, and it "
                        L"is not compatible with this version of the KovoInstaller (missing Zeb Baseline Summary table).",
                        L"CDistribution::PopulateProductInstallInfo", __FILE__, __LINE__);
    MsiSmartPtr<MsiView> view =
        mergedDatabase->OpenView(L"SELECT ProductCode, UpgradeCode, ProductName, ProductVersion, QVArpVisible, "
                                 L"PackageCode, Template, VolumeLabel FROM QVZebBaselineSummaryProduct WHERE UpgradeCode = ?");
    view->Execute(PartQueryParameter(entry->GetUpgradeCode()));
    MsiSmartPtr<MsiRecord> row;
    // Several rows may share the upgrade code. The first whose parsed version equals the entry's
    // is kept; when none does, the last Fetch leaves the row empty and the test below aborts.
    while ((row = view->Fetch())) {
        if (ParseVersionString(SummaryFieldText(row, 4).c_str()) == entry->GetProductVersion())
            break;
    }
    if (!row)
        AbortPopulation(L"Installation aborted. Baseline provider section in setup.ini file contains incorrect "
                        L"information about provider with UpgradeCode " + entry->GetUpgradeCode(),
                        L"CPart::PopulateZebBaseProviderPart", __FILE__, __LINE__);

    // Members are written only once a row has matched, so neither abort above leaves a half-filled
    // part.
    productCode = SummaryFieldText(row, 1);
    upgradeCode = SummaryFieldText(row, 2);
    productName = SummaryFieldText(row, 3);
    productVersion = SummaryFieldText(row, 4);
    packageCode = SummaryFieldText(row, 6);
    // The template column holds the same kind of text as the product language of an ordinary part,
    // with the languages after a semicolon.
    language = ChooseLanguage(SummaryFieldText(row, 7), GetUserDefaultLangID());
    // Exactly one label is stored, even when the column is empty, so GetFirstVolumeLabel succeeds
    // for a baseline part.
    volumeLabels.assign(1, SummaryFieldText(row, 8));
    distribution = owner;
    configuration = entry;

    // Without rows nothing is removed; the removing list exists all the same, so that asking a baseline part is safe.
    ReadMachineState(UpgradeTable(*this, std::vector<UpgradeTable::Row>()), IsXkbBuiltDistribution(*owner));
    // Visibility falls back to the row's own column here, where Populate uses a per-part property.
    partOfVisibleProduct = IsPartOfVisibleProduct(productCode, SummaryFieldText(row, 5));
    return true;
}
