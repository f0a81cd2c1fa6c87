// The setup program's entry: the system libraries its windows need, then the class library's standard entry
// over the one application object; the whole exit code reaches a parent that asks for it.
#include "platform/installer/product_store.h"
#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"
#include "platform/win32/process.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/winerror.h"
#include "platform/win32/win_app.h"
#include "setup/EnvironmentChecks.h"
#include "setup/SetupApp.h"
#include "setup/SetupMessageBoxes.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

// The host's clocks with the wall time held at one instant, UTC, so that a test can compare logs whole.
class HeldWallClock : public win32::SystemClock {
public:
    explicit HeldWallClock(int64_t utcFileTime) : utc_(utcFileTime) {}
    int64_t UtcFileTime() override { return utc_; }
    int64_t LocalOffsetSeconds(int64_t) override { return 0; }

private:
    int64_t utc_;
};

// $SETUP_HELD_CLOCK: seconds since 1970-01-01 UTC at which the program's wall clock stands.
void HoldWallClockWhenAsked()
{
    const char* text = std::getenv("SETUP_HELD_CLOCK");
    if (!text || !*text)
        return;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end || seconds < 0 || seconds > 32503680000LL)  // the year 3000
        return;
    win32::SetClock(std::make_shared<HeldWallClock>(win32::kFileTimeUnixEpoch + seconds * 10000000LL));
}

// $SETUP_LOAD_DELAY_MS: how long each step of the load waits (a cancel cuts it short), so that a test can cancel
// a load while it runs.
void DelayLoadWhenAsked()
{
    const char* text = std::getenv("SETUP_LOAD_DELAY_MS");
    if (!text || !*text)
        return;
    char* end = nullptr;
    const unsigned long milliseconds = std::strtoul(text, &end, 10);
    if (!*end && milliseconds <= 600000)
        CSetupApp::SetLoadDelayForTests(static_cast<unsigned>(milliseconds));
}

// A relative $SETUP_EXIT_CODE_FILE names a file in the folder setup was started in, not in the distribution's
// folder the load moves into.
void AnchorExitCodeFile()
{
    const char* file = std::getenv("SETUP_EXIT_CODE_FILE");
    if (!file || !*file || *file == '/')
        return;
    std::error_code error;
    const std::filesystem::path anchored = std::filesystem::absolute(file, error);
    if (!error)
        ::setenv("SETUP_EXIT_CODE_FILE", anchored.c_str(), 1);
}

}  // namespace

int main()
{
    // The machine's stores take their cache pages from the heap as a connection uses them, not twenty at its first
    // read: a run reads a few pages of each store, and every page first touched costs a fault.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // Nothing reads SQLite's memory statistics, and keeping them takes one process-wide lock around every allocation
    // of every connection: the stores' builder and the main thread would queue on it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    AnchorExitCodeFile();
    HoldWallClockWhenAsked();
    DelayLoadWhenAsked();
    InstallSetupMessageBoxes();
    // A help request touches nothing: no machine root, no registry value.
    if (const std::optional<int> help = AnswerHelpRequest())
        return win32::ReportExitCode(*help);
    // The registry's store is made (on a fresh machine) and its connection opened on another core while this
    // thread lays out the machine and reads the distribution: the start-up writes the registry at once. The
    // installer's store is made ahead once the run has found its setup.ini (a run refused without one never needs
    // it, nor waits at its end for a build to finish), and linked by its first write, so that a run that installs
    // nothing leaves none.
    win32::OpenRegistryStoreAhead();
    CSetupApp::SetConfigurationFoundStep(&msi_service::ProductStore::MakeAhead);
    // A fresh machine root is a Windows machine too: its drive C: and known folders exist.
    win32::EnsureMachineLayout();
    if (!CheckMachineRootWritable())
        return win32::ReportExitCode(ERROR_ACCESS_DENIED);
    if (!CheckPrerequisiteLibraries())
        return win32::ReportExitCode(-1);
    int code = -1;
    {
        CSetupApp app;
        if (!CheckMachineRootRoom(app.GetExitEventError()))
            return win32::ReportExitCode(ERROR_DISK_FULL);
        // A registry store not made yet (the one made ahead may have found no room) is made now: no room for it is
        // the same refusal. A store already there is opened where the run first needs it.
        std::error_code noStore;
        if (!std::filesystem::exists(win32::MachineRoot() / "registry.db", noStore) &&
            !CheckMachineRootRoom(win32::RegistryStore::Current().OpenForWriting()))
            return win32::ReportExitCode(ERROR_DISK_FULL);
        code = AfxWinMain(nullptr, nullptr, nullptr, 1);
    }
    return win32::ReportExitCode(code);
}
