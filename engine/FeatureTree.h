// Every feature of the distribution as one tree, read depth first from the merged package's Feature table,
// each feature tied to its part, marked fake or transitive, with the spec file's demands; then one hidden
// placeholder for each installed product outside the distribution whose local features depend on a part.
#pragma once

#include "config/LinkedDistributionInfo.h"
#include "engine/DependencyRows.h"
#include "engine/FeatureKeyIndex.h"
#include "engine/FeatureStore.h"
#include "engine/StableRows.h"
#include "feature/Feature.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CDistribution;
class MsiRowReader;
class CPart;

class CFeatureTree {
public:
    // The spec file's answer for a feature key: the state it asks (-1 none) and whether absent is disallowed.
    using SpecFileSettings = std::function<void(const std::wstring& key, int& state, bool& disallowAbsent)>;

    // Placeholder dependency rows go to dependencyRows.
    CFeatureTree(CDistribution& distribution, std::vector<CQvDependencyRow>& dependencyRows);
    virtual ~CFeatureTree();
    CFeatureTree(const CFeatureTree&) = delete;
    CFeatureTree& operator=(const CFeatureTree&) = delete;

    // Once. InvalidFeatureTree names the features that are their own ancestors; InvalidFakeFeature and a part
    // look-up's ObjectNotFound pass through, the features read so far staying with the tree.
    void Populate(MsiSmartPtr<MsiSession> session);
    void SetSpecFileSettings(SpecFileSettings settings) { specFileSettings_ = std::move(settings); }
    // Where linked-distribution fake features find their linked distributions, and the distribution's
    // install level their choices move levels by.
    void SetLinkedDistributions(CConfigInfo::LinkedDistributionInfo* linked, int distributionInstallLevel)
    {
        linkedDistributions_ = linked;
        distributionInstallLevel_ = distributionInstallLevel;
    }

    // ObjectNotFound ("CFeature", "Key") when no feature has exactly this key.
    CFeature* FindFeature(const std::wstring& key);
    // The first in pre-order whose key in its part and part's product code are these; null when none.
    CFeature* FindFeatureByNameAndProduct(const wchar_t* name, const wchar_t* productCode) const;
    CFeature* GetRoot() const { return root_; }
    // Null gives the root; else the next feature in pre-order over the whole tree.
    CFeature* GetNext(const CFeature* feature) const;
    CFeature* GetNextSibling(const CFeature* feature) const { return feature ? feature->GetNextSibling() : nullptr; }
    CFeature* GetFirstChild(const CFeature* feature) const { return feature ? feature->GetFirstChild() : nullptr; }
    bool HasChangedFeature() const;
    MergedTableCache& GetTableCache() { return tableCache_; }
    // The component's installed state, action and owning feature, as the root feature works them out for the
    // distribution's disk costs; a cancel of feature costing before the call is dropped.
    void AddComponentCosts(MsiSmartPtr<MsiDatabase> database, const std::wstring& component,
                           const std::wstring& condition, int componentAttributes, int& installed, int& action,
                           CFeature** owner);
    size_t GetFeatureCount() const { return features_.Size(); }

private:
    struct ChildRows;
    void PrepareFeatureViews(MsiSmartPtr<MsiDatabase> database);
    void ReadFeatureRows(MsiDatabase& database);
    void LinkChildrenInDisplayOrder(std::vector<std::pair<long long, size_t>>& order);
    // `level` lists the children of `parent`, null the top level; null when there are none.
    void PopulateLevel(const MsiSmartPtr<MsiSession>& session, CFeature* parent, const ChildRows* level);
    void AddInstalledPartFeatures(MsiSmartPtr<MsiSession> session, MsiSmartPtr<MsiDatabase> database);
    // Features the depth-first read never reached because their parent chain loops.
    void CheckForCycles();
    CFeature* NewFeature();

    CDistribution& distribution_;
    // The features keep plain pointers to the session: the tree keeps it alive as long as they live.
    MsiSmartPtr<MsiSession> session_;
    std::vector<CQvDependencyRow>& dependencyRows_;
    SpecFileSettings specFileSettings_;
    CConfigInfo::LinkedDistributionInfo* linkedDistributions_ = nullptr;
    int distributionInstallLevel_ = 3;
    CFeature* root_ = nullptr;
    // The features made from no row of the Feature table (placeholders) and those a look-up found by a walk;
    // the features' own names are the keys: a feature keeps its name as long as the tree keeps it.
    std::unordered_map<std::wstring_view, CFeature*> keyIndex_;
    // Features made from the Feature table's rows: a key's feature is in its facts.
    size_t madeFromRows_ = 0;
    static constexpr size_t kNoRow = static_cast<size_t>(-1);
    // A parent's children: the first and last in Display order, linked through their rows.
    struct ChildRows {
        size_t first = kNoRow;
        size_t last = kNoRow;
    };
    // What the further tables say of a Feature key; the first row of a table for a key counts.
    // Small, for thousands of keys: the few transitive conditions are kept beside them.
    static constexpr uint32_t kNone = static_cast<uint32_t>(-1);
    struct KeyFacts {
        uint32_t product = kNone;  // into products_
        uint32_t transitiveCondition = kNone;  // into transitiveConditions_
        bool typeOneFake = false;
        bool hasComponents = false;
        bool transitive = false;
        bool hasAttributesRow = false;
        int transitiveAttributes = 0;
        int attributesRow = 0;
        // The key's first row, and its children when it is a parent.
        size_t row = kNoRow;
        const ChildRows* children = nullptr;
        // The feature made from the key's row once the read reached it.
        CFeature* feature = nullptr;
    };
    std::vector<std::wstring> transitiveConditions_;
    // One row of the Feature table.
    struct FeatureRow {
        std::wstring key;
        // The key's number in the read (MsiRowReader::TextId), 0 when it has none.
        uint32_t keyId = 0;
        // The parent's key and its children, in childrenByParent_.
        const std::wstring* parent = nullptr;
        ChildRows* siblings = nullptr;
        std::wstring title;
        std::wstring description;
        int display = 0;
        int level = 0;
        std::wstring directory;
        int attributes = 0;
        // The next row with the same parent, in Display order.
        size_t nextSibling = kNoRow;
        // What the further tables say of its key.
        KeyFacts* facts = nullptr;
    };
    MergedTableCache tableCache_;
    // The nodes, which use the cache to their end; made before the rows and facts, which may lie in the slack of
    // the nodes' block, and gone after them.
    FeatureStore features_;
    // The tables are read once into these look-ups: the package's tables have no index to look a key up by.
    // The rows point at their parents' keys and their facts; a few parents have all the children.
    // None is copied while the table is read.
    StableRows<FeatureRow> rows_;
    std::unordered_map<std::wstring, ChildRows> childrenByParent_;
    // One per distinct key: the rows point into it.
    StableRows<KeyFacts> facts_;
    // Places in facts_ by key; the keys stay in the rows, or in the features made from them.
    FeatureKeyIndex factsByKey_;
    // A row's key moves into the name of the feature made from it: the key is there from then on.
    const std::wstring& KeyOf(const FeatureRow& row) const
    {
        return row.key.empty() && row.facts != nullptr && row.facts->feature != nullptr ? row.facts->feature->name
                                                                                          : row.key;
    }
    // Facts of a key of the Feature table; null for any other key.
    KeyFacts* FactsOf(const std::wstring& key);
    // The same for the key in field 1 of `row`, trying the Feature row at `hint` first: the further tables mostly
    // list the keys in the Feature table's order. Moves `hint` past the key's Feature row.
    KeyFacts* FactsOfKeyIn(MsiRowReader& row, size_t& hint);
    const ChildRows* topLevel_ = nullptr;
    // A product code of the QVFeatureProduct table and its part, looked up when a feature first needs it.
    struct ProductOfFeatures {
        std::wstring code;
        CPart* part = nullptr;
        // The keys it owns.
        size_t keys = 0;
    };
    std::vector<ProductOfFeatures> products_;
    bool transitiveTableWide_ = false;
    // Without the linked-distribution tables no feature can have a menu.
    bool hasFakeFeatureTables_ = false;
};
