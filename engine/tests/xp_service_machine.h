// A machine set to Windows XP, where setup itself starts and stops the installer service, with a test clock that
// the operations' waits move, and the distribution that runs them.
#pragma once

#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "platform/win32/clock.h"
#include "platform/win32/machine_settings.h"
#include "testing/msi_fixture.h"
#include "toolbox/WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

class XpServiceMachine : public ::testing::Test {
protected:
    explicit XpServiceMachine(const char* label) : folder_(label) {}

    void SetUp() override
    {
        auto settings = win32::MachineSettings::Current();
        settings.majorVersion = 5;
        settings.minorVersion = 1;
        settings.Save();
        KovoToolbox::ForgetWindowsVersion();
        win32::SetClock(clock_);
    }
    void TearDown() override
    {
        win32::SetClock(nullptr);
        KovoToolbox::ForgetWindowsVersion();
    }
    // Milliseconds the operations slept.
    int64_t Slept() const { return (clock_->MonotonicNanoseconds() - start_) / 1000000; }

    kovo_testing::ScratchFolder folder_;
    std::shared_ptr<win32::ManualClock> clock_ = std::make_shared<win32::ManualClock>();
    int64_t start_ = clock_->MonotonicNanoseconds();
    CConfigInfo config_;
    CDistribution distribution_{config_};
};
