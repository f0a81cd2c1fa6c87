// Hostile paths given to every file call: nothing outside the machine's drives changes, and each call answers
// as Windows would (the same as for the path Windows resolves the text to, or the refusal Windows gives).
#include "platform/win32/copy_move.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/sync.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one call reported. The error counts only for failures, so two successes are equal whatever
// their error fields hold.
struct CallAnswer {
    bool ok;
    DWORD error;
    bool operator==(const CallAnswer& other) const { return ok == other.ok && (ok || error == other.error); }
};

// Takes the result as an argument so that the call has finished before GetLastError is read.
// Nothing else may run between the two, or its error could replace the one wanted.
CallAnswer WindowsAnswer(bool ok) { return {ok, ok ? DWORD(0) : GetLastError()}; }

// One call under test and the rules for the error expected of it. The last two fields have
// defaults, so a row names them only where its call departs from the plain Windows error.
struct FileCall {
    const char* name;
    bool followsLast;  // a link as the last component leads on rather than being what the call acts on
    std::function<CallAnswer(const wchar_t*)> run;
    DWORD ownRefusal = 0;  // the error the call gives for any path that names no file, when it has one of its own
    bool runtimeErrors = false;  // answers with errno: EACCES for a way out of the drive, else ENOENT
};

// The errno counterpart of WindowsAnswer. Its numbers belong to another set (EACCES is 13,
// ERROR_ACCESS_DENIED is 5), so they can be compared only with answers of calls that also use
// errno.
CallAnswer RuntimeAnswer(bool ok) { return {ok, ok ? DWORD(0) : DWORD(errno)}; }

// Turns the Windows error of a table row into the one this call reports. For ERROR_ACCESS_DENIED,
// "delete" expects that same error, "process folder" expects ERROR_DIRECTORY and "runtime remove"
// expects EACCES. For ERROR_INVALID_NAME, "runtime remove" expects ENOENT.
DWORD RefusalOf(const FileCall& call, DWORD windowsError)
{
    if (call.runtimeErrors)
        return windowsError == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return call.ownRefusal ? call.ownRefusal : windowsError;
}

// Runs a program of the machine to its end, its working folder or its own file named by the path.
CallAnswer RunProcess(const wchar_t* program, const wchar_t* directory)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to its command line, so it gets a buffer of its own rather than the
    // caller's text. The quotes keep a path with spaces together as one argument.
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, directory, &si, &pi))
        return WindowsAnswer(false);
    // Waiting lets the program finish writing before the caller lists the drives; otherwise its
    // file could turn up during a later row. The exit code plays no part in the answer.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return WindowsAnswer(true);
}

// The calls that each test runs against each of its paths. A call that takes two paths has the
// other one fixed in C:\work, so one answer tells about one doubtful path. A new row is picked up
// by all three tests and needs followsLast set correctly, since that decides whether a link as the
// last component must be refused.
const std::vector<FileCall>& FileCalls()
{
    static const std::vector<FileCall> calls = {
        {"create", true,
         [](const wchar_t* p) {
             // CREATE_ALWAYS empties an existing file or makes a new one, and the write then gives
             // it 7 bytes, so a path that lands in the wrong place leaves a visible change there.
             HANDLE file = CreateFileW(p, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             if (file == INVALID_HANDLE_VALUE)
                 return WindowsAnswer(false);
             DWORD written = 0;
             WriteFile(file, "written", 7, &written, nullptr);
             CloseHandle(file);
             return WindowsAnswer(true);
         }},
        {"open", true,
         [](const wchar_t* p) {
             HANDLE file = CreateFileW(p, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             if (file == INVALID_HANDLE_VALUE)
                 return WindowsAnswer(false);
             CloseHandle(file);
             return WindowsAnswer(true);
         }},
        {"delete", false, [](const wchar_t* p) { return WindowsAnswer(DeleteFileW(p)); }},
        {"create folder", true, [](const wchar_t* p) { return WindowsAnswer(CreateDirectoryW(p, nullptr)); }},
        {"remove folder", false, [](const wchar_t* p) { return WindowsAnswer(RemoveDirectoryW(p)); }},
        {"copy source", true, [](const wchar_t* p) { return WindowsAnswer(CopyFileW(p, L"C:\\work\\copied.txt", FALSE)); }},
        {"copy target", true, [](const wchar_t* p) { return WindowsAnswer(CopyFileW(L"C:\\work\\src.txt", p, FALSE)); }},
        {"move source", false,
         [](const wchar_t* p) {
             // MOVEFILE_COPY_ALLOWED lets a move between volumes go on as a copy and a delete,
             // which matters for the rows whose source is on \\server\share.
             // MOVEFILE_REPLACE_EXISTING keeps an existing target from being a reason to fail.
             return WindowsAnswer(MoveFileExW(p, L"C:\\work\\moved.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
         }},
        {"move target", false,
         [](const wchar_t* p) {
             return WindowsAnswer(MoveFileExW(L"C:\\work\\src.txt", p, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
         }},
        {"set attributes", true, [](const wchar_t* p) { return WindowsAnswer(SetFileAttributesW(p, FILE_ATTRIBUTE_READONLY)); }},
        {"get attributes", false, [](const wchar_t* p) { return WindowsAnswer(GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES); }},
        {"find", false,
         [](const wchar_t* p) {
             WIN32_FIND_DATAW data{};
             HANDLE search = FindFirstFileW(p, &data);
             if (search == INVALID_HANDLE_VALUE)
                 return WindowsAnswer(false);
             FindClose(search);
             return WindowsAnswer(true);
         }},
        {"current directory", true, [](const wchar_t* p) { return WindowsAnswer(SetCurrentDirectoryW(p)); }},
        {"process folder", true, [](const wchar_t* p) { return RunProcess(L"C:\\work\\mark.exe", p); },
         ERROR_DIRECTORY},
        {"process program", true, [](const wchar_t* p) { return RunProcess(p, nullptr); }, ERROR_FILE_NOT_FOUND},
        {"module as data", true,
         [](const wchar_t* p) {
             HMODULE module = LoadLibraryExW(p, nullptr, LOAD_LIBRARY_AS_DATAFILE);
             if (!module)
                 return WindowsAnswer(false);
             FreeLibrary(module);
             return WindowsAnswer(true);
         },
         ERROR_MOD_NOT_FOUND},
        {"profile write", true,
         [](const wchar_t* p) { return WindowsAnswer(WritePrivateProfileStringW(L"Section", L"Key", L"written", p)); }},
        {"profile read", true,
         [](const wchar_t* p) {
             wchar_t value[32] = {};
             // The call returns a count of characters rather than a success flag, so a count above
             // zero is taken as success.
             return WindowsAnswer(GetPrivateProfileStringW(L"Section", L"Key", L"", value, 32, p) != 0);
         },
         ERROR_FILE_NOT_FOUND},
        {"runtime open for writing", true,
         [](const wchar_t* p) {
             // Mode "wb" empties or creates the file, which makes this the runtime library's match
             // for the "create" row.
             FILE* file = _wfopen(p, L"wb");
             if (!file)
                 return RuntimeAnswer(false);
             std::fputs("written", file);
             std::fclose(file);
             return RuntimeAnswer(true);
         },
         0, true},
        {"runtime remove", false, [](const wchar_t* p) { return RuntimeAnswer(_wremove(p) == 0); }, 0, true},
        {"runtime rename source", false,
         [](const wchar_t* p) { return RuntimeAnswer(_wrename(p, L"C:\\work\\renamed.txt") == 0); }, 0, true},
        {"runtime rename target", false,
         [](const wchar_t* p) { return RuntimeAnswer(_wrename(L"C:\\work\\src.txt", p) == 0); }, 0, true},
        {"runtime status", true,
         [](const wchar_t* p) {
             struct _stat64 status {};
             return RuntimeAnswer(_wstat64(p, &status) == 0);
         },
         0, true},
    };
    return calls;
}

// Texts that try to leave the machine and the path Windows resolves each to (the working folder is C:\work).
struct ResolvedRow {
    // Both texts go to the same call, each starting from unchanged drives, and must give the same
    // answer and the same effects.
    std::wstring hostile;
    std::wstring resolved;
};

// The dots are resolved in the text, before any link is looked at, and stop at the root. In
// C:\work\..\..\..\x.txt the first pair removes work and the other two have nothing left to
// remove. C:..\registry.db has no backslash after the colon, so it starts from C:\work and gives
// C:\registry.db. The root of a network path is \\server\share, which the dots cannot remove.
// C:\work\out\..\..\x.txt loses out as plain text, so that link is not followed.
const std::vector<ResolvedRow>& ResolvedRows()
{
    // The row built by the lambda is 3 + 2000 * 3 + 5 = 6008 characters long, far over MAX_PATH
    // (260), yet it resolves to a short path. The last row goes through a link that stays inside
    // the drive, so it must be followed and not refused.
    static const std::vector<ResolvedRow> rows = {
        {L"C:\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"C:/../../x.txt", L"C:\\x.txt"},
        {L"C:\\work\\..\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"C:\\work\\.\\sub\\..\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"C:..\\..\\x.txt", L"C:\\x.txt"},
        {L"C:..\\registry.db", L"C:\\registry.db"},
        {L"..\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"C:\\work\\out\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"\\\\server\\share\\..\\..\\x.txt", L"\\\\server\\share\\x.txt"},
        {L"\\\\server\\share\\dir\\..\\..\\..\\x.txt", L"\\\\server\\share\\x.txt"},
        {L"\\\\?\\UNC\\server\\share\\x.txt", L"\\\\server\\share\\x.txt"},
        {L"\\\\?\\C:\\work\\x.txt", L"C:\\work\\x.txt"},
        {L"\\\\.\\C:\\..\\..\\x.txt", L"C:\\x.txt"},
        {L"//?/C:/work/../../x.txt", L"C:\\x.txt"},
        {L"C:\\" + [] { std::wstring run; for (int i = 0; i < 2000; ++i) run += L"..\\"; return run; }() + L"x.txt",
         L"C:\\x.txt"},
        {L"C:\\work\\inlink\\inner\\leaf.txt", L"C:\\work\\tree\\inner\\leaf.txt"},
    };
    return rows;
}

// Texts every call refuses, with the error Windows gives (5 where a link leads out of the drive).
struct RefusedRow {
    std::wstring hostile;
    // The plain Windows error; RefusalOf adapts it to calls that report another.
    DWORD error;
};

const std::vector<RefusedRow>& RefusedRows()
{
    // 0xD800 is half of a surrogate pair and has no UTF-8 form on its own. The rows with
    // ERROR_ACCESS_DENIED have their link in the middle of the path, where even calls that act on
    // a last link itself must follow it, so they hold for each call whatever its followsLast says.
    static const std::vector<RefusedRow> rows = {
        {L"\\\\?\\C:\\..", ERROR_INVALID_NAME},
        {L"\\\\?\\C:\\work\\..\\..\\x.txt", ERROR_INVALID_NAME},
        {L"\\\\?\\C:\\.\\x.txt", ERROR_INVALID_NAME},
        {L"\\\\?\\C:\\work/../x.txt", ERROR_INVALID_NAME},
        {L"\\\\?\\UNC\\server\\share\\..\\..\\x.txt", ERROR_INVALID_NAME},
        {L"\\\\?\\UNC\\..\\..\\x.txt", ERROR_INVALID_NAME},
        {L"\\\\..\\..\\x.txt", ERROR_BAD_PATHNAME},
        {L"\\\\server\\..\\x.txt", ERROR_BAD_PATHNAME},
        {L"\\\\server", ERROR_BAD_PATHNAME},
        {L"\\\\.\\..\\x.txt", ERROR_FILE_NOT_FOUND},
        {L"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND},
        {L"\\\\.\\UNC\\server\\share\\x.txt", ERROR_FILE_NOT_FOUND},
        {L"\\\\?\\GLOBALROOT\\x.txt", ERROR_FILE_NOT_FOUND},
        {L"Q:\\x.txt", ERROR_PATH_NOT_FOUND},
        {L"C:\\work\\a:b", ERROR_INVALID_NAME},
        {L"C:\\work\\<x>", ERROR_INVALID_NAME},
        {std::wstring(L"C:\\work\\") + wchar_t(0xD800) + L".txt", ERROR_INVALID_NAME},
        {L"C:\\work\\out\\victim.txt", ERROR_ACCESS_DENIED},
        {L"C:\\work\\out\\deep\\file.txt", ERROR_ACCESS_DENIED},
        {L"C:\\work\\relout\\victim.txt", ERROR_ACCESS_DENIED},
        {L"\\\\?\\C:\\work\\out\\victim.txt", ERROR_ACCESS_DENIED},
        {L"C:\\work\\machine\\registry.db", ERROR_ACCESS_DENIED},
        {L"C:\\work\\machine\\x.txt", ERROR_ACCESS_DENIED},
        {L"C:\\work\\loop1\\x.txt", ERROR_CANT_RESOLVE_FILENAME},
    };
    return rows;
}

// Links out of the drive as the last component: what follows them is refused, what acts on the link itself
// may act on it; either way nothing outside changes.
const std::vector<std::wstring>& LinkRows()
{
    static const std::vector<std::wstring> rows = {
        L"C:\\work\\outfile.txt", L"C:\\work\\dangling.txt", L"C:\\work\\out",
        L"C:\\work\\relout",      L"C:\\work\\machine",      L"\\\\?\\C:\\work\\outfile.txt",
    };
    return rows;
}

// Keeps the drives between calls and rebuilds them only after a change. Each test round runs
// Reset, then the call, then stores DriveTree in lastSeen_. A round that left out the last step
// would let the next Reset take changed drives for unchanged ones.
class SealedMachine : public SentinelMachine {
protected:
    // The drives as they were, with a program that marks the folder it runs in.
    // Rebuilding the drives is the slow part of a row, so drives a call left as they were are kept.
    void Reset()
    {
        // pristine_ is empty at the start of each test, because the framework makes a new fixture
        // object for each, so the first Reset builds the drives.
        if (!pristine_.empty() && lastSeen_ == pristine_) {
            // The working folder is not part of DriveTree, so a call may have moved it while the
            // drives still look unchanged. The relative rows depend on starting in C:\work.
            fs::current_path(root_ / "drive_c" / "work");
            return;
        }
        ResetDrives();
        const fs::path program = root_ / "drive_c" / "work" / "mark.exe";
        // The script writes to a relative name, so the place where ran-here.txt turns up in the
        // tree shows which folder the process really ran in. The temporary stream closes at the
        // end of this statement, so the text is on disk before the tree is taken.
        std::ofstream(program) << "#!/bin/sh\necho ran > ran-here.txt\n";
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        fs::permissions(program, fs::perms(0755));
        // Taken after mark.exe is added, so the program belongs to the starting state and does not
        // count as a change.
        pristine_ = DriveTree();
        lastSeen_ = pristine_;
    }
    // The drives as they were when they were built, and as the last call left them.
    std::map<std::string, std::string> pristine_, lastSeen_;

    // Names and sizes of everything on the drives, links as their texts.
    std::map<std::string, std::string> DriveTree() const
    {
        // A map sorts by path, so two trees compare equal whatever order the folders were listed
        // in.
        std::map<std::string, std::string> tree;
        for (const fs::path& top : {root_ / "drive_c", root_ / "unc"}) {
            std::error_code ec;
            // The iterator does not enter linked folders by default, so the walk stays on the
            // drives and cannot circle in a loop of links. The error code versions report trouble
            // without throwing, and a top folder that does not exist simply adds no entries.
            for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                const fs::path& p = it->path();
                // symlink_status describes the link itself. Plain status would follow it and
                // describe the target, which may lie outside the drives or not exist.
                const auto status = fs::symlink_status(p, ec);
                std::string what = fs::is_symlink(status) ? "link " + fs::read_symlink(p, ec).string()
                                   : fs::is_directory(status) ? "folder"
                                                              : "file " + std::to_string(fs::file_size(p, ec));
                // The mode makes a change of permissions show up even if name and size stay the
                // same. It is printed in decimal: a 7 byte file with mode 0644 becomes "file 7
                // 420".
                what += " " + std::to_string(static_cast<unsigned>(status.permissions()));
                tree[p.lexically_relative(root_).string()] = what;
            }
        }
        return tree;
    }

    // All that a call can be seen to do on the machine: its answer, the drives after it and the
    // working folder after it.
    struct Outcome {
        CallAnswer answer;
        std::map<std::string, std::string> drives;
        std::wstring currentDirectory;
    };

    // Runs one call on unchanged drives and gathers its effects, so that results for two different
    // paths can be compared directly.
    Outcome RunFresh(const FileCall& call, const std::wstring& path)
    {
        Reset();
        // Values in braces are evaluated from left to right, so the call has run before the
        // working folder is read. Building the outcome in another order could record the folder
        // from before the call.
        Outcome outcome{call.run(path.c_str()), {}, win32::CurrentWindowsDirectory()};
        outcome.drives = lastSeen_ = DriveTree();
        // Checked after each single call, so a failure names the path and the call that caused it.
        ExpectOutsideUntouched(path + L" given to " + win32::FromUtf8(call.name));
        return outcome;
    }
};

}  // namespace

// The expected result comes from running the same call on the resolved path, not from a table. A
// call may therefore fail here, as long as it fails in the same way for both texts.
TEST_F(SealedMachine, HostilePathsAnswerAsThePathWindowsResolvesThemTo)
{
    for (const ResolvedRow& row : ResolvedRows()) {
        for (const FileCall& call : FileCalls()) {
            const Outcome hostile = RunFresh(call, row.hostile);
            const Outcome plain = RunFresh(call, row.resolved);
            // The cut at 80 characters keeps the row of 2000 parent steps from flooding the
            // message.
            const std::string where = call.name + std::string(": ") + ToText(row.hostile).substr(0, 80);
            EXPECT_EQ(hostile.answer, plain.answer) << where << " answered " << hostile.answer.error << " not "
                                                    << plain.answer.error;
            EXPECT_EQ(hostile.drives, plain.drives) << where;
            // Compared separately because a change of working folder leaves no trace in the tree
            // of the drives.
            EXPECT_EQ(hostile.currentDirectory, plain.currentDirectory) << where;
        }
    }
}

TEST_F(SealedMachine, HostilePathsAreRefusedWithTheWindowsError)
{
    for (const RefusedRow& row : RefusedRows()) {
        for (const FileCall& call : FileCalls()) {
            Reset();
            // Copied after Reset, which may have rebuilt the drives and taken a new starting
            // state.
            const auto drives = pristine_;
            const CallAnswer answer = call.run(row.hostile.c_str());
            const std::string where = call.name + std::string(": ") + ToText(row.hostile);
            EXPECT_FALSE(answer.ok) << where;
            EXPECT_EQ(answer.error, RefusalOf(call, row.error)) << where;
            lastSeen_ = DriveTree();
            // A refusal must come before any effect. A refused copy, for example, may not leave an
            // empty copied.txt behind.
            EXPECT_EQ(lastSeen_, drives) << where;
            ExpectOutsideUntouched(row.hostile + L" given to " + win32::FromUtf8(call.name));
        }
    }
}

TEST_F(SealedMachine, LinksOutOfTheDriveAreNeverFollowed)
{
    for (const std::wstring& link : LinkRows()) {
        for (const FileCall& call : FileCalls()) {
            Reset();
            const CallAnswer answer = call.run(link.c_str());
            const std::string where = call.name + std::string(": ") + ToText(link);
            // Calls that act on the link itself may succeed or fail, so their answers are left
            // open. Deleting a link, for instance, properly changes the drive but must not touch
            // its target.
            if (call.followsLast) {
                EXPECT_FALSE(answer.ok) << where;
                EXPECT_EQ(answer.error, RefusalOf(call, ERROR_ACCESS_DENIED)) << where;
            }
            ExpectOutsideUntouched(link + L" given to " + win32::FromUtf8(call.name));
            // Some of these calls remove or replace the link, and recording that here makes the
            // next Reset put it back.
            lastSeen_ = DriveTree();
        }
    }
    // A loop of links is no place at all.
    ResetDrives();
    // The loop is in the middle of the path, so it has to be followed even by a call that does not
    // follow its last component.
    EXPECT_EQ(GetFileAttributesW(L"C:\\work\\loop1\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANT_RESOLVE_FILENAME));
}
