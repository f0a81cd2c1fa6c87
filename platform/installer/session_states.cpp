// Feature and component states of a session: the install level, requests, valid states, and the
// disk costs of the planned states per drive in 512-byte units, rounded to the volume's clusters.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/session_object.h"
#include "platform/win32/volume.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <unordered_map>

namespace msi_service {
namespace {

// Reported through SetLastErrorRecord when valid states are asked for before the session reaches
// CostFinalized.
constexpr int kErrorCostingNotDone = 2731;

// Feature attributes.
constexpr int kFavorSource = 0x1;
// Once feature and parent are both to be present, SetFeatureTree replaces the feature's own choice
// of local or source with the parent's.
constexpr int kFollowParent = 0x2;
// This bit and the next each take one state away in ValidStates: attributes 0x18 leave neither
// advertised nor absent on offer.
constexpr int kDisallowAdvertise = 0x8;
constexpr int kUIDisallowAbsent = 0x10;
// Component attributes: which of local and source the component may run from.
constexpr int kLocationMask = 0x3;
// Within the mask, 0 means local only, 1 source only and 2 either, in which case the features that
// use the component decide.
constexpr int kSourceOnly = 0x1;
constexpr int kOptional = 0x2;

// DEFAULT counts as present because a request for it is stored as LOCAL. ADVERTISED, ABSENT and
// UNKNOWN do not count, so an advertised parent cannot carry a present child.
bool Present(INSTALLSTATE state)
{
    return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE || state == INSTALLSTATE_DEFAULT;
}

// ADDLOCAL, ADDSOURCE and REMOVE name features by key, comma-separated, or ALL.
bool Listed(const std::wstring& list, const std::wstring& feature)
{
    // ALL counts only when it is the entire list. Inside a longer list it is compared like any
    // other feature key.
    if (list == L"ALL")
        return true;
    size_t start = 0;
    // Items are compared exactly, with case and spaces kept: "A,B" gives "A", then start moves to
    // 2 and gives "B". In "A, B" the second item is " B", which does not match feature B.
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        std::wstring item = list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        if (item == feature)
            return true;
        if (comma == std::wstring::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Builds the bit mask that requests are checked against and defaults are chosen from. Absent and
// advertised depend on the feature's attributes alone, local and source on its components.
DWORD ValidStates(const SessionObject& session, const SessionFeature& feature)
{
    DWORD states = 0;
    if (!(feature.attributes & kUIDisallowAbsent))
        states |= INSTALLSTATE_BIT(INSTALLSTATE_ABSENT);
    if (!(feature.attributes & kDisallowAdvertise))
        states |= INSTALLSTATE_BIT(INSTALLSTATE_ADVERTISED);
    // A feature without components may be either local or source. Otherwise one component that
    // allows a location is enough to offer it, so a local-only and a source-only component
    // together offer both.
    bool local = feature.components.empty(), source = feature.components.empty(), packedFiles = false;
    for (size_t index : feature.components) {
        const SessionComponent& component = session.components[index];
        int location = component.attributes & kLocationMask;
        local = local || location != kSourceOnly;
        source = source || location == kSourceOnly || location == kOptional;
        for (const SessionFile& file : component.files)
            packedFiles = packedFiles || file.inPackageOnly;
    }
    // A single file that exists only inside the package rules out source for the whole feature,
    // whatever the component attributes allow. This must come after the loop, since a later
    // component could otherwise set source again.
    if (packedFiles)
        source = false;
    if (local)
        states |= INSTALLSTATE_BIT(INSTALLSTATE_LOCAL);
    if (source)
        states |= INSTALLSTATE_BIT(INSTALLSTATE_SOURCE);
    return states;
}

// The state a feature takes without a request, from the install level and its attributes.
INSTALLSTATE DefaultAction(const SessionObject& session, const SessionFeature& feature, int installLevel, bool maintenance)
{
    std::wstring addLocal = session.Property(L"ADDLOCAL"), addSource = session.Property(L"ADDSOURCE"), remove = session.Property(L"REMOVE");
    // The order of these tests is the precedence: a feature named in both REMOVE and ADDLOCAL is
    // removed. Removing one that is not present is no action at all, hence UNKNOWN rather than
    // ABSENT.
    if (!remove.empty() && Listed(remove, feature.key))
        return Present(feature.installed) ? INSTALLSTATE_ABSENT : INSTALLSTATE_UNKNOWN;
    if (!addLocal.empty() && Listed(addLocal, feature.key))
        return INSTALLSTATE_LOCAL;
    if (!addSource.empty() && Listed(addSource, feature.key))
        return INSTALLSTATE_SOURCE;
    // The install level counts only for a first install without ADDLOCAL or ADDSOURCE. Once either
    // list has content, features it leaves out stay as they are instead of being chosen by level.
    if (maintenance || !addLocal.empty() || !addSource.empty())
        return INSTALLSTATE_UNKNOWN;
    // A level of 0 or less disables the feature at any install level. Otherwise it is chosen up to
    // and including the session's level: with install level 3, a feature of level 3 is taken and
    // one of level 4 is not.
    if (feature.level <= 0 || feature.level > installLevel)
        return INSTALLSTATE_UNKNOWN;
    DWORD valid = ValidStates(session, feature);
    bool favorSource = feature.attributes & kFavorSource;
    if (favorSource && (valid & INSTALLSTATE_BIT(INSTALLSTATE_SOURCE)))
        return INSTALLSTATE_SOURCE;
    return (valid & INSTALLSTATE_BIT(INSTALLSTATE_LOCAL)) ? INSTALLSTATE_LOCAL : INSTALLSTATE_SOURCE;
}

void SetFeatureTree(SessionObject& session, SessionFeature& feature, int installLevel, bool maintenance,
                    const SessionFeature* parent, bool parentDisabled)
{
    // Disabling is inherited through the whole subtree. An explicit request lifts it for the
    // requested feature only: children without a request of their own remain UNKNOWN.
    bool disabled = parentDisabled || feature.level <= 0;
    INSTALLSTATE action = feature.request ? *feature.request : DefaultAction(session, feature, installLevel, maintenance);
    if (disabled && !feature.request)
        action = INSTALLSTATE_UNKNOWN;
    if (parent != nullptr) {
        // UNKNOWN means no change, so the parent's installed state then stands for its outcome. A
        // parent installed as LOCAL with no action still admits a LOCAL child, while a parent with
        // action ABSENT turns the child's LOCAL into UNKNOWN.
        INSTALLSTATE parentFinal = parent->action == INSTALLSTATE_UNKNOWN ? parent->installed : parent->action;
        // A feature is never present under an absent parent; one that follows its parent runs from where it does.
        if (Present(action) && !Present(parentFinal))
            action = INSTALLSTATE_UNKNOWN;
        else if ((feature.attributes & kFollowParent) && Present(action) && Present(parentFinal))
            action = parentFinal;
    }
    feature.action = action;
    for (size_t child : feature.children)
        SetFeatureTree(session, session.features[child], installLevel, maintenance, &feature, disabled);
}

// Reads the level as a whole decimal number. Empty text, trailing characters, zero and negatives
// give 1, and large values stop at 32767: "12x" gives 1 and "40000" gives 32767.
int InstallLevel(const SessionObject& session)
{
    std::wstring text = session.Property(L"INSTALLLEVEL");
    wchar_t* end = nullptr;
    long level = std::wcstol(text.c_str(), &end, 10);
    return (text.empty() || *end != L'\0' || level <= 0) ? 1 : static_cast<int>(std::min(level, 32767L));
}

// The drive of a target path ("C:"), or the share of a UNC path.
std::wstring DriveOf(const std::wstring& path)
{
    // The letter is upper-cased so that "c:\a" and "C:\b" add up under the single key "C:".
    if (path.size() >= 2 && path[1] == L':')
        return std::wstring(1, static_cast<wchar_t>(std::towupper(path[0]))) + L":";
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        // The cut falls before the backslash that follows the share: "\\srv\share\dir\" gives
        // "\\srv\share". When either search finds nothing, share is npos and the whole path is
        // returned.
        size_t server = path.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        return path.substr(0, share);
    }
    // An empty or relative path, such as that of a folder which did not resolve, is charged to C:.
    return L"C:";
}

// Asks the volume once per drive and pass, and keeps the answer in the caller's cache. If the
// query fails or reports zero, 4096 is used and cached as well, so RoundUp never divides by zero.
int64_t ClusterSize(const std::wstring& drive, std::map<std::wstring, int64_t>& cache)
{
    auto found = cache.find(drive);
    if (found != cache.end())
        return found->second;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    std::wstring root = drive + L"\\";
    int64_t size = 4096;
    if (GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) &&
        sectorsPerCluster * bytesPerSector > 0)
        size = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
    cache[drive] = size;
    return size;
}

// Rounds up to whole units, since a file occupies full clusters: 5000 bytes in 4096-byte clusters
// become 8192. Empty or negative sizes take nothing.
int64_t RoundUp(int64_t bytes, int64_t unit)
{
    return bytes <= 0 ? 0 : (bytes + unit - 1) / unit * unit;
}

// ReserveCost rows by component, temporary ones included: read for each costing pass, as the caller may add
// them after costing, but once per pass rather than once per component.
using ReserveCostRows = std::multimap<std::wstring, std::vector<RecordField>>;

ReserveCostRows ReadReserveCosts(SessionObject& session)
{
    ReserveCostRows reserves;
    // Record fields count from 1, so row[1] is Component_, and ComponentCosts reads 2 to 4 as
    // folder, local and source amounts. The row is moved only inside emplace, after its key has
    // been read.
    for (auto& row : session.Rows("ReserveCost", "SELECT `Component_`, `ReserveFolder`, `ReserveLocal`, `ReserveSource` FROM `ReserveCost`"))
        reserves.emplace(row[1].AsText(), std::move(row));
    return reserves;
}

// One costing pass: its ReserveCost rows, the cost per drive so far, and the drives' clusters and the drive of
// each folder as first looked up (components share a few folders).
struct CostPass {
    // The pass refers to the session without owning it, and the constructor already reads a table.
    // Create it with the session's mutex held and drop it before the mutex is released for good.
    explicit CostPass(SessionObject& session) : session(session), reserves(ReadReserveCosts(session)) {}
    SessionObject& session;
    const ReserveCostRows reserves;
    // The ordered map gives costs a stable sequence of drives, which MsiEnumComponentCostsW relies
    // on to find an entry by index from one call to the next.
    std::map<std::wstring, int64_t> costs, clusters;
    std::unordered_map<std::wstring, std::wstring> folderDrives;

    // The returned reference stays valid while more folders are added, because an unordered_map
    // does not move its elements when it grows.
    const std::wstring& DriveOfFolder(const std::wstring& folder)
    {
        auto found = folderDrives.find(folder);
        if (found == folderDrives.end())
            found = folderDrives.emplace(folder, DriveOf(session.FolderPath(folder))).first;
        return found->second;
    }
};

// Bytes per drive that a component takes in `state` (negative where it frees installed space).
void ComponentCosts(CostPass& pass, const SessionComponent& component, INSTALLSTATE state)
{
    const std::wstring& drive = pass.DriveOfFolder(component.directory);
    // Creates the drive's entry even if nothing is added to it, so a disabled or unchanged
    // component still makes its drive appear, at cost 0. The reference survives later insertions
    // for other reserve drives.
    int64_t& entry = pass.costs[drive];
    if (!component.enabled)
        return;
    int64_t fileBytes = 0;
    int64_t cluster = ClusterSize(drive, pass.clusters);
    // Each file is rounded on its own before summing: two files of 100 bytes take 8192 bytes with
    // 4096-byte clusters, not 4096.
    for (const auto& file : component.files)
        fileBytes += RoundUp(file.size, cluster);
    // Only a change into or out of LOCAL moves file bytes. Running from source adds none, and
    // UNKNOWN leaves the entry alone.
    if (state == INSTALLSTATE_LOCAL && component.installed != INSTALLSTATE_LOCAL)
        entry += fileBytes;
    else if (state == INSTALLSTATE_ABSENT && component.installed == INSTALLSTATE_LOCAL)
        entry -= fileBytes;
    for (auto [row, end] = pass.reserves.equal_range(component.key); row != end; ++row) {
        const std::vector<RecordField>& fields = row->second;
        std::wstring folder = pass.session.FolderPath(fields[2].AsText());
        // A reserve without a resolvable folder is charged to the component's own drive. One with
        // a folder may fall on another drive, and is then rounded to that drive's clusters.
        std::wstring reserveDrive = folder.empty() ? drive : DriveOf(folder);
        int64_t bytes = state == INSTALLSTATE_LOCAL ? fields[3].AsInteger() : state == INSTALLSTATE_SOURCE ? fields[4].AsInteger() : 0;
        if (bytes != MSI_NULL_INTEGER && bytes > 0)
            pass.costs[reserveDrive] += RoundUp(bytes, ClusterSize(reserveDrive, pass.clusters));
    }
}

// Turns the state a cost caller asks about into one ComponentCosts understands: UNKNOWN means the
// planned action, DEFAULT means LOCAL.
INSTALLSTATE Effective(INSTALLSTATE requested, INSTALLSTATE action)
{
    return requested == INSTALLSTATE_UNKNOWN ? action : requested == INSTALLSTATE_DEFAULT ? INSTALLSTATE_LOCAL : requested;
}

// Rounds away from zero, so small amounts stay visible in both directions: 513 bytes give 2 units
// and -513 give -2. The clamp keeps totals beyond the int range from wrapping.
int ToUnits(int64_t bytes)
{
    int64_t units = bytes >= 0 ? (bytes + 511) / 512 : -((-bytes + 511) / 512);
    return static_cast<int>(std::clamp<int64_t>(units, INT32_MIN + 1, INT32_MAX));
}

} // namespace

// Recomputes every planned action from properties, attributes and requests: features from the
// roots down, then components from the features that use them. It takes no lock itself, so the
// caller holds the session's mutex. Call it after changing a request or the install level, or the
// stored actions are stale.
void UpdateFeatureActions(SessionObject& session)
{
    int installLevel = InstallLevel(session);
    bool maintenance = !session.Property(L"Installed").empty();
    // A feature whose named parent does not exist is treated as a root, so that it still gets an
    // action.
    for (auto& feature : session.features)
        if (feature.parent.empty() || !session.FindFeature(feature.parent))
            SetFeatureTree(session, feature, installLevel, maintenance, nullptr, false);
    for (auto& component : session.components)
        component.action = INSTALLSTATE_UNKNOWN;
    // A component may belong to several features, and the highest rank wins: LOCAL from one and
    // ABSENT from another gives 3, so the component is kept. Advertised and unchanged features
    // rank 0 and ask nothing of it.
    std::vector<int> best(session.components.size(), 0);  // 0 none, 1 absent, 2 source, 3 local
    for (auto& feature : session.features) {
        int rank = feature.action == INSTALLSTATE_LOCAL ? 3 : feature.action == INSTALLSTATE_SOURCE ? 2
                 : feature.action == INSTALLSTATE_ABSENT ? 1 : 0;
        for (size_t index : feature.components)
            best[index] = std::max(best[index], rank);
    }
    for (size_t i = 0; i < session.components.size(); ++i) {
        SessionComponent& component = session.components[i];
        INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
        int location = component.attributes & kLocationMask;
        // The component's own location overrides the wish of its features: at rank 2, a component
        // with location 0 is still installed LOCAL, while one with location 2 becomes SOURCE.
        if (best[i] >= 2)
            action = location == kSourceOnly ? INSTALLSTATE_SOURCE
                   : location == 0 ? INSTALLSTATE_LOCAL
                   : (best[i] == 3 ? INSTALLSTATE_LOCAL : INSTALLSTATE_SOURCE);
        else if (best[i] == 1 && Present(component.installed))
            action = INSTALLSTATE_ABSENT;
        // The order matters from here on. A direct request replaces what the features want, a
        // disabled component drops even that, and the comparison with the installed state comes
        // last so that it also covers requests.
        if (component.request)
            action = *component.request;
        if (!component.enabled)
            action = INSTALLSTATE_UNKNOWN;
        if (action == component.installed)
            action = INSTALLSTATE_UNKNOWN;  // nothing to do
        component.action = action;
    }
}

// Sums the planned actions per drive and sets OutOfDiskSpace either way, so an earlier "1" is
// cleared once the plan fits. The caller must hold session.mutex, which is released and taken
// again on the failing path.
UINT ValidateDiskSpace(MSIHANDLE handle, SessionObject& session)
{
    CostPass pass(session);
    for (auto& component : session.components)
        ComponentCosts(pass, component, component.action);
    bool outOfSpace = false;
    for (const auto& [drive, bytes] : pass.costs) {
        ULARGE_INTEGER available{}, total{}, free{};
        std::wstring root = drive + L"\\";
        // The sign test comes first because a negative sum, where space is freed, would turn into
        // a huge number in the unsigned comparison. A drive whose free space cannot be read does
        // not count as full.
        if (bytes > 0 && GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free) &&
            static_cast<uint64_t>(bytes) > available.QuadPart)
            outOfSpace = true;
    }
    session.SetProperty(L"OutOfDiskSpace", outOfSpace ? L"1" : L"0");
    if (!outOfSpace)
        return ERROR_SUCCESS;
    // The message goes out with the mutex released, so that code it reaches can lock the session.
    // Other threads may change the session meanwhile: use nothing read before this point
    // afterwards without checking it again.
    session.mutex.unlock();
    SendSessionMessage(handle, INSTALLMESSAGE_OUTOFDISKSPACE, L"Out of disk space");
    session.mutex.lock();
    return ERROR_DISK_FULL;
}

} // namespace msi_service

using namespace msi_service;

namespace {

// UNKNOWN and other values are refused, so a stored request always names a real target state and
// never means "no request".
bool ValidRequest(INSTALLSTATE state)
{
    return state == INSTALLSTATE_ABSENT || state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE ||
           state == INSTALLSTATE_ADVERTISED || state == INSTALLSTATE_DEFAULT;
}

} // namespace

extern "C" UINT MsiGetFeatureStateW(MSIHANDLE session, LPCWSTR feature, INSTALLSTATE* installed, INSTALLSTATE* action)
{
    if (feature == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionFeature* found = object->FindFeature(feature);
    if (!found)
        return ERROR_UNKNOWN_FEATURE;
    if (installed)
        *installed = found->installed;
    // Before CostFinalized the stored action is not yet meaningful, so the caller gets UNKNOWN.
    // Either output pointer may be null if that value is not wanted.
    if (action)
        *action = object->stage == SessionObject::Stage::CostFinalized ? found->action : INSTALLSTATE_UNKNOWN;
    return ERROR_SUCCESS;
}

extern "C" UINT MsiSetFeatureStateW(MSIHANDLE session, LPCWSTR feature, INSTALLSTATE state)
{
    if (feature == nullptr || !ValidRequest(state))
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionFeature* found = object->FindFeature(feature);
    if (!found)
        return ERROR_UNKNOWN_FEATURE;
    if (object->stage != SessionObject::Stage::CostFinalized)
        return ERROR_FUNCTION_FAILED;
    // DEFAULT skips the check against the valid states and is stored as LOCAL below. A refused
    // state returns before anything is changed, so the previous request stands.
    if (state != INSTALLSTATE_DEFAULT && !(ValidStates(*object, *found) & INSTALLSTATE_BIT(state)))
        return ERROR_FUNCTION_FAILED;
    found->request = state == INSTALLSTATE_DEFAULT ? INSTALLSTATE_LOCAL : state;
    // Requesting a feature brings its absent parents along, as the tree allows nothing else.
    if (Present(*found->request))
        for (SessionFeature* parent = object->FindFeature(found->parent); parent && parent != found; parent = object->FindFeature(parent->parent))
            if (!Present(parent->action == INSTALLSTATE_UNKNOWN ? parent->installed : parent->action))
                parent->request = INSTALLSTATE_LOCAL;
    // The walk above judged the parents by their actions from the previous pass. This pass starts
    // at the roots, so the new parent requests take effect before the child is weighed against
    // them.
    UpdateFeatureActions(*object);
    return ERROR_SUCCESS;
}

extern "C" UINT MsiGetComponentStateW(MSIHANDLE session, LPCWSTR component, INSTALLSTATE* installed, INSTALLSTATE* action)
{
    if (component == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionComponent* found = object->FindComponent(component);
    if (!found)
        return ERROR_UNKNOWN_COMPONENT;
    if (installed)
        *installed = found->installed;
    if (action)
        *action = object->stage == SessionObject::Stage::CostFinalized ? found->action : INSTALLSTATE_UNKNOWN;
    return ERROR_SUCCESS;
}

// ADVERTISED is refused here although features accept it. The request outranks the component's
// features in UpdateFeatureActions, but if it equals the installed state the resulting action is
// UNKNOWN.
extern "C" UINT MsiSetComponentStateW(MSIHANDLE session, LPCWSTR component, INSTALLSTATE state)
{
    if (component == nullptr || !ValidRequest(state) || state == INSTALLSTATE_ADVERTISED)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionComponent* found = object->FindComponent(component);
    if (!found)
        return ERROR_UNKNOWN_COMPONENT;
    if (object->stage != SessionObject::Stage::CostFinalized)
        return ERROR_FUNCTION_FAILED;
    found->request = state == INSTALLSTATE_DEFAULT ? INSTALLSTATE_LOCAL : state;
    UpdateFeatureActions(*object);
    return ERROR_SUCCESS;
}

// Level 0 is stored as 1. Before CostFinalized only the property changes. Afterwards the feature
// requests are dropped, as they would otherwise override the choice by level, and the actions are
// worked out anew. Component requests are kept.
extern "C" UINT MsiSetInstallLevel(MSIHANDLE session, int level)
{
    if (level < 0)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    object->SetProperty(L"INSTALLLEVEL", std::to_wstring(level == 0 ? 1 : level));
    if (object->stage == SessionObject::Stage::CostFinalized) {
        for (auto& feature : object->features)
            feature.request.reset();
        UpdateFeatureActions(*object);
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiGetFeatureValidStatesW(MSIHANDLE session, LPCWSTR feature, LPDWORD validStates)
{
    if (feature == nullptr || validStates == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    if (object->stage != SessionObject::Stage::CostFinalized) {
        SetLastErrorRecord(kErrorCostingNotDone, {});
        return ERROR_INVALID_HANDLE_STATE;
    }
    SessionFeature* found = object->FindFeature(feature);
    if (!found)
        return ERROR_UNKNOWN_FEATURE;
    *validStates = ValidStates(*object, *found);
    return ERROR_SUCCESS;
}

extern "C" UINT MsiGetFeatureCostW(MSIHANDLE session, LPCWSTR feature, MSICOSTTREE tree, INSTALLSTATE state, int* cost)
{
    if (feature == nullptr || cost == nullptr || tree < MSICOSTTREE_SELFONLY || tree > MSICOSTTREE_PARENTS)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionFeature* found = object->FindFeature(feature);
    if (!found)
        return ERROR_UNKNOWN_FEATURE;
    if (object->stage != SessionObject::Stage::CostFinalized)
        return ERROR_FUNCTION_NOT_CALLED;
    // A set, because features may share components: one used by both a parent and its child is
    // costed once.
    std::set<size_t> components;
    std::vector<SessionFeature*> pending{found};
    while (!pending.empty()) {
        SessionFeature* current = pending.back();
        pending.pop_back();
        components.insert(current->components.begin(), current->components.end());
        if (tree == MSICOSTTREE_CHILDREN)
            for (size_t child : current->children)
                pending.push_back(&object->features[child]);
    }
    if (tree == MSICOSTTREE_PARENTS)
        for (SessionFeature* parent = object->FindFeature(found->parent); parent && parent != found; parent = object->FindFeature(parent->parent))
            components.insert(parent->components.begin(), parent->components.end());
    // One state is applied to all gathered components, those of children or parents included. With
    // UNKNOWN it is the planned action of the named feature, not of each relative.
    INSTALLSTATE wanted = Effective(state, found->action);
    CostPass pass(*object);
    for (size_t index : components)
        ComponentCosts(pass, object->components[index], wanted);
    // Drives are added together before the conversion to units, so space freed on one drive
    // offsets space taken on another.
    int64_t total = 0;
    for (const auto& [drive, bytes] : pass.costs)
        total += bytes;
    *cost = ToUnits(total);
    return ERROR_SUCCESS;
}

extern "C" UINT MsiEnumComponentCostsW(MSIHANDLE session, LPCWSTR component, DWORD index, INSTALLSTATE state, LPWSTR drive,
                                       LPDWORD driveLength, int* cost, int* temporaryCost)
{
    if (driveLength == nullptr || cost == nullptr || temporaryCost == nullptr || drive == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    if (object->stage != SessionObject::Stage::CostFinalized)
        return ERROR_FUNCTION_NOT_CALLED;
    // Costs are worked out afresh on each call, so an index refers to the drives as they stand
    // now. A change of state or folder between calls can shift the sequence.
    CostPass pass(*object);
    // Without a component name the state argument is ignored, and each component counts with its
    // own planned action.
    if (component == nullptr || *component == L'\0') {
        for (auto& each : object->components)
            ComponentCosts(pass, each, each.action);
    } else {
        SessionComponent* found = object->FindComponent(component);
        if (!found)
            return ERROR_UNKNOWN_COMPONENT;
        ComponentCosts(pass, *found, Effective(state, found->action));
    }
    const std::map<std::wstring, int64_t>& costs = pass.costs;
    // Callers count up from 0 until this answer. A named component has at least its own folder's
    // drive at index 0, and ReserveCost rows may add more.
    if (index >= costs.size())
        return ERROR_NO_MORE_ITEMS;
    auto entry = std::next(costs.begin(), index);
    // The drive name is copied first. If that does not succeed, for instance because the buffer is
    // too small, neither cost is written and the caller can repeat the same index.
    UINT answer = CopyTextOut(entry->first, drive, driveLength);
    if (answer != ERROR_SUCCESS)
        return answer;
    // The whole install's use is reported as temporary space, as callers that sum a drive's needs expect.
    const bool whole = component == nullptr || *component == L'\0';
    *cost = whole ? 0 : ToUnits(entry->second);
    *temporaryCost = whole ? ToUnits(entry->second) : 0;
    return ERROR_SUCCESS;
}
