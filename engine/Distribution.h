// CDistribution: the distribution being installed, one object for the process. It turns the configuration into
// parts, patches and volumes, owns them, answers the lookups of the rest of the engine and holds the abort and
// media-prompt events and the cached answers about the merged package.
#pragma once

#include "config/ConfigInfo.h"
#include "config/DistributionBase.h"
#include "engine/CustomExecuteEntry.h"
#include "engine/ExtraFeatureInfoItem.h"
#include "engine/InstallProgress.h"
#include "engine/NotificationLists.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/win32/windows_types.h"
#include "toolbox/KovoWinFastStartup.h"

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CPart;
class CPatch;
class CFeature;
class CBrokenDependency;
class CFeatureTree;
class CFeatureSubsetTable;
class CQvDependencyRow;
class DriveCostMap;
class CQvMissingSoftDependencyRow;
class ThirdPartyDependencyRow;
class QVPartInfo;
class QVDistributionInfo;
class ServiceControl;
class InstallLoopServices;
class CLinkedDistribution;
struct PROCESS_INFORMATION;
struct InstallUiContext;

// One volume of the distribution, from 1 to the highest volume of any part or patch.
struct DistributionVolume {
    // The label comes from [Volume Labels], else from the first part on the volume with a media label;
    // without either, ValueOutOfRange ("Volume Number", volume).
    DistributionVolume(unsigned volume, const CConfigInfo::DistributionInfo* info, const std::vector<CPart*>& parts);

    // Where the volume may be: the /VolumePath folder of its number (below the distribution's folder when
    // relative), else the sibling folder named by its label, the subfolder of that name and the distribution's
    // folder; promptFolder gets the /diskPromptDir folder then.
    void GetCandidateFolders(std::wstring& first, std::wstring& second, std::wstring& third,
                             std::wstring& promptFolder) const;

    unsigned number;
    std::wstring label;
    const CConfigInfo::DistributionInfo* info;
};

class CDistribution : public CDistributionBase {
public:
    // (context, kind): kind 1 one step done, 3 finished, 4 start over.
    typedef void (*ProgressFunction)(void* context, int kind);

    explicit CDistribution(CConfigInfo& config);
    ~CDistribution() override;
    CDistribution(const CDistribution&) = delete;
    CDistribution& operator=(const CDistribution&) = delete;

    // --- load ---
    // Root, distribution record, parts, patches and volumes from the populated configuration. Raises
    // OperationAborted (missing [Deduping] folder, abort while parts are created) and what parts and patches raise.
    void PopulateFromIniInfo(CConfigInfo& config, ProgressFunction progress, void* context);
    // Reads a part and keeps it when it can be used; its record entry is added either way.
    void AddPart(CConfigInfo::PartInfo* record, bool baselineProvider);
    void AddPatch(CConfigInfo::PatchInfo* record);
    // Keeps a part that was read elsewhere, as AddPart keeps one it read; the distribution owns it.
    void AdoptPart(CPart* part);
    // True when a installs before b: order category, volume, not a baseline provider, section name (code units).
    static bool ComparePartOrder(const CPart* a, const CPart* b);
    // Sorts the parts into install order, keeping the adding order of equal ones.
    static void SortPartsForInstall(std::vector<CPart*>& parts);

    // --- parts and patches ---
    size_t GetPartCount() const { return parts_.size(); }
    // ValueOutOfRange ("Part Index") outside the list.
    CPart* GetPart(size_t index) const;
    size_t GetPatchCount() const { return patches_.size(); }
    CPatch* GetPatch(size_t index) const;
    // The k-th part, in adding order, with exactly this upgrade code; null past the end.
    CPart* GetNextPartByUpgradeCode(const std::wstring& upgradeCode, size_t k) const;
    // ObjectNotFound ("CPart", "ProductCode", code).
    CPart* FindPartByProductCode(const std::wstring& productCode) const;
    // The first patch with both codes; ObjectNotFound ("CPatch", "ProductId, ProductCode", "id, code").
    CPatch* FindPatch(const std::wstring& productId, const std::wstring& productCode) const;
    // Adds the property to the part's own list for its install; ObjectNotFound for an unknown code.
    void SetPartProperty(const std::wstring& productCode, const std::wstring& name, const std::wstring& value);
    CPart* GetCurrentPart() const { return currentPart_; }
    void SetCurrentPart(CPart* part) { currentPart_ = part; }
    CPatch* GetCurrentPatch() const { return currentPatch_; }
    void SetCurrentPatch(CPatch* patch) { currentPatch_ = patch; }
    int GetPartsToInstall() const { return partsToInstall_; }
    void SetPartsToInstall(int count) { partsToInstall_ = count; }
    int GetRequiredPatchCount() const { return requiredPatchCount_; }
    void SetRequiredPatchCount(int count) { requiredPatchCount_ = count; }
    int GetPartsDone() const { return partsDone_; }
    void SetPartsDone(int count) { partsDone_ = count; }

    // --- install list of the install run ---
    // Planned parts in part order, then the baseline providers the core part needs (forced); sets the list size.
    void CollectInstallList(std::vector<CPart*>& list);
    // Covered by a part with its upgrade code (compared over the core code's length) that has a planned action.
    bool IsBaselineProviderCovered(const CConfigInfo::ZebBaselinePartInfo& provider);
    // Upper-case directory keys without a packed GUID with their target paths; *INCLUDED and *DETECTED properties,
    // the user-information properties and the merged ones with their values.
    void CollectPassThroughValues(std::map<std::wstring, std::wstring>& directories,
                                  std::map<std::wstring, std::wstring>& properties);

    // --- install loop ---
    // The install run: the merged exit code of every step. Mode 0 without a window, 2 with the progress page.
    int Install(int mode, const InstallUiContext& context);
    int InstallSilent();
    int InstallWithProgress(HWND page, INSTALLUI_HANDLERW handler, DWORD filter, void* handlerContext);
    // The install list, the pass-through values handed to each listed part, and the required-patch check.
    void PrepareInstallList(std::vector<CPart*>& list);
    // What the loops call for each package; the distribution's own unless one is given (not owned).
    void SetInstallLoopServices(InstallLoopServices* services) { installServices_ = services; }
    // The volume's folder becomes the current root (and the record's, written): 0; 1602 the user cancelled the
    // prompt; 1603 not found and no window to ask, abort set.
    int SwitchToVolume(int volume, bool& abort, HWND window);
    // The Tarrow tool before or after a part, before Windows 7 only.
    void RunTarrowTool(bool beforePart, const CPart& part);
    // The part loop over the list, then the patch loop: the merged code of their packages.
    int InstallParts(const std::vector<CPart*>& list, bool& abort, int mode, const InstallUiContext& context,
                     InstallLoopServices& services, const std::wstring& cacheRoot);
    int InstallPatches(bool& abort, int mode, const InstallUiContext& context, InstallLoopServices& services);
    // Every changed feature (but the fake ones of the linked distributions and the local-only ones) into the
    // summary log.
    void RecordFeatureChanges();
    // The installed distributions, product caches and suites that nothing uses any more are removed.
    void CleanUpInstalledRecords();
    // The linked distributions the user chose, one child setup after another: the merged code of their exits.
    // A child that ends with 1602 stops the rest.
    int InstallLinkedDistributions(int mode, const InstallUiContext& context);
    // Waits for a linked child (again for the setup it started anew, exit 263211, when the page names it) and
    // gives its exit code; in mode 2 the handler hears every 50 ms that the child starts and may cancel it.
    DWORD WaitForLinkedChild(const CLinkedDistribution& linked, const std::wstring& folder, PROCESS_INFORMATION& child,
                             HWND window, int mode, const InstallUiContext& context);
    // The licences the user accepted (name, checksum), passed on to linked children that take them.
    std::map<std::wstring, std::wstring>& GetAcceptedLicensesForLinked() { return acceptedLicensesForLinked_; }

private:
    std::map<std::wstring, std::wstring> acceptedLicensesForLinked_;
    InstallLoopServices* installServices_ = nullptr;

public:

    // --- record and volumes ---
    // Null before PopulateFromIniInfo.
    QVDistributionInfo* GetDistributionRecord() const { return record_.get(); }
    const std::vector<DistributionVolume>& GetVolumes() const { return volumes_; }
    int GetCurrentVolume() const { return currentVolume_; }
    // The install loop moves to another volume: its folder becomes the root path.
    void SetCurrentVolume(int volume, const std::wstring& rootPath);
    // The root of the current volume with a trailing backslash; PriorOperationRequired while it is empty.
    std::wstring GetCurrentRootPath() const override;

    // --- session ---
    // The merged package's session; UninitializedObject while the configuration has no merged package.
    MsiSmartPtr<MsiSession> GetSession() const;
    // True when the value is not empty.
    bool GetProperty(const wchar_t* name, std::wstring& value) const;
    bool GetTargetPath(const wchar_t* directory, std::wstring& path) const;
    // MsiInstallerError on failure.
    void SetProperty(const wchar_t* name, const wchar_t* value) override;
    void SetTargetPath(const wchar_t* directory, const wchar_t* path);
    // 0 false, 1 true, 2 no condition; "&Key" and "!Key" become the feature's action and installed state (quoted text
    // stays). A text that is no condition raises MsiInstallerError from the session.
    int EvaluateCondition(const std::wstring& condition);

    // --- abort, media prompt ---
    void SignalAbort();
    bool IsAborted() const;
    // The auto-reset event the install loops wait on after asking the page for a medium.
    HANDLE GetMediaPromptEvent() const { return mediaPromptEvent_; }
    void SignalMediaPrompt();

    // --- features ---
    // The feature tree's root while the tree is not a member of its own; set by whoever builds the tree.
    void SetFeatureTreeRoot(CFeature* root) { featureTreeRoot_ = root; }
    CFeature* GetFeatureTreeRoot() const { return featureTreeRoot_; }
    // ObjectNotFound ("CFeature", "Feature Name", key).
    CFeature* FindFeature(const std::wstring& key) const;
    bool HasFeature(const std::wstring& key) const;
    // Reads the feature tree from the merged session and marks the record's parts of a visible product.
    void FeatureTreePopulate();
    // Null before FeatureTreePopulate.
    CFeatureTree* GetFeatureTree() const { return featureTree_.get(); }
    // The product dependency rows: the tables' and the placeholders'.
    std::vector<CQvDependencyRow>& GetDependencyRows();
    // display gets the shown Display value when given.
    bool IsFeatureVisible(const CFeature* feature, int* display = nullptr) const;
    MergedTableCache& GetTableCache() { return tableCache_; }
    bool AreFeatureStatesPending() const { return featureStatesPending_; }
    void SetFeatureStatesPending(bool pending) { featureStatesPending_ = pending; }
    bool IsSelectionChanged() const { return selectionChanged_ != 0; }
    void SetSelectionChanged() { selectionChanged_ = 1; }
    void ClearSelectionChanged() { selectionChanged_ = 0; }

    // --- broken dependencies (not owned until their model lands) ---
    void AddBrokenDependency(CBrokenDependency* dependency) { brokenDependencies_.push_back(dependency); }
    size_t GetBrokenDependencyCount() const { return brokenDependencies_.size(); }
    // ValueOutOfRange ("BrokenDependency Index", index).
    CBrokenDependency* GetBrokenDependency(size_t index) const;

    // --- costing and levels ---
    bool IsUsingInstallerCosting() const { return useInstallerCosting_; }
    void SetUseInstallerCosting() { useInstallerCosting_ = true; }
    int GetInstallLevel() const { return installLevel_; }
    bool IsInstallLevelApplied() const { return installLevelApplied_; }
    void SetInstallLevelValue(int level, bool applied) { installLevel_ = level; installLevelApplied_ = applied; }

    // --- cached answers about the merged package (read on first use, kept for the process) ---
    bool IsXkbBuilt();
    bool IsOemBuilt();
    bool IsRunningInSuite();
    const std::wstring& GetSuiteVersion() const { return suiteVersion_; }
    const std::wstring& GetXkbBuiltText() const { return xkbBuiltText_; }
    const std::wstring& GetOemBuiltText() const { return oemBuiltText_; }
    void SetBuiltTexts(const std::wstring& xkb, const std::wstring& oem) { xkbBuiltText_ = xkb; oemBuiltText_ = oem; }
    const std::wstring& GetInstallerVersionText() const { return installerVersionText_; }
    void SetInstallerVersionText(const std::wstring& text) { installerVersionText_ = text; }
    int GetProductCachingMode() const { return productCachingMode_; }
    void SetProductCachingMode(int mode) { productCachingMode_ = mode; }
    bool IsUpdateServiceRequested() const { return updateServiceRequested_; }
    void RequestUpdateService();

    // --- properties and paths ---
    // Part, merged, command-line and disable-rule properties, and the requested-path rows the engine needs.
    void SetPropertyValues();
    // What the installed versions of this distribution and this run tell the packages.
    void SetDistributionProperties();
    bool IsDevelopmentEnvironmentDetected();
    // The product-caching mode from the command line, the saved setting and the development environment.
    void DecideProductCaching();
    // The linked distributions' properties with their current session values; only with linked distributions.
    void CaptureLinkedDistributionProperties();
    // The merged and command-line property names with their current session values; a name present keeps its value.
    void AddMergedProperties(std::map<std::wstring, std::wstring>& properties);
    // 0 no definition (or no table), 1 defined without bit 2, 2 defined with it.
    unsigned GetPathsDefinitionAttributes(const wchar_t* property) const override;
    // A failure is shown, logged and cancels the installation; nothing is raised.
    void ValidateQVPathDirAndSysFolderProps();
    // Moves the merged package's folders of the components an installed part holds to where that part put them.
    void PlaceInstalledFolders();
    // True when the candidate may be the directory's path; message gets why not. With setTarget an acceptable
    // candidate becomes the directory's target path. BadCondition from a rule's condition.
    bool CheckDirectoryRestrictions(const wchar_t* directory, const wchar_t* candidate, std::wstring& message,
                                    bool setTarget);

    // --- costing ---
    // Walks the merged package's execute sequence through InstallValidate, running what costing needs and building
    // the feature tree on the way; a failing action is reported and the walk goes on. OperationAborted between rows.
    void RunCostingActions();

    // Every Feature_Parent names a feature of the table; InvalidFeatureTree lists those that do not.
    void ValidateFeatureTree();
    // The package's own component costs, read after CostInitialize when the installer does not cost.
    class QVComponentCostTable;
    QVComponentCostTable& GetComponentCostTable();

    // --- disk costs: per-drive sums, feature conditions, the newer-version warning, the disk-space check ---
    typedef UINT (*EnumComponentCostsFunction)(MSIHANDLE session, LPCWSTR component, DWORD index, INSTALLSTATE state,
                                               LPWSTR drive, LPDWORD driveLength, int* cost, int* temporaryCost);
    // msi.dll's MsiEnumComponentCostsW as the loaded module exports it; null when it does not.
    static EnumComponentCostsFunction BindEnumComponentCosts();
    // Adds what one component's action does to each drive; nothing without an owner. 0, 112 (a drive lacks
    // space) or the installer's error.
    UINT AccumulateComponentCost(DriveCostMap& costs, const std::wstring& component, int action, int installed,
                                 CFeature* owner, bool includeTemporary, EnumComponentCostsFunction enumerate);
    // Every component of the chosen features and the parts' cached packages: 0, 112 or the last installer error.
    UINT CalculateDiskCost(DriveCostMap& costs);
    // The framework's condition marker switches the feature off; only in distributions the framework built.
    bool IsFeatureDisabledByCondition(const CFeature* feature);
    // Logs a warning for each installed newer version of a part whose dependents need it; changes nothing.
    void WarnNewerVersionInstalled();
    // False when a drive lacks space and the page (or, without one, the default) does not go on anyway.
    bool CheckDiskSpace(HWND page);

    // --- initialisation steps ---
    // Every part claims its core parts; MultipleCoreParts lists the parts claimed twice.
    void ResolveCoreParts();
    // The session's install level (unless told not to touch it); the tree gets it at the first call that may
    // apply it after the level or a feature changed.
    void SetInstallLevel(int level, bool doNotReapply, bool doNotTouchSession);
    // Every feature's installed and action state, only with /log or /costlog.
    void LogFeatureStates();

    // --- table readers ---
    // The summary log's path, distribution type and launcher, from the session as step 2 left it.
    void UpdateSystemWideLoggingInInitialization();
    // Every feature's action state as the session's request; features the session refuses are skipped.
    void ApplyFeatureStatesToSession();
    // The package's hidden-page conditions; none in silent, basic and reduced UI modes.
    void ReadHiddenDialogs();

    // --- the thirteen-step load: steps 8 to 13, their readers, launch conditions, licences, certificate texts ---
    // The fourteen-entry step table with its log lines, progress calls (4, 1 per step, 3) and abort tests.
    void Initialize(ProgressFunction progress, void* context);
    // Step 10: the session gets the run's level, or spec-file mode records every feature's default.
    void SetInitialInstallLevel();
    // Step 13: hidden pages, licence tables, product caching, the feature-state block.
    void ProcessMiscellaneousTasks();
    void ResetSpecFileFeatureStates();
    // Step 8: feature subsets, then the product and 3rd-party dependency rows; ObjectNotFound for an unknown product.
    void PopulateQvDependencyInfo();
    // Step 9.
    void PopulateQvMissingSoftDependencyInfo();
    // Step 11: InvalidDependencies with every problem found, numbered from 1.
    void ResolveDependencies();
    // Step 12.
    void FindBrokenDependencies();
    bool IsDependentReplacedByDistribution(QVPartInfo& dependent) const;
    // LaunchConditionFailed or OperationAborted when a launch condition fails; warnings go to the user.
    void CheckLaunchConditions();
    void ShowLaunchConditionWarning(const std::wstring& text);
    // Licence keys to their parts and patches, unless /disableEULAs names one with its checksum.
    void PopulateEulas();
    // 1 all met, 0 the first unmet one was logged (requiredMissing when it is required), -1 undecided.
    int CheckMissingSoftDependencies(bool& requiredMissing);
    CFeatureSubsetTable& GetFeatureSubsetTable();
    std::vector<ThirdPartyDependencyRow>& GetThirdPartyDependencyRows();
    std::vector<CQvMissingSoftDependencyRow>& GetMissingSoftDependencies();
    // The product of an executable; empty when none.
    void GetCustomExecuteProduct(std::wstring& productCode, MsiSmartPtr<MsiDatabase> database,
                                 const std::wstring& executable);
    // The first row's formatted command line when its condition holds; MsiInstallerError without the table.
    void ReadKovoCustomExecute(const std::wstring& executable, std::wstring& commandLine, bool& found);
    // From the part's own property rows (usePart) or its core product's; kind 1 none, 2 32-bit only, 3 64-bit only.
    void ReadPropertyProductFlags(CPart& part, bool usePart, int& exclusionKind, bool& hideFromSummary);
    void GetPropertyProductValue(CPart& part, const wchar_t* baseName, std::wstring& value, bool useOwner);
    // 198 or 5014; 0 while no certificate is included.
    int GetCertificateTextId();
    // kind 0 always-trust value name, 1 install-certificate property, 2 certificate-included property,
    // 3 check-box text, 4 page text; false when no certificate is included.
    bool GetCertificateString(int kind, std::wstring& text);
    // Reads the machine's always-trust value (at most 2048 bytes), or writes it (empty deletes it).
    void AccessAlwaysTrustSetting(bool read, std::wstring& text);

protected:
    // The spec file belongs to the program: it creates the output file of /generatespecfile.
    virtual void CreateOutputSpecFile(const std::wstring& path);

private:
    struct CertificateTexts {
        std::wstring alwaysTrustValue, installProperty, includedProperty, checkboxText, pageText;
        int textId = 0;
    };
    bool ReadCertificateTexts();
    std::shared_ptr<CFeatureSubsetTable> featureSubsets_;
    std::shared_ptr<std::vector<ThirdPartyDependencyRow>> thirdPartyRows_;
    std::shared_ptr<std::vector<CQvMissingSoftDependencyRow>> missingSoftRows_;
    std::shared_ptr<std::list<CBrokenDependency>> ownedBrokenDependencies_;
    CertificateTexts certificate_;
    bool customExecuteStatesApplied_ = false;

public:

    // --- pages and the rest of the run ---
    KovoToolbox::KovoWinFastStartup& GetWinFastStartup() { return winFastStartup_; }
    std::map<std::wstring, std::wstring>& GetLinkedDistributionProperties() { return linkedProperties_; }
    void* GetProgressDialog() const { return progressDialog_; }
    void SetProgressDialog(void* page) { progressDialog_ = page; }
    // --- what the user sees of the install's progress: the page's, else the log ---
    InstallProgress& GetInstallProgress() { return installProgress_ ? *installProgress_ : LoggedInstallProgress::Instance(); }
    // Null goes back to the log.
    void SetInstallProgress(InstallProgress* progress) { installProgress_ = progress; }
private:
    InstallProgress* installProgress_ = nullptr;
public:
    // The output is cleared, then set to the page's hidden-page condition when there is one.
    void GetDialogCondition(int page, std::wstring& condition) const;
    void SetDialogCondition(int page, const std::wstring& condition) { hiddenPageConditions_[page] = condition; }
    // The root of the volume that holds the Windows folder; computed again while empty.
    const std::wstring& GetSystemVolume();
    bool GetDiskSpaceCheckResult() const { return diskSpaceChecked_; }
    void SetDiskSpaceCheckResult(bool ok) { diskSpaceChecked_ = ok; }
    bool HasNoLicenseAgreementTable() const { return licenseFlag_; }
    // Whether the configuration names a product-notification library folder.
    bool HasProductNotification() const;
    // Raises the collected spec-file problems, else tells the user the customization is complete.
    void WriteSpecFile();

    // Notification fields, filled by the product-notification check.
    struct NotificationState {
        int status = 0;
        BYTE messagesFound = 0;
        BYTE criticalWarningFound = 0;
        BYTE fatalConditionFound = 0;
        // Written by the notification page's thread while the check polls it.
        std::atomic<BYTE> cancelRequested{0};
        std::vector<int> seenMessageIds;
        std::vector<std::wstring> seenTitles;
        // The user's opt-in on the feature-information page and what the notification page makes of it.
        bool showPage = false;
        bool checkEnabled = false;
        bool checkPending = true;
        bool choiceMade = false;
    };
    NotificationState& GetNotificationState() { return notification_; }
    // The opt-in: the notification page shows, and checks when a notification library is configured.
    void SetCheckForNotifications(bool check)
    {
        notification_.showPage = check;
        notification_.checkEnabled = check && HasProductNotification();
    }
    void SetNotificationChoiceMade() { notification_.choiceMade = true; }

    // --- product notifications, custom executes, extra feature information and required patches ---
    // Asks the notification service about the parts that will be installed; never raises. With a page, the page
    // hears 1054 to 1057 as the check goes.
    NotificationLists CheckForNotifications(HWND page);
    void ReportNotifications(NotificationLists lists);
    // The notification page's report: the runs it appends to its rich-edit control, in order.
    std::vector<RichTextRun> BuildNotificationReport(const NotificationLists& lists) const;
    // The summary line's runs, appended to runs.
    void WriteNotificationSummary(size_t fatal, size_t critical, size_t warnings, size_t alerts,
                                  std::vector<RichTextRun>& runs) const;
    // Called from the page's thread while the check runs.
    void CancelNotificationCheck();
    // Collects the custom executes of every stage once per install run.
    void PopulateCustomExecuteList();
    void EvaluateCustomExecute(const std::wstring& name, std::wstring& commandLine, const std::wstring& condition,
                               bool& passed);
    // Launches (or, in cache mode, records) one stage: 0 pre, 1 end-executes page, 2 end. Always 0.
    int CustomExecute(int stage, const CustomExecutePage* page);
    void RemovePartCustomExecutes(const std::wstring& productCode);
    int CountKind1CustomExecutes() const;
    int CountKind2CustomExecutes(bool includeAll) const;
    void MarkFirstPendingCustomExecute();
    bool HasMarkedCustomExecutes() const;
    // Some entry has a check box and it is checked (check state 1).
    bool HasMarkedCheckedCustomExecutes() const;
    bool HasUnmarkedEndCustomExecutes() const;
    // The user stopped the run: nothing more is launched.
    void ClearCustomExecutes() { customExecutes_.clear(); }
    const std::list<CustomExecuteEntry>& GetCustomExecutes() const { return customExecutes_; }
    // The number of fatal items for the page (0 after loading, 4 and 8 the feature-information pages); items,
    // when given, gets each applying item by feature.
    int CheckExtraFeatureInfo(int page, std::map<CFeature*, ExtraFeatureInfoItem>* items);
    // Counts the patches that will be applied; MissingPatchReq for a required one that will not.
    void CheckRequiredPatches();

    // --- installer service (before Windows Vista) ---
    // MSIServiceStartError when the service does not end up running.
    void StartMSIService();
    // Asks the service to stop without waiting for it; ServiceControlError when the request cannot be made.
    void StopMSIService();
    // The service manager the two use; the machine's unless one is given.
    void SetServiceControl(std::unique_ptr<ServiceControl> control);

protected:
    // The spec file belongs to the program: it raises the problems its processor collected.
    virtual void RaiseSpecFileProblems();

private:
    void FillDistributionRecord(CConfigInfo& config);
    ServiceControl& GetServiceControl();
    void DecideCostingSource();

    std::vector<CPart*> parts_;
    std::map<std::wstring, CPart*> partsByProductCode_;
    std::map<std::wstring, std::vector<CPart*>> partsByUpgradeCode_;
    std::vector<CPatch*> patches_;
    CFeature* featureTreeRoot_ = nullptr;
    std::shared_ptr<CFeatureTree> featureTree_;
    std::shared_ptr<std::vector<CQvDependencyRow>> dependencyRows_;
    MergedTableCache tableCache_;
    CPart* currentPart_ = nullptr;
    CPatch* currentPatch_ = nullptr;
    int partsToInstall_ = -1;
    int requiredPatchCount_ = -1;
    int partsDone_ = 0;
    int installLevel_ = 3;
    bool installLevelApplied_ = false;
    std::wstring rootPath_;
    int currentVolume_ = 1;
    bool useInstallerCosting_ = false;
    std::vector<CBrokenDependency*> brokenDependencies_;
    std::unique_ptr<QVDistributionInfo> record_;
    HANDLE abortEvent_ = nullptr;
    std::vector<DistributionVolume> volumes_;
    bool featureStatesPending_ = true;
    std::wstring xkbBuiltText_;
    std::wstring oemBuiltText_;
    int xkbBuilt_ = -1;
    int oemBuilt_ = -1;
    int runningInSuite_ = -1;
    std::wstring suiteVersion_;
    std::wstring installerVersionText_;
    KovoToolbox::KovoWinFastStartup winFastStartup_;
    std::map<std::wstring, std::wstring> linkedProperties_;
    void* progressDialog_ = nullptr;
    std::map<int, std::wstring> hiddenPageConditions_;
    std::wstring systemVolume_;
    bool diskSpaceChecked_ = false;
    NotificationState notification_;
    std::list<CustomExecuteEntry> customExecutes_;
    BYTE selectionChanged_ = 1;
    int productCachingMode_ = 0;
    bool updateServiceRequested_ = false;
    HANDLE mediaPromptEvent_ = nullptr;
    std::unique_ptr<ServiceControl> serviceControl_;
    std::shared_ptr<QVComponentCostTable> componentCostTable_;
};
