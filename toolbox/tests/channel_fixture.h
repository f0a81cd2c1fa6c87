// Test fixture for the logging channel: a fresh machine root and debug log file per test, a manual clock,
// and the process's one channel object and working folder put back to their state after construction.
#pragma once

#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"
#include "platform/win32/utf16_file.h"
#include "testing/working_directory.h"
#include "toolbox/KovoOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kovo_toolbox_testing {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folder_ = std::filesystem::temp_directory_path() / "kovo-toolbox-tests" /
                  (std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "machine" / "drive_c");
        setenv("SETUP_MACHINE_ROOT", (folder_ / "machine").c_str(), 1);
        // The test's files lie on the host drive beside the machine: its owner lets the machine change them.
        std::ofstream(folder_ / "machine" / "drives") << "Z+=/\n";
        clock_ = std::make_shared<win32::ManualClock>();
        win32::SetClock(clock_);
        ResetChannel();
    }

    void TearDown() override
    {
        ResetChannel();
        win32::SetClock(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void ResetChannel()
    {
        using KovoToolbox::KovoOutput;
        KovoOutput* data = KovoOutput::GetData();
        KovoOutput::OpenDebugLog(false);
        KovoOutput::FlushErrorReport();
        KovoOutput::ClearUserLog();
        data->SetErrorKept(false);
        data->SetDebugLogPrepared(false);
        data->SetLastLineWasUser(false);
        data->SetTimeStampNext(false);
        data->SetTimeStampAll(false);
        data->SetAbortRequested(false);
        KovoOutput::SetLoggingMode(KovoToolbox::QueueUserLogMessages);
        KovoOutput::SetLanguage(9);
        KovoOutput::SetUserMessageCallback(nullptr);
        KovoOutput::SetDebugLogFile(L"", false);
        while (data->GetHandlerCount() > 0)
            data->RemoveHandler(0);
    }

    // Opens a fresh debug log file in the test's folder and returns its host path.
    std::filesystem::path OpenFreshDebugLog(const std::string& name = "debug.log")
    {
        const auto path = folder_ / name;
        KovoToolbox::KovoOutput::SetDebugLogFile(win32::FromHostPath(path).c_str(), false);
        KovoToolbox::KovoOutput::OpenDebugLog(true);
        return path;
    }

    static std::string FileBytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The bytes a debug log holds for these lines: FF FE, then each line as UTF-16LE.
    static std::string DebugLogBytes(const std::wstring& text)
    {
        return std::string("\xFF\xFE", 2) + win32::ToUtf16LeBytes(text);
    }

    static std::vector<std::wstring> DrainUserLog()
    {
        std::vector<std::wstring> lines;
        while (const wchar_t* line = KovoToolbox::KovoOutput::GetNextUserLogMessage())
            lines.emplace_back(line);
        return lines;
    }

    std::filesystem::path folder_;
    std::shared_ptr<win32::ManualClock> clock_;
    kovo_testing::WorkingDirectoryGuard workingDirectory_;  // a test may move into the machine
};

}  // namespace kovo_toolbox_testing
