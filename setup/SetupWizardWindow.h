// CSetupWizardWindow: the wizard's window as the program drives it. Qt and the wizard live in a module beside the
// program (setup-wizard.so), loaded only when a run needs a window, so that a silent or refused run maps none of it.
#pragma once

#include "platform/win32/message_box.h"
#include "platform/win32/windows_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CTopDialog;

class CSetupWizardWindow {
public:
    // Raised whenever the calls below change, so that a module from another build is refused, not called.
    static constexpr unsigned kInterfaceVersion = 3;

    virtual ~CSetupWizardWindow() = default;
    // Registers the pages, makes the application object and shows the top window; the calling thread becomes the
    // window thread. False when the window could not be made (GetLastError says why).
    virtual bool Open() = 0;
    virtual CTopDialog* TopDialog() = 0;
    virtual HWND TopWindow() = 0;
    // A linked child's window, called before Open: it stays hidden until its first page is shown after the load,
    // then takes the master's place on the screen and keeps the master told of where it is.
    virtual void LinkToMaster(HWND master) = 0;
    // The top window's name for other processes (its door), null while it has none.
    virtual HWND SharedTopWindow() = 0;
    // The page the frame shows and its number; null (and 0) while it shows none.
    virtual HWND CurrentPage(int* state) = 0;
    // Serves the window and the thread's queue until `loaded` holds (nullopt), the thread's own `cancelMessage`
    // arrives (1602) or the thread is told to quit (the quit's code).
    virtual std::optional<int> ServeUntilLoaded(const std::function<bool()>& loaded, UINT cancelMessage) = 0;
    // Goes to the page; a linked child's frame then shows in its master's place.
    virtual void ShowTarget(int targetState) = 0;
    // Runs the wizard until it ends; its end code.
    virtual int Run() = 0;
};

// The window from the module (or from the wizard linked into the program itself); null with `error` saying why
// when the module is missing, damaged or of another build.
std::unique_ptr<CSetupWizardWindow> OpenSetupWizardWindow(std::wstring& error);

// The box as the wizard module's window (loading the module when the run has not yet); 0 when no window can be
// shown (the module is missing, or a thread other than the window thread asks before the window exists).
int ShowMessageBoxInWizardWindow(const win32::MessageBoxRequest& request, LANGID language);
extern "C" int KovoMessageBoxWindow(const win32::MessageBoxRequest* request, LANGID language);

// The fatal-error dialog as the wizard module's window, the same way; false when none can be shown.
bool ShowFatalErrorInWizardWindow(const std::wstring& caption, const std::wstring& message, const std::wstring& details,
                                  bool offerDetails);
extern "C" int KovoFatalErrorWindow(const wchar_t* caption, const wchar_t* message, const wchar_t* details,
                                    int offerDetails);

// The module's entry; the program calls it with its kInterfaceVersion and gets null back on a mismatch.
extern "C" CSetupWizardWindow* KovoSetupWizardWindow(unsigned interfaceVersion);
