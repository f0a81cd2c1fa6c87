// The questions and notices the install loop sends the progress page. Without a page nothing is asked: the
// question is logged and its default answer taken.
#pragma once

#include "app/PrivateWindowMessages.h"
#include "platform/win32/windows_types.h"

#include <string>

class MediaPrompt;

// Private messages of the progress page, from the program-wide table.
constexpr UINT kPackageFailedMessage = private_messages::kPackageFailed;
constexpr UINT kPackageCancelledMessage = private_messages::kPackageCancelled;
constexpr UINT kCancelChildLoadMessage = private_messages::kCancelLoad;
constexpr UINT kLinkedStartedMessage = private_messages::kLinkedStarted;
constexpr UINT kLinkedEndedMessage = private_messages::kLinkedEnded;
constexpr UINT kRespawnedProcessMessage = private_messages::kRespawnedProcess;
constexpr UINT kMediaPromptMessage = private_messages::kMediaPrompt;

// lParam of 1027.
struct PackageFailure {
    const wchar_t* packageName;
    // The code is another maker's installer's own return code.
    BOOL ownReturnCode;
};

// lParam of 1048: the page writes the answer (1 found, 2 cancelled), then sets the event.
struct MediaPromptAnswer {
    int answer;
    HANDLE event;
};

// Answers of 1027 (message-box buttons).
constexpr int kAnswerOk = 1;
constexpr int kAnswerRetry = 4;
constexpr int kAnswerYes = 6;

// 1032: a non-zero answer stops the run. Without a page: stop (the answer 1).
LRESULT TellPackageCancelled(HWND page, const std::wstring& packageName);
// 1027: the button the user chose. Without a page: OK, go on with the next package.
int AskAfterPackageFailure(HWND page, int code, const std::wstring& packageName, bool ownReturnCode);
// 1048, sent without waiting for the page; then waits (without limit, the user decides) for the page to set the
// event. The answer: 1 found, 2 cancelled.
int AskForMedium(HWND page, MediaPrompt& prompt, HANDLE event);
