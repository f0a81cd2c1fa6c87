// The handle table under churn: records opened and closed in a shuffled order, with handles far apart alive
// at once so that they share slots, must each keep answering for their own object until closed, and never after.
#include "platform/installer/msi_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(HandleTable, ChurnKeepsEveryOpenHandleAndNoClosedOne)
{
    std::mt19937 random(20261215);
    std::map<MSIHANDLE, int> open;  // handle -> the number its record holds
    int made = 0;
    auto make = [&] {
        MSIHANDLE record = MsiCreateRecord(1);
        ASSERT_NE(record, 0u);
        ASSERT_EQ(MsiRecordSetInteger(record, 1, ++made), ERROR_SUCCESS);
        ASSERT_TRUE(open.emplace(record, made).second) << "a handle handed out twice";
    };
    auto allAnswer = [&] {
        for (const auto& [handle, number] : open)
            ASSERT_EQ(MsiRecordGetInteger(handle, 1), number) << "handle " << handle;
    };
    const MSIHANDLE lasting = MsiCreateRecord(1);  // pins an early handle while tens of thousands follow
    MsiRecordSetInteger(lasting, 1, -1);
    for (int step = 0; step < 40000; ++step) {
        // Grows to a few hundred open handles, then shrinks to none and grows again.
        const bool growing = (step / 5000) % 2 == 0;
        if (open.empty() || std::uniform_int_distribution<int>(0, 99)(random) < (growing ? 60 : 35)) {
            make();
        } else {
            auto victim = open.begin();
            std::advance(victim, std::uniform_int_distribution<size_t>(0, open.size() - 1)(random));
            const MSIHANDLE closed = victim->first;
            ASSERT_EQ(MsiRecordGetInteger(closed, 1), victim->second);
            open.erase(victim);
            ASSERT_EQ(MsiCloseHandle(closed), ERROR_SUCCESS);
            ASSERT_EQ(MsiRecordGetInteger(closed, 1), MSI_NULL_INTEGER);
            ASSERT_EQ(MsiCloseHandle(closed), ERROR_INVALID_HANDLE);
        }
        if (step % 997 == 0)
            allAnswer();
        if (HasFatalFailure())
            return;
    }
    allAnswer();
    EXPECT_EQ(MsiRecordGetInteger(lasting, 1), -1);
    for (const auto& [handle, number] : open)
        EXPECT_EQ(MsiCloseHandle(handle), ERROR_SUCCESS);
    EXPECT_EQ(MsiCloseHandle(lasting), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordGetFieldCount(lasting), static_cast<UINT>(-1));
}

// Two threads read one record while both try to close it: exactly one close succeeds, each thread reads the
// record's own value until it sees the handle closed and nothing after, whichever thread made or closed it.
TEST(HandleTable, LookupsRacingACloseSeeTheRecordOrNothing)
{
    constexpr int kRounds = 3000;
    std::barrier<> meet(2);
    std::atomic<MSIHANDLE> shared{0};
    std::atomic<int> closesWon{0};
    std::atomic<int> faults{0};
    auto side = [&](bool maker) {
        std::mt19937 random(maker ? 7 : 11);
        for (int round = 0; round < kRounds; ++round) {
            // The maker alternates, so that a record kept by the thread that made it is closed by the other one.
            if (maker == (round % 2 == 0)) {
                const MSIHANDLE record = MsiCreateRecord(1);
                MsiRecordSetInteger(record, 1, round);
                shared.store(record);
            }
            meet.arrive_and_wait();
            const MSIHANDLE record = shared.load();
            const int closeAt = std::uniform_int_distribution<int>(0, 40)(random);
            bool seenClosed = false;
            for (int step = 0; step < 60; ++step) {
                if (step == closeAt) {
                    const UINT answer = MsiCloseHandle(record);
                    if (answer == ERROR_SUCCESS)
                        ++closesWon;
                    else if (answer != ERROR_INVALID_HANDLE)
                        ++faults;
                    seenClosed = true;
                }
                const int value = MsiRecordGetInteger(record, 1);
                if (value == MSI_NULL_INTEGER)
                    seenClosed = true;
                else if (value != round || seenClosed)
                    ++faults;
            }
            meet.arrive_and_wait();
        }
    };
    std::thread other(side, false);
    side(true);
    other.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(closesWon.load(), kRounds) << "each record closed exactly once";
    EXPECT_EQ(MsiRecordGetInteger(shared.load(), 1), MSI_NULL_INTEGER);
}

} // namespace
