// The product-notification check: the update library may bring the notification library up to date, then the
// notification library is asked about the parts that will be installed and the distribution; the outcome goes
// to the log and to the notification page.
// The notification libraries' VARIANT types come before the installer's summary-information type numbers,
// which are macros of the same names.
#include "toolbox/PhoneHomeNotificationsApi.h"
#include "toolbox/PhoneHomeUpdatesApi.h"

#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "config/PhoneHomeInfo.h"
#include "engine/Part.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ModuleVersionText.h"
#include "toolbox/VersionNumber.h"

#include <cstdlib>
#include <cwchar>

using namespace KovoToolbox;

namespace {

constexpr UINT kCheckStatusMessage = private_messages::kNotificationStatus;
constexpr UINT kCheckEndedMessage = private_messages::kNotificationEnded;
constexpr UINT kCheckStartsMessage = private_messages::kNotificationStarts;
constexpr UINT kCheckErrorTextMessage = private_messages::kNotificationErrorText;
constexpr DWORD kPingTimeout = 30000;
// Milliseconds between two polls of a running operation. A cancel request is noticed at the next
// round, so a larger value makes cancelling slower.
constexpr DWORD kPollInterval = 100;

const wchar_t* NotificationStamp()
{
    const wchar_t* stamp = GetTimeStampText();
    return stamp ? stamp : L"";
}

// A check may run without a page, in which case nothing is sent. SendMessageW returns only after
// the page has handled the message, so messages arrive in the order of the calls, and a page on
// another thread must keep its message loop running.
void TellNotificationPage(HWND page, UINT message, LPARAM value)
{
    if (page != nullptr)
        SendMessageW(page, message, 0, value);
}

// The final status to show, then the end of the check.
void EndNotificationCheckOnPage(HWND page, int status)
{
    TellNotificationPage(page, kCheckStatusMessage, status);
    TellNotificationPage(page, kCheckEndedMessage, 0);
}

// The zeroed buffer turns a missing resource into an empty text. Texts longer than 1023 characters
// are cut.
std::wstring NotificationString(UINT id)
{
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return text;
}

// The identity the service knows a part by: its update product code and version, else its own.
struct NotificationProduct {
    std::wstring id;
    std::wstring version;
};

// Code and version fall back separately, so a part with an update code but no update version is
// known by the update code and its own version. The same pair must be used when a product is
// announced and when its messages are read, which is why both places call this.
NotificationProduct NotificationProductOf(const CPart& part)
{
    return {part.updateProductCode.empty() ? part.upgradeCode : part.updateProductCode,
            part.updateProductVersion.empty() ? part.productVersion : part.updateProductVersion};
}

// The list a message of this severity goes to; -1 for none.
int NotificationListIndex(DWORD severity)
{
    // The most severe messages come first: 3 goes to list 0, 2 to 1, 1 to 2 and 0 to 3. The range
    // is tested before subtracting because severity is unsigned and 3 - 4 would wrap around.
    return severity <= 3 ? static_cast<int>(3 - severity) : -1;
}

}  // namespace

// Only raises a flag. The running check reads it between its steps, cancels the library's
// operation and tells the page itself, so this returns before the check has ended.
void CDistribution::CancelNotificationCheck()
{
    notification_.cancelRequested = 1;
    ConfigLog(4) << L"Notification Update check cancelled. " << NotificationStamp() << std::flush;
}

// Runs in two stages: the update library supplies the folder of the notification library, which is
// then told what will be installed and asked for messages. The call blocks, polling until the
// library is done. Failures and cancellation end it early with a return, not an exception, so the
// installation can go on without messages.
NotificationLists CDistribution::CheckForNotifications(HWND page)
{
    NotificationState& state = notification_;
    // Declared outside the try block so that the handler at the end can return what was collected
    // before an exception.
    NotificationLists lists;
    try {
        // Left from an earlier check, the cancel flag would end this one at its first poll and the
        // found flags would report messages of the previous run.
        state.cancelRequested = 0;
        state.messagesFound = 0;
        state.criticalWarningFound = 0;
        state.fatalConditionFound = 0;
        TellNotificationPage(page, kCheckStartsMessage, 0);

        // A copy of the pointers, so the loops below keep their list even if the distribution's
        // own one changes during the long wait.
        const std::vector<CPart*> parts = parts_;
        const std::wstring engineVersion = GetModuleVersionText(GetThisModuleHandle());
        COrlaInstallerApp* app = GetOrlaApp();
        const DWORD openFlags = app == nullptr || app->GetCmdLine().GetUIMode() == 0 ? 4 : 0;
        const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
        const LANGID language = info ? info->GetUILanguage() : 0;
        const CConfigInfo::PhoneHomeInfo* phoneHome = config_.GetPhoneHomeInfo();
        const std::wstring libraryFolder = phoneHome ? phoneHome->GetLibraryPath() : std::wstring();
        // Filled only by the update library. If that library does not load, the folder is still
        // empty when it reaches the notification loader.
        std::wstring nextLibraryFolder;

        bool updatesLoaded = false;
        if (PhoneHomeUpdatesApi* updates = LoadPhoneHomeUpdatesApi(libraryFolder, updatesLoaded)) {
            PhoneHomeHandle handle = nullptr;
            updates->NbOpen2(L"RVK", engineVersion.c_str(), L"KOVOINSTALLER", engineVersion.c_str(), language, openFlags,
                             &handle);
            // Zero means that the server answered; another value is passed to the page as the
            // status to show.
            const int ping = updates->PingServer(handle, kPingTimeout);
            if (ping != 0) {
                EndNotificationCheckOnPage(page, ping);
                ConfigLog(4) << L"Notification Update feature (PhoneHome) BootStrapper error " << ping
                             << L" on PingServer. Notification check cancelled." << NotificationStamp() << std::flush;
                return lists;
            }
            int update = updates->NbStartPhoneHomeUpdate(handle);
            // 1 means still running, 0 finished, and other values are errors.
            while (update == 1) {
                // Tested before each poll. The running update is cancelled before its handle is
                // closed, and the page gets the end message without a status, as the user asked
                // for the end.
                if (state.cancelRequested) {
                    updates->NbCancelPhoneHomeUpdate(handle);
                    updates->NbClose(handle);
                    TellNotificationPage(page, kCheckEndedMessage, 0);
                    return lists;
                }
                update = updates->NbCheckPhoneHomeUpdate(handle);
                Sleep(kPollInterval);
            }
            if (update != 0) {
                EndNotificationCheckOnPage(page, update);
                ConfigLog(4) << L"Notification Update feature (PhoneHome) BootStrapper error " << update
                             << L". Notification check cancelled." << NotificationStamp() << std::flush;
                return lists;
            }
            // An update can finish with 0 and still give no folder, so the empty result is treated
            // as an error of its own.
            updates->NbGetPathToDll(handle, nextLibraryFolder);
            if (nextLibraryFolder.empty()) {
                std::wstring message;
                // The text is fetched through the handle, so this has to come before NbClose.
                updates->NbGetErrorMessage(handle, language, message);
                ConfigLog(4) << L"Notification Update feature (PhoneHome) BootStrapper error message: " << message
                             << std::flush;
                TellNotificationPage(page, kCheckEndedMessage, 0);
                // The page is tested here although TellNotificationPage does so too: without a
                // page nobody would take over the copied text and free it.
                if (page != nullptr && !message.empty()) {
                    // The page takes the copy over and frees it with free().
                    TellNotificationPage(page, kCheckErrorTextMessage, reinterpret_cast<LPARAM>(wcsdup(message.c_str())));
                } else {
                    TellNotificationPage(page, kCheckStatusMessage, PhoneHomeServerError);
                }
                updates->NbClose(handle);
                return lists;
            }
            // The folder is held in a string of this function, so it outlasts the handle.
            updates->NbClose(handle);
        }

        // An empty folder is refused by the loader: libraries are never looked for along a search path.
        bool notificationsLoaded = false;
        PhoneHomeNotificationsApi* api = LoadPhoneHomeNotificationsApi(nextLibraryFolder, notificationsLoaded);
        if (api == nullptr) {
            EndNotificationCheckOnPage(page, PhoneHomeUnspecifiedError);
            ConfigLog(4) << L"Notification Update feature (PhoneHome) failed to load dll. Disabling feature and "
                            L"continuing with install."
                         << NotificationStamp() << std::flush;
            return lists;
        }

        const std::wstring guid = info ? info->GetGuid() : std::wstring();
        PhoneHomeHandle handle = nullptr;
        api->NbPhoneHomeOpen2(L"RVK", engineVersion.c_str(), guid.c_str(), 101, L"KOVOINSTALLER", engineVersion.c_str(),
                              language, openFlags, &handle);
        // The status is kept in the distribution's notification state, not in a local, so it can
        // still be read after the check.
        state.status = api->PingServer(handle, kPingTimeout);
        if (state.status != 0) {
            EndNotificationCheckOnPage(page, state.status);
            ConfigLog(4) << L"PhoneHome error " << state.status << L" on PingServer. Notification check cancelled."
                         << NotificationStamp() << std::flush;
            return lists;
        }

        // The library has to know the products before the query starts. Parts that will not be
        // installed are left out here and again when messages are read.
        for (CPart* part : parts) {
            if (!part->WillInstall())
                continue;
            const NotificationProduct product = NotificationProductOf(*part);
            api->SetInstallingProduct(handle, product.id.c_str(), product.version.c_str());
        }
        // A request made during the ping or the loop above is caught before the query is started;
        // there is no running operation to cancel yet, only the handle to close.
        if (state.cancelRequested) {
            api->NbPhoneHomeClose(handle);
            TellNotificationPage(page, kCheckEndedMessage, 0);
            return lists;
        }

        // These stay empty without distribution information or inside a suite this distribution is
        // not linked to. The distribution's message queries further down pass the same three
        // texts.
        std::wstring distributionId, distributionVersion, languageList;
        // Without an application object there is no command line to say that the distribution is
        // linked, so one running in a suite then counts as foreign.
        const bool foreignSuite = IsRunningInSuite() && !(app && app->GetCmdLine().IsSuiteLinkedDistribution());
        if (!foreignSuite && info != nullptr) {
            distributionId = guid;
            // The version is one 64-bit number: the low half is passed first, the high half
            // second.
            FormatVersion(static_cast<DWORD>(info->GetVersion()), static_cast<DWORD>(info->GetVersion() >> 32),
                          distributionVersion, false);
            // The languages 1033 and 1031 become `1033,1031`, without a comma at either end.
            for (LANGID each : info->GetLanguages())
                languageList += (languageList.empty() ? L"" : L",") + std::to_wstring(each);
            api->SetInstallingDistribution(handle, distributionId.c_str(), distributionVersion.c_str(),
                                           languageList.c_str());
        }

        ConfigLog(4) << L"Starting Check for updated Notifications (phoneHome)." << NotificationStamp() << std::flush;
        state.status = api->StartGetNotifications(handle);
        // Uses the same codes as the update loop: 1 is still running, 0 is done, the rest are
        // errors.
        while (state.status == 1) {
            if (state.cancelRequested) {
                api->CancelGetNotifications(handle);
                api->NbPhoneHomeClose(handle);
                TellNotificationPage(page, kCheckEndedMessage, 0);
                return lists;
            }
            state.status = api->CheckGetNotifications(handle);
            Sleep(kPollInterval);
        }
        ConfigLog(4) << L"Finished checking for updated Notifications. Status: " << state.status << L"  "
                     << NotificationStamp() << std::flush;

        if (state.status != 0) {
            // Three statuses have a text of their own; others give id 0 and an empty text, and
            // then the number logged above is what identifies them. In each of these cases the
            // lists stay empty, but the handle is still closed and the page still told below.
            const UINT id = state.status == 3 ? 309 : state.status == 4 ? 324 : state.status == 5 ? 325 : 0;
            ConfigLog(4) << (id ? NotificationString(id) : std::wstring()) << std::flush;
        } else {
            // Reached only when the query ended with 0, so a failed or cancelled check leaves the
            // seen ids and titles of the previous one in place.
            ClearSelectionChanged();
            state.seenMessageIds.clear();
            state.seenTitles.clear();
            // The same message can be reported for several parts and for the distribution too. It
            // is taken once: a known id or a known title, compared without case, ends the call. It
            // reads through the open handle, so it must not run after the close below.
            auto add = [&](const std::wstring& idText) {
                // Ids are compared as numbers, so `7` and `007` are the same message.
                const int id = static_cast<int>(std::wcstol(idText.c_str(), nullptr, 10));
                for (int seen : state.seenMessageIds)
                    if (seen == id)
                        return;
                std::wstring title;
                api->GetMessageTitle(handle, idText.c_str(), title);
                for (const std::wstring& seen : state.seenTitles)
                    if (_wcsicmp(seen.c_str(), title.c_str()) == 0)
                        return;
                // Remembered before the severity is known, so a message that ends up in no list
                // still blocks later ones with its id or title.
                state.seenMessageIds.push_back(id);
                state.seenTitles.push_back(title);
                NotificationMessage message;
                message.title = title;
                api->GetMessageBody(handle, idText.c_str(), message.body);
                api->GetMessageUrl(handle, idText.c_str(), message.link);
                // Stays 0 if the library writes nothing, which puts the message in the last list.
                DWORD severity = 0;
                api->GetMessageSeverity(handle, idText.c_str(), &severity);
                const int index = NotificationListIndex(severity);
                if (index < 0)
                    return;
                lists[index].push_back(std::move(message));
                // Only the two highest severities raise a flag, and a flag once raised stays up
                // for the rest of this check.
                if (severity == 3)
                    state.fatalConditionFound = 1;
                else if (severity == 2)
                    state.criticalWarningFound = 1;
            };
            for (CPart* part : parts) {
                if (!part->WillInstall())
                    continue;
                const NotificationProduct product = NotificationProductOf(*part);
                // Starting at 0 means that the loop does not run if the library sets no count.
                DWORD count = 0;
                api->GetProductMessageCount(handle, product.id.c_str(), product.version.c_str(), &count);
                for (DWORD k = 0; k < count; ++k) {
                    // Set for each reported message, before duplicates are dropped, so it does not
                    // promise that a list has gained an entry.
                    state.messagesFound = 1;
                    std::wstring id;
                    api->GetProductMessageId(handle, product.id.c_str(), product.version.c_str(), k, id);
                    add(id);
                }
            }
            // The distribution comes after the parts, so a message reported for both is taken from
            // the part.
            DWORD count = 0;
            api->GetDistributionMessageCount(handle, distributionId.c_str(), distributionVersion.c_str(),
                                             languageList.c_str(), &count);
            for (DWORD k = 0; k < count; ++k) {
                state.messagesFound = 1;
                std::wstring id;
                api->GetDistributionMessageId(handle, distributionId.c_str(), distributionVersion.c_str(),
                                              languageList.c_str(), k, id);
                add(id);
            }
        }
        // Both outcomes of the query meet here, so the handle is closed once, after the last
        // message text has been read.
        api->NbPhoneHomeClose(handle);
        EndNotificationCheckOnPage(page, state.status);
        return lists;
    } catch (...) {
        // Nothing thrown inside the check gets out to the caller. Messages listed before the
        // exception are still returned, and the flags set for them stay set.
        ConfigLog(4) << L"Unknown exception occured in PhoneHome function." << std::flush;
        TellNotificationPage(page, kCheckEndedMessage, 0);
        TellNotificationPage(page, kCheckStatusMessage, PhoneHomeUnspecifiedError);
        return lists;
    }
}
