// The actions a session runs itself: CostInitialize (the package's tables), FileCost (file sizes),
// CostFinalize (conditions, folders, feature and component states), InstallValidate (disk space),
// LaunchConditions, FindRelatedProducts, property and folder custom actions; and whole sequences.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/error_record.h"
#include "platform/installer/install_run.h"
#include "platform/installer/install_sources.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/installer/session_object.h"
#include "platform/win32/host_path.h"

#include <algorithm>
#include <set>

namespace msi_service {
namespace {

// DefaultDir and FileName values are "short|long": the long name, or the short one when the
// SHORTFILENAMES property asks for short names.
std::wstring ChosenName(bool shortNames, const std::wstring& value)
{
    // A value without a bar has a single name, which serves for both choices.
    size_t bar = value.find(L'|');
    if (bar == std::wstring::npos)
        return value;
    // In "PROGRA~1|Program Files" the bar is at 8, so substr(0, 8) is the short name and substr(9)
    // the long one.
    return shortNames ? value.substr(0, bar) : value.substr(bar + 1);
}

// A field's text for keeping: a text is moved out (the next row refills the field), anything else converted.
std::wstring TakeText(RecordField& field)
{
    // After the move the field's text is unspecified, so take a field once per row and do not read
    // it again.
    return field.kind == RecordField::Kind::Text ? std::move(field.text) : field.AsText();
}

// A field's text to look up by, in place.
const std::wstring& TextOf(RecordField& field)
{
    // The converted text is stored in the field itself, so the returned reference holds only until
    // the next row refills it.
    if (field.kind != RecordField::Kind::Text)
        field.text = field.AsText();
    return field.text;
}

// A non-empty value of any kind counts, even "0"; SetProperty drops empty values, so unset and
// empty read alike.
bool ShortNamesChosen(const SessionObject& session)
{
    return !session.Property(L"SHORTFILENAMES").empty();
}

// Rows `table` held when the package was opened, to size what a load keeps of it at once; a damaged
// package's claim of millions is left to show itself row by row.
size_t OpenedRows(const SessionObject& session, const std::string& table)
{
    // At most 1,048,576 entries are reserved. This is only a sizing hint: the containers still
    // grow past it if more rows really come.
    constexpr size_t kMostReserved = 1u << 20;
    const auto& stored = session.database->storedTables;
    return stored ? std::min(stored->RowCount(table), kMostReserved) : 0;
}

// Rebuilds directories, features and components from the package, then overlays the states the
// product store holds. The order matters: features and components must be in place before
// FeatureComponents links them, and everything must be loaded before the store's entries can be
// matched by key.
void LoadTables(SessionObject& session)
{
    // A repeated CostInitialize starts from nothing, so states and requests kept in the old
    // entries are lost. fileIndex goes too, because it holds positions in the component list being
    // replaced.
    session.directories.clear();
    session.features.clear();
    session.components.clear();
    session.directoryIndex.clear();
    session.featureIndex.clear();
    session.componentIndex.clear();
    session.fileIndex.clear();
    session.directories.reserve(OpenedRows(session, "Directory"));
    session.directoryIndex.reserve(OpenedRows(session, "Directory"));
    session.features.reserve(OpenedRows(session, "Feature"));
    session.featureIndex.reserve(OpenedRows(session, "Feature"));
    session.components.reserve(OpenedRows(session, "Component"));
    session.componentIndex.reserve(OpenedRows(session, "Component"));
    const bool shortNames = ShortNamesChosen(session);

    session.EachRow("Directory", {"Directory", "Directory_Parent", "DefaultDir"},
                    [&](std::vector<RecordField>& row) {
        SessionDirectory directory;
        directory.key = TakeText(row[1]);
        directory.parent = TakeText(row[2]);
        // A root may name itself as its parent. It is stored with an empty parent, otherwise a
        // walk from child to parent would never leave this entry.
        if (directory.parent == directory.key)
            directory.parent.clear();
        std::wstring defaultDir = TakeText(row[3]);
        // DefaultDir is "target:source", each side with its own short and long name.
        // "App|Application:Src|Source" gives the target Application and the source Source; without
        // a colon, substr(0, npos) takes the whole value and both names are the same.
        size_t colon = defaultDir.find(L':');
        directory.targetName = ChosenName(shortNames, defaultDir.substr(0, colon));
        directory.sourceName = colon == std::wstring::npos ? directory.targetName : ChosenName(shortNames, defaultDir.substr(colon + 1));
        // A root keeps no name of its own, whatever its DefaultDir says.
        if (directory.parent.empty())
            directory.targetName = directory.sourceName = L"";
        // Taken before push_back, so the current size is the position the new entry gets. The key
        // must also be read here, before the entry is moved away.
        session.directoryIndex[directory.key] = session.directories.size();
        session.directories.push_back(std::move(directory));
    });

    session.EachRow("Feature", {"Feature", "Feature_Parent", "Level", "Directory_", "Attributes"},
                    [&](std::vector<RecordField>& row) {
        SessionFeature feature;
        feature.key = TakeText(row[1]);
        feature.parent = TakeText(row[2]);
        // A null level is stored as 0, not as the default of 1 the struct starts with.
        feature.level = row[3].kind == RecordField::Kind::Null ? 0 : row[3].AsInteger();
        feature.directory = TakeText(row[4]);
        feature.attributes = row[5].kind == RecordField::Kind::Null ? 0 : row[5].AsInteger();
        session.featureIndex[feature.key] = session.features.size();
        session.features.push_back(std::move(feature));
    });
    // A second pass, since a child's row may come before its parent's. Children are kept as
    // positions in the feature list; an unknown parent is passed over, and a feature naming itself
    // does not become its own child.
    for (size_t i = 0; i < session.features.size(); ++i)
        if (SessionFeature* parent = session.FindFeature(session.features[i].parent); parent && parent != &session.features[i])
            parent->children.push_back(i);

    session.EachRow("Component", {"Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"},
                    [&](std::vector<RecordField>& row) {
        SessionComponent component;
        component.key = TakeText(row[1]);
        component.componentId = TakeText(row[2]);
        component.directory = TakeText(row[3]);
        component.attributes = row[4].kind == RecordField::Kind::Null ? 0 : row[4].AsInteger();
        component.condition = TakeText(row[5]);
        component.keyPath = TakeText(row[6]);
        session.componentIndex[component.key] = session.components.size();
        session.components.push_back(std::move(component));
    });
    session.EachRow("FeatureComponents", {"Feature_", "Component_"},
                    [&](std::vector<RecordField>& row) {
        // A link whose feature or component was not loaded is dropped. One component may be listed
        // under several features, each holding its position in session.components.
        SessionFeature* feature = session.FindFeature(TextOf(row[1]));
        auto component = session.componentIndex.find(TextOf(row[2]));
        if (feature && component != session.componentIndex.end())
            feature->components.push_back(component->second);
    });

    // What the machine already has of this product.
    std::wstring productCode = session.Property(L"ProductCode");
    // Without the Installed property all states stay INSTALLSTATE_ABSENT. OpenSession relies on
    // this: it erases Installed when the caller asks to ignore the machine's state.
    if (productCode.empty() || session.Property(L"Installed").empty())
        return;
    try {
        for (const auto& entry : ProductStore::Features(productCode))
            if (SessionFeature* feature = session.FindFeature(entry.feature))
                feature->installed = static_cast<INSTALLSTATE>(entry.state);
        // Codes are folded both when stored here and when looked up below, so the two sides
        // compare in the same form. The map saves a scan of the store's list for each component.
        std::map<std::wstring, std::pair<int, std::wstring>> registered;
        for (const auto& entry : ProductStore::Components(productCode))
            registered[win32::FoldName(entry.componentCode)] = {entry.state, entry.keyPath};
        for (auto& component : session.components)
            if (auto found = registered.find(win32::FoldName(component.componentId)); found != registered.end()) {
                component.installed = static_cast<INSTALLSTATE>(found->second.first);
                component.installedKeyPath = found->second.second;
            }
    } catch (const std::exception& error) {
        // An unreadable store does not stop costing: entries not yet matched simply stay absent.
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
    }
}

// Fills each component's file list from the File table. LoadTables must have run, since files are
// attached through componentIndex. Old lists are cleared first, so a second FileCost does not
// count files twice.
void LoadFileSizes(SessionObject& session)
{
    for (auto& component : session.components)
        component.files.clear();
    session.fileIndex.clear();
    session.fileIndex.reserve(OpenedRows(session, "File"));
    const bool shortNames = ShortNamesChosen(session);
    bool compressedByDefault = PackageCompressedByDefault(session);
    session.EachRow("File", {"File", "Component_", "FileName", "FileSize", "Attributes"},
                    [&](std::vector<RecordField>& row) {
        // A file of a component that was not loaded is skipped, so it adds no size anywhere.
        auto component = session.componentIndex.find(TextOf(row[2]));
        if (component == session.componentIndex.end())
            return;
        SessionComponent& owner = session.components[component->second];
        // A null or negative size is kept as 0, so no file can take space off a total.
        int size = row[4].AsInteger();
        SessionFile file{TakeText(row[1]), ChosenName(shortNames, TextOf(row[3])), size == MSI_NULL_INTEGER || size < 0 ? 0 : size};
        int attributes = row[5].kind == RecordField::Kind::Null ? 0 : row[5].AsInteger();
        constexpr int kPatchAdded = 0x1000, kNoncompressed = 0x2000, kCompressed = 0x4000;
        // The file's own bits override the package default, and compressed wins over
        // noncompressed. In a package compressed by default, attributes 0 give true, 0x2000 gives
        // false and 0x6000 gives true.
        file.inPackageOnly = (attributes & kPatchAdded) || (attributes & kCompressed) ||
                             (compressedByDefault && !(attributes & kNoncompressed));
        // The pair is the component's position and the file's position in that component, both
        // taken before the file is moved into the list.
        session.fileIndex[file.key] = {component->second, owner.files.size()};
        owner.files.push_back(std::move(file));
    });
}

// Turns the loaded tables into a costed session: feature levels and component conditions first,
// then folders, then the feature actions. It fails if CostInitialize has not run.
UINT CostFinalize(SessionObject& session)
{
    if (session.stage == SessionObject::Stage::Opened) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"CostFinalize: CostInitialize has not run");
        return ERROR_FUNCTION_FAILED;
    }
    // FileCost was left out of the sequence, so the sizes are loaded here. At later stages the
    // files are already present and are kept.
    if (session.stage == SessionObject::Stage::CostInitialized)
        LoadFileSizes(session);
    // Only a condition that is true changes the level; false, empty and faulty ones leave it. A
    // feature of level 1 with a true row of level 0 ends at 0, and if several rows are true the
    // last one read wins.
    for (auto& row : session.Rows("Condition", "SELECT `Feature_`, `Level`, `Condition` FROM `Condition`")) {
        SessionFeature* feature = session.FindFeature(row[1].AsText());
        if (feature && EvaluateSessionCondition(session, row[3].AsText()) == MSICONDITION_TRUE)
            feature->level = row[2].AsInteger();
    }
    // The test is the reverse of the one for levels: only a false condition disables a component,
    // so MSICONDITION_NONE and MSICONDITION_ERROR leave it enabled.
    for (auto& component : session.components)
        component.enabled = EvaluateSessionCondition(session, component.condition) != MSICONDITION_FALSE;
    // The shell folder properties are switched to the per-machine ones before the following steps
    // settle the folders; ResolveDirectories comes last so that it works from the final choices.
    UseInstallContextFolders(session);
    FixFoldersNamedByProperties(session);
    KeepInstalledFolders(session);
    ResolveDirectories(session);
    // From this stage on InstallValidate is accepted, and a type 35 custom action sets a directory
    // rather than a property.
    session.stage = SessionObject::Stage::CostFinalized;
    UpdateFeatureActions(session);
    session.SetProperty(L"CostingComplete", L"1");
    return ERROR_SUCCESS;
}

// Checks the rows one by one and stops at the first false condition, so the user sees at most one
// message per run.
UINT LaunchConditions(MSIHANDLE handle, SessionObject& session)
{
    for (auto& row : session.Rows("LaunchCondition", "SELECT `Condition`, `Description` FROM `LaunchCondition`")) {
        if (EvaluateSessionCondition(session, row[1].AsText()) != MSICONDITION_FALSE)
            continue;
        // Formatted while the lock is still held, because the text draws on the session's
        // properties.
        std::wstring message = FormatSessionText(session, row[2].AsText());
        // The handler may call back into the service: send without holding the session.
        session.mutex.unlock();
        SendSessionMessage(handle, INSTALLMESSAGE_ERROR, message);
        // The caller's lock_guard will unlock on return, so the mutex must be held again before
        // leaving.
        session.mutex.lock();
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// "1.2.3" as a number that orders as versions do (each field up to 65535).
uint64_t VersionNumber(const std::wstring& text)
{
    uint64_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        uint64_t field = 0;
        // The cap is applied at every digit, so a long run of digits cannot overflow; 70000 is
        // read as 65535.
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
            field = std::min<uint64_t>(field * 10 + (text[i++] - L'0'), 0xFFFF);
        value = (value << 16) | field;
        // Any character other than a dot is not stepped over, so the fields after it read as 0:
        // "1.2b3" counts as 1.2.0.0.
        if (i < text.size() && text[i] == L'.')
            ++i;
    }
    return value;
}

// Compares each Upgrade row with the installed products and gathers the matching product codes in
// the property the row names.
UINT FindRelatedProducts(SessionObject& session)
{
    std::vector<ProductEntry> installed;
    try {
        installed = ProductStore::Products();
    } catch (const std::exception& error) {
        // Unlike LoadTables, this action has no result without the store, so it fails instead of
        // going on.
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Product store unreadable: " + FromUtf8(error.what()));
        return ERROR_INSTALL_FAILURE;
    }
    for (auto& row : session.Rows("Upgrade", "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`")) {
        std::wstring upgradeCode = row[1].AsText(), minimum = row[2].AsText(), maximum = row[3].AsText(), property = row[5].AsText();
        int attributes = row[4].kind == RecordField::Kind::Null ? 0 : row[4].AsInteger();
        for (const auto& product : installed) {
            // Related means the same upgrade code but another product: the package's own product
            // code is left out.
            if (!win32::SameNameNoCase(product.upgradeCode, upgradeCode) || win32::SameNameNoCase(product.productCode, session.Property(L"ProductCode")))
                continue;
            uint64_t version = VersionNumber(product.version);
            bool minInclusive = attributes & 0x100, maxInclusive = attributes & 0x200;
            // An empty bound is open. Otherwise the bit decides whether the bound itself matches:
            // with minimum 1.0.0 and 0x100 unset, an installed 1.0.0 is skipped and 1.0.1 passes.
            if (!minimum.empty() && (minInclusive ? version < VersionNumber(minimum) : version <= VersionNumber(minimum)))
                continue;
            if (!maximum.empty() && (maxInclusive ? version > VersionNumber(maximum) : version >= VersionNumber(maximum)))
                continue;
            // Codes are appended after what the property already holds, separated by semicolons,
            // so several rows may share one property.
            std::wstring value = session.Property(property);
            session.SetProperty(property, value.empty() ? product.productCode : value + L";" + product.productCode);
        }
    }
    return ERROR_SUCCESS;
}

// Actions of the service that costing meets but that change nothing in a session opened for costing.
const std::set<std::wstring>& QuietStandardActions()
{
    static const std::set<std::wstring> names = {
        L"ValidateProductID", L"MigrateFeatureStates", L"ResolveSource", L"IsolateComponents", L"SetODBCFolders",
        L"AppSearch", L"CCPSearch", L"RMCCPSearch", L"ExecuteAction", L"DisableRollback", L"ScheduleReboot",
        L"ForceReboot", L"AllocateRegistrySpace"};
    return names;
}

// Looks the action up in the CustomAction table and runs the few types a session can do by itself.
// When there is no such row, known is false and the answer is ERROR_FUNCTION_NOT_CALLED.
UINT CustomAction(MSIHANDLE handle, SessionObject& session, const std::wstring& action, bool& known)
{
    auto rows = session.Rows("CustomAction", "SELECT `Type`, `Source`, `Target` FROM `CustomAction` WHERE `Action`=?",
                             {RecordField::Str(action)});
    known = !rows.empty();
    if (!known)
        return ERROR_FUNCTION_NOT_CALLED;
    int type = rows[0][1].AsInteger();
    // Only the target is formatted; the source is used as it stands, as the name of a property or
    // folder.
    std::wstring source = rows[0][2].AsText(), target = FormatSessionText(session, rows[0][3].AsText());
    bool ignoreResult = (type & 0x40) != 0;
    UINT answer;
    // The low six bits choose the kind and 0x40 is a separate flag: type 115 is 64 + 51, so it
    // sets a property and ignores the result.
    switch (type & 0x3F) {
    case 51:  // set a property
        session.SetProperty(source, target);
        answer = ERROR_SUCCESS;
        break;
    case 35:  // set a folder
        if (SessionDirectory* directory = session.FindDirectory(source); directory && session.stage == SessionObject::Stage::CostFinalized) {
            // targetPath ends in a backslash by rule, so one is added when needed; an empty target
            // stays empty.
            directory->targetPath = target.empty() || target.back() == L'\\' ? target : target + L"\\";
            directory->setByCaller = true;
            ResolveDirectories(session);
        } else {
            // Before CostFinalize, or when no directory has this key, the value is kept as a
            // property instead.
            session.SetProperty(source, target);
        }
        answer = ERROR_SUCCESS;
        break;
    case 19:  // stop with an error message
        // The handler runs without the lock, as in LaunchConditions; target is a local copy, so it
        // stays valid meanwhile.
        session.mutex.unlock();
        SendSessionMessage(handle, INSTALLMESSAGE_ERROR, target);
        session.mutex.lock();
        answer = ERROR_INSTALL_FAILURE;
        break;
    default:
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Custom action " + action + L" of type " + std::to_wstring(type) +
                                                   L" cannot run in this session");
        answer = ERROR_INSTALL_FAILURE;
        break;
    }
    // With 0x40 set even a type 19 stop or a type that cannot run answers ERROR_SUCCESS, so a
    // sequence continues.
    return ignoreResult ? ERROR_SUCCESS : answer;
}

} // namespace

// Dispatches one action by name. The caller must hold session.mutex, because some actions unlock
// it while a message is sent and lock it again. Built-in names are tried first, then execute
// actions, quiet ones and at last the CustomAction table, so a custom action cannot replace a
// built-in one.
UINT RunSessionAction(MSIHANDLE handle, SessionObject& session, const std::wstring& action)
{
    WriteInstallerLog(INSTALLMESSAGE_ACTIONSTART, L"Action start: " + action + L".");
    UINT answer = ERROR_SUCCESS;
    if (action == L"CostInitialize") {
        LoadTables(session);
        // The stage goes back even from CostFinalized: the tables are new, so CostFinalize must
        // run again before InstallValidate.
        session.stage = SessionObject::Stage::CostInitialized;
        session.SetProperty(L"CostingComplete", L"0");
    } else if (action == L"FileCost") {
        if (session.stage == SessionObject::Stage::Opened)
            answer = ERROR_FUNCTION_FAILED;
        else {
            LoadFileSizes(session);
            // The stage only moves forward here: FileCost after CostFinalize reloads the sizes but
            // leaves the session finalized.
            if (session.stage == SessionObject::Stage::CostInitialized)
                session.stage = SessionObject::Stage::FileCosted;
        }
    } else if (action == L"CostFinalize") {
        answer = CostFinalize(session);
    } else if (action == L"InstallValidate") {
        // Disk space can only be checked once CostFinalize has settled folders and states; at
        // earlier stages the action fails.
        answer = session.stage == SessionObject::Stage::CostFinalized ? ValidateDiskSpace(handle, session) : ERROR_FUNCTION_FAILED;
    } else if (action == L"LaunchConditions") {
        answer = LaunchConditions(handle, session);
    } else if (action == L"FindRelatedProducts") {
        answer = FindRelatedProducts(session);
    } else if (RunExecuteAction(handle, session, action, answer)) {
    } else if (QuietStandardActions().count(action)) {
        answer = ERROR_SUCCESS;
    } else {
        bool known = false;
        // A name found nowhere ends here with ERROR_FUNCTION_NOT_CALLED, which also stops a
        // sequence.
        answer = CustomAction(handle, session, action, known);
    }
    WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action ended: " + action + L". Return value " + std::to_wstring(answer) + L".");
    return answer;
}

} // namespace msi_service

using namespace msi_service;

extern "C" UINT MsiDoActionW(MSIHANDLE session, LPCWSTR action)
{
    if (action == nullptr || *action == L'\0')
        return ERROR_INVALID_PARAMETER;
    // The shared pointer keeps the session alive until the action ends, even if its handle is
    // closed meanwhile.
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    return RunSessionAction(session, *object, action);
}

extern "C" UINT MsiSequenceW(MSIHANDLE session, LPCWSTR table, int mode)
{
    (void)mode;
    if (table == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    std::string name = ToUtf8(table);
    // A table name cannot be passed as a query parameter, so it is quoted into the text; a name
    // that gives an empty quoted form is refused.
    std::string quoted = QuoteIdentifier(name);
    if (quoted.empty() || !object->database->TableExists(name))
        return ERROR_INVALID_TABLE;
    // All rows are read before the first action runs, so the list and its order stay fixed
    // whatever the actions do.
    auto rows = object->Rows(name, "SELECT `Action`, `Condition`, `Sequence` FROM " + quoted + " ORDER BY `Sequence`");
    for (auto& row : rows) {
        int sequence = row[3].AsInteger();
        if (sequence == MSI_NULL_INTEGER || sequence <= 0)
            continue;  // the negative numbers are the end dialogs, not actions
        // Evaluated just before its own action, so it sees properties set by earlier ones. An
        // empty condition is neither false nor an error, and the action runs.
        MSICONDITION condition = EvaluateSessionCondition(*object, row[2].AsText());
        if (condition == MSICONDITION_ERROR)
            return ERROR_INVALID_DATA;
        if (condition == MSICONDITION_FALSE)
            continue;
        UINT answer = RunSessionAction(session, *object, row[1].AsText());
        // The first action that fails ends the sequence, and its code becomes the result.
        if (answer != ERROR_SUCCESS)
            return answer;
    }
    return ERROR_SUCCESS;
}
