// The engine's own run of the package's "QVPaths" custom action.
#include "engine/InlineCustomActions.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/module.h"
#include "toolbox/GeneralUtilities.h"

namespace {

typedef UINT (*InlineEntryPoint)(MSIHANDLE session);

void LogInlineProgress(const wchar_t* what, const std::wstring& action)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    ConfigLog(16) << L"***Progress Info*** " << what << L" Inline action " << action << L". " << (stamp ? stamp : L"")
                  << std::flush;
}

}  // namespace

InlineCustomAction FindInlineCustomAction(MsiSmartPtr<MsiDatabase> database)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, L"QVPaths");
    MsiSmartPtr<MsiRecord> row =
        database->ExecuteQuery(L"SELECT Action,Source FROM CustomAction WHERE CustomAction.Target=?", parameters)
            ->Fetch();
    InlineCustomAction found;
    if (row) {
        found.action = row->GetString(1).GetString();
        found.source = row->GetString(2).GetString();
    }
    return found;
}

bool RunInlineCustomAction(const InlineCustomAction& inlineAction, const std::wstring& action,
                           MsiSmartPtr<MsiDatabase> database, MsiSmartPtr<MsiSession> session)
{
    if (inlineAction.action.empty() || action != inlineAction.action)
        return false;
    LogInlineProgress(L"Start: Running", action);
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, inlineAction.source.c_str());
    MsiSmartPtr<MsiRecord> row =
        database->ExecuteQuery(L"SELECT `Data` FROM `Binary` WHERE `Name`=?", parameters)->Fetch();
    if (!row)
        return false;

    // A folder of its own, so that no other process can put its file in the library's place.
    std::wstring library;
    try {
        COrlaInstallerApp* app = GetOrlaApp();
        if (app == nullptr)
            return false;
        app->CreateTempDirectory(library);
        library += L"tmpca.dll";
        app->AddTempFile(library.c_str());
        row->SaveStreamToFile(1, library.c_str());
    } catch (const std::exception& error) {
        ConfigLog(2) << L"Error: the library of inline action " << action << L" could not be extracted: "
                     << error.what() << std::flush;
        return false;
    }

    HMODULE module = LoadLibraryW(library.c_str());
    if (module == nullptr)
        return false;
    bool called = false;
    if (auto entry = reinterpret_cast<InlineEntryPoint>(GetProcAddress(module, "QVPaths"))) {
        const UINT result = entry(session->GetHandle());
        if (result != 0)
            ConfigLog(2) << L"Error: inline action " << action << L" returned " << result << L"." << std::flush;
        LogInlineProgress(L"End: Running", action);
        called = true;
    }
    FreeLibrary(module);
    return called;
}
