// The progress of a run without a page, written to the log.
#include "engine/InstallProgress.h"

#include "app/OrlaInstallerApp.h"

#include <ostream>

namespace {

void LogInstallProgressLine(const wchar_t* what, const std::wstring& text)
{
    // Without an application object there is no log to write to, and the text is dropped.
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->GetLog(0x1010, 0) << what << text << std::flush;
}

}  // namespace

LoggedInstallProgress& LoggedInstallProgress::Instance()
{
    // Built on the first call and shared from then on. C++ guarantees that this happens once even
    // when threads race.
    static LoggedInstallProgress progress;
    return progress;
}

void LoggedInstallProgress::SetStatusText(const std::wstring& text)
{
    LogInstallProgressLine(L"Progress status: ", text);
}

void LoggedInstallProgress::SetActionTitle(const std::wstring& text)
{
    LogInstallProgressLine(L"Progress action: ", text);
}
