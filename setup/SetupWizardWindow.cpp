/*
 * Finds the functions that show the wizard, a message box and the fatal-error dialog, and calls
 * them. Each caller first tests whether its function is linked into the program; if not, all three
 * share one load of the module from the program's own folder. The outcome of that load, success or
 * failure, holds for the rest of the process.
 */
#include "setup/SetupWizardWindow.h"

#include "platform/win32/host_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

// Defined when the wizard is linked into the program (the test programs); the real program finds it in the module.
extern "C" CSetupWizardWindow* KovoSetupWizardWindow(unsigned interfaceVersion) __attribute__((weak));
// A weak function that nothing defines has a null address. The callers below test the address
// first, since a call without the test would jump to null.
extern "C" int KovoMessageBoxWindow(const win32::MessageBoxRequest* request, LANGID language) __attribute__((weak));
extern "C" int KovoFatalErrorWindow(const wchar_t* caption, const wchar_t* message, const wchar_t* details,
                                    int offerDetails) __attribute__((weak));

namespace {

using WizardEntry = CSetupWizardWindow* (*)(unsigned);
using MessageBoxEntry = int (*)(const win32::MessageBoxRequest*, LANGID);
using FatalErrorEntry = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int);

constexpr const char* kWizardModuleName = "setup-wizard.so";

// The closing slash is kept so that the module's name can be appended directly: "/opt/app/setup"
// gives "/opt/app/". Empty when the link cannot be read.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// Filled by LoadWizardModule and to be read only after it has returned an entry. Either can still
// be null then, when the module lacks that function.
MessageBoxEntry messageBoxEntry = nullptr;
FatalErrorEntry fatalErrorEntry = nullptr;

// Loaded once and never unloaded: Qt does not survive being taken out of a process.
WizardEntry LoadWizardModule(std::string& error)
{
    static std::mutex lock;
    static WizardEntry entry = nullptr;
    static std::string failure;
    std::lock_guard guard(lock);
    // A set `entry` or a non-empty `failure` means that the load was already tried, so every
    // failing branch below must leave a text.
    if (entry || !failure.empty()) {
        error = failure;
        return entry;
    }
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        failure = "the program's own folder is unknown";
    } else if (void* module = dlopen((folder + kWizardModuleName).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        entry = reinterpret_cast<WizardEntry>(dlsym(module, "KovoSetupWizardWindow"));
        messageBoxEntry = reinterpret_cast<MessageBoxEntry>(dlsym(module, "KovoMessageBoxWindow"));
        fatalErrorEntry = reinterpret_cast<FatalErrorEntry>(dlsym(module, "KovoFatalErrorWindow"));
        if (!entry) {
            failure = folder + kWizardModuleName + " has no wizard";
            dlclose(module);
        }
    } else {
        // dlerror clears the error as it returns it, so it is called once and the result kept.
        const char* reason = dlerror();
        failure = reason ? reason : folder + kWizardModuleName + " cannot be loaded";
    }
    error = failure;
    return entry;
}

}  // namespace

std::unique_ptr<CSetupWizardWindow> OpenSetupWizardWindow(std::wstring& error)
{
    WizardEntry entry = &KovoSetupWizardWindow;
    std::string reason;
    if (!entry)
        entry = LoadWizardModule(reason);
    CSetupWizardWindow* window = entry ? entry(CSetupWizardWindow::kInterfaceVersion) : nullptr;
    // An entry that returns null has refused the interface version; the loader left no text in
    // that case.
    if (entry && !window)
        reason = "the module belongs to another build of the program";
    if (!window)
        error = win32::FromUtf8(reason);
    return std::unique_ptr<CSetupWizardWindow>(window);
}

int ShowMessageBoxInWizardWindow(const win32::MessageBoxRequest& request, LANGID language)
{
    if (&KovoMessageBoxWindow)
        return KovoMessageBoxWindow(&request, language);
    std::string reason;
    return LoadWizardModule(reason) && messageBoxEntry ? messageBoxEntry(&request, language) : 0;
}

bool ShowFatalErrorInWizardWindow(const std::wstring& caption, const std::wstring& message, const std::wstring& details,
                                  bool offerDetails)
{
    FatalErrorEntry entry = &KovoFatalErrorWindow;
    std::string reason;
    if (!entry && LoadWizardModule(reason))
        entry = fatalErrorEntry;
    return entry && entry(caption.c_str(), message.c_str(), details.c_str(), offerDetails ? 1 : 0) > 0;
}
