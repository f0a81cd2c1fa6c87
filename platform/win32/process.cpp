/*
 * Runs Windows process calls on POSIX child processes. CreateProcessW finds the program, builds
 * its arguments and environment, spawns it and hands out handles to a ProcessObject, which reaps
 * the child and settles its exit code. A wait status carries only eight bits of exit code, so the
 * child passes its full code through ReportExitCode into a file named by an environment variable,
 * and Reap reads it back. A start record per child, kept under the machine root, ties the id to a
 * start time, so that a reused id is not mistaken for the recorded process. KnownProcesses lets
 * OpenProcess share the object that already waits for a child.
 */
#include "platform/win32/process.h"

#include "platform/win32/code_page.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_system.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace win32 {
namespace {

// Maps a waitpid status to a Windows exit code. The callers wait without WUNTRACED, so a status
// that is not a normal exit means death by a signal and WTERMSIG applies. SIGKILL, for example,
// falls to the default and gives 1, unless Reap replaces it with the code passed to Terminate.
DWORD ExitCodeFromStatus(int status)
{
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    switch (WTERMSIG(status)) {
    case SIGSEGV: case SIGBUS: return 0xC0000005u;  // access violation
    case SIGFPE: return 0xC0000094u;                // integer divide by zero
    case SIGILL: return 0xC000001Du;                // illegal instruction
    case SIGABRT: return 3u;                        // what abort() leaves on Windows
    default: return 1u;
    }
}

// Process 1234 has its record at processes/1234.started below the machine root.
// ListRecordedProcesses parses the id back out of this name, so the two must change together.
std::filesystem::path StartRecordPath(pid_t pid)
{
    return MachineRoot() / "processes" / (std::to_string(pid) + ".started");
}

// From /proc/<pid>/stat: the parent's id and the start time (which tells a reused id apart); false when no
// such process exists (an ended one not yet waited for still does).
bool ReadProcessStat(pid_t pid, pid_t& parent, unsigned long long& startTime)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The program name stands in parentheses and may itself hold blanks or parentheses, so fields
    // are counted from the last closing one. What follows it is a blank and then the state, hence
    // the offset of 2; the size check keeps substr from throwing on a cut-off line.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long parentId = 0;
    fields >> state >> parentId;
    std::string skipped;
    // The state is field 3 and the parent id field 4, so fields 5 to 21 are passed over and the
    // next read takes field 22, the start time.
    for (int field = 5; field < 22; ++field)
        fields >> skipped;
    fields >> startTime;
    parent = static_cast<pid_t>(parentId);
    // A stream that failed at an earlier field stays failed, so this one test covers the whole
    // line.
    return static_cast<bool>(fields);
}

// Writes four lines: start time, creator's id, exit code file and program. ReadProcessStartRecord
// reads them in the same order. A child that has already ended but is not reaped still has its
// stat entry, so even a very short run gets a record.
void WriteStartRecord(pid_t pid, const std::string& exitCodeFile, const std::wstring& program)
{
    pid_t parent = 0;
    unsigned long long startTime = 0;
    if (!ReadProcessStat(pid, parent, startTime))
        return;
    std::ofstream(StartRecordPath(pid), std::ios::trunc)
        << startTime << '\n' << ::getpid() << '\n' << exitCodeFile << '\n' << ToUtf8(program) << '\n';
}

// One child of this process and its final state. lock_ guards the exit state, and once exited_ is
// set the exit code no longer changes. The object must be the child's only waiter, because a
// second waitpid would find nothing left to collect.
class ProcessObject : public WaitableObject {
public:
    ProcessObject(pid_t pid, std::string exitCodeFile) : pid_(pid), exitCodeFile_(std::move(exitCodeFile))
    {
        // The descriptor becomes readable when the process ends, which lets Wait sleep in poll
        // with a timeout. Where the call fails the value is -1 and Wait falls back to checking
        // every millisecond.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~ProcessObject() override
    {
        if (pidfd_ >= 0)
            ::close(pidfd_);
        std::lock_guard<std::mutex> guard(lock_);
        if (!exited_) {
            // Nobody waits for it any more; reap it when it ends so it leaves no zombie.
            const pid_t pid = pid_;
            // The thread works on copies, since this object is gone long before a long-running
            // child ends. It is detached so that closing the last handle does not block until
            // then.
            const std::string file = exitCodeFile_;
            const std::string record = StartRecordPath(pid).string();
            std::thread([pid, file, record] {
                int status = 0;
                ::waitpid(pid, &status, 0);
                ::unlink(file.c_str());
                ::unlink(record.c_str());
            }).detach();
        }
    }

    // Waits in up to three steps: a check without blocking, which also settles a zero timeout for
    // an ended child, then a blocking waitpid for INFINITE, else a timed wait. WAIT_FAILED means
    // that waitpid could not collect the child.
    DWORD Wait(DWORD milliseconds) override
    {
        if (Reap(false))
            return WAIT_OBJECT_0;
        if (milliseconds == INFINITE)
            return Reap(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
        if (pidfd_ >= 0) {
            struct pollfd p {pidfd_, POLLIN, 0};
            int rc;
            // poll takes a signed int in which a negative value means no timeout, so larger values
            // are cut to 0x7FFFFFFF.
            do
                rc = ::poll(&p, 1, static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF)));
            while (rc < 0 && errno == EINTR);
            // A readable descriptor means the child has ended, so the blocking Reap returns at
            // once. After a timeout one more check catches a child that ended just after poll gave
            // up.
            return rc > 0 && Reap(true) ? WAIT_OBJECT_0 : Reap(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
        for (DWORD waited = 0; waited < milliseconds; ++waited) {
            ::usleep(1000);
            if (Reap(false))
                return WAIT_OBJECT_0;
        }
        return WAIT_TIMEOUT;
    }

    // The exit code, or STILL_ACTIVE while it runs.
    DWORD ExitCode()
    {
        // Collects the child first if it has ended, so a caller that only polls for the exit code,
        // without ever waiting, still sees the process finish.
        Reap(false);
        std::lock_guard<std::mutex> guard(lock_);
        return exited_ ? exitCode_ : STILL_ACTIVE;
    }

    // Kills the child and keeps the code that the caller wants reported, because SIGKILL itself
    // carries none. It returns without waiting for the end; a later Reap collects the child.
    bool Terminate(UINT code)
    {
        // Reap sets exited_ under the same lock, so while it is false here the id has not been
        // released by this object and the signal cannot reach a later process that reuses it.
        std::lock_guard<std::mutex> guard(lock_);
        if (exited_) {
            SetLastError(ERROR_ACCESS_DENIED);  // Windows refuses to terminate a process that has ended
            return false;
        }
        // Both are set before the signal is sent, so that the Reap that collects the killed child
        // finds them.
        terminateCode_ = code;
        terminated_ = true;
        ::kill(pid_, SIGKILL);
        return true;
    }

    pid_t pid() const { return pid_; }

private:
    // Collects the child once and settles its exit code; later calls return true at once. Three
    // sources are applied in turn, each overriding the one before: the wait status, the code given
    // to Terminate, and the code the child reported in its file.
    bool Reap(bool block)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (exited_)
            return true;
        int status = 0;
        pid_t rc;
        do
            rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        while (rc < 0 && errno == EINTR);
        // With WNOHANG waitpid returns 0 while the child runs, and it returns -1 when there is no
        // such child to wait for. Both count as not collected and leave the state unchanged.
        if (rc != pid_)
            return false;
        exited_ = true;
        exitCode_ = ExitCodeFromStatus(status);
        // A child that ended by itself before the signal arrived has a normal exit status and
        // keeps its own code.
        if (terminated_ && WIFSIGNALED(status))
            exitCode_ = terminateCode_;
        // The file restores codes that do not fit the status: 1603 arrives there as 1603 & 0xFF =
        // 67, while the file holds 1603. A child that never called ReportExitCode leaves no file,
        // and the code derived above stands.
        std::ifstream file(exitCodeFile_);
        unsigned long long reported = 0;
        if (file >> reported)
            exitCode_ = static_cast<DWORD>(reported);
        ::unlink(exitCodeFile_.c_str());
        // The record may be absent, as when WriteStartRecord could not read the process's stat
        // entry, so a failed removal is ignored.
        std::error_code ignored;
        std::filesystem::remove(StartRecordPath(pid_), ignored);
        return true;
    }

    std::mutex lock_;
    pid_t pid_;
    int pidfd_ = -1;
    std::string exitCodeFile_;
    bool exited_ = false;
    // Set by Terminate; it says whether terminateCode_ holds a code, since 0 is a valid one.
    bool terminated_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    DWORD terminateCode_ = 0;
};

// A process's primary thread: waiting for it waits for the process.
class PrimaryThreadObject : public WaitableObject {
public:
    explicit PrimaryThreadObject(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
    DWORD Wait(DWORD milliseconds) override { return process_->Wait(milliseconds); }

private:
    // Shared ownership keeps the process object, and with it the right to reap the child, alive as
    // long as the thread object exists.
    std::shared_ptr<ProcessObject> process_;
};

// The process objects alive in this process, so that opening a process already known shares its object (only
// one may wait for it).
std::mutex& KnownProcessLock()
{
    static std::mutex lock;
    return lock;
}
// Access only while holding KnownProcessLock. The pointers are weak, so that this table does not
// keep an object alive once its handles are closed.
std::map<pid_t, std::weak_ptr<ProcessObject>>& KnownProcesses()
{
    static std::map<pid_t, std::weak_ptr<ProcessObject>> known;
    return known;
}
void RememberProcess(const std::shared_ptr<ProcessObject>& process)
{
    std::lock_guard<std::mutex> guard(KnownProcessLock());
    auto& known = KnownProcesses();
    // Entries of destroyed objects are dropped here, at each new process, which keeps the table
    // from growing with every child ever started.
    for (auto it = known.begin(); it != known.end();)
        it = it->second.expired() ? known.erase(it) : std::next(it);
    // Assignment rather than insertion, so that a reused id points to the new object instead of
    // the old one.
    known[process->pid()] = process;
}

bool HasExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    const size_t dot = path.rfind(L'.');
    // Only a dot after the last separator counts: "tools.v2\setup" has no extension,
    // "tools\setup.exe" has one.
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The host file of a program name, searched as CreateProcessW searches; error when there is none.
std::string FindProgram(const std::wstring& name, DWORD& error)
{
    std::vector<std::wstring> candidates;
    const std::wstring withExtension = HasExtension(name) ? name : name + L".exe";
    // A name with a separator or a drive colon is resolved against the current directory and is
    // not searched for in other folders.
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        candidates.push_back(FullWindowsPath(withExtension));
    } else {
        std::vector<std::wstring> folders = {CurrentWindowsDirectory(), KnownFolderPath(KnownFolder::System),
                                             KnownFolderPath(KnownFolder::Windows)};
        const std::wstring path = GetWindowsEnvironmentVariable(L"PATH");
        size_t pos = 0;
        // Splits at semicolons and skips empty parts: "C:\A;;C:\B" gives two folders. The loop
        // ends because pos moves past the size after the last part.
        while (pos <= path.size()) {
            size_t end = path.find(L';', pos);
            if (end == std::wstring::npos)
                end = path.size();
            if (end > pos)
                folders.push_back(path.substr(pos, end - pos));
            pos = end + 1;
        }
        for (const auto& folder : folders)
            candidates.push_back(FullWindowsPath(folder + L"\\" + withExtension));
    }
    // A candidate that exists but cannot be run changes the error and the search goes on, so when
    // nothing is found the caller learns why the last such candidate was refused.
    error = ERROR_FILE_NOT_FOUND;
    for (const auto& candidate : candidates) {
        const std::string host = ToHostPath(candidate);
        struct stat st {};
        if (host.empty() || ::stat(host.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            error = ERROR_ACCESS_DENIED;
            continue;
        }
        // Any one of the owner, group or other execute bits is enough here; whether this user may
        // run the file shows when it is spawned.
        if (!(st.st_mode & 0111)) {
            error = ERROR_BAD_EXE_FORMAT;
            continue;
        }
        return host;
    }
    return {};
}

// Splits the entries of an environment block ("a=b\0c=d\0\0").
template <class Char>
std::vector<std::basic_string<Char>> BlockEntries(const Char* block)
{
    std::vector<std::basic_string<Char>> entries;
    // An empty entry marks the end of the block, so the block must end with two terminators. A
    // null block gives no entries.
    while (block && *block) {
        std::basic_string<Char> entry(block);
        block += entry.size() + 1;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Builds the child's environment as UTF-8 "name=value" strings, from the caller's block or,
// without one, from this process's Windows environment. The flag tells whether the block holds
// wide characters or text in the ANSI code page.
std::vector<std::string> ChildEnvironment(LPVOID environment, DWORD flags, const std::string& exitCodeFile)
{
    std::vector<std::wstring> entries;
    if (!environment)
        entries = WindowsEnvironmentBlock();
    else if (flags & CREATE_UNICODE_ENVIRONMENT)
        entries = BlockEntries(static_cast<const wchar_t*>(environment));
    else
        for (const auto& entry : BlockEntries(static_cast<const char*>(environment)))
            entries.push_back(MultiByteToWide(CP_ACP, entry));
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        // The search for the separator starts at 1 because Windows keeps per-drive directories in
        // entries that begin with an equals sign: "=C:=C:\Work" has the name "=C:".
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        // The host needs its own search path and the child its machine; both are the host's, not Windows'.
        if (SameNameNoCase(name, L"PATH") || name == L"SETUP_MACHINE_ROOT" || name == L"SETUP_EXIT_CODE_FILE")
            continue;
        out.push_back(ToUtf8(entry));
    }
    const char* hostPath = std::getenv("PATH");
    out.push_back(std::string("PATH=") + (hostPath ? hostPath : "/usr/bin:/bin"));
    out.push_back("SETUP_MACHINE_ROOT=" + MachineRoot().string());
    out.push_back("SETUP_EXIT_CODE_FILE=" + exitCodeFile);
    return out;
}

// Names a file that no other child of this process gets, such as 1234-1.exit for the first child
// of process 1234. Only the folder is created; the file appears when the child reports its code,
// so a failed start leaves nothing to remove.
std::string NewExitCodeFile()
{
    static std::atomic<unsigned> counter{0};
    const auto folder = MachineRoot() / "processes";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return (folder / (std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".exit")).string();
}

// The creation flags by name, as the start record lists them.
std::string CreationFlagNames(DWORD flags)
{
    static const std::pair<DWORD, const char*> names[] = {
        {DETACHED_PROCESS, "DETACHED_PROCESS"},        {CREATE_NEW_CONSOLE, "CREATE_NEW_CONSOLE"},
        {NORMAL_PRIORITY_CLASS, "NORMAL_PRIORITY_CLASS"}, {CREATE_NEW_PROCESS_GROUP, "CREATE_NEW_PROCESS_GROUP"},
        {CREATE_UNICODE_ENVIRONMENT, "CREATE_UNICODE_ENVIRONMENT"}, {CREATE_NO_WINDOW, "CREATE_NO_WINDOW"}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if (!(flags & bit))
            continue;
        text += text.empty() ? "" : "|";
        text += name;
        // Named bits are cleared as they are listed, so what remains is printed in hexadecimal:
        // 0x09000000 gives "CREATE_NO_WINDOW|0x1000000".
        flags &= ~bit;
    }
    if (flags) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%x", flags);
        text += (text.empty() ? "" : "|") + std::string(rest);
    }
    return text.empty() ? "0" : text;
}

// Sets the error and returns FALSE, so that a failing call can do both in one return statement.
BOOL FailProcessCall(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace
// Returns the code unchanged, so a program can pass its result through here on the way out of
// main. The value is written unsigned: -1 becomes 4294967295, as Windows reports it. Without the
// variable nothing is written.
int ReportExitCode(int code)
{
    if (const char* file = std::getenv("SETUP_EXIT_CODE_FILE"); file && *file)
        std::ofstream(file, std::ios::trunc) << static_cast<DWORD>(code) << '\n';
    return code;
}

// Fills the record only if the process still exists with the recorded start time; otherwise it
// returns false and leaves the record untouched. A file left behind by an ended process therefore
// does not describe a new one with the same id.
bool ReadProcessStartRecord(DWORD processId, ProcessStartRecord& record)
{
    std::ifstream in(StartRecordPath(static_cast<pid_t>(processId)));
    unsigned long long recordedStart = 0;
    unsigned long long creator = 0;
    std::string exitCodeFile, program;
    if (!(in >> recordedStart >> creator))
        return false;
    // Skips the line break after the creator's id, which the number extraction leaves in the
    // stream; without this the first getline would return an empty exit code file.
    in.ignore(1);
    std::getline(in, exitCodeFile);
    std::getline(in, program);
    pid_t parent = 0;
    unsigned long long startTime = 0;
    if (!ReadProcessStat(static_cast<pid_t>(processId), parent, startTime) || startTime != recordedStart)
        return false;
    record.creatorId = static_cast<DWORD>(creator);
    record.exitCodeFile = exitCodeFile;
    record.program = FromUtf8(program);
    return true;
}

std::vector<DWORD> ListRecordedProcesses()
{
    std::vector<DWORD> ids;
    std::error_code ec;
    // With the error code passed in, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(MachineRoot() / "processes", ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".started")
            continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(name.c_str(), &end, 10);
        ProcessStartRecord record;
        // The text after the digits must be exactly the extension, which refuses a name like
        // 12x.started. Reading the record then drops processes that have ended and been collected.
        if (end && std::string(end) == ".started" && ReadProcessStartRecord(static_cast<DWORD>(id), record))
            ids.push_back(static_cast<DWORD>(id));
    }
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace win32

using namespace win32;

extern "C" {

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation)
{
    // Windows allows either the application name or the command line to be null, but not both.
    if ((!applicationName && !commandLine) || !processInformation)
        return FailProcessCall(ERROR_INVALID_PARAMETER);
    // posix_spawn lets the child run at once, so a suspended start is refused instead of being
    // ignored.
    if (creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS))
        return FailProcessCall(ERROR_NOT_SUPPORTED);
    const std::wstring line = commandLine ? commandLine : L"";

    // The program: the application name, else the command line's first token; an unquoted one with blanks is
    // tried at every blank, shortest first, as Windows does.
    std::string program;
    std::wstring arguments;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (applicationName) {
        program = FindProgram(applicationName, error);
        arguments = line;
    } else if (!line.empty() && line[0] == L'"') {
        const size_t close = line.find(L'"', 1);
        // The length is close - 1 because the text starts after the opening quote. A missing
        // closing quote takes the rest of the line.
        program = FindProgram(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1), error);
        arguments = line;
    } else {
        // For "C:\Program Files\a.exe /x" this tries "C:\Program" (with .exe added) and then
        // "C:\Program Files\a.exe". The last try is the whole line, when no further blank is
        // found.
        for (size_t end = 0; program.empty();) {
            end = line.find_first_of(L" \t", end + 1);
            const std::wstring candidate = line.substr(0, end);
            DWORD candidateError = 0;
            program = FindProgram(candidate, candidateError);
            // Keeps the first error that says more than "not found", so a later, longer candidate
            // that does not exist does not hide it.
            if (error == ERROR_FILE_NOT_FOUND)
                error = candidateError;
            // The program is put in quotes so that SplitCommandLine sees it as one token, even
            // when its path contains blanks.
            if (!program.empty())
                arguments = L"\"" + candidate + L"\"" + (end == std::wstring::npos ? L"" : line.substr(end));
            if (end == std::wstring::npos)
                break;
        }
    }
    if (program.empty())
        return FailProcessCall(error);

    std::vector<std::wstring> args = SplitCommandLine(arguments);
    std::vector<std::string> argv = {program};
    // Starts at 1 because the first token is the program as the caller wrote it; argv[0] is the
    // host path found above.
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(ToUtf8(args[i]));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of directory is queued as a spawn action, so it happens in the child and this
    // process keeps its own. The directory is checked first to report ERROR_DIRECTORY, and that
    // early return must release the actions too.
    if (currentDirectory) {
        DWORD dirError = 0;
        const std::string dir = ResolveFilePath(FullWindowsPath(currentDirectory).c_str(), &dirError);
        struct stat st {};
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            posix_spawn_file_actions_destroy(&actions);
            return FailProcessCall(ERROR_DIRECTORY);
        }
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        const HANDLE handles[] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
        for (int target = 0; target < 3; ++target) {
            const int fd = FileDescriptor(handles[target]);
            // A handle without a descriptor is passed over, and the child then inherits this
            // process's stream at that position.
            if (fd >= 0)
                posix_spawn_file_actions_adddup2(&actions, fd, target);
        }
    }
    const std::string exitCodeFile = NewExitCodeFile();
    const std::vector<std::string> env = ChildEnvironment(environment, creationFlags, exitCodeFile);
    // The pointers refer to the strings in argv and env, which must stay unchanged until
    // posix_spawn returns. Both arrays must end with a null pointer.
    std::vector<char*> argvPointers, envPointers;
    for (const auto& a : argv)
        argvPointers.push_back(const_cast<char*>(a.c_str()));
    argvPointers.push_back(nullptr);
    for (const auto& e : env)
        envPointers.push_back(const_cast<char*>(e.c_str()));
    envPointers.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno, so the
    // mapping works on rc.
    if (rc != 0) {
        LogMachineEvent("CreateProcessW: cannot start " + program + ": " + std::strerror(rc));
        return FailProcessCall(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : rc == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(rc));
    }
    LogMachineEvent("process " + std::to_string(pid) + " started (flags " + CreationFlagNames(creationFlags) +
                    "): " + ToUtf8(line.empty() && applicationName ? std::wstring(applicationName) : line));
    auto process = std::make_shared<ProcessObject>(pid, exitCodeFile);
    // The record is written before the object can be reached through the table or a handle, so no
    // other thread can collect the child and remove the record before it exists.
    WriteStartRecord(pid, exitCodeFile, FromHostPath(program));
    RememberProcess(process);
    processInformation->hProcess = AddHandle(process);
    processInformation->hThread = AddHandle(std::make_shared<PrimaryThreadObject>(process));
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the main thread's id equals the process id.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode)
{
    auto process = LookupHandleAs<ProcessObject>(handle);
    if (!process || !exitCode)
        return FailProcessCall(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    *exitCode = process->ExitCode();
    return TRUE;
}

// Gives a handle to a process already known here or to another child of this process. The access
// and inheritance arguments are not used.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(KnownProcessLock());
        const auto found = KnownProcesses().find(pid);
        // An entry whose object is gone fails to lock, and the call goes on as for an unknown
        // process.
        if (found != KnownProcesses().end())
            if (auto process = found->second.lock())
                return AddHandle(process);
    }
    pid_t parent = 0;
    unsigned long long startTime = 0;
    if (!ReadProcessStat(pid, parent, startTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // waitpid works only for a process's own children, so a ProcessObject for anyone else's
    // process could never collect it.
    if (parent != ::getpid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ProcessStartRecord record;
    // The result is not checked: the record only supplies the exit code file, and without one Reap
    // goes by the wait status.
    ReadProcessStartRecord(processId, record);
    auto process = std::make_shared<ProcessObject>(pid, record.exitCodeFile);
    RememberProcess(process);
    return AddHandle(process);
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode)
{
    auto process = LookupHandleAs<ProcessObject>(handle);
    if (!process)
        return FailProcessCall(ERROR_INVALID_HANDLE);
    // Terminate has already set the last error when it refuses, so nothing is added here.
    return process->Terminate(exitCode) ? TRUE : FALSE;
}

DWORD GetProcessId(HANDLE handle)
{
    auto process = LookupHandleAs<ProcessObject>(handle);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(process->pid());
}

}  // extern "C"
