// Conditions and formatted text in a session's terms: properties, environment, component and
// feature states, file and folder paths.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/condition_evaluator.h"
#include "platform/installer/format_record.h"
#include "platform/installer/session_object.h"
#include "platform/win32/environment.h"

#include <mutex>

namespace msi_service {
namespace {

// The folder a component's files are in for `state`: its target folder when local, its source folder
// when run from source, none otherwise.
std::wstring ComponentFolder(SessionObject& session, const SessionComponent& component, INSTALLSTATE state)
{
    if (state == INSTALLSTATE_LOCAL)
        return session.FolderPath(component.directory);
    if (state == INSTALLSTATE_SOURCE) {
        SessionDirectory* directory = session.FindDirectory(component.directory);
        return directory ? directory->sourcePath : std::wstring();
    }
    return std::wstring();
}

// The first character chooses where the name is looked up; with none of the known ones the whole
// reference is a property name. `%TEMP` asks the environment for TEMP, `#readme` looks for the
// file key readme. An unknown file or component gives an empty text, whereas an empty reference
// gives nullopt.
std::optional<std::wstring> ResolveSessionReference(SessionObject& session, const std::wstring& reference)
{
    if (reference.empty())
        return std::nullopt;
    wchar_t prefix = reference[0];
    std::wstring name = reference.substr(1);
    switch (prefix) {
    case L'%':
        return win32::GetWindowsEnvironmentVariable(name);
    case L'#':
    case L'!': {
        auto found = session.fileIndex.find(name);
        if (found == session.fileIndex.end())
            return std::wstring();
        // The index holds two positions: the component's among the session's components, then the
        // file's within that component.
        SessionComponent& component = session.components[found->second.first];
        // Where the file is going, or where it is when nothing is to be done with it.
        INSTALLSTATE state = component.action == INSTALLSTATE_UNKNOWN ? component.installed : component.action;
        std::wstring folder = ComponentFolder(session, component, state);
        // Without a folder the bare file name is not returned. Folder and name are joined with
        // nothing between them, so the folder's text must bring its own trailing backslash.
        return folder.empty() ? std::wstring() : folder + component.files[found->second.second].name;
    }
    case L'$': {
        SessionComponent* component = session.FindComponent(name);
        // Goes by the action alone, with no turn to the installed state as for files.
        return component ? ComponentFolder(session, *component, component->action) : std::wstring();
    }
    default:
        return session.Property(reference);
    }
}

std::once_flag formatterInstalled;

} // namespace

// Takes no lock: the caller must hold the session's mutex, as MsiEvaluateConditionW does.
MSICONDITION EvaluateSessionCondition(SessionObject& session, std::wstring_view condition)
{
    ConditionContext context;
    context.property = [&](const std::wstring& name) { return session.Property(name); };
    context.environment = [](const std::wstring& name) { return win32::GetWindowsEnvironmentVariable(name); };
    context.state = [&](wchar_t prefix, const std::wstring& name) -> std::optional<int> {
        // `$` and `?` ask for a component's action and installed state, `&` and any other prefix
        // for the same two of a feature: `&Main=3` tests whether Main is to be installed locally.
        // Unknown names give nullopt, which EvaluateCondition has to deal with.
        if (prefix == L'$' || prefix == L'?') {
            SessionComponent* component = session.FindComponent(name);
            if (!component)
                return std::nullopt;
            return prefix == L'$' ? component->action : component->installed;
        }
        SessionFeature* feature = session.FindFeature(name);
        if (!feature)
            return std::nullopt;
        return prefix == L'&' ? feature->action : feature->installed;
    };
    return EvaluateCondition(condition, context);
}

std::wstring FormatSessionText(SessionObject& session, const std::wstring& text)
{
    // A record with only the template field, so the references have no numbered fields to draw on.
    RecordObject record(0);
    record.fields[0] = RecordField::Str(text);
    return FormatRecordText(record, [&](const std::wstring& reference) { return ResolveSessionReference(session, reference); });
}

void InstallSessionFormatter()
{
    // Repeated or simultaneous calls register the formatter once.
    std::call_once(formatterInstalled, [] {
        SetSessionFormatter([](MSIHANDLE install, const RecordObject& record, std::wstring& out) -> UINT {
            // The formatter captures nothing and finds the session by handle on each call, so one
            // serves all sessions.
            auto session = LookupSession(install);
            if (!session)
                return ERROR_INVALID_HANDLE;
            std::lock_guard lock(session->mutex);
            out = FormatRecordText(record, [&](const std::wstring& reference) { return ResolveSessionReference(*session, reference); });
            return ERROR_SUCCESS;
        });
    });
}

} // namespace msi_service

extern "C" MSICONDITION MsiEvaluateConditionW(MSIHANDLE session, LPCWSTR condition)
{
    using namespace msi_service;
    auto object = LookupSession(session);
    if (!object)
        return MSICONDITION_ERROR;
    // Has to come before the call below, which makes a wstring_view of the pointer and reads it up
    // to its terminator.
    if (condition == nullptr)
        return MSICONDITION_NONE;
    std::lock_guard lock(object->mutex);
    return EvaluateSessionCondition(*object, condition);
}
