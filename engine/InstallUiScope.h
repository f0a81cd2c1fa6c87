// What the caller of an install gives the install loop for its user interface, and the scope that hands the
// installer's messages to that interface for the time one package (part or patch) is installed.
#pragma once

#include "platform/installer/msi_service_defs.h"
#include "platform/win32/windows_types.h"

// Install modes: no window (the silent run) or with the progress page.
constexpr int kInstallModeSilent = 0;
constexpr int kInstallModeWithPage = 2;

// Kept unchanged for the whole run. The page's window is the target of every question and prompt; without one
// nothing is asked.
struct InstallUiContext {
    INSTALLUI_HANDLERW handler = nullptr;
    DWORD messageFilter = 0;
    void* handlerContext = nullptr;
    HWND page = nullptr;
};

// The progress page's filter: every message type but the ones it has no use for.
constexpr DWORD kProgressPageMessageFilter = 0x7FDF;

class InstallUiScope {
public:
    // Mode 0: no installer UI. Mode 2: no installer UI and the context's handler gets the messages. Any other mode
    // leaves the installer's settings alone.
    InstallUiScope(int mode, const InstallUiContext& context);
    // Puts back the previous handler (filter 0, no context), then the previous UI level.
    ~InstallUiScope();
    InstallUiScope(const InstallUiScope&) = delete;
    InstallUiScope& operator=(const InstallUiScope&) = delete;

private:
    bool active_ = false;
    bool handlerSet_ = false;
    INSTALLUI_HANDLERW previousHandler_ = nullptr;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_NOCHANGE;
    HWND window_ = nullptr;
};
