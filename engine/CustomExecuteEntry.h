// One executable of the distribution's own to launch at a stage of the run, and the page a stage is launched from.
#pragma once

#include "platform/win32/message_queue.h"
#include "platform/win32/windows_types.h"

#include <functional>
#include <string>

struct CustomExecuteEntry {
    std::wstring name;
    // Formatted when the entry was collected; QVKOVOREBOOT and QVENDDLGCHECKBOXSTATE are replaced at launch.
    std::wstring commandLine;
    // The product whose package carries the entry; empty when none is known.
    std::wstring productCode;
    bool synchronous = true;
    bool runInSilentMode = false;
    bool ignoreError = false;
    std::wstring specialIdentifier;
    // 0 pre, 1 end-executes page, 2 end.
    int stage = 2;
    // 0 no check box, 1 checked, 2 unchecked or not to be run.
    int checkState = 0;
    bool hasNoUserInterface = false;
    bool runInLinkedSetups = false;
};

// The page that launches a stage. The engine reaches it only through its window's messages.
struct CustomExecutePage {
    HWND window = nullptr;
    // The end page also tells the state of its check box (1 checked, 0 unchecked, other: neither).
    bool isEndPage = false;
    int checkboxState = 0;
    // The page's own filter for the messages pumped while a launched program runs; true when it took the message.
    std::function<bool(MSG&)> preTranslateMessage;
};
