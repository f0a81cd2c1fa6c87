// Boxes of the engine and the program: the handler, or the log and standard error in a silent or basic run.
#include "engine/EngineMessageBox.h"

#include "app/FatalErrorReport.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/TextUtilities.h"

bool AnswersBoxesItself(int uiMode) { return uiMode == 0 || uiMode == 1 || uiMode == 2 || uiMode == 32; }

int ShowEngineMessageBox(const std::wstring& text, const std::wstring& caption, UINT type)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app != nullptr && AnswersBoxesItself(app->GetCmdLine().GetUIMode())) {
        ConfigLog(2) << L"Error: " << caption << L": " << text << std::flush;
        // Nobody reads a box that is not shown: the run's user reads standard error, as for every other refusal.
        WriteReportToStandardError(L"Error: " + caption + L": " + text);
        return win32::DefaultMessageBoxAnswer(type);
    }
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
}

void ShowMissingFilesBox(const std::wstring& missing, const std::wstring& title)
{
    wchar_t format[1024] = {};
    LoadStringW(AfxGetResourceHandle(), 11501, format, 1024);
    std::wstring text;
    KovoToolbox::FormatMessageTextArgs(text, format, missing.c_str());
    ShowEngineMessageBox(text, title, MB_OK | MB_ICONEXCLAMATION);
}
