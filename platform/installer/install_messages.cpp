// Messages of an install to the external UI: action starts with their descriptions, action data and
// progress ticks, and the handler's answer (cancel, or a failing handler that is logged and ignored).
#include "platform/installer/install_run.h"

#include "platform/win32/clock.h"
#include "platform/win32/crt_format.h"

#include <map>

namespace msi_service {
namespace {

// Turns the progress of an install into messages for the UI handler and its answer into go on or
// stop. Action starts, item lines and ticks all pass through SendInstallMessage, which returns
// false once the user has cancelled. The cancel is kept in the session's install run, so callers
// must stop on false and later messages get the same answer.
constexpr int kAnswerCancel = 2;   // IDCANCEL
constexpr int kAnswerFailed = -1;  // the handler itself failed

// Descriptions of the standard actions, for packages without an ActionText row.
const std::map<std::wstring, std::wstring>& StandardActionDescriptions()
{
    // Built on the first call and shared afterwards, so it must stay read-only.
    static const std::map<std::wstring, std::wstring> descriptions = {
        {L"CostInitialize", L"Computing space requirements"},
        {L"FileCost", L"Computing space requirements"},
        {L"CostFinalize", L"Computing space requirements"},
        {L"InstallValidate", L"Validating install"},
        {L"FindRelatedProducts", L"Searching for related applications"},
        {L"AppSearch", L"Searching for installed applications"},
        {L"LaunchConditions", L"Evaluating launch conditions"},
        {L"ProcessComponents", L"Updating component registration"},
        {L"UnpublishFeatures", L"Unpublishing Product Features"},
        {L"RemoveRegistryValues", L"Removing system registry values"},
        {L"RemoveShortcuts", L"Removing shortcuts"},
        {L"RemoveFiles", L"Removing files"},
        {L"RemoveFolders", L"Removing folders"},
        {L"CreateFolders", L"Creating folders"},
        {L"InstallFiles", L"Copying new files"},
        {L"CreateShortcuts", L"Creating shortcuts"},
        {L"WriteRegistryValues", L"Writing system registry values"},
        {L"RegisterUser", L"Registering user"},
        {L"RegisterProduct", L"Registering product"},
        {L"PublishFeatures", L"Publishing Product Features"},
        {L"PublishProduct", L"Publishing product information"},
        {L"RemoveExistingProducts", L"Removing applications"},
    };
    return descriptions;
}

} // namespace

// The caller must hold the session's mutex, and holds it again on return.
bool SendInstallMessage(SessionObject& session, INSTALLMESSAGE type, const std::wstring& text)
{
    InstallRun& run = *session.install;
    // A cancel sticks: the handler is not asked again, except for the terminate message, which
    // still goes out.
    if (run.cancelled && type != INSTALLMESSAGE_TERMINATE)
        return false;
    // Released while the handler runs, so that it or another thread can use the session without
    // deadlock; session state may therefore differ after the call.
    session.mutex.unlock();
    int answer = SendSessionMessage(run.handle, type, text);
    session.mutex.lock();
    if (answer == kAnswerCancel) {
        run.cancelled = true;
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"The user cancelled the install.");
        return false;
    }
    if (answer == kAnswerFailed)
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"The external UI handler failed on a message; the install goes on.");
    return true;
}

bool ReportActionData(SessionObject& session, const std::wstring& text, int64_t ticks)
{
    // One item's lines cost one write; a process that dies between items loses none of them.
    InstallerLogBatch batch;
    if (!SendInstallMessage(session, INSTALLMESSAGE_ACTIONDATA, text))
        return false;
    // Field 1 as 2 means an advance of the progress bar by field 2: 4096 ticks give "1: 2 2: 4096
    // 3: 0". Zero or negative ticks send no progress message.
    if (ticks > 0)
        return SendInstallMessage(session, INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(ticks) + L" 3: 0");
    return true;
}

bool ReportActionStart(SessionObject& session, const std::wstring& action)
{
    std::wstring description;
    auto rows = session.Rows("ActionText", "SELECT `Description` FROM `ActionText` WHERE `Action`=?", {RecordField::Str(action)});
    // The package's own row wins even when its text is empty; an action found in neither place is
    // still announced, with nothing after the final full stop.
    if (!rows.empty()) {
        description = FormatSessionText(session, rows[0][1].AsText());
    } else if (auto found = StandardActionDescriptions().find(action); found != StandardActionDescriptions().end()) {
        description = found->second;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t stamp[16];
    swprintf_s(stamp, 16, L"%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    // For example "Action 08:05:09: InstallFiles. Copying new files".
    return SendInstallMessage(session, INSTALLMESSAGE_ACTIONSTART, L"Action " + std::wstring(stamp) + L": " + action + L". " + description);
}

} // namespace msi_service
