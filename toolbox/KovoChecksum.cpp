// Checksum files: lookups in the FILE_ENTRY list and the outside checksum tool.
#include "toolbox/KovoChecksum.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/winerror.h"
#include "toolbox/CopyFileIgnoreAttribs.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/CreateUniqueTempDirectory.h"
#include "toolbox/EraseDirectoryContents.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/PathTexts.h"

namespace KovoToolbox {

namespace {

// Looks up MD5 texts in a loaded XML list, and has a separate tool program make or verify whole
// lists. Lookups work on the entries that LoadChecksumFile collected, so without a load they find
// nothing. Generating and verifying leave those entries alone: they build a command line, run the
// tool to its end and judge by its exit code. A newly generated file therefore has to be loaded
// before its checksums can be looked up.
constexpr const wchar_t* kChecksumInFunction = L"Error in %s";
constexpr const wchar_t* kPathsContext = L"     Directory = \"%s\"; Checksum File = \"%s\"";
constexpr const wchar_t* kToolName = L"ridize.exe";

// A backslash before the closing quote is doubled, so that a root such as C:\ does not escape the quote.
std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + (!text.empty() && text.back() == L'\\' ? L"\\\"" : L"\"");
}

std::wstring DirectoryArgument(const StrictPath& directory)
{
    std::wstring text;
    directory.RemoveTrailingBackslash(text);
    return Quoted(text);
}

// Removes the tool's work folder when an error ends the generation early; the error itself goes on.
class WorkFolderCleanup {
public:
    explicit WorkFolderCleanup(const StrictPath& folder) : folder_(folder) {}
    ~WorkFolderCleanup()
    {
        if (!armed_)
            return;
        // A destructor must not let an exception out: during unwinding from another error that
        // would terminate the process.
        try {
            EraseDirectoryContents(folder_.GetString(), true);
        } catch (...) {
            KovoOutput::DebugPrint(L"The work folder %s could not be removed.", folder_.GetString());
        }
    }
    WorkFolderCleanup(const WorkFolderCleanup&) = delete;
    WorkFolderCleanup& operator=(const WorkFolderCleanup&) = delete;
    void Disarm() { armed_ = false; }

private:
    // Only a reference is kept, so the folder's variable must be declared before the guard and
    // outlive it.
    const StrictPath& folder_;
    bool armed_ = true;
};

// Closes the process and thread handles on every way out of RunTool once the process exists, an
// exception included.
class ProcessHandles {
public:
    explicit ProcessHandles(const PROCESS_INFORMATION& info) : info_(info) {}
    ~ProcessHandles()
    {
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    ProcessHandles(const ProcessHandles&) = delete;
    ProcessHandles& operator=(const ProcessHandles&) = delete;

private:
    PROCESS_INFORMATION info_;
};

}  // namespace

KovoChecksum::KovoChecksum() : document_(std::make_unique<XmlFile>())
{
    ErrorContextMessage context(kChecksumInFunction, L"KovoToolbox::KovoChecksum::KovoChecksum");
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(GetThisModuleHandle(), program, MAX_PATH);
    // When the path does not fit, GetModuleFileNameW cuts it and returns the buffer size, so a
    // length of MAX_PATH counts as a failure just like 0.
    if (length == 0 || length >= MAX_PATH)
        KovoOutput::ReportWindowsError(L"GetModuleFileName");
    toolPath_.Assign(program, kStrictPathFile);
    // For a program at C:\App\setup.exe this gives C:\App\ridize.exe.
    toolPath_.GetParentDirectory();
    toolPath_.Append(kToolName, kStrictPathFile);
}

KovoChecksum::~KovoChecksum()
{
    // The entries were taken from the document's root, so they go before the document does;
    // LoadChecksumFile keeps the same order.
    entries_.clear();
    document_.reset();
}

void KovoChecksum::LoadChecksumFile(const StrictPath& checksumFile)
{
    // Earlier entries are dropped before anything can fail, so a missing or unreadable file cannot
    // leave answers from the previous one.
    entries_.clear();
    document_ = std::make_unique<XmlFile>();
    if (!IsFile(checksumFile.GetString()))
        return;
    document_->Load(checksumFile.GetString());
    document_->root.GetItems(L"FILE_ENTRY", entries_, 0, -1);
}

// Walks the entries in file order and compares each name as it is listed, without joining it to a
// root directory, so the caller passes the path in that same form. An entry without a name or an
// MD5 is passed over, and a later one for the same file can still answer.
bool KovoChecksum::GetStoredChecksum(const StrictPath& file, std::wstring& checksum)
{
    for (auto& entry : entries_) {
        XmlFileItem name;
        if (!entry.FindItem(L"name", name))
            continue;
        std::wstring text;
        name.GetValue(text);
        StrictPath entryPath;
        entryPath.Assign(text.c_str(), kStrictPathFile);
        if (entryPath.Compare(file) != 0)
            continue;
        XmlFileItem md5;
        if (!entry.FindItem(L"MD5", md5))
            continue;
        md5.GetValue(checksum);
        return true;
    }
    return false;
}

// Only 0 has a single meaning: -1 stands for an empty argument, no stored checksum, or a stored
// text that sorts first. The comparison is sensitive to case: stored "A1" against "a1" gives -1,
// because 'A' sorts before 'a'.
int KovoChecksum::CheckFile(const StrictPath& file, const std::wstring& checksum)
{
    if (checksum.empty())
        return -1;
    std::wstring stored;
    if (!GetStoredChecksum(file, stored))
        return -1;
    const int order = stored.compare(checksum);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void KovoChecksum::CheckToolAndDirectory(const StrictPath& directory) const
{
    if (!IsFile(toolPath_.GetString()))
        KovoOutput::ReportError(ErrorNotFound, L"Checksum tool not found at path: %s", toolPath_.GetString());
    if (!IsDirectory(directory.GetString()))
        KovoOutput::ReportError(ErrorNotFound, L"Directory not found");
}

DWORD KovoChecksum::RunTool(std::wstring& commandLine, bool inheritHandles, const wchar_t* currentDirectory) const
{
    KovoOutput::DebugPrint(L"Calling %s", commandLine.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No program name is passed separately, so Windows takes it from the start of the command
    // line, which is why the tool path is quoted there. CreateProcessW may write into the buffer,
    // hence the non-const string.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                        currentDirectory, &startup, &info)) {
        KovoOutput::ReportWindowsError(L"CreateProcess");
        // If the report returns, this value is not zero, so both callers treat it as a failed run.
        return ~DWORD(0);
    }
    ProcessHandles handles(info);
    // There is no time limit: the caller is held until the tool ends.
    if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_FAILED)
        KovoOutput::ReportWindowsError(L"WaitForSingleObject");
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(info.hProcess, &exitCode))
        KovoOutput::ReportWindowsError(L"GetExitCodeProcess");
    return exitCode;
}

void KovoChecksum::GenerateChecksumFile(const StrictPath& directory, const StrictPath& checksumFile)
{
    ErrorContextMessage where(kChecksumInFunction, L"KovoToolbox::KovoChecksum::GenerateChecksumFile");
    ErrorContextMessage paths(kPathsContext, directory.GetString(), checksumFile.GetString());
    // Checked before the work folder is made, so a missing tool or directory leaves no temporary
    // folder behind.
    CheckToolAndDirectory(directory);

    StrictPath workFolder(kStrictPathDirectory);
    CreateUniqueTempDirectory(L"QVKovoMD5_", workFolder);
    WorkFolderCleanup cleanup(workFolder);

    StrictPath fileName(checksumFile);
    fileName.GetFileName();
    StrictPath output(workFolder, kStrictPathDirectory);
    output.Append(fileName.GetString(), kStrictPathFile);
    // The old checksum file stays until the tool has made its successor.
    DeleteFileW(output.GetString());

    std::wstring commandLine = Quoted(toolPath_.GetString()) + L" -startDir " + DirectoryArgument(directory) +
                               L" -xmlPath " + Quoted(output.GetString());
    const DWORD exitCode = RunTool(commandLine, true, workFolder.GetString());
    // The code is printed as a signed number, so 0xFFFFFFFF appears as -1.
    if (exitCode != 0)
        KovoOutput::ReportError(ErrorInternalToolOrLibrary, L"Checksum tool returned an error : %d",
                                static_cast<int>(exitCode));

    KovoOutput::DebugPrint(L"Copying checksum file from %s to %s\r", output.GetString(), checksumFile.GetString());
    StrictPath targetFolder(checksumFile);
    targetFolder.GetParentDirectory();
    if (!targetFolder.IsEmpty())
        CreateDirectoryRecurse(targetFolder.GetString(), nullptr, nullptr);
    CopyFileIgnoreAttribs(output.GetString(), checksumFile.GetString(), false, nullptr, false);

    // Disarmed first, so the folder is not erased twice and an error from this last removal
    // reaches the caller instead of being swallowed by the guard.
    cleanup.Disarm();
    EraseDirectoryContents(workFolder.GetString(), true);
}

bool KovoChecksum::VerifyChecksum(const StrictPath& directory, const StrictPath& checksumFile)
{
    ErrorContextMessage where(kChecksumInFunction, L"KovoToolbox::KovoChecksum::VerifyChecksum");
    ErrorContextMessage paths(kPathsContext, directory.GetString(), checksumFile.GetString());
    CheckToolAndDirectory(directory);
    if (!IsFile(checksumFile.GetString()))
        KovoOutput::ReportError(ErrorNotFound, L"Checksum file not found");

    std::wstring commandLine = Quoted(toolPath_.GetString()) + L" -v -startDir " + DirectoryArgument(directory) +
                               L" -xmlPath " + Quoted(checksumFile.GetString());
    // Any exit code other than 0 gives false, so the answer alone does not tell a mismatch from a
    // tool that ended with an error.
    return RunTool(commandLine, false, nullptr) == 0;
}

}  // namespace KovoToolbox
