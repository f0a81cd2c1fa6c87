// The directories a distribution needs: the restriction rules a chosen directory must pass, the requested-path
// definitions, and the load step that checks the system folders and the requested-path properties.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "engine/DistributionUtilities.h"
#include "engine/EngineMessageBox.h"
#include "engine/Part.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/volume.h"
#include "platform/win32/win_app.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <map>
#include <set>

namespace {

// Decides whether directories can be used and sets them in the installer session.
// CheckDirectoryRestrictions puts a candidate through the database's restriction rules, the
// exclusive directories and the 32-bit or 64-bit folder check, and sets it only if it passes them
// all. ValidateQVPathDirAndSysFolderProps checks the system folders and requested properties and
// signals an abort if one is unusable. PlaceInstalledFolders points directories at the places
// where installed parts already have their files. They work on the session's active database, and
// refusals are reported through a message text or a message box.
std::wstring PathsResourceString(UINT id)
{
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return text;
}

// The program's string with %1 (and %2) filled in.
std::wstring PathsFormattedString(UINT id, const wchar_t* first, const wchar_t* second = L"")
{
    std::wstring out;
    KovoToolbox::FormatMessageTextArgs(out, PathsResourceString(id).c_str(), first, second);
    return out;
}

// Takes the path by value, so the caller's string is not changed.
std::wstring WithTrailingBackslash(std::wstring path)
{
    AddTrailingBackslash(path);
    return path;
}

// The first column of the first row for the name, or nothing.
bool PathsFirstValue(MsiSmartPtr<MsiDatabase>& database, const wchar_t* query, const std::wstring& name,
                     std::wstring& value)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, name.c_str());
    MsiSmartPtr<MsiRecord> row = database->ExecuteQuery(query, parameters)->Fetch();
    // Without a row the caller's value is left untouched.
    if (!row)
        return false;
    value = row->GetString(1).GetString();
    return true;
}

// Bit 2 of a rule says the candidate must lie at (or, with bit 1, below) the parameter; without it, must not.
bool RestrictionRuleHolds(int attributes, std::wstring parameter, std::wstring candidate)
{
    AddTrailingBackslash(parameter);
    AddTrailingBackslash(candidate);
    // Bit 4 turns the question round: the parameter is then tested for lying at or below the
    // candidate.
    if (attributes & 4)
        std::swap(parameter, candidate);
    const bool inside = parameter.size() <= candidate.size() &&
                        _wcsnicmp(candidate.c_str(), parameter.c_str(), parameter.size()) == 0;
    const bool same = inside && parameter.size() == candidate.size();
    // With attributes 3 and the parameter C:\App, the candidate C:\App\Bin is inside and the rule
    // holds. With 2 it fails, as only C:\App itself would do. With 1 it fails because the folder
    // and all below it are barred, and with 0 it holds because only C:\App itself is barred.
    const bool hit = inside && ((attributes & 1) != 0 || same);
    return (attributes & 2) ? hit : !hit;
}

}  // namespace

// Returns 0 if the table or the property's row is missing, 2 if bit 2 of the attributes is set and
// 1 otherwise: stored attributes of 6 give 2, and 4 gives 1. CheckDirectoryRestrictions uses the
// answer to choose which system folders to refuse.
unsigned CDistribution::GetPathsDefinitionAttributes(const wchar_t* property) const
{
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    if (!database->TableExists(L"QVPathsDefinition"))
        return 0;
    std::wstring attributes;
    if (!PathsFirstValue(database, L"SELECT `Attributes` FROM `QVPathsDefinition` WHERE `Property` = ?", property,
                         attributes))
        return 0;
    return (std::wcstol(attributes.c_str(), nullptr, 10) & 2) ? 2 : 1;
}

// The stages run in order, and each is skipped once an earlier one has refused the candidate, so
// the message belongs to the first refusal. With setTarget false the directory is only checked and
// the session keeps its present path.
bool CDistribution::CheckDirectoryRestrictions(const wchar_t* directory, const wchar_t* candidate,
                                               std::wstring& message, bool setTarget)
{
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    bool valid = true;

    if (database->TableExists(L"QVDirectoryRestriction")) {
        MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
        parameters->SetString(1, directory);
        MsiSmartPtr<MsiView> rules = database->ExecuteQuery(
            L"SELECT Attributes, Parameter, Condition, Text FROM QVDirectoryRestriction WHERE Directory_=?", parameters);
        // Stops at the first rule that refuses the candidate.
        for (MsiSmartPtr<MsiRecord> rule = rules->Fetch(); valid && rule; rule = rules->Fetch()) {
            const std::wstring condition = rule->GetString(3).GetString();
            MSICONDITION applies = MSICONDITION_NONE;
            try {
                applies = session->EvaluateCondition(condition.c_str());
            } catch (const MsiInstallerError&) {
                throw BadCondition(__FILE__, __LINE__, condition.c_str());
            }
            // An empty condition evaluates to MSICONDITION_NONE and means that the rule applies; a
            // false one skips the rule.
            if (applies != MSICONDITION_TRUE && applies != MSICONDITION_NONE)
                continue;
            // Field 0 of a record is its format string, so formatting it against the session fills
            // in property references such as [TARGETDIR] before the comparison.
            MsiSmartPtr<MsiRecord> text = MsiRecord::Create(1);
            text->SetString(0, rule->GetString(2).GetString());
            PylonString<wchar_t*> parameter;
            text->Format(parameter, session);
            // A rule without attributes counts as 0 and bars only the exact folder.
            if (!RestrictionRuleHolds(rule->GetIntegerOr(1, 0), parameter.GetString(), candidate)) {
                valid = false;
                message = rule->GetString(4).GetString();
            }
        }
    }

    if (valid && database->TableExists(L"QVPathsDir")) {
        try {
            // The ValueExclusive column is queried only if the table has more than six columns.
            if (database->ExecuteQuery(L"SELECT * FROM QVPathsDir")->GetColumnNames()->GetFieldCount() > 6) {
                // A chain that runs in a circle ends there: only a directory it names can refuse the candidate.
                const std::wstring wanted = WithTrailingBackslash(candidate);
                std::set<std::wstring> visited{directory};
                std::wstring current = directory, next;
                // Follows the links from one directory to the next until a row is missing, the
                // link is empty, or it leads to a name already seen. With A naming B, B naming C
                // and C naming A, the targets of B and C are compared and the walk then ends.
                while (PathsFirstValue(database, L"SELECT ValueExclusive FROM QVPathsDir WHERE Property_= ?", current,
                                       next) &&
                       !next.empty() && next != current && visited.insert(next).second) {
                    std::wstring target;
                    // A directory without a target path cannot clash, but the chain goes on past
                    // it.
                    if (GetTargetPath(next.c_str(), target) && WithTrailingBackslash(target) == wanted) {
                        valid = false;
                        message = PathsFormattedString(188, candidate);
                        break;
                    }
                    current = next;
                }
            }
        } catch (const std::exception& error) {
            // The stage's errors leave the candidate as the rules above found it.
            ConfigLog(2) << L"Error: the exclusive directories of " << directory << L" could not be read: "
                         << error.what() << std::flush;
        }
    }

    if (valid && KovoToolbox::IsWow64()) {
        const unsigned definition = GetPathsDefinitionAttributes(directory);
        static const wchar_t* const k32BitFolders[] = {L"CommonFilesFolder", L"ProgramFilesFolder", L"SystemFolder"};
        static const wchar_t* const k64BitFolders[] = {L"CommonFiles64Folder", L"ProgramFiles64Folder",
                                                       L"System64Folder"};
        // A property without a definition is bound to neither kind of folder and is not checked
        // here.
        if (definition != 0) {
            // Definition 2 refuses the 32-bit system folders, and definition 1 the 64-bit ones,
            // each with its own message.
            const wchar_t* const* folders = definition == 2 ? k32BitFolders : k64BitFolders;
            const UINT text = definition == 2 ? 193 : 289;
            std::wstring upperCandidate = candidate;
            // Both sides are put in upper case, so the comparison ignores case.
            KovoToolbox::UpperCaseText(upperCandidate);
            for (int i = 0; i < 3; ++i) {
                std::wstring folder;
                if (!GetProperty(folders[i], folder))
                    break;
                KovoToolbox::UpperCaseText(folder);
                // True if the candidate begins with the folder's path, so places below the system
                // folder are refused as well.
                if (upperCandidate.compare(0, folder.size(), folder) == 0) {
                    message = PathsFormattedString(text, candidate);
                    valid = false;
                }
            }
        }
    }

    // Setting comes last, so a refused candidate does not reach the session.
    if (valid && setTarget) {
        try {
            SetTargetPath(directory, candidate);
        } catch (const MsiInstallerError& error) {
            // The installer can still turn the path down. If its error carries no usable record,
            // message keeps what it held on entry, so a caller can get false without a new text.
            valid = false;
            // The error may hold a record object without a record behind it (the installer gave none).
            MsiSmartPtr<MsiRecord> record = error.GetErrorRecord();
            if (record && record->GetHandle() != 0) {
                PylonString<wchar_t*> text;
                record->Format(text, session);
                message = text.GetString();
            }
        }
    }
    return valid;
}

// Meant to run once the session's folder properties are resolved, since it reads their values.
// Nothing is checked while a spec file is being generated.
void CDistribution::ValidateQVPathDirAndSysFolderProps()
{
    if (IsSpecFileGenerationMode())
        return;
    try {
        MsiSmartPtr<MsiSession> session = GetSession();
        // Logs the text, shows it, cancels the installation, signals the abort and throws. It does
        // not return, so the code after a call can rely on the check having passed.
        auto fail = [&](const std::wstring& text) {
            // The text is passed as an argument, so percent signs in a path are not taken as
            // format codes.
            session->ProcessMessageFormat(INSTALLMESSAGE_INFO, L"%s", text.c_str());
            ShowEngineMessageBox(text.c_str(), PathsResourceString(5002).c_str(), MB_OK);
            if (COrlaInstallerApp* app = GetOrlaApp())
                app->CancelInstallation();
            SignalAbort();
            throw OperationAborted(__FILE__, __LINE__, L"ValidateSystemFolderProperties", text.c_str());
        };

        std::wstring value;
        if (!GetProperty(L"TARGETDIR", value))
            fail(L"TARGETDIR is undefined, the Directory table seems malformed. Aborting...");

        struct SystemFolder {
            const wchar_t* property;
            UINT displayName;  // 0: the property's own name
            bool only64Bit;
        };
        // The two 64-bit entries are looked at only under WOW64. An entry with the text id 0
        // appears in the message under its property name.
        static const SystemFolder kFolders[] = {
            {L"PersonalFolder", 5018, false},  {L"MyPicturesFolder", 9, false},   {L"AppDataFolder", 21, false},
            {L"FavoritesFolder", 22, false},   {L"ProgramFilesFolder", 0, false}, {L"ProgramFiles64Folder", 0, true},
            {L"System64Folder", 0, true},
        };
        const bool wow64 = KovoToolbox::IsWow64();
        for (const SystemFolder& folder : kFolders) {
            // A folder property that is not set is no error and is passed over.
            if ((folder.only64Bit && !wow64) || !GetProperty(folder.property, value))
                continue;
            std::wstring root;
            // A folder fails if no volume can be found for it or if its root does not exist, for
            // example when it was redirected to a drive that is no longer connected.
            if (!GetVolumePath(value.c_str(), root) || root.empty() || GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
                const std::wstring name = folder.displayName ? PathsResourceString(folder.displayName) : folder.property;
                fail(PathsFormattedString(152, name.c_str(), value.c_str()));
            }
        }

        MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
        if (database->TableExists(L"QVPathsRequested") && database->TableExists(L"QVPathsDir")) {
            // The join leaves only requested properties that also have a directory row and a
            // definition; each of them must have a value.
            MsiSmartPtr<MsiView> rows = database->ExecuteQuery(
                L"SELECT QVPathsRequested.Property_, QVPathsDefinition.Attributes FROM QVPathsRequested, QVPathsDir, "
                L"QVPathsDefinition WHERE QVPathsRequested.Property_=QVPathsDir.Property_ AND "
                L"QVPathsRequested.Property_=QVPathsDefinition.Property");
            for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch()) {
                const std::wstring name = row->GetString(1).GetString();
                if (!GetProperty(name.c_str(), value))
                    fail(PathsFormattedString(155, name.c_str()));
            }
        }
    } catch (...) {
        // The exception thrown by fail ends here as well. Callers learn of the abort from
        // SignalAbort and the cancelled application, not from an exception.
        ConfigLog(16) << L"Error: Exception in function " << L"CDistribution::ValidateQVPathDirAndSysFolderProps"
                      << L"\n" << std::flush;
    }
}

// An installed part's folders are where its install put them, whatever the merged package's defaults: the
// directory boxes show them, and the part's change or removal is handed them. The folders above a component's
// follow while the installed path ends in each one's own name; the machine's own folders stay.
void CDistribution::PlaceInstalledFolders()
{
    // The codes are folded so that the later look-ups do not depend on the case in which a product
    // code was written.
    std::set<std::wstring> partCodes;
    for (const CPart* part : parts_)
        if (part != nullptr)
            partCodes.insert(win32::FoldName(part->productCode));
    if (partCodes.empty())
        return;
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    struct Folder {
        std::wstring parent;
        std::wstring name;  // the long target name; "." for the parent itself
    };
    // The Directory table is read into memory once, because the climb below looks up a parent at
    // every step.
    std::map<std::wstring, Folder> folders;
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(L"SELECT Directory, Directory_Parent, DefaultDir FROM Directory");
    while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
        std::wstring name = row->GetString(3).GetString();
        // DefaultDir can hold a target and a source name, each in a short and a long form. From
        // APP~1|My App:Source the colon cuts off the source and the bar the short name, leaving My
        // App.
        name = name.substr(0, name.find(L':'));
        if (const size_t bar = name.find(L'|'); bar != std::wstring::npos)
            name = name.substr(bar + 1);
        folders[row->GetString(1).GetString()] = {row->GetString(2).GetString(), name};
    }
    // Holds the directories already set, so the first component with a usable path decides and
    // later ones do not overrule it.
    std::set<std::wstring> placed;
    // A refused path is logged and reported as false; the remaining folders are still handled.
    auto place = [&](const std::wstring& directory, const std::wstring& path) {
        const UINT answer = MsiSetTargetPathW(session->GetHandle(), directory.c_str(), path.c_str());
        if (answer != ERROR_SUCCESS)
            ConfigLog(2) << L"Error: the folder " << directory << L" could not be placed where its part put it (" << path
                         << L"): error " << answer << std::flush;
        return answer == ERROR_SUCCESS;
    };
    MsiSmartPtr<MsiView> components = database->ExecuteQuery(L"SELECT ComponentId, Directory_ FROM Component");
    while (MsiSmartPtr<MsiRecord> row = components->Fetch()) {
        const std::wstring componentId = row->GetString(1).GetString();
        std::wstring directory = row->GetString(2).GetString();
        // A component without an id is not registered with the installer, so no installed path can
        // be looked up for it.
        if (componentId.empty() || placed.count(directory))
            continue;
        std::wstring path;
        // Room for a product code of 38 characters and its terminator.
        wchar_t product[39] = {};
        // Goes through the products that use the component until one of this distribution's parts
        // gives a path. Other products are skipped, since their copy says nothing about where the
        // part was put.
        for (DWORD index = 0; path.empty() && MsiEnumClientsW(componentId.c_str(), index, product) == ERROR_SUCCESS; ++index) {
            if (!partCodes.count(win32::FoldName(product)))
                continue;
            wchar_t keyPath[MAX_PATH] = {};
            DWORD length = MAX_PATH;
            // Only a locally installed component counts. A path too long for the buffer gives
            // another state and is passed over.
            if (MsiGetComponentPathW(product, componentId.c_str(), keyPath, &length) == INSTALLSTATE_LOCAL)
                path = keyPath;
        }
        // A registry key path says nothing of the folder.
        if (path.size() < 3 || !((path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\')))
            continue;
        // A path ending in a backslash is already a folder; otherwise the file name is cut off, so
        // C:\App\Bin\a.dll gives C:\App\Bin\.
        std::wstring folder = path.back() == L'\\' ? path : path.substr(0, path.find_last_of(L'\\') + 1);
        if (!place(directory, folder))
            continue;
        placed.insert(directory);
        // Climbs from the component's directory towards the root, one parent at a time. The limit
        // ends the climb even if the table's parents form a circle.
        for (size_t depth = 0; depth < 256; ++depth) {
            const auto own = folders.find(directory);
            // A directory without a parent is the root of the table, and there is nothing above it
            // to place.
            if (own == folders.end() || own->second.parent.empty())
                break;
            const std::wstring& name = own->second.name;
            std::wstring above;
            if (name == L".")
                above = folder;
            else if (!name.empty() && folder.size() > name.size() + 1 && folder[folder.size() - name.size() - 2] == L'\\' &&
                     _wcsicmp(folder.substr(folder.size() - name.size() - 1, name.size()).c_str(), name.c_str()) == 0)
                above = folder.substr(0, folder.size() - name.size() - 1);
            else
                break;  // a folder named by its caller: what lies above it is not the part's tree
            const std::wstring parent = own->second.parent;
            const auto parentRow = folders.find(parent);
            std::wstring current;
            // The climb stops at the table's root, at a parent already placed, and at a standard
            // folder, whether the derived path or the parent's present target is one. The call to
            // place stands last because it changes the session and must run only if all the other
            // tests let the parent through.
            if (parentRow == folders.end() || parentRow->second.parent.empty() || placed.count(parent) ||
                win32::IsStandardFolder(above) || (GetTargetPath(parent.c_str(), current) && win32::IsStandardFolder(current)) ||
                !place(parent, above))
                break;
            placed.insert(parent);
            // The parent and its folder become the starting point for the next step up.
            directory = parent;
            folder = above;
        }
    }
}
