// The state behind a session handle: the package's database, the property table, directories, features,
// components and files as costing sees them, the costing stage reached and the run modes.
#pragma once

#include "platform/installer/database_object.h"
#include "platform/installer/msi_service_defs.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace msi_service {

struct InstallRun;

struct SessionDirectory {
    std::wstring key;
    std::wstring parent;        // empty for a root
    std::wstring targetName;    // long name of the target part of DefaultDir; "." = the parent itself
    std::wstring sourceName;
    std::wstring targetPath;    // with a trailing backslash, once resolved
    std::wstring sourcePath;
    bool setByCaller = false;   // MsiSetTargetPathW named this folder itself
};

struct SessionFeature {
    std::wstring key;
    std::wstring parent;
    int level = 1;              // after Condition rows
    int attributes = 0;
    std::wstring directory;
    INSTALLSTATE installed = INSTALLSTATE_ABSENT;
    std::wstring installedKeyPath;  // where the product store says the installed component's key path is
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    std::optional<INSTALLSTATE> request;  // MsiSetFeatureStateW
    std::vector<size_t> components;       // indexes into SessionObject::components
    std::vector<size_t> children;
};

struct SessionFile {
    std::wstring key;
    std::wstring name;          // long name of FileName
    int64_t size = 0;
    bool inPackageOnly = false;  // compressed in a cabinet or added by a patch: it cannot run from source
};

struct SessionComponent {
    std::wstring key;
    std::wstring componentId;
    std::wstring directory;
    int attributes = 0;
    std::wstring condition;
    std::wstring keyPath;
    bool enabled = true;        // its condition held at CostFinalize
    INSTALLSTATE installed = INSTALLSTATE_ABSENT;
    std::wstring installedKeyPath;  // where the product store says the installed component's key path is
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    std::optional<INSTALLSTATE> request;
    std::vector<SessionFile> files;
};

class SessionObject final : public MsiObject {
public:
    std::recursive_mutex mutex;
    std::shared_ptr<DatabaseObject> database;
    std::wstring packagePath;
    std::map<std::wstring, std::wstring> properties;  // names are case-sensitive
    std::map<MSIRUNMODE, bool> modes;
    std::shared_ptr<InstallRun> install;  // set while MsiInstallProductW runs the session

    enum class Stage { Opened, CostInitialized, FileCosted, CostFinalized };
    Stage stage = Stage::Opened;

    std::vector<SessionDirectory> directories;
    std::vector<SessionFeature> features;
    std::vector<SessionComponent> components;
    std::unordered_map<std::wstring, size_t> directoryIndex, featureIndex, componentIndex;
    std::unordered_map<std::wstring, std::pair<size_t, size_t>> fileIndex;  // component, file

    std::wstring Property(const std::wstring& name) const;
    void SetProperty(const std::wstring& name, const std::wstring& value);

    SessionDirectory* FindDirectory(const std::wstring& key);
    SessionFeature* FindFeature(const std::wstring& key);
    SessionComponent* FindComponent(const std::wstring& key);
    // The target folder a Directory key or a folder property names; empty when it has none.
    std::wstring FolderPath(const std::wstring& folder);

    // Rows of a query the stand-in built on `table` (values as parameters); none when the package lacks the table.
    std::vector<std::vector<RecordField>> Rows(const std::string& table, const std::string& sql,
                                               const std::vector<RecordField>& parameters = {});
    // The named columns of every row of `table`, one row at a time (fields [1..], refilled by the next row, so
    // `each` may take their texts); none when the package lacks the table. `each` must not change the database.
    void EachRow(const std::string& table, const std::vector<std::string>& columns,
                 const std::function<void(std::vector<RecordField>&)>& each);
};

std::shared_ptr<SessionObject> LookupSession(MSIHANDLE handle);

// Fills the session's properties: the package's Property table and what the service sets itself.
void SetOpeningProperties(SessionObject& session);
// Per-machine installs (ALLUSERS 1, or 2 when privileged) put the shell's folders (desktop, start menu,
// templates, application data) in the machine's common ones; a folder the caller set keeps its path.
void UseInstallContextFolders(SessionObject& session);

// A condition in this session's terms.
MSICONDITION EvaluateSessionCondition(SessionObject& session, std::wstring_view condition);
// A text with [Property], [#File], [$Component], [!File], [%Env] references, as Formatted columns are.
std::wstring FormatSessionText(SessionObject& session, const std::wstring& text);

// Costing actions and the rest of the actions the service knows.
UINT RunSessionAction(MSIHANDLE handle, SessionObject& session, const std::wstring& action);
void ResolveDirectories(SessionObject& session);
void UpdateFeatureActions(SessionObject& session);

// The session's message path: the external handler, then the log.
int SendSessionMessage(MSIHANDLE handle, INSTALLMESSAGE type, const std::wstring& text);
void WriteInstallerLog(INSTALLMESSAGE type, const std::wstring& text);
// While one lives, the installer log's lines that are flushed one by one wait and go to the file in one write when
// the last one ends (the action data and progress of one file); a handler's message still comes after the lines
// before it.
class InstallerLogBatch {
public:
    InstallerLogBatch();
    ~InstallerLogBatch();
    InstallerLogBatch(const InstallerLogBatch&) = delete;
    InstallerLogBatch& operator=(const InstallerLogBatch&) = delete;
};

} // namespace msi_service

namespace msi_service {
// The internal UI level (MsiSetInternalUI) and whether a log file is open (MsiEnableLogW).
INSTALLUILEVEL CurrentInternalUILevel();
bool InstallerLogEnabled();
} // namespace msi_service

namespace msi_service {
// Lets MsiFormatRecordW format with session handles; done when the first session opens.
void InstallSessionFormatter();
} // namespace msi_service

namespace msi_service {
void FixFoldersNamedByProperties(SessionObject& session);
// Folders of components the product has installed stay where the product store says they are: a change, repair
// or removal acts on the installed files whatever folder its properties name.
void KeepInstalledFolders(SessionObject& session);
} // namespace msi_service

namespace msi_service {
// InstallValidate: the costs of the planned states against each drive's free space.
UINT ValidateDiskSpace(MSIHANDLE handle, SessionObject& session);
} // namespace msi_service
