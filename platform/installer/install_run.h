// The state of one install, change or removal of a package (MsiInstallProductW and the calls built on it):
// the rollback journal, the progress and cancel of the external UI, and the execute actions of the session.
#pragma once

#include "platform/installer/install_journal.h"
#include "platform/installer/session_object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

// A patch applied by a run: registered with the product, its cabinets read from the patch file.
struct PatchApplication {
    std::wstring path;
    std::wstring code;
    std::wstring transforms;
};

struct InstallRun {
    MSIHANDLE handle = 0;
    InstallJournal* journal = nullptr;  // owned by the outermost run; nested removals share it
    bool cancelled = false;
    bool rebootRequired = false;
    bool fromCachedPackage = false;     // the package is the product's LocalPackage
    std::vector<PatchApplication> patches;  // from the PATCH property
    int64_t progressTotal = 0;
    std::wstring failure;               // what made the run fail, for the log
    std::set<std::wstring> sharedComponents;  // keys of components other products also installed
    std::optional<std::wstring> registeredTransforms;  // set by RegisterProduct: the list the product keeps
    // The folders the product's installs made, folded name to path; none for a product registered before the store
    // kept that list, whose removal keeps the older rule (the package's own named folders).
    std::optional<std::map<std::wstring, std::wstring>> madeFolders;
    std::map<std::wstring, bool> listedFolders;  // folded name: in the installer's Folders key, asked once per run
};

// Installs, changes or removes a package with the given properties: the session, its execute sequence,
// and the journal's commit or rollback. PATCH names patch packages (';' between) applied in the same run.
// A nested run (RemoveExistingProducts) shares its parent's journal and leaves commit and rollback to it.
UINT RunPackageInstall(const std::wstring& packagePath, const std::vector<std::pair<std::wstring, std::wstring>>& properties,
                       InstallRun* parent = nullptr);

// The words of an error for the log: the system's text and the code ("There is not enough space on the disk. (112)").
std::wstring DiskErrorWords(DWORD error);

// A message of the install to the external UI and the log, sent without holding the session; false once
// the user has cancelled (the handler answered IDCANCEL). A handler that fails (-1) is logged and ignored.
bool SendInstallMessage(SessionObject& session, INSTALLMESSAGE type, const std::wstring& text);
// ACTIONDATA for one item, followed by its progress in ticks; false once cancelled.
bool ReportActionData(SessionObject& session, const std::wstring& text, int64_t ticks);
// "Action HH:MM:SS: Name. Description" to the external UI.
bool ReportActionStart(SessionObject& session, const std::wstring& action);

// Runs AppSearch (in any session) or, in an install run, one of the execute actions; false when `action`
// is none of them (answer untouched).
bool RunExecuteAction(MSIHANDLE handle, SessionObject& session, const std::wstring& action, UINT& answer);

// Per-action bodies, one file per concern.
UINT AppSearchAction(SessionObject& session);
UINT InstallFilesAction(SessionObject& session);
UINT RemoveFilesAction(SessionObject& session);
UINT CreateFoldersAction(SessionObject& session);
UINT RemoveFoldersAction(SessionObject& session);
UINT WriteRegistryValuesAction(SessionObject& session);
UINT RemoveRegistryValuesAction(SessionObject& session);
UINT CreateShortcutsAction(SessionObject& session);
UINT RemoveShortcutsAction(SessionObject& session);
UINT WriteIniValuesAction(SessionObject& session);
UINT RemoveIniValuesAction(SessionObject& session);
UINT WriteEnvironmentStringsAction(SessionObject& session);
UINT RemoveEnvironmentStringsAction(SessionObject& session);
UINT DuplicateFilesAction(SessionObject& session);
UINT MoveFilesAction(SessionObject& session);
UINT RegisterClassInfoAction(SessionObject& session);
UINT UnregisterClassInfoAction(SessionObject& session);
UINT RegisterExtensionInfoAction(SessionObject& session);
UINT RegisterTypeLibrariesAction(SessionObject& session);
UINT UnregisterTypeLibrariesAction(SessionObject& session);
UINT UnregisterExtensionInfoAction(SessionObject& session);
UINT RegisterProgIdInfoAction(SessionObject& session);
UINT UnregisterProgIdInfoAction(SessionObject& session);
UINT RegisterMIMEInfoAction(SessionObject& session);
UINT UnregisterMIMEInfoAction(SessionObject& session);
UINT RemoveDuplicateFilesAction(SessionObject& session);
UINT InstallServicesAction(SessionObject& session);
UINT StartServicesAction(SessionObject& session);
UINT StopServicesAction(SessionObject& session);
UINT DeleteServicesAction(SessionObject& session);
UINT MsiConfigureServicesAction(SessionObject& session);
UINT RegisterFontsAction(SessionObject& session);
UINT UnregisterFontsAction(SessionObject& session);
UINT InstallODBCAction(SessionObject& session);
UINT RemoveODBCAction(SessionObject& session);
UINT PublishComponentsAction(SessionObject& session);
UINT UnpublishComponentsAction(SessionObject& session);
UINT RegisterUserAction(SessionObject& session);
UINT ProcessComponentsAction(SessionObject& session);
UINT PublishFeaturesAction(SessionObject& session);
UINT RegisterProductAction(SessionObject& session);
UINT PublishProductAction(SessionObject& session);
UINT RemoveExistingProductsAction(SessionObject& session);

// Deletes a registry value after the journal has kept it; nothing when it is absent.
void DeleteRegistryValue(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name);
// Deletes a key with everything under it, after the journal has kept the whole tree; nothing when it is absent.
void DeleteRegistryKeyTree(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key);
// Sets a value after the journal has kept the old one, creating the key and its parents through the journal;
// false when it cannot be written.
bool SetJournaledRegistryValue(InstallJournal& journal, HKEY hive, REGSAM view, const std::wstring& key, const std::wstring& name,
                               DWORD type, const void* data, DWORD size);
// Removes the keys on a path left with no values and no subkeys, deepest first; the machine's own keys stay.
void PruneEmptyKeys(InstallJournal& journal, HKEY hive, REGSAM view, std::wstring key);

// The standard actions this machine cannot perform: whether `action` is one, and running it (1603 when the
// run has rows for it that must not fail; the rows passed over are logged).
bool IsUnavailableAction(const std::wstring& action);
UINT UnavailableAction(SessionObject& session, const std::wstring& action);

// Writes a file whole, replacing what is there; false when it cannot be written whole.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes);
// Removes a package folder and its package parents while they are empty.
void RemoveEmptyPackageFolders(SessionObject& session, const std::wstring& directoryKey);
// At the start of a run: the product's list of made folders (a new product starts an empty one).
void LoadMadeFolders(SessionObject& session);
// The folders holding `folder` (itself first, then upwards) that a removal of this product may take when empty: those
// its installs made, and those made by an install whose product has gone (the installer's Folders key). Never a
// standard folder of the machine. Only for a run whose product keeps the list.
std::vector<std::wstring> RemovableFoldersHolding(SessionObject& session, const std::wstring& folder);
// At the end of a run: lists the folders it made above the package's own, and removes the listed ones that its
// removals left empty. A product that keeps a list of its made folders adds those the run made; when it leaves, it
// takes those left empty, and hands the others to the Folders key for the last product that uses them. False when
// the journal cannot note it.
bool SettleMadeFolders(SessionObject& session);

// Whether the run installs for all users of the machine (ALLUSERS=1, or 2 with the rights for it).
bool PerMachine(SessionObject& session);
// Whether nothing of the product stays on the machine after this run (an uninstall): the run removes its last
// installed feature, or REMOVE asks for a removal.
bool ProductLeavesMachine(SessionObject& session);
// Whether a component is reinstalled: named through REINSTALL and installed locally.
bool ComponentReinstalled(SessionObject& session, const SessionComponent& component);
// Whether the component ends installed locally, or leaves the machine, in this run.
bool ComponentInstalling(SessionObject& session, const SessionComponent& component);
bool ComponentRemoving(SessionObject& session, const SessionComponent& component);
// A feature list property (ADDLOCAL, REINSTALL, ...) names the feature, or ALL.
bool FeatureListNames(const std::wstring& list, const std::wstring& feature);
// "{GUID}" in the packed form the installer's registry keys use; empty for text that is not a GUID.
std::wstring PackedGuid(const std::wstring& guid);
// The registry view of a component: the 64-bit view for 64-bit components on a 64-bit machine.
REGSAM ComponentRegistryView(const SessionComponent& component);

} // namespace msi_service
