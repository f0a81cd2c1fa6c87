// Questions to the progress page through its window; the log line and default answer without one.
#include "engine/InstallPageMessages.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/handle_table.h"

#include <ostream>

namespace {

void LogUnaskedQuestion(const std::wstring& text)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->GetLog(4, 0) << text << std::flush;
}

}  // namespace

LRESULT TellPackageCancelled(HWND page, const std::wstring& packageName)
{
    if (!page) {
        LogUnaskedQuestion(L"Installation of " + packageName + L" was cancelled; no window to ask, stopping.");
        // ActOnPackageCode takes any non-zero answer as a stop and sets abort.
        return 1;
    }
    return SendMessageW(page, kPackageCancelledMessage, 0, reinterpret_cast<LPARAM>(packageName.c_str()));
}

int AskAfterPackageFailure(HWND page, int code, const std::wstring& packageName, bool ownReturnCode)
{
    if (!page) {
        LogUnaskedQuestion(L"Installation of " + packageName + L" failed with " + std::to_wstring(code) +
                           L"; no window to ask, going on.");
        // OK moves on to the next package. Retry would repeat the same failing package without end
        // when nobody is there to choose.
        return kAnswerOk;
    }
    // This struct may live on the stack because SendMessageW returns only after the page has
    // handled the message.
    PackageFailure failure{packageName.c_str(), ownReturnCode ? TRUE : FALSE};
    return static_cast<int>(
        SendMessageW(page, kPackageFailedMessage, static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(&failure)));
}

int AskForMedium(HWND page, MediaPrompt& prompt, HANDLE event)
{
    MediaPromptAnswer answer{0, event};
    // If the post fails, nobody will ever set the event, so the call returns 2 (cancelled) instead
    // of waiting forever.
    if (!PostMessageW(page, kMediaPromptMessage, reinterpret_cast<WPARAM>(&prompt), reinterpret_cast<LPARAM>(&answer)))
        return 2;
    // The page writes into the local answer, so this function must not return before the event is
    // set.
    WaitForSingleObject(event, INFINITE);
    return answer.answer;
}
