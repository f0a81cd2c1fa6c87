// The terminal's hex view of received bytes (no menu item switches it on; the flag does).
#include <gtest/gtest.h>

#include "dorvex_fixture.h"

namespace dorvex_test {
namespace {

class HexDisplay : public DorvexTest {};

TEST_F(HexDisplay, EveryByteAsTwoDigitsAndALinePerStx) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
    DeviceSim& sim = StartSim(7);
    ASSERT_EQ(Start(), 0);
    optrel = 1;
    ASSERT_TRUE(sim.Send(std::string("A\0\xFF\x02" "B\r", 6)));
    const std::string expected = "41 00 FF \n02 42 0D ";
    EXPECT_TRUE(PumpUntil([&] { return TerminalText() == expected; }, 3.0)) << TerminalText();
    optrel = 0;
}

}  // namespace
}  // namespace dorvex_test
