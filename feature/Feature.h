// One node of the distribution's feature tree: its data, its tree links and lookups, the visibility tests,
// the walks over its dependency links, and its install states and requests.
#pragma once

#include "feature/FeatureSubset.h"
#include "platform/win32/windows_types.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class CPart;
class CBrokenDependency;
class MsiSession;
class MsiDatabase;
class MergedTableCache;
class SubtreeSpecFileStates;

// Aligned to a cache line, so that the fields every walk reads lie in two lines of each node.
class alignas(64) CFeature {
public:
    // The choices behind a linked-distribution fake feature; the node owns it.
    class LinkedDistFakeFeature {
    public:
        virtual ~LinkedDistFakeFeature() = default;
        virtual void SelectDefaultChoice() = 0;
        // After a commit: the first item for a local feature, else the item that installs nothing.
        virtual void SelectForState(bool local) {}
        // The menu was shown while a spec file is generated.
        virtual void MarkShownInGeneration() {}
    };

    // One edge of the dependency graph, as kept in selectedDependencies and dependents.
    struct DependencyLink {
        CFeature* feature = nullptr;
        int linkAttributes = 0;
        uint32_t featureAttributes = 0;
    };
    struct SelectedDependencyOrder {
        bool operator()(const DependencyLink& a, const DependencyLink& b) const;
    };
    using SelectedDependencies = std::set<DependencyLink, SelectedDependencyOrder>;
    using Dependents = std::list<DependencyLink>;

    // What the tree builder read for one feature; Populate completes it from the further tables.
    struct PopulateRow {
        std::wstring name;
        std::wstring originalKey;
        std::wstring title;
        std::wstring description;
        int display = 0;
        int level = 0;
        std::wstring directory;
        int attributes = 0;
        bool transitive = false;
        int transitiveAttributes = 0;
        std::wstring transitiveCondition;
        CPart* part = nullptr;
        MsiSession* session = nullptr;
        int specFileRequest = -1;
        // A local-only stand-in for an installed product that depends on the distribution.
        bool placeholder = false;
        MergedTableCache* tableCache = nullptr;
        // Makes the menu of a linked-distribution fake feature; null for any other feature.
        std::function<LinkedDistFakeFeature*(CFeature& feature, bool notInstalledBySpecFile)> makeFakeChoices;
    };

    CFeature();
    virtual ~CFeature();
    CFeature(const CFeature&) = delete;
    CFeature& operator=(const CFeature&) = delete;

    // The cancel signal of feature costing: one manual-reset event for the whole process, made with the first
    // node and never closed, so that destroying a node never takes it from the others.
    static HANDLE GetCancelEvent();
    static void CancelFeatureCosting();

    CFeature* GetParent() const { return parent; }
    CFeature* GetFirstChild() const { return firstChild; }
    CFeature* GetNextSibling() const { return nextSibling; }
    CFeature* GetPreviousSibling() const { return previousSibling; }
    CFeature* GetFirstSibling() const;
    CFeature* GetLastSibling() const;
    CFeature* GetRoot() const;
    CFeature* GetFirstTopLevel() const;
    CFeature* GetLastChild() const;
    CFeature* GetNextChild(const CFeature* child) const;
    CFeature* GetNextDescendant(const CFeature* node) const;
    CFeature* GetNextInTree() const;
    bool IsParent(const CFeature* x) const { return parent == x; }
    bool HasSameParent(const CFeature* x) const { return x != nullptr && parent == x->parent; }
    bool IsAncestor(const CFeature* x) const;
    bool IsDescendant(const CFeature* x) const;
    bool IsUnlinked() const;

    CFeature* InsertAfter(CFeature* node);
    CFeature* InsertBefore(CFeature* node);
    void InsertChildBefore(CFeature* child, CFeature* position);
    CFeature* FindSortedPosition(CFeature* firstSibling) const;
    void AddChildSorted(CFeature* child);

    CFeature* FindFeature(const std::wstring& featureName) const;

    bool IsHidden(bool ignoreLevel) const;
    bool AreAncestorsShown() const;
    bool IsDisplayExpanded() const { return (display & 1) != 0; }
    bool IsInitiallyExpanded() const { return IsDisplayExpanded() || fakeType != 0; }
    CFeature* GetShownAncestor() const;
    bool HasShownChild() const;
    bool IsFakeFeature(int type = -1) const { return type == -1 ? fakeType != 0 : fakeType == type; }
    int PrefersSource() const;
    bool IsAdvertiseValid() const { return (validStates & 2) != 0; }
    bool IsAbsentAllowed() const { return (attributes & 16) == 0; }
    void DisallowAbsent() { attributes |= 16; }
    bool UseAltSourceIcon() const { return false; }

    size_t AddBrokenDependency(CBrokenDependency* dependency);
    size_t GetBrokenDependencyCount() const { return brokenDependencies.size(); }
    // An index outside the list raises ValueOutOfRange.
    CBrokenDependency* GetBrokenDependency(size_t index) const;

    Dependents::const_iterator DependentsBegin() const { return dependents.begin(); }
    Dependents::const_iterator DependentsEnd() const { return dependents.end(); }
    SelectedDependencies::const_iterator SelectedDependenciesBegin() const { return selectedDependencies.begin(); }
    SelectedDependencies::const_iterator SelectedDependenciesEnd() const { return selectedDependencies.end(); }
    int CountActiveDependents(bool recursive, const CFeature* exclude) const;
    int CountDependents(int flags, const CFeature* other) const;
    int CountDependents(int flags) const { return CountDependents(flags, this); }
    bool IsKeptByDependents() const;
    size_t CountFeaturesToShow(std::set<const CFeature*>& shown) const;
    bool IsReachableByFirstDependents(const CFeature* other) const;
    // The same walk over dependencies: the first feature of the first alternative that has features, in the
    // first group that has such an alternative.
    bool IsReachableByFirstDependencies(const CFeature* other) const;
    bool AllDependentsRegular() const;

    // Install states: 1 advertised, 2 absent, 3 local, 4 source, 5 default; -1 none, -7 not used.
    int GetInstalledState() const;
    int GetActionState() const;
    int GetSeenState() const { return requestStrength != 0 ? requestedState : actionState; }
    bool HasRequest() const { return requestStrength != 0; }
    int GetSecondaryInstalledState() const { return secondaryInstalledState; }
    int DefaultForLevel(int installLevel) const;
    // 0 refused, 1 accepted without change, 2 changed.
    int RequestState(int state, int strength, bool keep);
    void ClearRequest();
    void ClearAllRequests();
    void ResetRequest();
    int GetNextState(int wanted) const;
    // The session's mask of the states that may be requested; before costing, every state.
    void UpdateValidStates();
    // --- component actions and feature costs (costs in 512-byte units, held at the 32-bit limits) ---
    // Component key to the features of the cost pass that hold it, in key order.
    using ComponentMap = std::map<std::wstring, std::set<CFeature*>>;
    // Whether another thread cancelled feature costing; the throwing form raises OperationAborted ("Feature Costing").
    static bool IsCostingCancelled();
    static void ThrowIfCostingCancelled();
    // A component's installed state and the action its features' states imply (-1 no change); owner, when
    // given, gets the last of its features found in the tree. OperationAborted ("Feature Costing") when
    // feature costing is cancelled meanwhile; keepCancelState leaves an earlier cancel standing.
    void ComputeComponentAction(MsiDatabase& database, const std::wstring& component, const std::wstring& condition,
                                int componentAttributes, int& installed, int& action, CFeature** owner,
                                bool keepCancelState);
    // The same from the component's own row; without one: installed 2, action 2, no owner.
    void ComputeComponentActionByName(MsiDatabase& database, const std::wstring& component, int& installed,
                                      int& action, CFeature** owner, bool keepCancelState);
    // Adds this feature's components to the map and counts them once.
    void CollectComponents(MsiDatabase& database, ComponentMap& components);
    // What the map's components add to the drives, in 512-byte units, through the distribution's costing.
    void SumComponentCosts(MsiDatabase& database, const ComponentMap& components, int64_t& total);
    int GetFeatureCost(bool keepCancelState);
    // 0 for a feature whose state does not change, else its cost with its hidden children.
    int GetChangedCost(bool keepCancelState);
    int GetSubtreeCost(bool keepCancelState);
    // type 0 own components, 1 with the hidden children, 2 the whole subtree.
    int ComputeCost(int type, bool keepCancelState);

    // The transitive-feature row: its condition is evaluated once through the session and kept.
    bool IsTransitiveHere();
    bool IsTransitive();
    bool HasTransitiveChain();
    bool HasTransitiveAttribute() const;
    bool IsTransitiveStart();
    // The feature's FeatureComponents rows, counted from the session's package on first use and kept; -1 for
    // a node without a session. OperationAborted ("Feature Costing") when feature costing is cancelled meanwhile.
    int GetComponentCount() const;
    bool IsLocalValid() const;
    bool IsSourceValid() const;

    // Called for each feature whose action state is about to change, the new state readable as its seen state.
    using StateCallback = void (*)(CFeature* feature, void* data);

    // The group's copy joins dependencyGroups, and every feature it names learns this one as a dependent.
    void AddDependencyGroup(const CFeatureSubsetOr& group);
    void ResolveDependency(const CFeatureSubset::ResolvedFeatures& features, uint32_t attributes);
    // A user's choice: propagated, committed; the action state (in spec-file generation, the state recorded).
    int SetState(int state, bool applyToChildren, StateCallback callback, void* data);
    // False when every combination of dependency alternatives conflicts; nothing is committed then.
    bool SetStateWithPropagation(int state, bool applyToChildren, StateCallback callback, void* data);
    // Every feature of the tree anew for an install level.
    void ApplyInstallLevel(int installLevel);
    void CommitRequestedStates(StateCallback callback, void* data);
    // Spec-file generation only: every feature starts from its default, shown as the package shows it.
    void ResetSpecFileStates();
    // 5 installed, 1 advertised, -1 neither: of the part, or for a feature without part of its descendants'.
    int GetProductState() const;
    // The state with which an install-level pass starts the feature; `settled`, when given, answers for the
    // subtrees instead of a walk over each.
    int GetLevelState(int installLevel, const SubtreeSpecFileStates* settled = nullptr);
    int GetSpecFileStateForSubtree(int installLevel, const SubtreeSpecFileStates* settled = nullptr) const;
    // For the summary of an upgrade: 1 when the product the part replaces has this feature (under any suffix after
    // the last '.') installed locally, 0 when absent there or when the part replaces nothing, -1 when no such
    // feature decides or the name has no suffix.
    int GetStateInUpgradedProduct() const;
    // Its part cannot install, a dependency cannot be met, or (without part) nothing below can; reason (when
    // given) gets 1 part, 2 dependency, 3 dropped by the superseding part's upgrade, 0 when available.
    bool IsUnavailable(int* reason = nullptr) const;
    // IsUnavailable for each feature of a pre-order walk in turn: whether a dependency up the parent chain cannot
    // be met is kept for the ancestors on the way down instead of walked up again from every feature.
    class UnavailabilityWalk {
    public:
        bool IsUnavailable(const CFeature* node);

    private:
        // An ancestor of the last feature asked, with its dependency answer and, once asked, whether it is dropped
        // by an upgrade (-1 not asked yet): each of its children would ask again.
        struct Link {
            const CFeature* feature = nullptr;
            bool unsatisfiable = false;
            int dropped = -1;
            bool IsDropped();
        };
        std::vector<Link> chain_;
        // What the last part met answers for each of its features: whether it cannot install, and whether its
        // features are dropped by an upgrade (-1 not asked yet). A part's features mostly follow one another.
        const CPart* part_ = nullptr;
        bool partUnavailable_ = false;
        int partDropped_ = -1;
    };
    // The part's product is not installed, the part that supersedes it cannot install, and that part's
    // installed products all lie outside any catalogue product that lists this part.
    bool IsDroppedByUpgrade() const;
    // Some feature reached through the dependents links cannot be installed because of its part.
    bool HasUnavailableDependent() const;
    // A linked-distribution fake feature takes the state and moves its level so that an install-level pass
    // keeps it; false for other features.
    bool SetStateForLevel(int state, int distributionInstallLevel);
    // ObjectNotFound when the feature has no menu.
    LinkedDistFakeFeature* GetFakeChoices() const;

    // The session's target path of the configurable directory (empty when the session calls it invalid); false
    // when there is none.
    bool GetDirectoryPath(std::wstring& path);
    // Retargets the configurable directory in the session and records the change; nothing without one.
    void SetDirectory(const std::wstring& path);

    // Fills the node from its row, its part, the fake-feature tables, the browse restriction and the machine.
    void Populate(PopulateRow&& row);
    // The Condition table's levels; the first row that sets level 0 ends the pass.
    void ApplyConditionLevels();
    // The feature-display rows: attribute bit 1 ignores subtree requests, else the row's Display applies.
    void ApplyFeatureDisplay();
    // True when the first restriction row's condition holds; an unreadable condition restricts nothing.
    void UpdateDirectoryBrowseRestriction(bool& flag);
    // The 3rd-party table carries the three current-state conditions (more than 13 columns); asked once.
    bool HasExtendedThirdPartySchema();
    // States, valid states and temporary component and cost rows of a part that runs its own installer.
    void Setup3rdPartyFeature();

    // What the walks over the tree read of each node comes first, in its first two cache lines: a pass walks
    // thousands of nodes several times, and a node is eight lines long.
    CFeature* parent = nullptr;
    CFeature* firstChild = nullptr;
    CFeature* nextSibling = nullptr;
    CFeature* previousSibling = nullptr;
    CPart* part = nullptr;
    int display = 0;
    int level = 0;
    int attributes = 0;
    int validStates = 0;
    int fakeType = 0;
    int installedState = 2;
    int actionState = 2;
    int requestedState = 2;
    int lastUserRequest = 2;
    int specFileRequest = -1;
    int secondaryInstalledState = 2;
    int requestStrength = 0;
    int actionChanged = 0;
    int transitiveAttributes = 0;
    int transitiveConditionResult = 2;
    bool transitive = false;
    bool ignoresSubtreeRequest = false;
    MsiSession* msiSession = nullptr;
    MergedTableCache* tableCache = nullptr;
    LinkedDistFakeFeature* fakeChoices = nullptr;
    std::list<CFeatureSubsetOr> dependencyGroups;
    Dependents dependents;
    SelectedDependencies selectedDependencies;
    std::wstring name;
    std::wstring originalKey;
    std::wstring title;
    std::wstring description;
    std::wstring directory;
    std::wstring directoryValue;
    std::wstring transitiveCondition;
    std::vector<CBrokenDependency*> brokenDependencies;
    bool directoryBrowseDisabled = false;
    int componentCount = -1;
    int specFileOutputState = 0;
    int extendedThirdPartySchema = -1;

private:
    int CountDependentsVisited(int flags, const CFeature* other, std::set<const CFeature*>& visited) const;
    void CollectFeaturesToShow(std::set<const CFeature*>& shown, std::set<const CFeature*>& visited) const;
    bool HasDependentOfType3(std::set<const CFeature*>& visited) const;
    bool HasUnavailableDependentVisited(std::set<const CFeature*>& visited) const;
};
