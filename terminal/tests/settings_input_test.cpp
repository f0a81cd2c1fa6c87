// dorvex.ini that is no regular file (a FIFO, /dev/zero, a character device): dorvex starts at once with its
// defaults and says the settings file could not be read, instead of waiting on it or reading it without end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dorvex_fixture.h"
#include "testing/non_regular_inputs.h"

namespace dorvex_test {
namespace {

class SettingsInput : public DorvexTest {};

TEST_F(SettingsInput, ANonRegularSettingsFileIsRefusedAtStart) {
    for (const auto& c : kovo_testing::kNonRegularCases) {
        SCOPED_TRACE(c.name);
        kovo_testing::MakeNonRegular(c.kind, "dorvex.ini");
        popups.clear();
        // The engine runs on this thread: a watchdog releases a reader blocked on the FIFO.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) kovo_testing::ReleaseFifoReaders("dorvex.ini");
        });
        const auto started = std::chrono::steady_clock::now();
        const int start = Start();
        const auto took = std::chrono::steady_clock::now() - started;
        done = true;
        watchdog.join();
        ASSERT_EQ(start, 0);
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_EQ(baudrate, 9600);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0],
                  "Warnung|Die Einstellungsdatei dorvex.ini ist beschädigt (Fehler -5001).\n"
                  "Nicht lesbare Einstellungen behalten ihre Voreinstellung.\n"
                  "Die alte Datei ist als dorvex.ini.bak gesichert.");
        TearDown();  // a fresh engine and folder for the next kind
        SetUp();
    }
}

}  // namespace
}  // namespace dorvex_test
