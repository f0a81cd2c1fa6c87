// A fresh machine root for one test: SETUP_MACHINE_ROOT points at an empty temporary folder while the test runs.
#pragma once

#include "platform/win32/folder_removal.h"
#include "platform/win32/host_path.h"
#include "testing/working_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class MachineRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("machine_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
    }
    void TearDown() override
    {
        // A folder an install took aside is still being removed on another thread: it goes first.
        win32::FinishFolderRemovals();
        ::unsetenv("SETUP_MACHINE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The host file of a Windows path inside this machine.
    std::filesystem::path Host(const wchar_t* windowsPath) const { return win32::ToHostPath(windowsPath); }

    std::filesystem::path root_;

private:
    kovo_testing::WorkingDirectoryGuard workingDirectory_;  // a test may move into the machine
};
