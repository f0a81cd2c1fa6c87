// One part of the distribution: a product package the distribution can install, change or remove. So far
// its identity, its status and planned action, and the upgrade table read from the merged package.
#pragma once

#include "config/ConfigInfo.h"
#include "feature/PartStatus.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSmartPtr.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDistribution;
class CFeature;
class MergedTableCache;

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
        // A table of the given rows, for a part whose rows are already known.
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
        virtual ~RelatedPart() = default;
        std::wstring productName;
        std::wstring productCode;
        std::wstring packageCode;
        std::wstring upgradeCode;
        std::wstring version;
        std::wstring language;
        bool exclusive = false;
    };
    struct InstalledPatch {
        std::wstring patchCode;
        std::wstring localPackage;
    };

    // Installed products with the part's upgrade code, advertised, absent and broken ones left out.
    void ReadRelatedParts(const UpgradeTable& table);
    // Package codes of the installed products that the part's rows for other upgrade codes remove.
    void ReadRemovingParts(const UpgradeTable& table);
    void ReadInstalledPatches();
    bool RemovesProduct(const std::wstring& packageCode) const;

    CPart() = default;
    CPart(CPart&&) = default;
    CPart& operator=(CPart&&) = default;
    virtual ~CPart() = default;

    // Read the part from the merged package; false when it cannot be used and is to be dropped. They may raise.
    bool Populate(MsiDatabase& mergedDatabase, CDistribution* owner, CConfigInfo::PartInfo* record);
    bool PopulateZebBaseProviderPart(MsiDatabase& mergedDatabase, CDistribution* owner,
                                     CConfigInfo::ZebBaselinePartInfo* record);
    // The first volume label of the part (its QVMediaProduct rows); false when it has none.
    bool GetFirstVolumeLabel(std::wstring& label) const;
    // The part's own properties for its install; the first value of a name wins.
    void AddProperty(const std::wstring& name, const std::wstring& value) { ownProperties.emplace(name, value); }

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

    // categoryText: the core part's QVPRODUCTORDERCATEGORY value, empty when none.
    void ComputeOrderCategory(const std::wstring& categoryText);
    // The index of a category text, without regard to case; 6 for the empty text and any unknown one.
    static int OrderCategoryIndex(const std::wstring& categoryText);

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
    std::vector<std::unique_ptr<RelatedPart>> relatedParts;
    std::vector<std::wstring> removingParts;
    std::vector<InstalledPatch> installedPatches;
    std::map<std::wstring, std::wstring> ownProperties;
    bool runsOwnInstaller = false;
    int installedState = -1;
    int olderInstalledState = -1;
    int lastResult = 13;
    // 0 not computed, 1 removal, 2 nothing, 3 install or change, 4 forced install.
    int plannedAction = 0;
    int orderCategory = 0;
};
