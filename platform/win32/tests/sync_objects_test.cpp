#include "platform/win32/sync_objects.h"

#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/thread.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A forked child of the test that runs a script of steps; the parent drives it one step at a time over pipes
// and reads back one byte per step.
class ChildProcess {
public:
    explicit ChildProcess(std::function<char(int step)> script)
    {
        int down[2], up[2];
        EXPECT_EQ(pipe(down), 0);
        EXPECT_EQ(pipe(up), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            char step;
            while (read(down[0], &step, 1) == 1) {
                const char answer = script(step);
                if (write(up[1], &answer, 1) != 1 || answer == 'x') break;
            }
            _exit(0);  // a mutex still held is left to the kernel: abandoned
        }
        close(down[0]);
        close(up[1]);
        toChild_ = down[1];
        fromChild_ = up[0];
    }
    ~ChildProcess()
    {
        close(toChild_);
        close(fromChild_);
        Reap();
    }
    char Step(int step)
    {
        const char c = static_cast<char>(step);
        char answer = '?';
        if (write(toChild_, &c, 1) != 1 || read(fromChild_, &answer, 1) != 1) return '!';
        return answer;
    }
    void Reap()
    {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

char WaitResultLetter(DWORD result)
{
    switch (result) {
    case WAIT_OBJECT_0: return 'o';
    case WAIT_ABANDONED: return 'a';
    case static_cast<DWORD>(WAIT_TIMEOUT): return 't';
    default: return 'f';
    }
}

}  // namespace

class SyncObjectsTest : public MachineRootTest {};

TEST_F(SyncObjectsTest, NamedMutexHeldByAnotherProcessTimesOutAndIsAbandonedWhenItDies)
{
    HANDLE held = nullptr;
    ChildProcess child([&](int step) -> char {
        if (step == 1) {
            held = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
            return WaitResultLetter(WaitForSingleObject(held, 0));
        }
        return 'x';  // ends with the mutex held
    });
    ASSERT_EQ(child.Step(1), 'o');

    SetLastError(0);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(mutex, 30), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    EXPECT_EQ(child.Step(2), 'x');
    child.Reap();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);  // taken, with the news that its holder died
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);   // and now owned again, recursively
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(SyncObjectsTest, NamedMutexReleasedByAnotherProcessCanBeTakenAndWaitedFor)
{
    HANDLE held = nullptr;
    ChildProcess child([&](int step) -> char {
        switch (step) {
        case 1:
            held = CreateMutexW(nullptr, TRUE, L"Global\\shared");  // new: owned at once
            return GetLastError() == 0 ? 'n' : 'e';
        case 2:
            return ReleaseMutex(held) ? 'r' : 'f';
        default:
            return 'x';
        }
    });
    ASSERT_EQ(child.Step(1), 'n');
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\shared");  // one namespace for both prefixes
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread releaser([&] { child.Step(2); });
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);  // a timed wait sees the release
    releaser.join();
    EXPECT_EQ(child.Step(3), 'x');
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(SyncObjectsTest, MutexOfAThreadThatEndedIsAbandoned)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &mutex, FALSE, 0, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Closing the last handle while this thread owns it leaves the thread's bookkeeping intact.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(SyncObjectsTest, EventsReleaseOneOrAllWaiters)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, 400) == WAIT_OBJECT_0) ++woken;
            });
        Sleep(50);
        EXPECT_TRUE(SetEvent(event));
        for (auto& w : waiters) w.join();
        EXPECT_EQ(woken, manual ? 3 : 1) << "manual " << manual;
        // Manual: stays set until reset. Auto: the signal went to the one waiter.
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseHandle(event);
    }
    HANDLE initiallySet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(initiallySet);
}

TEST_F(SyncObjectsTest, NamedEventCrossesProcessesAndStartsAfreshWhenNobodyHoldsIt)
{
    HANDLE exitEvent = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
    ASSERT_NE(exitEvent, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    ChildProcess child([&](int step) -> char {
        if (step == 1) {
            HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, L"_QVKovoInstallerExitEvent");
            return event ? WaitResultLetter(WaitForSingleObject(event, 5000)) : 'f';
        }
        return 'x';
    });
    std::thread setter([&] {
        Sleep(30);
        SetEvent(exitEvent);
    });
    EXPECT_EQ(child.Step(1), 'o');
    setter.join();
    EXPECT_EQ(child.Step(2), 'x');
    child.Reap();

    // Set while nobody waits, then every handle closed: the next creator gets a new, clear event.
    SetEvent(exitEvent);
    CloseHandle(exitEvent);
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, L"_QVKovoInstallerExitEvent");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(again);
}

TEST_F(SyncObjectsTest, NamesAreCheckedAndKindsKeptApart)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Kovo.Name");
    ASSERT_NE(mutex, nullptr);
    struct Case {
        std::function<HANDLE()> call;
        DWORD error;
    };
    const std::wstring tooLong(261, L'n');
    const Case cases[] = {
        {[] { return CreateEventW(nullptr, FALSE, FALSE, L"Kovo.Name"); }, ERROR_INVALID_HANDLE},
        {[] { return OpenEventW(SYNCHRONIZE, FALSE, L"Kovo.Name"); }, ERROR_INVALID_HANDLE},
        {[] { return OpenMutexW(SYNCHRONIZE, FALSE, L"kovo.name"); }, ERROR_FILE_NOT_FOUND},  // case counts
        {[] { return OpenEventW(SYNCHRONIZE, FALSE, L"Nobody"); }, ERROR_FILE_NOT_FOUND},
        {[] { return CreateMutexW(nullptr, FALSE, L"..\\..\\registry.db"); }, ERROR_BAD_PATHNAME},
        {[] { return CreateEventW(nullptr, FALSE, FALSE, L"Global\\a\\b"); }, ERROR_BAD_PATHNAME},
        {[&] { return CreateMutexW(nullptr, FALSE, tooLong.c_str()); }, ERROR_FILENAME_EXCED_RANGE},
        {[] { return OpenMutexW(SYNCHRONIZE, FALSE, nullptr); }, ERROR_INVALID_PARAMETER},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SetLastError(0);
        EXPECT_EQ(cases[i].call(), nullptr) << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << i;
    }
    HANDLE same = CreateMutexW(nullptr, TRUE, L"Kovo.Name");  // exists: not owned by this call
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ReleaseMutex(same));
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(same);
    CloseHandle(mutex);
    // Nothing of the machine outside its objects folder was touched by the hostile name.
    EXPECT_FALSE(std::filesystem::exists(root_ / "registry.db"));
}

// Processes of older and newer builds meet at the same names: the file of a name is the SHA-256 of its UTF-8
// bytes, without the namespace prefix, and must not change with the digest's implementation.
TEST_F(SyncObjectsTest, NamedObjectsLiveInFilesNamedByTheDigestOfTheName)
{
    const std::wstring longest(253, L'x');  // with "Global\\" the longest name taken
    const struct {
        std::wstring name;
        const char* file;
    } cases[] = {
        {L"KovoProbe", "4e16a5ce91db631111e3607b5cdee8a5451f8986185bd7b08d215bc8e7392c51"},
        {L"Local\\Kovo-\u00c4nderung", "c1db9962a42a39f4cb89a6ad7f3a6ca356ca7ac719fd3eda2f1a52a74f75fb78"},
        {L"Global\\" + longest, "1329e1bd71a6a7b275594ffb7ac73e14c4205c25a39efb2f0e3f2a1b6c7b5856"},
    };
    for (const auto& c : cases) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, c.name.c_str());
        ASSERT_NE(event, nullptr);
        EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "kernel_objects" / c.file)) << c.file;
        CloseHandle(event);
    }
}
