// Files that are not regular in an input's place (a FIFO, a link to /dev/zero, a character device) and a
// bounded run of the call that must refuse them, so that a regression fails its test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace kovo_testing {

enum class NonRegularKind { Fifo, Zero, CharacterDevice };

struct NonRegularCase {
    const char* name;
    NonRegularKind kind;
};

inline constexpr NonRegularCase kNonRegularCases[] = {
    {"FIFO", NonRegularKind::Fifo},
    {"link to /dev/zero", NonRegularKind::Zero},
    {"character device /dev/null", NonRegularKind::CharacterDevice},
};

// Puts the kind at `at`, replacing what was there.
inline void MakeNonRegular(NonRegularKind kind, const std::filesystem::path& at)
{
    std::error_code ignored;
    std::filesystem::remove(at, ignored);
    std::filesystem::create_directories(at.parent_path(), ignored);
    bool made = false;
    switch (kind) {
    case NonRegularKind::Fifo: made = ::mkfifo(at.c_str(), 0600) == 0; break;
    case NonRegularKind::Zero: made = ::symlink("/dev/zero", at.c_str()) == 0; break;
    case NonRegularKind::CharacterDevice: made = ::symlink("/dev/null", at.c_str()) == 0; break;
    }
    ASSERT_TRUE(made) << at;
}

// A reader blocked opening the FIFO gets past its open and then reads the end of the file.
inline void ReleaseFifoReaders(const std::filesystem::path& fifo)
{
    struct stat info {};
    if (::lstat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// Runs call on a thread of its own and returns its result. A call still running after `limit` fails the test;
// a reader blocked on `fifo` is then released, and a call that still does not end stops the test program,
// since it can be neither joined nor left behind.
template <class Call>
auto FinishesWithin(std::chrono::milliseconds limit, const std::filesystem::path& fifo, Call call)
{
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not end within " << limit.count() << " ms";
        for (int i = 0; i < 50 && result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
            ReleaseFifoReaders(fifo);
        if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "a call on a non-regular file never ended: stopping\n");
            std::_Exit(2);
        }
    }
    runner.join();
    return result.get();
}

}  // namespace kovo_testing
