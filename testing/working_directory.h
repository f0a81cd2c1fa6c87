// Puts the process's working folder back when a test's scope ends: the code under test may move into the
// test's machine, which the test removes, and every later test of the same process would run in a removed folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace kovo_testing {

class WorkingDirectoryGuard {
public:
    WorkingDirectoryGuard() : saved_(std::filesystem::current_path()) {}
    ~WorkingDirectoryGuard()
    {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

    const std::filesystem::path& Saved() const { return saved_; }

private:
    std::filesystem::path saved_;
};

}  // namespace kovo_testing
