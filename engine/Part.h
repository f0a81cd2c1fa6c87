// One part of the distribution: a product package the distribution can install, change or remove. Its identity
// read from the merged package, what it finds installed on the machine, its status and planned action, its
// features and subsets, and the core part that owns it.
#pragma once

#include "config/ConfigInfo.h"
#include "feature/PartStatus.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSmartPtr.h"
#include "toolbox/StrictPath.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDistribution;
class CFeature;
class CFeatureSubset;
class MergedTableCache;
class MsiInstaller;
class MsiSession;

class CPart {
public:
    // The part's rows of the merged upgrade table; lives only while the part is populated.
    class UpgradeTable {
    public:
        class NotUpgradeRelated : public std::exception {
        public:
            const char* what() const noexcept override
            {
                return "Upgrade Table Row not related to upgrade process (Detect only).";
            }
        };

        struct Row {
            VersionRange versionRange;
            std::set<uint16_t> languages;
            bool exclusiveLanguages = false;
            bool ownUpgradeCode = false;
            std::wstring upgradeCode;

            bool MatchesLanguage(uint16_t language) const;
        };

        // The rows come from the cache's prepared view with the part's product code as the parameter.
        UpgradeTable(const CPart& part, MsiSmartPtr<MsiDatabase> mergedDatabase, MergedTableCache& cache);
        // A table of the given rows, for a part whose rows are already known (a baseline provider has none).
        UpgradeTable(const CPart& part, std::vector<Row> rows) : part_(part), rows_(std::move(rows)) {}

        bool Covers(const wchar_t* productCode, const wchar_t* version, uint16_t language) const;
        const std::vector<Row>& GetRows() const { return rows_; }

    private:
        const CPart& part_;
        std::vector<Row> rows_;
    };

    // One installed product with the part's upgrade code.
    class RelatedPart {
    public:
        RelatedPart() = default;
        // Reads the product from the installer; an installer error leaves it to the caller to skip the product.
        RelatedPart(MsiInstaller& installer, const wchar_t* productCode, const wchar_t* upgradeCode,
                    const UpgradeTable& table);
        RelatedPart(RelatedPart&&) = default;
        RelatedPart& operator=(RelatedPart&&) = default;
        virtual ~RelatedPart() = default;

        // Whether one of the distribution's parts is this very product; asked once.
        bool IsInDistribution();
        // Whether the installed product holds the named feature subset: from the machine's part record when
        // there is one, else from the product's cached package (read on the first question).
        bool HasFeatureSubsetInstalled(const wchar_t* subsetName);
        void LoadProductPartCodes();
        bool BelongsToRegisteredProduct();
        bool HasRegisteredPartCode(const wchar_t* partCode);

        std::wstring productName;
        std::wstring productCode;
        std::wstring packageCode;
        std::wstring upgradeCode;
        std::wstring version;
        std::wstring language;
        bool exclusive = false;
        // -1 not asked yet.
        int inDistribution = -1;
        std::unique_ptr<std::set<std::wstring>> subsets;
        std::unique_ptr<std::set<std::wstring>> productPartCodes;
        // The part whose list holds the product; its distribution answers IsInDistribution.
        const CPart* owner = nullptr;
    };

    class RelatedPartList : public std::vector<std::unique_ptr<RelatedPart>> {
    public:
        RelatedPartList() = default;
        // Installed products with the part's upgrade code, advertised, absent and broken ones left out.
        RelatedPartList(const CPart& part, const UpgradeTable& table);
    };

    class RemovingPart {
    public:
        explicit RemovingPart(std::wstring code) : packageCode(std::move(code)) {}
        virtual ~RemovingPart() = default;
        std::wstring packageCode;
    };
    class RemovingPartList : public std::vector<std::unique_ptr<RemovingPart>> {
    public:
        RemovingPartList() = default;
        // Package codes of the installed products that the part's rows for other upgrade codes remove.
        RemovingPartList(const CPart& part, const UpgradeTable& table);
        // Without regard to case.
        bool Contains(const std::wstring& packageCode) const;
    };

    struct InstalledPatch {
        std::wstring patchCode;
        std::wstring localPackage;
    };
    class InstalledPatchList : public std::vector<InstalledPatch> {
    public:
        InstalledPatchList() = default;
        explicit InstalledPatchList(const CPart& part);
    };

    struct PartFile {
        std::wstring relativePath;
        int size = 0;
        int attributes = 0;
        std::wstring text;
    };

    // One command of a part that runs its own installer, for one changed fake feature.
    struct ThirdPartyCommand {
        std::wstring title;
        std::wstring packagePath;
        std::wstring commandLine;
        bool isPackage = false;
        bool ignoreExitCode = false;
        // -1 favour first, 1 favour last, 0 none.
        int legacyOrder = 0;
        int state = 0;
    };

    CPart() = default;
    CPart(CPart&&) = default;
    CPart& operator=(CPart&&) = default;
    virtual ~CPart();

    // Fills the part from its summary row and the merged tables; false when the merged package has no summary
    // row for the part's product code. OperationAborted for a package of an old build tool (after its box and
    // the cancellation request), QVSystemInfoFailure when the summary row cannot be read.
    bool Populate(MsiDatabase& mergedDatabase, CDistribution* distribution, CConfigInfo::PartInfo* configuration);
    // A baseline provider: its row of the baseline summary table, chosen by the entry's upgrade code and
    // version. OperationAborted when the table or the row is missing.
    bool PopulateZebBaseProviderPart(MsiDatabase& mergedDatabase, CDistribution* distribution,
                                     CConfigInfo::ZebBaselinePartInfo* configuration);

    // A part that runs its own installer owns one feature: Mult3rdPartyFeatures from the second on, which
    // stays appended.
    void AddFeature(CFeature* feature);
    void AddSubset(CFeatureSubset* subset);
    // "Drivers.3" is met by a subset "drivers.3" and by a subset "Drivers" (its name and the ".3" suffix).
    bool HasFeatureSubset(const std::wstring& name) const;
    bool HasVisibleFeature() const;
    // Requests local for every feature of the named subsets that is not local or default, and keeps it from
    // becoming absent; installedProduct names the installed dependent in the log line.
    void ForceSubsetFeaturesLocal(const std::wstring& subsetName, const std::wstring& installedProduct);
    // Claims the parts listed for this one; a part that another core part already owns adds a claim text.
    void ResolveCorePart(CDistribution* distribution, std::vector<std::wstring>& claims);
    bool GetFirstVolumeLabel(std::wstring& label) const;
    // The part's own properties for its install; the first value of a name wins.
    void AddProperty(const std::wstring& name, const std::wstring& value) { ownProperties.emplace(name, value); }
    // --- package install: settings, command line, volume cache and the package run ---
    // Before the first run: the 3rd-party commands of a part that runs its own installer, else its directories
    // and properties.
    void CollectInstallSettings(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2]);
    // 2 after the missing-files box when a file of the part is missing; else the result of its own installer or
    // of its package run. executableLaunched starts false.
    int Install(CDistribution* owner, bool& executableLaunched);
    // Presets first (directories, then properties), then the part's rows of QVDirectoryProduct and
    // QVPropertyProduct read from the session; a name already present keeps its value.
    void CollectDirectoriesAndProperties(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2]);
    // The properties every package run gets, each only where the map has no value for it yet.
    void AddStandardProperties(std::map<std::wstring, std::wstring>& properties);
    // TRANSFORMS="list" followed by a blank, or empty: the given list, the language transform, the standard one.
    void BuildTransformsProperty(std::wstring& text, const std::wstring& transforms);
    // The package's full path on the current volume; IncorrectVolume when another volume is current.
    void GetPackagePath(std::wstring& path);
    // Writes the part's volume labels, disk prompt and media folder into the installer's source lists.
    void UpdateVolumeCache(const std::wstring& title);
    // Runs the package with the command line of the features' states, directories and properties; the result
    // becomes the last result.
    int InstallMsi(CDistribution* owner);

    // UninitializedObject while the list was never built.
    RelatedPartList& GetRelatedParts() const;
    RemovingPartList& GetRemovingParts() const;
    InstalledPatchList& GetInstalledPatches() const;

    // Builds the three lists from the machine in their order: related products, removed products, patches.
    void ReadRelatedParts(const UpgradeTable& table);
    void ReadRemovingParts(const UpgradeTable& table);
    void ReadInstalledPatches();
    bool RemovesProduct(const std::wstring& packageCode) const;
    // The first related product the test holds for, or null.
    RelatedPart* FindRelatedPart(const std::function<bool(const RelatedPart&)>& test) const;

    // The ordinal language list after the ';' of a product language text ("Intel;1033,1031"): the first
    // element that is the user's language, a primary-only form of its primary language, or neutral; else the
    // first element; 0 without a list.
    static uint16_t ChooseLanguage(const std::wstring& languageText, uint16_t userLanguage);
    // The installed states from the related products, the patches and the installer's state of the product.
    void DecideInstalledStates();
    // The three lists from the machine, then the installed states and the status from them.
    void ReadMachineState(const UpgradeTable& table, bool xkbBuilt);

    // The status from the related products in list order; xkbBuilt: the distribution was built by the
    // distribution-building framework.
    void ComputeStatus(const std::vector<const RelatedPart*>& related, bool hasInstalledPatches, bool xkbBuilt);

    // Install whatever the feature states are; the planned-action computation keeps it.
    void ForceInstall() { plannedAction = 4; }
    void ComputePlannedAction();
    bool WillInstall();
    bool WillRemove();
    bool HasPlannedAction();
    bool WillReplaceInstalledVersion();

    // Kind 2 asks about 64-bit Windows, kind 3 about 32-bit Windows. The kind is read once, from the core
    // part's properties (IsOsExcluded) or the part's own (IsOsExcludedReread): whichever runs first decides.
    void IsOsExcluded(int kind, bool& excluded, bool& hideFromSummary);
    void IsOsExcludedReread(int kind, bool& excluded, bool& hideFromSummary);
    void QueryOsExclusion(int kind, bool reread, bool& excluded, bool& hideFromSummary);
    // A part that runs its own installer with a command of legacy order -1 (first) or 1 (not first).
    bool HasLegacyOrder(bool first) const;
    // From the core part's QVPRODUCTORDERCATEGORY, the legacy order and the add/remove-programs product.
    void ComputeOrderCategory();
    // categoryText: the core part's QVPRODUCTORDERCATEGORY value, empty when none.
    void ComputeOrderCategory(const std::wstring& categoryText);
    // The index of a category text, without regard to case; 6 for the empty text and any unknown one.
    static int OrderCategoryIndex(const std::wstring& categoryText);

    // --- installers of other makers and the product installer cache ---
    // Appends one command per fake feature of type 4 whose action state differs from its installed state, from
    // the session's QV3rdPartyInstallFakeFeature row; the presets are not used.
    void Collect3rdPartyCommands(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2]);
    // Runs the gathered commands in order: the first failing result (anything but 0, 3010 and 1641) is kept,
    // else the last one; 0 when none ran. IncorrectVolume when the part's volume is not current.
    int Install3rdParty(CDistribution* owner, bool& executableLaunched);
    bool ShouldCacheProductInstaller();
    // The disk space the copy takes in clusters of the given size (0 counts as 1); 0 when not cached.
    uint64_t GetProductCacheSize(uint32_t clusterSize);
    // Whether the part replaces installed products whose installers the machine's product cache list holds a
    // copy of; only a part that is itself cached has them. Their copies' files in clusters of the given size
    // (0 counts as 1), read from the machine.
    bool HasRelatedProductsToUpgrade();
    uint64_t GetRelatedProductsSize(uint32_t clusterSize);
    // Copies the part files below the cache root and records the copy; a missing or failed file is logged and
    // leaves no new record. IncorrectVolume when the part's volume is not current.
    void CacheProductInstaller(const KovoToolbox::StrictPath& cacheRoot);

    CDistribution* distribution = nullptr;
    CConfigInfo::PartInfo* configuration = nullptr;
    std::wstring productName;
    std::wstring productCode;
    std::wstring productId;
    std::wstring upgradeCode;
    std::wstring packageCode;
    int packageSize = 0;
    int rollbackCost = 0;
    int fileCount = 0;
    std::wstring productVersion;
    uint16_t language = 0;
    std::wstring updateProductCode;
    std::wstring updateProductVersion;
    PartStatus status;
    // Installed products that made the status exclusive; one may be recorded twice.
    std::vector<const RelatedPart*> statusProducts;
    std::vector<CFeature*> features;
    std::vector<CFeatureSubset*> subsets;
    // Exists only between population and core-part resolution.
    std::unique_ptr<std::vector<std::wstring>> partProductCodes;
    std::vector<CPart*> ownedParts;
    CPart* corePart = nullptr;
    bool runsOwnInstaller = false;
    bool partOfVisibleProduct = false;
    bool skipDependencyCode = false;
    // 0 not read yet, 1 none, 2 excluded on 64-bit Windows, 3 excluded on 32-bit Windows.
    int osExclusionKind = 0;
    bool hideFromSummary = false;
    std::vector<PartFile> partFiles;
    std::wstring productCacheName;
    bool cacheAttributes[3] = {false, false, false};
    std::wstring corePartClimb;
    std::map<std::wstring, std::wstring> directories;
    std::map<std::wstring, std::wstring> ownProperties;
    std::vector<ThirdPartyCommand> thirdPartyCommands;
    std::vector<std::wstring> volumeLabels;
    // Licence keys (QVEULAProduct, QVEULAPatch) whose agreements belong to this install.
    std::vector<std::wstring> eulas;
    int installedState = -1;
    int olderInstalledState = -1;
    int lastResult = 13;
    // 0 not computed, 1 removal, 2 nothing, 3 install or change, 4 forced install.
    int plannedAction = 0;
    int orderCategory = 0;
    // Feature availability: the part of this distribution that supersedes this one; null when none does.
    CPart* supersedingPart = nullptr;
    CPart* GetSupersedingPart() { return supersedingPart != nullptr ? supersedingPart : this; }

private:
    std::unique_ptr<RelatedPartList> relatedParts_;
    std::unique_ptr<RemovingPartList> removingParts_;
    std::unique_ptr<InstalledPatchList> installedPatches_;
};
