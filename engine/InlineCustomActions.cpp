// The engine's own run of the package's "QVPaths" custom action.
#include "engine/InlineCustomActions.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/winerror.h"
#include "toolbox/GeneralUtilities.h"

namespace {

typedef UINT (*InlineEntryPoint)(MSIHANDLE session);

void LogInlineProgress(const wchar_t* what, const std::wstring& action)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    ConfigLog(16) << L"***Progress Info*** " << what << L" Inline action " << action << L". " << (stamp ? stamp : L"")
                  << std::flush;
}

// The system's words for the error, naming the library; its number when the system has none.
std::wstring LoadFailureText(DWORD error, const std::wstring& library)
{
    wchar_t* message = nullptr;
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(library.c_str())};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                       error, 0, reinterpret_cast<LPWSTR>(&message), 0, reinterpret_cast<va_list*>(inserts));
    std::wstring text = length && message ? std::wstring(message, length) : L"Windows error " + std::to_wstring(error);
    if (message)
        LocalFree(message);
    text.erase(text.find_last_not_of(L"\r\n ") + 1);
    return text;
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

    // Only the program's own shared objects load as code: a package's library is refused before any of it runs,
    // and the action then fails in the session, reported as any failed action is.
    HMODULE module = LoadLibraryW(library.c_str());
    if (module == nullptr) {
        ConfigLog(2) << L"Error: the library of inline action " << action << L" could not be loaded: "
                     << LoadFailureText(GetLastError(), library) << std::flush;
        return false;
    }
    auto entry = reinterpret_cast<InlineEntryPoint>(GetProcAddress(module, "QVPaths"));
    // A Windows library is held as data: its export is no code this process can run.
    MEMORY_BASIC_INFORMATION where{};
    if (entry && (!VirtualQuery(reinterpret_cast<LPCVOID>(entry), &where, sizeof where) || where.Type != MEM_IMAGE ||
                  !(where.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE)))) {
        ConfigLog(2) << L"Error: the library of inline action " << action << L" could not be loaded: "
                     << LoadFailureText(ERROR_BAD_EXE_FORMAT, library) << std::flush;
        FreeLibrary(module);
        return false;
    }
    bool called = false;
    if (entry) {
        const UINT result = entry(session->GetHandle());
        if (result != 0)
            ConfigLog(2) << L"Error: inline action " << action << L" returned " << result << L"." << std::flush;
        LogInlineProgress(L"End: Running", action);
        called = true;
    }
    FreeLibrary(module);
    return called;
}
