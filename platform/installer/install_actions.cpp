// The execute actions of an install run: which action does what, and the component and feature states they
// act on.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace msi_service {
namespace {

// Runs the execute actions of an install by name and works out, from installed and requested
// states, which components are arriving, being reinstalled or leaving. RunExecuteAction is the way
// in: it hands most names to a table of functions and does the opening and closing steps itself.
// InstallInitialize has to run before the actions that remove things, since it fills
// session.install->sharedComponents, which ComponentRemoving reads. The same step adds up the
// progress total from those component tests. The feature tests read the session's properties and
// feature states afresh on each call.
bool PresentState(INSTALLSTATE state)
{
    return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE || state == INSTALLSTATE_DEFAULT;
}

const std::set<std::wstring>& QuietExecuteActions()
{
    static const std::set<std::wstring> names = {L"InstallExecute", L"InstallExecuteAgain"};
    return names;
}

// Needs sharedComponents already filled: a component kept for another product must not count as
// being removed. An installing component with files of 100 and 50 bytes adds 151, a removed one
// adds 1, an untouched one nothing.
int64_t TotalTicks(SessionObject& session)
{
    int64_t total = 0;
    for (auto& component : session.components) {
        if (ComponentInstalling(session, component))
            for (const auto& file : component.files)
                total += file.size;
        if (ComponentInstalling(session, component) || ComponentRemoving(session, component))
            ++total;
    }
    return total;
}

// A code folded into `out`, whose room is kept from one code to the next; ASCII, all that codes hold as a
// rule, folds without the table.
void FoldCodeInto(const std::wstring& code, std::wstring& out)
{
    out.assign(code);
    for (wchar_t& c : out)
        c = c < 0x80 ? (c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c) : win32::FoldChar(c);
}

void NoteSharedComponents(SessionObject& session)
{
    // Cleared before the early returns, so that a run with nothing to compare ends with an empty
    // set and not with an earlier one.
    session.install->sharedComponents.clear();
    if (std::all_of(session.components.begin(), session.components.end(),
                    [](const SessionComponent& component) { return component.componentId.empty(); }))
        return;
    // On a machine without other products (a first install) the package's codes need no index.
    const auto others = ProductStore::ComponentsOfOtherProducts(session.Property(L"ProductCode"));
    if (others.empty())
        return;
    // The package's codes are looked up, not the store's: other products may hold many times more.
    std::unordered_map<std::wstring, std::vector<const SessionComponent*>> ours;
    // One buffer serves both loops, so folding a long list of codes need not allocate for each.
    std::wstring folded;
    for (const auto& component : session.components)
        if (!component.componentId.empty()) {
            // Both sides are folded the same way, so codes differing only in letter case still
            // meet. Several components may carry one code, hence a list for each.
            FoldCodeInto(component.componentId, folded);
            ours[folded].push_back(&component);
        }
    for (const auto& code : others) {
        FoldCodeInto(code, folded);
        if (auto found = ours.find(folded); found != ours.end())
            for (const SessionComponent* component : found->second)
                session.install->sharedComponents.insert(component->key);
    }
}

} // namespace

// Items are compared whole and case-sensitively, with no trimming: "Main,Docs" names "Docs" but
// not "Doc", and "Main, Docs" holds " Docs" with its space. "ALL" counts only when it is the
// entire list.
bool FeatureListNames(const std::wstring& list, const std::wstring& feature)
{
    if (list == L"ALL")
        return true;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(L',', start);
        // With "Main,Docs" the first pass compares the 4 characters before the comma; the next
        // starts at 5, finds no comma and compares the rest. After a trailing comma, start equals
        // the length, which compare accepts as an empty item.
        if (list.compare(start, comma == std::wstring::npos ? std::wstring::npos : comma - start, feature) == 0)
            return true;
        if (comma == std::wstring::npos)
            return false;
        start = comma + 1;
    }
}

bool ProductLeavesMachine(SessionObject& session)
{
    // A run that takes nothing away keeps the product: a store entry whose features are gone stays registered
    // through a reinstall of nothing (which names no installed feature), as it does on Windows; only a removal
    // that was asked for, or that takes the last installed feature, unregisters it.
    bool hadFeature = false;
    for (const auto& feature : session.features) {
        // An unknown action means no change was asked for, so the installed state is also the
        // final one.
        INSTALLSTATE final = feature.action == INSTALLSTATE_UNKNOWN ? feature.installed : feature.action;
        if (PresentState(final) || final == INSTALLSTATE_ADVERTISED)
            return false;
        // Reached only by a feature that ends up gone, so this notes that the run takes away
        // something that was there.
        hadFeature = hadFeature || PresentState(feature.installed) || feature.installed == INSTALLSTATE_ADVERTISED;
    }
    // A removal of a product that is not installed leaves nothing either: there is nothing to register.
    if (session.Property(L"Installed").empty())
        return !session.Property(L"REMOVE").empty();
    // With no feature staying, either a lost feature or a REMOVE request is enough; an installed
    // product with neither keeps its registration.
    return hadFeature || !session.Property(L"REMOVE").empty();
}

// `component` must be the element inside session.components, not a copy, because its index comes
// from its address.
bool ComponentReinstalled(SessionObject& session, const SessionComponent& component)
{
    // A component with an action of its own is already handled by that action; only a local,
    // enabled one left alone can be reinstalled.
    if (component.installed != INSTALLSTATE_LOCAL || component.action != INSTALLSTATE_UNKNOWN || !component.enabled)
        return false;
    std::wstring list = session.Property(L"REINSTALL");
    if (list.empty())
        return false;
    size_t index = &component - session.components.data();
    // A component may belong to several features; one of them named in REINSTALL is enough.
    for (const auto& feature : session.features)
        for (size_t member : feature.components)
            if (member == index && FeatureListNames(list, feature.key))
                return true;
    return false;
}

bool ComponentInstalling(SessionObject& session, const SessionComponent& component)
{
    return component.action == INSTALLSTATE_LOCAL || ComponentReinstalled(session, component);
}

// Reads session.install, which must therefore exist.
bool ComponentRemoving(SessionObject& session, const SessionComponent& component)
{
    // Going from local to source also takes the local files away, so it counts as leaving just
    // like absent.
    bool leaving = component.action == INSTALLSTATE_ABSENT || (component.action == INSTALLSTATE_SOURCE && component.installed == INSTALLSTATE_LOCAL);
    // A component that another product also installed stays for that product.
    return leaving && !session.install->sharedComponents.count(component.key);
}

// For example, {12345678-9ABC-DEF0-1234-56789ABCDEF0} becomes 87654321CBA90FED21436587A9CBED0F.
std::wstring PackedGuid(const std::wstring& guid)
{
    std::wstring hex;
    for (wchar_t c : guid)
        if (std::iswxdigit(c))
            hex += static_cast<wchar_t>(std::towupper(c));
    // 38 characters are 32 digits, four dashes and two braces. Other counts give an empty string,
    // and the fixed offsets below rely on exactly 32 digits.
    if (hex.size() != 32 || guid.size() != 38)
        return std::wstring();
    std::wstring packed;
    // rbegin() + 24 points at digit 7, so running to rend() yields digits 7 down to 0.
    packed.append(hex.rbegin() + 24, hex.rend());          // first 8, reversed
    packed.append(hex.rbegin() + 20, hex.rbegin() + 24);   // next 4, reversed
    packed.append(hex.rbegin() + 16, hex.rbegin() + 20);   // next 4, reversed
    for (size_t i = 16; i < 32; i += 2) {                  // the rest, each byte's digits swapped
        packed += hex[i + 1];
        packed += hex[i];
    }
    return packed;
}

REGSAM ComponentRegistryView(const SessionComponent& component)
{
    // Without a 64-bit system there is one registry view, so no flag is added.
    if (!win32::MachineSettings::Current().is64BitOs)
        return 0;
    return (component.attributes & 0x100) ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// True means the name was handled and `answer` is set; on false `answer` is left as it was.
bool RunExecuteAction(MSIHANDLE handle, SessionObject& session, const std::wstring& action, UINT& answer)
{
    (void)handle;
    // Stands before the check of session.install because the search is also answered without an
    // install run.
    if (action == L"AppSearch") {
        answer = AppSearchAction(session);
        return true;
    }
    if (!session.install)
        return false;
    // Built once, on the first call that gets here. UnpublishFeatures shares its function with
    // PublishFeatures.
    static const std::map<std::wstring, std::function<UINT(SessionObject&)>> actions = {
        {L"InstallFiles", InstallFilesAction},
        {L"RemoveFiles", RemoveFilesAction},
        {L"CreateFolders", CreateFoldersAction},
        {L"RemoveFolders", RemoveFoldersAction},
        {L"WriteRegistryValues", WriteRegistryValuesAction},
        {L"RemoveRegistryValues", RemoveRegistryValuesAction},
        {L"CreateShortcuts", CreateShortcutsAction},
        {L"WriteIniValues", WriteIniValuesAction},
        {L"RemoveIniValues", RemoveIniValuesAction},
        {L"WriteEnvironmentStrings", WriteEnvironmentStringsAction},
        {L"DuplicateFiles", DuplicateFilesAction},
        {L"MoveFiles", MoveFilesAction},
        {L"RemoveDuplicateFiles", RemoveDuplicateFilesAction},
        {L"RemoveEnvironmentStrings", RemoveEnvironmentStringsAction},
        {L"RegisterClassInfo", RegisterClassInfoAction},
        {L"UnregisterClassInfo", UnregisterClassInfoAction},
        {L"RegisterExtensionInfo", RegisterExtensionInfoAction},
        {L"RegisterTypeLibraries", RegisterTypeLibrariesAction},
        {L"UnregisterTypeLibraries", UnregisterTypeLibrariesAction},
        {L"UnregisterExtensionInfo", UnregisterExtensionInfoAction},
        {L"RegisterProgIdInfo", RegisterProgIdInfoAction},
        {L"UnregisterProgIdInfo", UnregisterProgIdInfoAction},
        {L"RegisterMIMEInfo", RegisterMIMEInfoAction},
        {L"UnregisterMIMEInfo", UnregisterMIMEInfoAction},
        {L"RemoveShortcuts", RemoveShortcutsAction},
        {L"InstallServices", InstallServicesAction},
        {L"StartServices", StartServicesAction},
        {L"StopServices", StopServicesAction},
        {L"DeleteServices", DeleteServicesAction},
        {L"MsiConfigureServices", MsiConfigureServicesAction},
        {L"RegisterFonts", RegisterFontsAction},
        {L"UnregisterFonts", UnregisterFontsAction},
        {L"InstallODBC", InstallODBCAction},
        {L"RemoveODBC", RemoveODBCAction},
        {L"PublishComponents", PublishComponentsAction},
        {L"UnpublishComponents", UnpublishComponentsAction},
        {L"RegisterUser", RegisterUserAction},
        {L"ProcessComponents", ProcessComponentsAction},
        {L"PublishFeatures", PublishFeaturesAction},
        {L"UnpublishFeatures", PublishFeaturesAction},
        {L"RegisterProduct", RegisterProductAction},
        {L"PublishProduct", PublishProductAction},
        {L"RemoveExistingProducts", RemoveExistingProductsAction},
    };
    // The order matters: shared components are noted before TotalTicks counts removals, and the
    // made folders are loaded before later actions run.
    if (action == L"InstallInitialize") {
        NoteSharedComponents(session);
        try {
            LoadMadeFolders(session);
        } catch (const StoreError& error) {
            // The text is kept in the session as well as logged, and the run gets a failure code
            // instead of an exception.
            session.install->failure = action + L": " + FromUtf8(error.what());
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action " + action + L" failed: " + FromUtf8(error.what()));
            answer = ERROR_INSTALL_FAILURE;
            return true;
        }
        session.install->progressTotal = TotalTicks(session);
        // A total of 151 is sent as "1: 0 2: 151 3: 0 4: 1". A false result is answered as the
        // user's cancellation.
        answer = SendInstallMessage(session, INSTALLMESSAGE_PROGRESS,
                                    L"1: 0 2: " + std::to_wstring(session.install->progressTotal) + L" 3: 0 4: 1")
                     ? ERROR_SUCCESS : ERROR_INSTALL_USEREXIT;
        return true;
    }
    if (action == L"InstallFinalize") {
        // Only the first letter counts, in either case, so "Force" and "f" both ask for a restart.
        // The flag is set before the folders are settled and so holds even if that fails.
        std::wstring reboot = session.Property(L"REBOOT");
        if (!reboot.empty() && (reboot[0] == L'F' || reboot[0] == L'f'))
            session.install->rebootRequired = true;
        answer = SettleMadeFolders(session) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
        return true;
    }
    if (action == L"ScheduleReboot" || action == L"ForceReboot") {
        // Restarts are recorded at the end of the run, never done.
        session.install->rebootRequired = true;
        answer = ERROR_SUCCESS;
        return true;
    }
    if (auto found = actions.find(action); found != actions.end()) {
        try {
            answer = found->second(session);
        } catch (const std::exception& error) {
            session.install->failure = action + L": " + FromUtf8(error.what());
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action " + action + L" failed: " + FromUtf8(error.what()));
            answer = ERROR_INSTALL_FAILURE;
        }
        // Checked after the action, so a cancellation replaces its result, whether success or
        // failure.
        if (session.install->cancelled)
            answer = ERROR_INSTALL_USEREXIT;
        return true;
    }
    // Asked only after the table, so a name with a function there runs that function.
    if (IsUnavailableAction(action)) {
        answer = UnavailableAction(session, action);
        return true;
    }
    if (QuietExecuteActions().count(action)) {
        answer = ERROR_SUCCESS;
        return true;
    }
    return false;
}

} // namespace msi_service
