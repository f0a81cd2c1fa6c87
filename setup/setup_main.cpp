// The setup program's entry: the system libraries its windows need, then the class library's standard entry
// over the one application object; the whole exit code reaches a parent that asks for it.
#include "platform/win32/process.h"
#include "platform/win32/win_app.h"
#include "setup/EnvironmentChecks.h"
#include "setup/SetupApp.h"

int main()
{
    if (!CheckPrerequisiteLibraries())
        return win32::ReportExitCode(-1);
    int code = -1;
    {
        CSetupApp app;
        code = AfxWinMain(nullptr, nullptr, nullptr, 1);
    }
    return win32::ReportExitCode(code);
}
