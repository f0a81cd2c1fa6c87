// The private window messages between the engine, the setup program, the wizard's pages and a master installer
// and its linked children: every number in one table. They are whole message numbers (1032 is WM_USER + 8), the
// same in every process, so that a linked child hears what its master posts.
#pragma once

#include "platform/win32/windows_types.h"

namespace private_messages {

// Progress page and install loop.
constexpr UINT kPackageFailed = 1027;     // wParam the code, lParam a PackageFailure; answered with the button
constexpr UINT kInstallEnded = 1031;      // to the progress page: wParam the result; to the frame: its exit code
constexpr UINT kPackageCancelled = 1032;  // lParam the package's name (text); a non-zero answer stops the run
// Load progress of the setup program, to the welcome page or a master's window.
constexpr UINT kChildTopWindow = 1034;    // child to master: lParam the child's top window
constexpr UINT kLoadRangeEnd = 1035;      // wParam the first parameter, lParam the range end
constexpr UINT kLoadStep = 1037;          // one step
constexpr UINT kLoadStarted = 1038;       // wParam 1
constexpr UINT kLoadOver = 1039;          // lParam the top window; the wizard takes over
constexpr UINT kCancelLoad = 1040;        // to a program's main thread (a linked child's too): cancel the load
// Linked distributions on the progress page.
constexpr UINT kLinkedStarted = 1044;     // wParam the position, lParam the name (text)
constexpr UINT kLinkedEnded = 1045;       // wParam the position
constexpr UINT kRespawnedProcess = 1046;  // wParam, lParam: DWORD out-values (thread id, process id)
constexpr UINT kChildFrameClosing = 1047; // child to master: lParam the child's top window, on cancel or finish
// 1048 means one thing on the progress page and another on the end-executes page.
constexpr UINT kMediaPrompt = 1048;       // progress page: wParam a MediaPrompt, lParam a MediaPromptAnswer
constexpr UINT kExecuteStarts = 1048;     // end-executes page: lParam the entry's name (text)
constexpr UINT kExecutesEnded = 1049;     // end-executes page
// Product-notification page.
constexpr UINT kNotificationStatus = 1054;     // lParam the final status
constexpr UINT kNotificationEnded = 1055;
constexpr UINT kNotificationStarts = 1056;
constexpr UINT kNotificationErrorText = 1057;  // lParam a heap text the page takes over
// Disk-space check, to the calling page.
constexpr UINT kDiskUsageCheck = 1058;    // shows the disk-usage dialog; answered with its end code (112: go back)
constexpr UINT kWaitCursor = 1059;        // wParam 1 shows the wait cursor, 0 hides it
// The window thread's own report window.
constexpr UINT kShowFatalError = 1060;    // lParam a fatal-error report; answered when the box is closed
// The wizard frame to its current page: lParam a MSG holding a WM_COMMAND the page may take first; answered
// non-zero when it did.
constexpr UINT kPageCommand = 1061;
// The notification check's worker to its page: lParam the check's NotificationLists; the page writes its report
// on the window thread and answers when done.
constexpr UINT kNotificationReport = 1062;

}  // namespace private_messages
