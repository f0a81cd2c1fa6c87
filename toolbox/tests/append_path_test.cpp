/*
 * Checks how AppendPath joins a path onto the directory held in the caller's buffer and writes the
 * full result back into that buffer. A table compares results for relative, rooted and absolute
 * paths, a second test provokes failures and reads the reported code and log text, and a third
 * calls the function from two threads at once. Directories used as bases are made first, because a
 * missing one is reported as an error.
 */
#include "files_fixture.h"

#include "platform/win32/path_api.h"
#include "toolbox/AppendPath.h"

#include <atomic>
#include <cwchar>
#include <thread>
#include <unistd.h>

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class AppendPaths : public FilesTest {
protected:
    // AppendPath rewrites its first argument in place, so the base goes into a full MAX_PATH
    // buffer first. The copy is unchecked: base has to be shorter than MAX_PATH.
    static std::wstring Appended(const wchar_t* base, const wchar_t* toAppend)
    {
        wchar_t buffer[MAX_PATH] = {};
        std::wcscpy(buffer, base);
        AppendPath(buffer, toAppend);
        return buffer;
    }
};

}  // namespace

TEST_F(AppendPaths, ResolvesAgainstTheGivenDirectory)
{
    MakeDirectory(L"C:\\base\\sub");
    MakeDirectory(L"C:\\other");
    // The current directory differs from the absolute bases below, so a result resolved against it
    // instead of the base would come out under C:\other and fail.
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\other"));
    struct Case {
        const wchar_t* base;
        const wchar_t* toAppend;
        const wchar_t* full;
    };
    // From C:\base\sub, ..\..\x climbs two levels and gives C:\x. A rooted path keeps only the
    // base's drive, another drive or a share replaces the base entirely, and a trailing backslash
    // survives.
    for (const Case& c : {
             Case{L"C:\\base", L"lib.dll", L"C:\\base\\lib.dll"},
             Case{L"C:\\base\\", L"sub\\..\\lib.dll", L"C:\\base\\lib.dll"},
             Case{L"C:\\base\\sub", L"..\\..\\x", L"C:\\x"},
             Case{L"C:\\base", L".\\sub\\", L"C:\\base\\sub\\"},
             Case{L"C:\\base", L"\\rooted.dll", L"C:\\rooted.dll"},
             Case{L"C:\\base", L"C:drive-relative", L"C:\\base\\drive-relative"},
             Case{L"C:\\base", L"D:\\elsewhere\\x.dll", L"D:\\elsewhere\\x.dll"},
             Case{L"C:\\base", L"\\\\server\\share\\x.dll", L"\\\\server\\share\\x.dll"},
             Case{L"C:\\", L"top.dll", L"C:\\top.dll"},
             Case{L"C:\\base", L"", L"C:\\base"},
             Case{L"sub", L"rel.dll", L"C:\\other\\sub\\rel.dll"},
         }) {
        // This relative base is itself resolved against C:\other, so the folder must exist there
        // before the call.
        if (std::wstring(c.base) == L"sub")
            MakeDirectory(L"C:\\other\\sub");
        EXPECT_EQ(Appended(c.base, c.toAppend), c.full) << c.base << " + " << c.toAppend;
    }
    // The process never left its own directory.
    EXPECT_EQ(win32::CurrentWindowsDirectory(), L"C:\\other");
}

TEST_F(AppendPaths, MisuseAndFailuresAreReported)
{
    MakeDirectory(L"C:\\base");
    wchar_t buffer[MAX_PATH] = L"C:\\base";
    auto outcome = Run([&] { AppendPath(nullptr, L"x"); });
    EXPECT_EQ(outcome.code, ErrorInternal);
    EXPECT_EQ(outcome.userLog, Report(L"*** Error: Internal error. (Error code -40)", L"",
                                      {L"KovoToolbox: Error in KovoToolbox::AppendPath function",
                                       L"             Parameter fullPath is NULL"}));
    // The buffer holds an existing directory here, so the null second argument is the only fault
    // to report.
    EXPECT_EQ(Run([&] { AppendPath(buffer, nullptr); }).userLog,
              Report(L"*** Error: Internal error. (Error code -40)", L"",
                     {L"KovoToolbox: Error in KovoToolbox::AppendPath function",
                      L"             Parameter pathToAppend is NULL"}));

    // This directory is never made, so entering it fails with 2, and the buffer must still hold
    // the base afterwards.
    wchar_t missing[MAX_PATH] = L"C:\\missing";
    outcome = Run([&] { AppendPath(missing, L"x"); });
    EXPECT_EQ(outcome.code, ErrorRuntimeLibrary);
    EXPECT_EQ(outcome.userLog, Report(L"*** Error: Runtime library error. (Error code -13)", L"",
                                      {L"KovoToolbox: Error in KovoToolbox::AppendPath function",
                                       L"C Runtime function _tchdir returned an error. Error code: 2",
                                       L"No such file or directory"}));
    EXPECT_EQ(std::wstring(missing), L"C:\\missing");

    // A result that cannot fit the buffer leaves it as it was.
    const std::wstring name(MAX_PATH - 8, L'n');  // "C:\base\" is 8 characters: the result needs 261
    outcome = Run([&] { AppendPath(buffer, name.c_str()); });
    EXPECT_EQ(outcome.code, ErrorRuntimeLibrary);
    EXPECT_EQ(outcome.userLog, Report(L"*** Error: Runtime library error. (Error code -13)", L"",
                                      {L"KovoToolbox: Error in KovoToolbox::AppendPath function",
                                       L"C Runtime function _tfullpath returned an error. Error code: 34",
                                       L"Numerical result out of range"}));
    EXPECT_EQ(std::wstring(buffer), L"C:\\base");
    // One character less fits exactly: 259 and the terminator.
    const std::wstring fits(MAX_PATH - 9, L'n');
    EXPECT_EQ(Appended(L"C:\\base", fits.c_str()), L"C:\\base\\" + fits);
}

TEST_F(AppendPaths, ThreadsSideBySideGetTheirOwnAnswersAndTheDirectoryStays)
{
    MakeDirectory(L"C:\\one");
    MakeDirectory(L"C:\\two\\deeper");
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\two"));
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);

    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> wrong{0}, directoryChanged{0};
    auto worker = [&](const wchar_t* base, const wchar_t* toAppend, const std::wstring& expected) {
        // Both workers wait for the flag, so that their 400 rounds overlap.
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 400; ++i) {
            // Refilled each round, since the last call left its result in the buffer: C:\one would
            // otherwise have become C:\one\lib.dll.
            wchar_t buffer[MAX_PATH] = {};
            std::wcscpy(buffer, base);
            AppendPath(buffer, toAppend);
            if (expected != buffer)
                ++wrong;
        }
    };
    // A watcher samples the process's directory the whole time.
    std::thread watcher([&] {
        char now[4096];
        while (!stop) {
            // A failed getcwd counts as a change too.
            if (!getcwd(now, sizeof now) || std::string(now) != before)
                ++directoryChanged;
        }
    });
    // The bases and results differ, so an answer resolved in the other thread's directory counts
    // as wrong.
    std::thread first(worker, L"C:\\one", L"a\\..\\lib.dll", std::wstring(L"C:\\one\\lib.dll"));
    std::thread second(worker, L"C:\\two\\deeper", L"..\\x.dll", std::wstring(L"C:\\two\\x.dll"));
    go = true;
    first.join();
    second.join();
    // Set only after both workers have ended, so the sampling covers their whole run.
    stop = true;
    watcher.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(directoryChanged.load(), 0);
}
