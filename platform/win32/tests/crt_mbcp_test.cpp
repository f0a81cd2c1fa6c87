// The run-time's multibyte code page: each thread has its own, the ANSI code page until it sets one, and a code
// page that does not exist changes nothing.
#include "platform/win32/code_page.h"
#include "platform/win32/crt_mbcp.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CrtMultibyteCodePage, EachThreadKeepsItsOwn)
{
    const int process = static_cast<int>(GetACP());
    int other = 0;
    std::thread([&] {
        EXPECT_EQ(_setmbcp(932), 0);
        other = _getmbcp();
    }).join();
    EXPECT_EQ(other, 932);
    EXPECT_EQ(_getmbcp(), process) << "another thread's switch stays in that thread";

    struct Case {
        int asked;
        int result;
        int after;
    };
    const Case cases[] = {{1252, 0, 1252}, {_MB_CP_ANSI, 0, process}, {_MB_CP_OEM, 0, static_cast<int>(GetOEMCP())},
                          {_MB_CP_SBCS, 0, 0}, {54321, -1, 0}, {-9, -1, 0}, {_MB_CP_LOCALE, 0, process}};
    std::thread([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(_setmbcp(c.asked), c.result) << c.asked;
            EXPECT_EQ(_getmbcp(), c.after) << c.asked;
        }
    }).join();
    EXPECT_EQ(_getmbcp(), process);
}

}  // namespace
