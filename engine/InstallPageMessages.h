// The questions and notices the install loop sends the progress page. Without a page nothing is asked: the
// question is logged and its default answer taken.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

class MediaPrompt;

// Private messages of the progress page (numbers as the page knows them).
constexpr UINT kPackageFailedMessage = 1027;     // wParam the code, lParam a PackageFailure
constexpr UINT kPackageCancelledMessage = 1032;  // lParam the package's name (text)
constexpr UINT kCancelChildLoadMessage = 1040;   // posted to a linked child's main thread
constexpr UINT kLinkedStartedMessage = 1044;     // wParam the position, lParam the name (text)
constexpr UINT kLinkedEndedMessage = 1045;       // wParam the position
constexpr UINT kRespawnedProcessMessage = 1046;  // wParam, lParam: DWORD out-values (thread id, process id)
constexpr UINT kMediaPromptMessage = 1048;       // wParam a MediaPrompt, lParam a MediaPromptAnswer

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
