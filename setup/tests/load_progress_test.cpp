// The load's progress feed as the window that shows it receives it: the range from the number of parts, the
// start, and the timer's steps on the test clock, fast at first and slower later, until the load ends them.
#include "config/ConfigInfo.h"
#include "platform/win32/clock.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/window_table.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_test_support.h"
#include "testing/pe_fixture.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<UINT, LPARAM>> progressSeen;

LRESULT RecordProgress(HWND, UINT message, WPARAM, LPARAM lParam)
{
    progressSeen.emplace_back(message, lParam);
    return 0;
}

class LoadProgress : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        const std::filesystem::path dist = root_ / "drive_c" / "dist";
        std::filesystem::create_directories(dist);
        std::filesystem::copy_file(
            kovo_testing::BuildPeDll(root_, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Demo Suite\"\nEND\n"), dist / "custom.dll");
        std::string parts = "[Parts]\n", sections;
        for (int i = 1; i <= 50; ++i) {
            parts += "P" + std::to_string(i) + "=1\n";
            sections += "[P" + std::to_string(i) + "]\nPath=p" + std::to_string(i) + ".msi\n";
        }
        ini_test::WriteBytes(dist / "setup.ini",
                             "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\n"
                             "GUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n[Utilities]\n"
                             "UpgradeManagerPostProcessor=post.exe\n[Installation Types]\nTypical\n[Typical]\nLevel=3\n"
                             "[Merged]\nPath=merged.msi\n" + parts + sections);
        ini_test::WriteBytes(dist / "post.exe", "");
        ini_test::WriteBytes(dist / "merged.msi", "x");
        win32::SetProcessCommandLine(L"setup.exe");
        previousClock_ = win32::SetClock(clock_);
        progressSeen.clear();
    }
    void TearDown() override
    {
        win32::SetClock(previousClock_);
        MachineFixture::TearDown();
    }
    // Messages of this thread handed to their window, as a pump would.
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    size_t Steps()
    {
        size_t steps = 0;
        for (const auto& [message, value] : progressSeen)
            steps += message == 1037;
        progressSeen.clear();
        return steps;
    }

    std::shared_ptr<win32::ManualClock> clock_ = std::make_shared<win32::ManualClock>();
    std::shared_ptr<win32::Clock> previousClock_;
};

TEST_F(LoadProgress, RangeFromThePartsAndTimerSteps)
{
    CSetupApp app;
    CConfigInfo& config = *app.GetConfig();
    RunStartupConfigurationPhases(config);
    config.Populate();
    ASSERT_EQ(config.GetPartCount(), 50u);
    app.PostLoadProgress(0);  // no target yet: nothing
    HWND target = win32::RegisterWindow(RecordProgress);
    app.SetProgressTarget(target);
    app.PostLoadProgress(0);
    Pump();
    EXPECT_EQ(progressSeen, (std::vector<std::pair<UINT, LPARAM>>{{1035, 358}, {1038, 0}}));
    progressSeen.clear();

    app.PostLoadProgress(4);
    Pump();
    EXPECT_EQ(Steps(), 0u);
    std::vector<size_t> perTick;
    for (int tick = 1; tick <= 90; ++tick) {
        clock_->Advance(500'000'000);
        Pump();
        perTick.push_back(Steps());
    }
    // 500 / (ticks² / 64 + 100) steps, at least one: four up to tick 40, three up to tick 65, then two.
    EXPECT_EQ(perTick[0], 4u);
    EXPECT_EQ(perTick[39], 4u);
    EXPECT_EQ(perTick[40], 3u);
    EXPECT_EQ(perTick[64], 3u);
    EXPECT_EQ(perTick[65], 2u);
    EXPECT_EQ(perTick[89], 2u);
    size_t total = 0;
    for (size_t steps : perTick)
        total += steps;
    // The load ends: the bar fills to 350 steps and the timer stops.
    app.PostLoadProgress(3);
    Pump();
    EXPECT_EQ(Steps(), 350 - total);
    clock_->Advance(5'000'000'000);
    Pump();
    EXPECT_EQ(Steps(), 0u);
    win32::UnregisterWindow(target);
}

// The whole load of the demo distribution feeds the bar: the range and the start, steps for the parts and for
// each initialisation step, then the rest up to 350 when the load ends, after which the timer is gone.
class DemoLoadProgress : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        std::filesystem::copy(KOVO_SETUP_DEMO_DIR, root_ / "drive_c" / "dist");
        win32::SetProcessCommandLine(L"setup.exe /root C:\\dist /ini setup.ini /qb /acceptlicenses yes");
        previousClock_ = win32::SetClock(clock_);
        progressSeen.clear();
    }
    void TearDown() override
    {
        win32::SetClock(previousClock_);
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
    std::shared_ptr<win32::ManualClock> clock_ = std::make_shared<win32::ManualClock>();
    std::shared_ptr<win32::Clock> previousClock_;
};

class LoadingApp : public CSetupApp {
public:
    using CSetupApp::LoadPackage;
};

TEST_F(DemoLoadProgress, TheLoadFeedsTheBarFromStartToFull)
{
    LoadingApp app;
    app.ParseCommandLine(app.GetCmdLine());
    CConfigInfo& config = *app.GetConfig();
    RunStartupConfigurationPhases(config);
    HWND target = win32::RegisterWindow(RecordProgress);
    app.SetProgressTarget(target);
    app.LoadPackage();
    const auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    };
    pump();
    std::vector<std::pair<UINT, LPARAM>> expected = {{1035, 353}, {1038, 0}};
    // One step as the parts start and one per ten part records (the demo has two), one per initialisation step,
    // then the 350 of the timer's share, which the end of the load fills at once.
    expected.insert(expected.end(), 2 + 13 + 350, {1037, 0});
    EXPECT_EQ(progressSeen, expected);
    progressSeen.clear();
    clock_->Advance(5'000'000'000);
    pump();
    EXPECT_TRUE(progressSeen.empty());
    win32::UnregisterWindow(target);
}

}  // namespace
