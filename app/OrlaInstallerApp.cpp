// The application object's process-wide state and the members that need no higher layer.
#include "app/OrlaInstallerApp.h"

#include "app/DialogTemplateFont.h"
#include "app/InstallerErrors.h"
#include "app/PathUtilities.h"
#include "app/SystemUtilities.h"
#include "app/TextUtilities.h"
#include "platform/win32/clock.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/crt_locale.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"
#include "toolbox/CopyFileIgnoreAttribs.h"

#include <cwctype>
#include <random>

// Holds what the installer process shares: the log, the mutex and the exit event, the temporary
// files, the language and font of the dialogs, and answers drawn from the command line. Temporary
// files and folders are only listed as they are made; RemoveTemporaryFiles deletes them together
// at the end. The instance objects are taken by the constructor and GrabInstallerMutex and given
// back by ReleaseInstanceObjects, which the destructor also calls. Several members at the end give
// fixed answers or do nothing.
COrlaInstallerApp::COrlaInstallerApp() : TOrlaThread<CWinApp>(nullptr)
{
    SetExitCode(-1);
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempPathW answers 0 on failure and the size it needs when the buffer is too small, so
    // only a length below MAX_PATH means that folder holds a path.
    if (length && length < MAX_PATH)
        tempFolder_.assign(folder, length);
    // The event resets itself, so one signal wakes one waiter. If another process already made an
    // event of this name, that same event is opened.
    exitEvent_ = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
    // The error code is kept at once, because later Win32 calls may overwrite it.
    if (!exitEvent_)
        exitEventError_ = GetLastError();
    threadLocale_ = GetThreadLocale();
    dialogFont_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

COrlaInstallerApp::~COrlaInstallerApp()
{
    // The handles are set to null when released, so this does no harm if the objects were already
    // given back earlier.
    ReleaseInstanceObjects();
    log_.Close();
    DeleteObject(dialogFont_);
}

COrlaInstallerApp* GetOrlaApp()
{
    // The cast yields null when there is no application object or it is of another type, so
    // callers must be ready for null.
    return dynamic_cast<COrlaInstallerApp*>(AfxGetApp());
}

std::wostream& COrlaInstallerApp::GetLog(int level, int wrapWidth)
{
    // Level and wrap width are set on the one log_ object, not on the returned stream alone, so
    // each call replaces what the previous caller chose.
    log_.SetLevel(level);
    log_.SetWrapWidth(static_cast<unsigned>(wrapWidth));
    return log_.ThreadStream();
}

void COrlaInstallerApp::OpenLog()
{
    const std::wstring path = GetLogFilePath();
    // Bit 1 comes from a plus sign among the log modes: with "/l*v+" the log is appended to,
    // without it the log starts anew. No path means no log, which is not an error.
    if (!path.empty())
        log_.Open(path.c_str(), (GetMsiLogAttributes() & 1) != 0);
}

bool COrlaInstallerApp::OpenLogForReport()
{
    if (log_.IsOpen())
        return true;
    const std::wstring path = GetLogFilePath();
    if (path.empty())
        return false;
    try {
        // Appending: the run that is refused may share its log with the installer that holds the mutex.
        log_.Open(path.c_str(), true);
    } catch (...) {
        // A failure to open becomes a plain false here, while OpenLog lets the exception through
        // to its caller.
        return false;
    }
    return true;
}

void COrlaInstallerApp::GrabInstallerMutex()
{
    mutex_ = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
    // The mutex is created unowned, and the wait of zero length takes it if it is free. A timeout
    // means that another installer holds it.
    if (WaitForSingleObject(mutex_, 0) == WAIT_TIMEOUT) {
        CloseHandle(mutex_);
        // The handle must be null before the throw, or ReleaseInstanceObjects would later release
        // a mutex that was never owned.
        mutex_ = nullptr;
        throw MutexNotGrabbed(__FILE__, __LINE__);
    }
}

void COrlaInstallerApp::ReleaseInstanceObjects()
{
    if (mutex_) {
        // Windows lets only the owning thread release a mutex, so this must run on the thread that
        // called GrabInstallerMutex. It comes before the event is set, so that a process woken by
        // the event can find the mutex free.
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    if (exitEvent_) {
        SetEvent(exitEvent_);
        CloseHandle(exitEvent_);
        exitEvent_ = nullptr;
    }
}

void COrlaInstallerApp::CopyToTempFile(const wchar_t* source, std::wstring& copy)
{
    wchar_t name[MAX_PATH] = {};
    // With 0 as the number, the call picks an unused name and also creates an empty file under it,
    // which is why the failure path below has to delete it.
    if (!GetTempFileNameW(tempFolder_.c_str(), L"qvi", 0, name))
        throw TempCopyCreationFailed(__FILE__, __LINE__, source, L"", WindowsError(GetLastError(), nullptr),
                                     L"Unable to copy original %1 to %2.\nWindows Error %3.");
    if (!KovoToolbox::CopyFileWithRetries(source, name, false)) {
        // The error is read before DeleteFileW, which may change the last error.
        const DWORD error = GetLastError();
        DeleteFileW(name);
        throw TempCopyCreationFailed(__FILE__, __LINE__, source, name, WindowsError(error, nullptr),
                                     L"Unable to copy original %1 to %2.\nWindows Error %3.");
    }
    // A read-only source would give a read-only copy, which DeleteFileW could not remove later.
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    tempFiles_.emplace_back(name);
    copy = name;
}

namespace {

bool IsOnRemovableDrive(const wchar_t* path)
{
    std::wstring root;
    if (!GetVolumePath(path, root))
        return false;
    const UINT type = GetDriveTypeW(root.c_str());
    // Network drives count as removable too, since they can also go away during the run. A path
    // whose volume can't be found counts as not removable.
    return type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM;
}

}  // namespace

bool COrlaInstallerApp::IsRunningFromRemovableDrive()
{
    wchar_t program[MAX_PATH] = {};
    return GetModuleFileNameW(nullptr, program, MAX_PATH) && IsOnRemovableDrive(program);
}

void COrlaInstallerApp::PageInImageIfRemovable()
{
    // On Windows NT the drive is not even looked at, because the first test settles the matter.
    if (!IsWindowsNT() && IsRunningFromRemovableDrive())
        PageInRegion(GetModuleHandleW(nullptr));
}

bool COrlaInstallerApp::MakeLocalCopyIfRemovable(const wchar_t* path, std::wstring& result)
{
    // True means that result is a temporary copy which RemoveTemporaryFiles will delete. False
    // means it is the caller's own path, which stays where it is.
    if (IsOnRemovableDrive(path)) {
        CopyToTempFile(path, result);
        return true;
    }
    result = path;
    return false;
}

void COrlaInstallerApp::CreateTempDirectory(std::wstring& folder)
{
    // The C run-time's generator seeded with the tick count, each process its own; a name already taken is
    // skipped, so two folders made one after the other differ.
    static std::minstd_rand generator(GetTickCount());
    std::wstring candidate;
    do {
        // The mask keeps the number within 0 to 32767. The name ends in a backslash, so callers
        // can append a file name directly.
        candidate = tempFolder_ + L"qvi" + std::to_wstring(generator() & 0x7FFF) + L"\\";
    } while (DirectoryExists(candidate.c_str()));
    // This can still fail after the check above, for instance when a plain file has the name or
    // another process makes the folder in between.
    if (!CreateDirectoryW(candidate.c_str(), nullptr))
        throw TempCopyCreationFailed(__FILE__, __LINE__, tempFolder_.c_str(), candidate.c_str(),
                                     WindowsError(GetLastError(), nullptr),
                                     L"Unable to create temp directory in %1: %2.\nWindows Error %3.");
    tempFolders_.push_back(candidate);
    folder = candidate;
}

void COrlaInstallerApp::AddTempFile(const wchar_t* path)
{
    tempFiles_.emplace_back(path ? path : L"");
}

void COrlaInstallerApp::DeleteDirectoryFiles(const wchar_t* folder)
{
    std::wstring pattern = folder ? folder : L"";
    AddTrailingBackslash(pattern);
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // Folders are passed over, so that the files after one are still removed.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // Nothing is deleted here: the file is put on the list and goes when RemoveTemporaryFiles
        // runs.
        AddTempFile((pattern + name).c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

void COrlaInstallerApp::RemoveTemporaryFiles()
{
    // Files go before folders because RemoveDirectoryW takes only empty ones. What is still in use
    // is left for Windows to remove at the next restart, where the same order applies.
    for (const auto& file : tempFiles_)
        if (!DeleteFileW(file.c_str()))
            MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    for (const auto& folder : tempFolders_)
        if (!RemoveDirectoryW(folder.c_str()))
            MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    // The running program can't delete its own file, so it is only marked for the next restart.
    if (cmdLine_.DeleteProgramAtRestart()) {
        wchar_t program[MAX_PATH] = {};
        if (GetModuleFileNameW(nullptr, program, MAX_PATH))
            MoveFileExW(program, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

void COrlaInstallerApp::SetUILanguage(LANGID language)
{
    threadLocale_ = language;
    uiLanguage_ = language;
    // This sets the locale of the calling thread only, so other threads keep theirs. The C
    // run-time has its own locale and is set separately below.
    SetThreadLocale(language);
    _wsetlocale(LC_ALL, GetCrtLocaleName(language).c_str());
}

void COrlaInstallerApp::SetDialogFont(LANGID language)
{
    const LOGFONTW description = MakeDialogLogFont(language);
    // The old font is deleted only once the new one exists, so dialogFont_ stays usable when the
    // creation fails. The first font is a stock object, which DeleteObject may be given without
    // harm.
    if (const HFONT font = CreateFontIndirectW(&description)) {
        DeleteObject(dialogFont_);
        dialogFont_ = font;
    }
}

void COrlaInstallerApp::AddInstallCacheElement(const wchar_t* name, const AttributeMap& attributes, const wchar_t* text)
{
    AttributeMap element = attributes;
    // The text travels inside the attribute map under a fixed key and replaces an attribute that
    // already has this key.
    element[L""] = text ? text : L"";
    installCache_.emplace(name ? name : L"", std::move(element));
}

void COrlaInstallerApp::RemoveInstallCacheElements(const wchar_t* name, const wchar_t* attribute, const wchar_t* value)
{
    const std::wstring wanted = value ? value : L"";
    auto [first, last] = installCache_.equal_range(name ? name : L"");
    while (first != last) {
        const auto found = first->second.find(attribute ? attribute : L"");
        // An empty value removes all elements of the name; otherwise the attribute must exist and
        // match exactly, case included. The iterator comes from erase because the old one is no
        // longer valid.
        if (wanted.empty() || (found != first->second.end() && found->second == wanted))
            first = installCache_.erase(first);
        else
            ++first;
    }
}

DWORD COrlaInstallerApp::GetMsiLogModeFlags()
{
    const std::wstring modes = GetMsiLogModes();
    // The first character is the l of the switch, so one character or none means that no modes
    // were chosen, and the default set applies.
    if (modes.size() <= 1)
        return 0x1FDF;
    DWORD flags = 0;
    for (size_t i = 1; i < modes.size(); ++i) {
        // Letters add up whatever their case: "liwe" gives 0x10 + 0x4 + 0x2 = 0x16, and "l*v"
        // gives 0xFDF + 0x1000 = 0x1FDF, the same as the default. The signs + and ! fall through
        // to the default case and are read by GetMsiLogAttributes.
        switch (std::towlower(static_cast<wint_t>(modes[i]))) {
        case L'm': flags |= 0x1; break;
        case L'e': flags |= 0x2; break;
        case L'w': flags |= 0x4; break;
        case L'u': flags |= 0x8; break;
        case L'i': flags |= 0x10; break;
        case L'o': flags |= 0x80; break;
        case L'a': flags |= 0x100; break;
        case L'r': flags |= 0x200; break;
        case L'p': flags |= 0x400; break;
        case L'c': flags |= 0x800; break;
        case L'v': flags |= 0x1000; break;
        case L'*': flags |= 0xFDF; break;
        default: break;
        }
    }
    return flags;
}

DWORD COrlaInstallerApp::GetMsiLogAttributes()
{
    const std::wstring modes = GetMsiLogModes();
    // "l*v+!" gives 1 + 2 = 3.
    return (modes.find(L'+') != std::wstring::npos ? 1u : 0u) | (modes.find(L'!') != std::wstring::npos ? 2u : 0u);
}

const wchar_t* COrlaInstallerApp::GetDistributionTitle() { return m_pszAppName ? m_pszAppName : L""; }
int COrlaInstallerApp::GetInstallLevel() { return cmdLine_.GetInstallLevel(); }
bool COrlaInstallerApp::IsCostLogEnabled() { return cmdLine_.IsCostLogRequested(); }
std::wstring COrlaInstallerApp::GetLogFilePath() { return cmdLine_.GetLogFile(); }
std::wstring COrlaInstallerApp::GetMsiLogModes() { return cmdLine_.GetMsiLogModes(); }

bool COrlaInstallerApp::IsRebootAllowed(bool checkExitCode, bool ignoreSuppress)
{
    // Without a distribution's reboot mode: the command line, then the pending flag.
    int option = cmdLine_.GetRestartOption();
    // Ignoring the suppression does not force a restart; it only lets the pending flag decide, as
    // if /r had not been given.
    if (option == 1 && ignoreSuppress)
        option = 0;
    if (option == 1)
        return false;
    if (option == 2)
        return true;
    return rebootPending_ != 0;
}

bool COrlaInstallerApp::GetMergedPropertyValue(const wchar_t*, std::wstring& value)
{
    // The value is emptied even though the answer is false, so that a caller can't go on with old
    // text.
    value.clear();
    return false;
}

HMODULE COrlaInstallerApp::GetLanguageResourceModule() { return nullptr; }
bool COrlaInstallerApp::ShouldShowDialog(int, bool, bool) { return true; }

void COrlaInstallerApp::GetSpecFileFeatureSettings(const std::wstring&, int& state, bool& disallowAbsent) const
{
    // Both results are set whatever the feature, so the caller's variables need no starting
    // values.
    state = -1;
    disallowAbsent = false;
}
int COrlaInstallerApp::GetFirstShownDialogState() { return 0; }
void COrlaInstallerApp::CancelInstallation() {}
void COrlaInstallerApp::SetSystemWideLogStart(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogInitializationEnd(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogEnd(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogReturnCode(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogReturnCodeText(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogDistributionType(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogLaunchedBy(const wchar_t*) {}
void COrlaInstallerApp::SetSystemWideLogPath() {}
void COrlaInstallerApp::AddSystemWideLogMsi(const wchar_t*, const wchar_t*) {}
void COrlaInstallerApp::AddSystemWideLogCustomExecute(const wchar_t*, const wchar_t*, const wchar_t*) {}
void COrlaInstallerApp::AddSystemWideLogDirectory(const wchar_t*, const wchar_t*) {}
void COrlaInstallerApp::AddSystemWideLogFeatureDirectory(const wchar_t*, const wchar_t*, const wchar_t*) {}
void COrlaInstallerApp::AddSystemWideLogFeatureState(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) {}
void COrlaInstallerApp::CloseSystemWideLog() {}
void COrlaInstallerApp::OpenSystemWideLog() {}
void COrlaInstallerApp::BeginSystemWideLogStep() {}
void COrlaInstallerApp::EndSystemWideLogStep() {}
