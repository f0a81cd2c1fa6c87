// The wizard frame's door for other processes: a local socket named by a shared window handle, which a linked
// child is given as its master window. Only pointer-free messages pass: 1027 with code 0 and no data, 1034,
// 1039 and 1047 naming the sender's window, the load counts 1035, 1037 and 1038, and "QVInstallerSpawn" and a
// frame's place ("KovoLinkedWindowPlace") from a process this installer started.
// What is refused is said once per refusal through the report function.
#pragma once

#include "platform/win32/windows_types.h"

#include <functional>
#include <string>

class CFrameMailbox {
public:
    // Where an admitted message goes on the window thread: spawn to the frame, the rest to its current page.
    struct Targets {
        std::function<HWND()> frame;
        std::function<HWND()> page;
        // Told of each refusal (on the thread that received it).
        std::function<void(const std::wstring&)> report;
    };

    explicit CFrameMailbox(Targets targets) : targets_(std::move(targets)) {}
    ~CFrameMailbox();
    CFrameMailbox(const CFrameMailbox&) = delete;
    CFrameMailbox& operator=(const CFrameMailbox&) = delete;

    // Opens the door on the calling (window) thread; its handle, null with the last error when it cannot be made.
    HWND Open();
    HWND Handle() const { return handle_; }

    // Whether a message from the process may pass; a refusal is reported.
    bool Admits(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender) const;

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static bool Gate(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender, LONG_PTR self);

    Targets targets_;
    HWND handle_ = nullptr;
};
