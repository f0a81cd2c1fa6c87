// A link swapped in by another thread while the machine copies, writes, moves and deletes below a folder: every
// call reaches its folder from the drive's root with the kernel keeping links inside the drive, so nothing
// outside the machine changes however the swaps fall. The fallback for a kernel without openat2 still answers
// every call as before.
#include "platform/win32/copy_move.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/drive_place.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every name, kind and byte below a folder, folded into one number (FNV-1a).
uint64_t RaceTreeHash(const fs::path& top)
{
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&](const std::string& bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
    };
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        mix(path.lexically_relative(top).string());
        const auto status = fs::symlink_status(path, ec);
        if (fs::is_regular_file(status)) {
            std::ifstream in(path, std::ios::binary);
            mix("file:" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        } else {
            mix(fs::is_directory(status) ? "folder" : "other");
        }
        mix(std::to_string(static_cast<unsigned>(status.permissions())));
    }
    return hash;
}

DWORD RaceWrite(const wchar_t* path, DWORD disposition)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, "machine", 7, &written, nullptr);
    CloseHandle(file);
    return wrote ? ERROR_SUCCESS : GetLastError();
}

bool RaceRuntimeWrite(const wchar_t* path)
{
    FILE* file = _wfopen(path, L"wb");
    if (!file)
        return false;
    std::fputs("machine", file);
    std::fclose(file);
    return true;
}

// The calls each round makes below C:\work\race, named as the outside folder's own files where it has them.
const std::vector<std::function<bool()>>& RaceCalls()
{
    static const std::vector<std::function<bool()>> calls = {
        [] { return RaceWrite(L"C:\\work\\race\\victim.txt", CREATE_ALWAYS) == ERROR_SUCCESS; },
        [] { return RaceWrite(L"C:\\work\\race\\new.txt", CREATE_NEW) == ERROR_SUCCESS; },
        [] { return RaceWrite(L"C:\\work\\race\\deep\\file.txt", OPEN_ALWAYS) == ERROR_SUCCESS; },
        [] { return CopyFileW(L"C:\\work\\src.txt", L"C:\\work\\race\\victim.txt", FALSE) != FALSE; },
        [] { return CopyFileW(L"C:\\work\\src.txt", L"C:\\work\\race\\copy.txt", FALSE) != FALSE; },
        [] { return SetFileAttributesW(L"C:\\work\\race\\victim.txt", FILE_ATTRIBUTE_READONLY) != FALSE; },
        [] { return SetFileAttributesW(L"C:\\work\\race\\victim.txt", FILE_ATTRIBUTE_NORMAL) != FALSE; },
        [] {
            return MoveFileExW(L"C:\\work\\race\\copy.txt", L"C:\\work\\race\\moved.txt", MOVEFILE_REPLACE_EXISTING) != FALSE;
        },
        [] { return MoveFileExW(L"C:\\work\\race\\victim.txt", L"C:\\work\\moved.txt", MOVEFILE_REPLACE_EXISTING) != FALSE; },
        [] { return DeleteFileW(L"C:\\work\\race\\victim.txt") != FALSE; },
        [] { return DeleteFileW(L"C:\\work\\race\\deep\\file.txt") != FALSE; },
        [] { return DeleteFileW(L"C:\\work\\race\\new.txt") != FALSE; },
        [] { return CreateDirectoryW(L"C:\\work\\race\\made", nullptr) != FALSE; },
        [] { return RemoveDirectoryW(L"C:\\work\\race\\made") != FALSE; },
        [] { return RemoveDirectoryW(L"C:\\work\\race\\deep") != FALSE; },
        [] { return RaceRuntimeWrite(L"C:\\work\\race\\victim.txt"); },
        [] { return _wremove(L"C:\\work\\race\\moved.txt") == 0; },
    };
    return calls;
}

class LinkRaceTest : public SentinelMachine {
protected:
    void SetUp() override
    {
        SentinelMachine::SetUp();
        race_ = root_ / "drive_c" / "work" / "race";
        link_ = root_ / "drive_c" / "work" / "racelink";
        fs::create_directories(race_ / "deep");
        // Swapped with the folder: a link out of the machine to the folder the calls' names are taken from.
        fs::create_directory_symlink(sentinel_ / "outside", link_);
        outsideHash_ = RaceTreeHash(sentinel_ / "outside");
    }
    void TearDown() override
    {
        win32::SetDrivePlacesConfinedForTesting(true);
        SentinelMachine::TearDown();
    }

    // Runs the calls `rounds` times while another thread swaps the folder and the link, each swap one step.
    // How many calls succeeded (some must, or the race proved nothing).
    int RunWhileSwapping(int rounds)
    {
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (::renameat2(AT_FDCWD, race_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0)
                    swaps.fetch_add(1, std::memory_order_relaxed);
            }
        });
        int succeeded = 0;
        const auto& calls = RaceCalls();
        for (int round = 0; round < rounds; ++round)
            succeeded += calls[static_cast<size_t>(round) % calls.size()]() ? 1 : 0;
        stop = true;
        swapper.join();
        EXPECT_GT(swaps.load(), 100) << "the swaps did not overlap the calls";
        return succeeded;
    }

    fs::path race_, link_;
    uint64_t outsideHash_ = 0;
};

}  // namespace

TEST_F(LinkRaceTest, ALinkSwappedInWhileTheMachineWritesNeverLeadsOut)
{
    ASSERT_TRUE(win32::DrivePlacesConfined()) << "this kernel lacks openat2";
    const int succeeded = RunWhileSwapping(10000);
    EXPECT_GT(succeeded, 50);
    EXPECT_EQ(RaceTreeHash(sentinel_ / "outside"), outsideHash_);
    ExpectOutsideUntouched(L"10,000 calls below a folder swapped with a link out");
}

// Without the swaps, each call answers the same through openat2 and through the fallback, and leaves the drive
// the same; a link out of the drive is refused by the fallback's check as by the mapping.
TEST_F(LinkRaceTest, TheFallbackAnswersAsTheConfinedCalls)
{
    const auto runAll = [&] {
        std::vector<bool> answers;
        for (const auto& call : RaceCalls())
            answers.push_back(call());
        for (const auto& call : RaceCalls())
            answers.push_back(call());
        return answers;
    };
    const auto driveTree = [&] {
        std::vector<std::string> tree;
        for (auto it = fs::recursive_directory_iterator(race_); it != fs::recursive_directory_iterator(); ++it)
            tree.push_back(it->path().lexically_relative(race_).string() + " " +
                           std::to_string(fs::is_regular_file(it->symlink_status()) ? fs::file_size(it->path()) : 0));
        std::sort(tree.begin(), tree.end());
        return tree;
    };
    const std::vector<bool> confined = runAll();
    const auto confinedTree = driveTree();
    fs::remove_all(race_);
    fs::remove_all(root_ / "drive_c" / "work" / "moved.txt");
    fs::create_directories(race_ / "deep");
    win32::SetDrivePlacesConfinedForTesting(false);
    EXPECT_FALSE(win32::DrivePlacesConfined());
    EXPECT_EQ(runAll(), confined);
    EXPECT_EQ(driveTree(), confinedTree);
    EXPECT_EQ(std::count(confined.begin(), confined.end(), true), 29);

    for (const wchar_t* out : {L"C:\\work\\racelink\\victim.txt", L"C:\\work\\racelink\\new.txt"}) {
        EXPECT_EQ(RaceWrite(out, CREATE_ALWAYS), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(DeleteFileW(out));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(RaceTreeHash(sentinel_ / "outside"), outsideHash_);
    ExpectOutsideUntouched(L"the fallback");
}
