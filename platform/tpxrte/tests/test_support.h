// Shared set-up of the engine tests: offscreen Qt, a fresh engine per test, the sample panels.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/tpxrte/tpxrte.h"
#include "sample_uir.h"

namespace tpx::testing {

struct EngineTest : ::testing::Test {
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_EQ(InitTPXRTE(nullptr, nullptr, nullptr), 1);
    }
    void SetUp() override { ResetForTest(); }
    void TearDown() override { ResetForTest(); }
};

// Every callback of a test lands here, in order.
struct Call {
    int panel, control, event, d1, d2;
    bool operator==(const Call&) const = default;
};
inline std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
}
inline void PrintTo(const Call& c, std::ostream* os) {
    *os << "{" << c.panel << "," << c.control << "," << c.event << "," << c.d1 << "," << c.d2 << "}";
}

}  // namespace tpx::testing
