/*
 * Exercises the Windows file calls on a machine root kept in the host's file system: opening and
 * sharing, attributes, times, searches, copies, moves, folders and path names. Tests mostly
 * prepare files directly on the host, act through a Windows call, and then check its result, the
 * last error and what the host file holds. The last error is shared by all calls of a thread, so
 * it has to be read before another call that may set it. Case tables run in order on the same
 * machine root, and in some of them a row relies on the file an earlier row left.
 */
#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <thread>
#include <atomic>
#include <chrono>

namespace {

class FileApiTest : public MachineRootTest {
protected:
    // Writes the host file directly, so no handle, share mode or stored attribute of the Windows
    // calls takes part. The folder must already exist, as a stream creates none.
    void Write(const wchar_t* windowsPath, const std::string& content)
    {
        std::ofstream(Host(windowsPath), std::ios::binary) << content;
    }
    std::string Read(const wchar_t* windowsPath)
    {
        // A file that cannot be opened gives the same empty string as an empty file; Exists tells
        // the two apart.
        std::ifstream in(Host(windowsPath), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // This is itself a Windows call that can set the last error, so a test reads the error of the
    // call it checks first.
    bool Exists(const wchar_t* windowsPath) { return GetFileAttributesW(windowsPath) != INVALID_FILE_ATTRIBUTES; }
};

// Failure is INVALID_HANDLE_VALUE, not null. The flags argument carries file attributes as well as
// open flags, as in CreateFileW.
HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING, DWORD flags = 0)
{
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

TEST_F(FileApiTest, ShareModesBetweenHandles)
{
    Write(L"C:\\shared.txt", "data");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
    const DWORD none = 0, sr = FILE_SHARE_READ, sw = FILE_SHARE_WRITE, srw = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Sharing is checked both ways: the first handle's share mode must allow the second's access,
    // and the second's share mode must allow the first's. For R with srw and then W with sw, the
    // first allows writing, but the second does not share the reading already going on, so it is
    // refused; with sr instead it succeeds.
    struct Case { DWORD access1, share1, access2, share2; DWORD expected; } cases[] = {
        {R, sr, R, sr, ERROR_SUCCESS},
        {R, sr, W, srw, ERROR_SHARING_VIOLATION},           // the first refuses writers
        {R, srw, W, sw, ERROR_SHARING_VIOLATION},           // the second refuses the first's reading
        {R, srw, W, sr, ERROR_SUCCESS},
        {R, srw, W, srw, ERROR_SUCCESS},
        {W, sw, R, srw, ERROR_SHARING_VIOLATION},           // the first refuses readers
        {W, sr, R, srw, ERROR_SUCCESS},
        {W, sr, R, sr, ERROR_SHARING_VIOLATION},            // the second refuses the first's writing
        {RW, none, R, srw, ERROR_SHARING_VIOLATION},
        {RW, none, FILE_READ_ATTRIBUTES, srw, ERROR_SUCCESS},  // attribute access is never refused
        {R, sr, DELETE, srw, ERROR_SHARING_VIOLATION},
        {R, sr | FILE_SHARE_DELETE, DELETE, srw | FILE_SHARE_DELETE, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        HANDLE first = Open(L"C:\\shared.txt", c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(L"C:\\shared.txt", c.access2, c.share2);
        // The last error says something about the open only when it failed, so a handle counts as
        // ERROR_SUCCESS.
        EXPECT_EQ(second == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS, c.expected);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        // The first handle must go before the next row, or its share mode would decide that row
        // too.
        CloseHandle(first);
    }
    // Deleting needs the open handle to share deletion. This one shares reading only, so the file
    // can go only after the handle is closed.
    HANDLE open = Open(L"C:\\shared.txt", R, sr);
    EXPECT_FALSE(DeleteFileW(L"C:\\shared.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(open);
    EXPECT_TRUE(DeleteFileW(L"C:\\shared.txt"));
}

TEST_F(FileApiTest, ShareModesHoldAcrossProcesses)
{
    Write(L"C:\\locked.txt", "data");
    // Two pipes set the order: ready tells the parent that the child has tried its open, and done
    // keeps the child, and with it the handle, alive until the parent has made its own attempt.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A share mode of 0 refuses every other reader and writer, so the parent's open must fail
        // however much it offers to share.
        HANDLE h = Open(L"C:\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0);
        (void)!::write(ready[1], h == INVALID_HANDLE_VALUE ? "n" : "y", 1);
        char byte;
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has reported; without this the parent could open the file first and
    // the refusal would depend on timing.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(Open(L"C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    (void)!::write(done[1], "x", 1);
    ::waitpid(pid, nullptr, 0);
    // The child ended without closing its handle, and waitpid has seen it gone, so its claim on
    // the file must have ended with the process.
    HANDLE after = Open(L"C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

TEST_F(FileApiTest, ReadOnlyFilesRefuseWritesAndDeletion)
{
    Write(L"C:\\ro.txt", "keep");
    Write(L"C:\\other.txt", "other");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Asked in another case than it was set, so the attributes must belong to the file and not to
    // the spelling of its name.
    EXPECT_EQ(GetFileAttributesW(L"c:\\RO.TXT"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    // The call is evaluated as the argument, before the body runs, so GetLastError here still sees
    // that call's error.
    auto denied = [](BOOL ok) { return !ok && GetLastError() == ERROR_ACCESS_DENIED; };
    EXPECT_EQ(Open(L"C:\\ro.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(denied(DeleteFileW(L"C:\\ro.txt")));
    // Neither a copy that may overwrite nor a move that may replace gets past the read-only
    // attribute of its target, and the content must be untouched afterwards.
    EXPECT_TRUE(denied(CopyFileW(L"C:\\other.txt", L"C:\\ro.txt", FALSE)));
    EXPECT_TRUE(denied(MoveFileExW(L"C:\\other.txt", L"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING)));
    EXPECT_EQ(Read(L"C:\\ro.txt"), "keep");
    HANDLE reader = Open(L"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);

    // Setting "normal" clears both attributes, after which the same copy and deletion succeed.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(L"C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(CopyFileW(L"C:\\other.txt", L"C:\\ro.txt", FALSE));
    EXPECT_EQ(Read(L"C:\\ro.txt"), "other");
    EXPECT_TRUE(DeleteFileW(L"C:\\ro.txt"));
}

TEST_F(FileApiTest, ArchiveAloneReplacesWhateverWasSetBefore)
{
    // Setting only "archive" may skip storing on a file that has nothing stored; each of these has something.
    const DWORD before[] = {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE};
    ASSERT_TRUE(CreateDirectoryW(L"C:\\data", nullptr));
    for (const DWORD attributes : before) {
        SCOPED_TRACE(attributes);
        // The file is made anew each round, because the round before ended by deleting it, so
        // nothing is carried over from one set of attributes to the next.
        Write(L"C:\\data\\file.txt", "bytes");
        ASSERT_TRUE(SetFileAttributesW(L"C:\\data\\file.txt", attributes));
        ASSERT_TRUE(SetFileAttributesW(L"C:\\DATA\\FILE.TXT", FILE_ATTRIBUTE_ARCHIVE));
        EXPECT_EQ(GetFileAttributesW(L"C:\\data\\file.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
        // Opening for writing shows that a read-only attribute set before is gone in effect and
        // not only in what is reported.
        HANDLE writer = Open(L"C:\\data\\file.txt", GENERIC_WRITE, 0);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE);
        CloseHandle(writer);
        ASSERT_TRUE(DeleteFileW(L"C:\\data\\file.txt"));
    }
}

// What an open handle says its file reads as is what the file's name says, whatever was set since the open.
TEST_F(FileApiTest, AnOpenFileReadsAsItsNameDoes)
{
    ASSERT_TRUE(CreateDirectoryW(L"C:\\data", nullptr));
    HANDLE file = Open(L"C:\\data\\file.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Created with "normal", the new file nevertheless reads as "archive".
    EXPECT_EQ(win32::AttributesOfOpenFile(file), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    const DWORD set[] = {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_NORMAL,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE};
    for (const DWORD attributes : set) {
        SCOPED_TRACE(attributes);
        ASSERT_TRUE(SetFileAttributesW(L"C:\\data\\file.txt", attributes));
        // The two answers are compared with each other, not with the value set, since the rule is
        // that handle and name agree after each change made by name.
        EXPECT_EQ(win32::AttributesOfOpenFile(file), GetFileAttributesW(L"C:\\data\\file.txt"));
    }
    CloseHandle(file);

    // A folder can be opened as a handle only with backup semantics; without the flag the open is
    // refused.
    HANDLE folder = Open(L"C:\\data", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::AttributesOfOpenFile(folder), GetFileAttributesW(L"C:\\data"));
    CloseHandle(folder);
    // NUL names the device in any folder, so the handle is good but has no file behind it and
    // therefore no attributes.
    HANDLE device = Open(L"C:\\data\\NUL", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::AttributesOfOpenFile(device), INVALID_FILE_ATTRIBUTES);
    CloseHandle(device);
    EXPECT_EQ(win32::AttributesOfOpenFile(file), INVALID_FILE_ATTRIBUTES);  // closed
}

TEST_F(FileApiTest, CreateDispositionsAndTheirErrors)
{
    Write(L"C:\\exists.txt", "12345");
    Write(L"C:\\readonly.txt", "kept");
    Write(L"C:\\hidden.txt", "kept");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\readonly.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    // A row with an error expects no handle and that error. A row with error 0 expects a handle
    // and checks lastError, because OPEN_ALWAYS and CREATE_ALWAYS succeed on an existing file and
    // still report ERROR_ALREADY_EXISTS. The order matters: the CREATE_NEW row for NEW.TXT needs
    // the new.txt made by the row before it.
    struct Case { const wchar_t* path; DWORD disposition; DWORD error; DWORD lastError; } cases[] = {
        {L"C:\\exists.txt", CREATE_NEW, ERROR_FILE_EXISTS, 0},
        {L"C:\\exists.txt", OPEN_ALWAYS, 0, ERROR_ALREADY_EXISTS},
        {L"C:\\exists.txt", CREATE_ALWAYS, 0, ERROR_ALREADY_EXISTS},
        {L"C:\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, 0},
        {L"C:\\no\\such\\dir\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, 0},
        {L"C:\\bad|name.txt", CREATE_ALWAYS, ERROR_INVALID_NAME, 0},
        {L"Q:\\unmapped.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND, 0},
        {L"C:\\Windows", OPEN_EXISTING, ERROR_ACCESS_DENIED, 0},  // a folder needs backup semantics
        {L"C:\\new.txt", OPEN_ALWAYS, 0, ERROR_SUCCESS},
        {L"C:\\NEW.TXT", CREATE_NEW, ERROR_FILE_EXISTS, 0},  // the name made just now, in another case
        // What a create meets in place of a new file: each is refused before anything is changed.
        {L"C:\\Windows", CREATE_NEW, ERROR_ACCESS_DENIED, 0},
        {L"C:\\Windows", CREATE_ALWAYS, ERROR_ACCESS_DENIED, 0},
        {L"C:\\Windows", OPEN_ALWAYS, ERROR_ACCESS_DENIED, 0},
        {L"C:\\readonly.txt", CREATE_ALWAYS, ERROR_ACCESS_DENIED, 0},
        {L"C:\\readonly.txt", OPEN_ALWAYS, ERROR_ACCESS_DENIED, 0},
        {L"C:\\hidden.txt", CREATE_ALWAYS, ERROR_ACCESS_DENIED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        // Opens with flags 0, so CREATE_ALWAYS on the hidden file does not name its hidden
        // attribute and is refused.
        HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        if (c.error) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.lastError);
            CloseHandle(h);
        }
    }
    EXPECT_EQ(Read(L"C:\\exists.txt"), "") << "CREATE_ALWAYS truncated it";
    // A refused CREATE_ALWAYS must be turned down before it truncates, which only the content can
    // show.
    EXPECT_EQ(Read(L"C:\\readonly.txt"), "kept");
    EXPECT_EQ(Read(L"C:\\hidden.txt"), "kept");
}

// Several runs open one lock file with OPEN_ALWAYS at once: whoever loses the race to create it opens the file
// the winner made, never fails with "file exists".
TEST_F(FileApiTest, OpenAlwaysNeverLosesARaceToCreate)
{
    const int threads = 8;
    for (int round = 0; round < 100; ++round) {
        // Each round needs the file to be missing, or there would be no creation to race for. In
        // the first round there may be nothing to delete, and the result is not looked at.
        DeleteFileW(L"C:\\race.lock");
        std::atomic<int> waiting{threads};
        std::atomic<int> failures{0};
        std::vector<std::thread> openers;
        for (int t = 0; t < threads; ++t)
            openers.emplace_back([&] {
                // Every thread counts itself in and then spins until the count reaches 0, so all
                // eight reach the open at nearly the same moment.
                for (--waiting; waiting > 0;) {
                }
                // All sharing is allowed, so the openers cannot refuse one another and a failure
                // points to the creation itself.
                HANDLE h = Open(L"C:\\race.lock", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_ALWAYS);
                if (h == INVALID_HANDLE_VALUE)
                    ++failures;
                else
                    CloseHandle(h);
            });
        // All threads are joined before the assertion, which may leave the function: they use its
        // locals by reference, and destroying a thread still joinable would end the program.
        for (auto& opener : openers)
            opener.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST_F(FileApiTest, ReadWriteSeekAndSize)
{
    HANDLE h = Open(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0, read = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    // Five bytes back from the end of 11 is position 6, where "world" starts.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "world");
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u) << "end of file reads nothing and succeeds";
    // The position is 11 after the reads, so 20 back would be -9. The move is refused with an
    // error of its own.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // Starts at 7 so that the 0 below shows the call really wrote the high half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    CloseHandle(h);

    HANDLE reader = Open(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ);
    // What a handle may do is fixed by the access it was opened with, so this write fails although
    // the file itself is writable.
    EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    // Nothing was opened since the first close, so the old value names no handle and closing it
    // again must fail.
    EXPECT_FALSE(CloseHandle(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileApiTest, FileTimesReadBackAsSet)
{
    Write(L"C:\\times.txt", "t");
    // Access to the attributes is enough to set the times; no right to the data is asked for.
    HANDLE h = Open(L"C:\\times.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A FILETIME counts steps of 100 nanoseconds, with the low half first. The written time ends
    // in an odd digit, so rounding it to whole microseconds, ten steps each, would already make
    // the comparison fail.
    const FILETIME created{0x12345678, 0x01D00000}, accessed{0x22345678, 0x01D10000}, written{0x32345671, 0x01D20000};
    ASSERT_TRUE(SetFileTime(h, &created, &accessed, &written));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    CloseHandle(h);
    EXPECT_EQ(CompareFileTime(&c, &created), 0);
    EXPECT_EQ(CompareFileTime(&a, &accessed), 0);
    EXPECT_EQ(CompareFileTime(&w, &written), 0);

    // The same times must come back by name and from a directory search, not only through the
    // handle that set them.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\times.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &written), 0);
    EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &created), 0);
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(L"C:\\times.txt", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(CompareFileTime(&found.ftLastWriteTime, &written), 0);

    HANDLE readOnlyHandle = Open(L"C:\\times.txt", GENERIC_READ, FILE_SHARE_READ);
    // Null pointers leave the creation and access times alone; the write time by itself is enough
    // for a read-only handle to be refused.
    EXPECT_FALSE(SetFileTime(readOnlyHandle, nullptr, nullptr, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(readOnlyHandle);
}

TEST(WindowsPatternTest, MatchesLikeADirectorySearch)
{
    struct Case { const wchar_t* pattern; const wchar_t* name; bool matches; } cases[] = {
        {L"*", L"README", true},
        {L"*.*", L"README", true},
        {L"*.*", L"a.txt", true},
        {L"*.txt", L"a.TXT", true},
        {L"*.txt", L"b.c.txt", true},
        {L"*.txt", L"a.txt.bak", false},
        {L"*.txt", L"atxt", false},
        {L"*.", L"README", true},
        {L"*.", L"a.txt", false},
        {L"?.txt", L"a.txt", true},
        {L"?.txt", L"ab.txt", false},
        {L"???.txt", L"ab.txt", true},
        {L"a?", L"a", true},
        {L"a?", L"ab", true},
        {L"a?", L"abc", false},
        {L"file.*", L"file", true},
        {L"file.*", L"FILE.dat", true},
        {L"file.*", L"filex", false},
        {L"*.htm", L"page.html", false},
        {L"qvi*.tmp", L"QVI1A2B.TMP", true},
        {L"setup.ini", L"Setup.INI", true},
        {L"setup.ini", L"setup.ini2", false},
        {L"*a*", L"banana", true},
        {L"*z*", L"banana", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::MatchesWindowsPattern(c.pattern, c.name), c.matches)
            << std::string(c.pattern, c.pattern + wcslen(c.pattern)) << " vs " << std::string(c.name, c.name + wcslen(c.name));
}

TEST_F(FileApiTest, FindListsInAFixedOrder)
{
    ASSERT_TRUE(CreateDirectoryW(L"C:\\list", nullptr));
    // Made in an order that is not the expected one, so a listing in order of creation would fail.
    for (const wchar_t* name : {L"C:\\list\\b.txt", L"C:\\list\\A.txt", L"C:\\list\\c.dat", L"C:\\list\\_under.txt"})
        Write(name, "x");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\list\\Sub", nullptr));
    auto list = [](const wchar_t* pattern) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(pattern, &data);
        // Returns before any other call, so the caller can still read the last error that says why
        // nothing was found.
        if (find == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already filled in the first entry, so it is taken before the next one
        // is asked for.
        do
            names.emplace_back(data.cFileName);
        while (FindNextFileW(find, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(find);
        return names;
    };
    // Names sort as if in upper case, which puts the underscore after the letters, so _under.txt
    // comes after Sub. The two dot entries come first, and the *.TXT search below does not match
    // them.
    EXPECT_EQ(list(L"C:\\LIST\\*"), (std::vector<std::wstring>{L".", L"..", L"A.txt", L"b.txt", L"c.dat", L"Sub", L"_under.txt"}));
    EXPECT_EQ(list(L"C:\\list\\*.TXT"), (std::vector<std::wstring>{L"A.txt", L"b.txt", L"_under.txt"}));
    // A folder that exists but holds no match gives "file not found"; a folder that is missing
    // gives "path not found".
    EXPECT_EQ(list(L"C:\\*.sys"), std::vector<std::wstring>{});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(list(L"C:\\nowhere\\*"), std::vector<std::wstring>{});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WIN32_FIND_DATAW data{};
    // A name without wildcards finds the folder itself, not what is in it.
    HANDLE find = FindFirstFileW(L"C:\\list\\sub", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(find);
}

struct ProgressLog {
    std::vector<std::pair<DWORD, int64_t>> calls;  // reason, bytes transferred
    // Counts from 1, because Progress compares it with the number of calls after adding the
    // current one. That number is never 0, so 0 lets the copy run to its end.
    size_t cancelAtCall = 0;                        // 0: never
    DWORD answer = PROGRESS_CANCEL;
};

DWORD Progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE,
               HANDLE, LPVOID data)
{
    // The last argument of CopyFileExW's callback is the pointer the test passed in, here its own
    // log.
    auto* log = static_cast<ProgressLog*>(data);
    log->calls.emplace_back(reason, transferred.QuadPart);
    return log->calls.size() == log->cancelAtCall ? log->answer : PROGRESS_CONTINUE;
}

// The read calls this thread has made so far.
struct ThreadReads {
    long calls = 0;
};
// Linux lists the thread's counters as pairs of name and number, and syscr counts its read calls.
// Taking the figure costs reads of its own, which fall between two snapshots and which a limit
// must leave room for.
ThreadReads ReadsSoFar()
{
    std::ifstream io("/proc/thread-self/io");
    ThreadReads reads;
    for (std::string name; io >> name;) {
        long value = 0;
        io >> value;
        if (name == "syscr:")
            reads.calls = value;
    }
    return reads;
}

// A copy nobody watches goes from file to file in the kernel, a few calls for megabytes; a watched one keeps its
// chunks; an empty file copies as it did.
TEST_F(FileApiTest, CopyStaysInTheKernel)
{
    // The extra 17 bytes make the last chunk a partial one.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7919 >> 5);
    Write(L"C:\\large.bin", content);
    Write(L"C:\\empty.bin", "");
    const ThreadReads before = ReadsSoFar();
    ASSERT_TRUE(CopyFileW(L"C:\\large.bin", L"C:\\large copy.bin", FALSE));
    const ThreadReads after = ReadsSoFar();
    EXPECT_EQ(Read(L"C:\\large copy.bin"), content);
    // In chunks of 65536 bytes this copy would need at least 49 reads, so a limit of 8 tells the
    // two ways apart and still leaves room for the reads made by ReadsSoFar.
    EXPECT_LT(after.calls - before.calls, 8) << "read calls for 3 MB";

    ProgressLog watched;
    ASSERT_TRUE(CopyFileExW(L"C:\\large.bin", L"C:\\watched.bin", Progress, &watched, nullptr, 0));
    // The size holds 48 full chunks of 65536 and 17 bytes over: one stream switch, 48 full chunks
    // and the partial one make 50 calls. The formula holds only while the size is not a multiple
    // of the chunk.
    EXPECT_EQ(watched.calls.size(), 2u + content.size() / win32::kCopyChunkBytes);
    EXPECT_EQ(watched.calls.back(), (std::pair<DWORD, int64_t>{CALLBACK_CHUNK_FINISHED, int64_t(content.size())}));
    EXPECT_EQ(Read(L"C:\\watched.bin"), content);

    ProgressLog empty;
    ASSERT_TRUE(CopyFileExW(L"C:\\empty.bin", L"C:\\empty copy.bin", Progress, &empty, nullptr, 0));
    // Even with nothing to copy, a watcher hears of the start and of one finished chunk of 0
    // bytes.
    EXPECT_EQ(empty.calls, (std::vector<std::pair<DWORD, int64_t>>{{CALLBACK_STREAM_SWITCH, 0}, {CALLBACK_CHUNK_FINISHED, 0}}));
    EXPECT_EQ(Read(L"C:\\empty copy.bin"), "");
}

TEST_F(FileApiTest, CopyReportsProgressAndCanBeCancelled)
{
    const std::string content(200 * 1024, 'k');
    Write(L"C:\\big.bin", content);
    ASSERT_TRUE(SetFileAttributesW(L"C:\\big.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

    ProgressLog full;
    ASSERT_TRUE(CopyFileExW(L"C:\\big.bin", L"C:\\copy.bin", Progress, &full, nullptr, 0));
    // 200 KB is 204800 bytes, three chunks of 65536 and a rest of 8192. The reported count is the
    // running total, so the last call gives the full size.
    EXPECT_EQ(full.calls, (std::vector<std::pair<DWORD, int64_t>>{
                              {CALLBACK_STREAM_SWITCH, 0}, {CALLBACK_CHUNK_FINISHED, 65536}, {CALLBACK_CHUNK_FINISHED, 131072},
                              {CALLBACK_CHUNK_FINISHED, 196608}, {CALLBACK_CHUNK_FINISHED, 204800}}));
    EXPECT_EQ(Read(L"C:\\copy.bin"), content);
    // The copy takes over the source's attributes, read-only included, and its write time.
    EXPECT_EQ(GetFileAttributesW(L"C:\\copy.bin"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    WIN32_FILE_ATTRIBUTE_DATA source{}, copy{};
    GetFileAttributesExW(L"C:\\big.bin", GetFileExInfoStandard, &source);
    GetFileAttributesExW(L"C:\\copy.bin", GetFileExInfoStandard, &copy);
    EXPECT_EQ(CompareFileTime(&source.ftLastWriteTime, &copy.ftLastWriteTime), 0);

    ProgressLog cancelled;
    // The third call comes at 131072 bytes, after the stream switch and the first chunk, so a
    // partly written target has to be cleaned away.
    cancelled.cancelAtCall = 3;
    EXPECT_FALSE(CopyFileExW(L"C:\\big.bin", L"C:\\cancelled.bin", Progress, &cancelled, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
    EXPECT_EQ(cancelled.calls.size(), 3u);
    EXPECT_FALSE(Exists(L"C:\\cancelled.bin")) << "a cancelled copy leaves nothing behind";

    // The flag is already set when the copy starts and must stop it even though there is no
    // progress routine.
    BOOL cancelFlag = TRUE;
    EXPECT_FALSE(CopyFileExW(L"C:\\big.bin", L"C:\\flagged.bin", nullptr, nullptr, &cancelFlag, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
    EXPECT_FALSE(Exists(L"C:\\flagged.bin"));

    // copy.bin is read-only as well by now, so this error shows that the check for an existing
    // target comes before the one for its attributes.
    EXPECT_FALSE(CopyFileExW(L"C:\\big.bin", L"C:\\copy.bin", nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFileW(L"C:\\none.bin", L"C:\\x.bin", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileApiTest, MovesAcrossDrivesNeedCopyAllowed)
{
    const auto d = root_ / "drive_d";
    std::filesystem::create_directories(d);
    // Maps D: to a folder inside the machine root, where a plain "=" still lets the drive be
    // changed.
    std::ofstream(root_ / "drives") << "D=" << d.string() << "\n";
    Write(L"C:\\move.txt", "moving");
    // Both letters are folders of one machine root, yet a move between them counts as one between
    // devices and is refused unless copying is allowed.
    EXPECT_FALSE(MoveFileExW(L"C:\\move.txt", L"D:\\move.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    // MoveFileW allows the copy by itself, so the same move succeeds here and must leave no source
    // behind.
    ASSERT_TRUE(MoveFileW(L"C:\\move.txt", L"D:\\move.txt"));
    EXPECT_FALSE(Exists(L"C:\\move.txt"));
    EXPECT_EQ(Read(L"D:\\move.txt"), "moving");

    Write(L"D:\\other.txt", "other");
    // The source is on the same drive this time, so only the existing target stands in the way
    // until replacing is allowed.
    EXPECT_FALSE(MoveFileExW(L"D:\\other.txt", L"D:\\move.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\other.txt", L"D:\\move.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(L"D:\\move.txt"), "other");
}

TEST_F(FileApiTest, DelayedMovesAreRecordedForTheNextStart)
{
    Write(L"C:\\Windows\\Temp\\old.tmp", "x");
    // A delayed move without a target asks for the file to be deleted at the next start.
    ASSERT_TRUE(MoveFileExW(L"C:\\Windows\\Temp\\old.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // This test never creates a.dll or b.dll: the move is only written down, and the source need
    // not exist yet.
    ASSERT_TRUE(MoveFileExW(L"C:\\a.dll", L"C:\\Windows\\System32\\a.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExW(L"C:\\b.dll", L"C:\\b2.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(Exists(L"C:\\Windows\\Temp\\old.tmp")) << "nothing happens before the restart";

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t buffer[512];
    // The registry counts two bytes to a character, so dividing the returned size by 2 below gives
    // the number of characters.
    DWORD size = sizeof buffer / 2, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // The list holds pairs of source and target. An empty target means deletion, and "!" before a
    // target means it may be replaced, so a.dll has the mark and b.dll, moved without the flag,
    // does not.
    static const wchar_t kExpected[] = L"\\??\\C:\\Windows\\Temp\\old.tmp\0\0"
                                       L"\\??\\C:\\a.dll\0!\\??\\C:\\Windows\\System32\\a.dll\0"
                                       L"\\??\\C:\\b.dll\0\\??\\C:\\b2.dll\0\0";
    // The text contains null characters, so its length is given outright. Taking off 1 drops only
    // the literal's own terminator and keeps the empty string that closes the list.
    const std::wstring expected(kExpected, sizeof kExpected / sizeof(wchar_t) - 1);
    EXPECT_EQ(std::wstring(buffer, size / 2), expected);

    win32::MachineSettings limited;
    // Without elevation a delayed move must be refused, since it is recorded under the local
    // machine's key.
    limited.elevated = false;
    limited.Save();
    EXPECT_FALSE(MoveFileExW(L"C:\\c.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // One entry for each of the three accepted moves; the refused one must not have added a
    // fourth.
    EXPECT_EQ(win32::PendingFileRenames().size(), 3u);
}

TEST_F(FileApiTest, DirectoriesAndTheirErrors)
{
    EXPECT_TRUE(CreateDirectoryW(L"C:\\made", nullptr));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\made", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last folder of a path is created, so a missing parent is an error and is not made
    // on the way.
    EXPECT_FALSE(CreateDirectoryW(L"C:\\no\\parent", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    Write(L"C:\\made\\f.txt", "f");
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\made"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // Each call keeps to its own kind: RemoveDirectoryW refuses a file with ERROR_DIRECTORY, and
    // DeleteFileW refuses a folder with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\made\\f.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFileW(L"C:\\made"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(L"C:\\made\\f.txt"));
    EXPECT_TRUE(RemoveDirectoryW(L"C:\\MADE"));
    EXPECT_EQ(GetFileAttributesW(L"C:\\made"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A folder made here is known empty without listing it; names put in it afterwards, by this process or by another
// one, are still met in any case.
TEST_F(FileApiTest, AFolderJustMadeMeetsNamesPutInItLater)
{
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Fresh", nullptr));
    // Asked while the folder is still empty, so an answer kept from this moment would be out of
    // date once names are added below.
    EXPECT_EQ(GetFileAttributesW(L"C:\\FRESH\\none.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(CreateDirectoryW(L"C:\\fresh\\Inner", nullptr));
    EXPECT_NE(GetFileAttributesW(L"C:\\FRESH\\INNER"), INVALID_FILE_ATTRIBUTES);
    // Another process's file: the folder's change time moves on even where the clock is coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Written on the host without any Windows call, so only the folder itself can show that a name
    // was added.
    std::ofstream(root_ / "drive_c" / "Fresh" / "Other.TXT") << "o";
    // The lookup must return the name as stored on the host, not as it was asked for.
    EXPECT_EQ(Host(L"C:\\fresh\\other.txt"), root_ / "drive_c" / "Fresh" / "Other.TXT");
    EXPECT_EQ(Read(L"C:\\FRESH\\OTHER.txt"), "o");
}

TEST_F(FileApiTest, PathsAgainstTheCurrentDirectory)
{
    ASSERT_TRUE(CreateDirectoryW(L"C:\\work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\WORK"));
    wchar_t buffer[MAX_PATH];
    // On success the length leaves out the terminator, 7 for C:\work; with too small a buffer the
    // result includes it, hence 8 below. The folder comes back in its stored case although it was
    // set as C:\WORK.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\work");
    EXPECT_EQ(GetCurrentDirectoryW(3, buffer), 8u) << "too small: the size needed with its terminator";

    // None of these files need exist, as the names are worked out from text and the current
    // directory. From C:\work, "..\x\.\y.txt" climbs to C:\, enters x and drops the single dot. D:
    // has no current directory here, so D:rel starts at its root. Dots and blanks at the end of a
    // name go, while a closing backslash stays.
    struct Case { const wchar_t* input; const wchar_t* full; } cases[] = {
        {L"file.txt", L"C:\\work\\file.txt"},
        {L"..\\x\\.\\y.txt", L"C:\\x\\y.txt"},
        {L"\\top", L"C:\\top"},
        {L"C:rel", L"C:\\work\\rel"},
        {L"D:rel", L"D:\\rel"},
        {L"C:/a/b/../c/", L"C:\\a\\c\\"},
        {L"C:\\name. . ", L"C:\\name"},
        {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
    };
    for (const auto& c : cases) {
        wchar_t* part = nullptr;
        const DWORD n = GetFullPathNameW(c.input, MAX_PATH, buffer, &part);
        EXPECT_EQ(std::wstring(buffer, n), c.full);
    }
    wchar_t* part = nullptr;
    // The part pointer points into buffer at the last component, so it is good only until buffer
    // is filled again.
    GetFullPathNameW(L"sub\\name.ext", MAX_PATH, buffer, &part);
    EXPECT_EQ(std::wstring(part), L"name.ext");

    wchar_t temp[MAX_PATH], name[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    EXPECT_EQ(std::wstring(temp), L"C:\\Users\\User\\AppData\\Local\\Temp\\");
    // With 0 as the number, the call picks one itself and also creates the file, which is why the
    // name exists right afterwards.
    const UINT unique = GetTempFileNameW(temp, L"qvi_long", 0, name);
    ASSERT_NE(unique, 0u);
    EXPECT_TRUE(win32::MatchesWindowsPattern(L"C:\\Users\\User\\AppData\\Local\\Temp\\qvi*.TMP", name));
    EXPECT_TRUE(Exists(name));
    // A missing folder is reported here as an invalid directory, not as a path that was not found.
    EXPECT_EQ(GetTempFileNameW(L"C:\\nowhere", L"qvi", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The current directory belongs to the process and not to the test, so it is put back for
    // whatever runs next.
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
}

} // namespace
