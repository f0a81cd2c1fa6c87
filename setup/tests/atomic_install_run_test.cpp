// The demo's install and removal through the real setup program are all or nothing: a process killed after a
// record of an install journal, or a disk full from a write of the run on, leaves each part wholly installed or
// wholly absent once the next start has run (it puts abandoned journals back before it plans), and an install and
// a removal after it end clean. The fault hooks are environment variables of the setup process; every record and
// every write is tried on a small package in the installer's own tests, a stride of them here.
#include "platform/installer/tests/install_test_support.h"
#include "platform/win32/host_path.h"
#include "platform/win32/write_faults.h"
#include "testing/fault_stride.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DemoPart {
    const wchar_t* productCode;
    const char* file;  // below drive C:
};

const DemoPart kDemoParts[] = {
    {L"{C0DE0000-0000-4000-8000-0000000000A1}", "Program Files (x86)/Kovo Demo/viewer.txt"},
    {L"{C0DE0000-0000-4000-8000-0000000000A2}", "Program Files (x86)/Kovo Demo/Tools/tools.txt"},
};

class AtomicSetupRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-atomic-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(box_);
        root_ = box_ / "machine";
        fs::create_directories(root_ / "drive_c" / "demo");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        fs::copy(KOVO_SETUP_DEMO_DIR, root_ / "drive_c" / "demo");
        std::ofstream(root_ / "drive_c" / "absent.ini", std::ios::binary) << "[Features]\r\nViewer=Absent\r\nTools=Absent\r\n";
        // This process's own writes are never refused: its fault state is read now, before any hook is set.
        win32::InjectDiskFull(0);
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }

    // setup on the demo, silent (or basic: it plans and stops before the wizard), with a fault hook set.
    SetupProcessEnd Setup(const std::vector<std::string>& arguments, const char* hook = nullptr, long value = 0)
    {
        std::vector<std::string> args{"/root", "C:\\demo", "/ini", "setup.ini", "/acceptlicenses", "yes"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (hook)
            ::setenv(hook, std::to_string(value).c_str(), 1);
        SetupProcessEnd end = RunSetupProcess(args, box_, box_ / "stderr.txt", box_ / "exit.code");
        if (hook)
            ::unsetenv(hook);
        return end;
    }
    std::string Errors() const
    {
        std::ifstream in(box_ / "stderr.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The machine without what every run of setup adds (its summary logs).
    std::vector<std::string> Machine() const
    {
        std::vector<std::string> lines;
        for (const auto& line : install_test::MachineSnapshot())
            if (line.find("C:/ProgramData/Quorvant") == std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // After the next start: no journal is left, and each part is there exactly when the store says it is.
    void ExpectPartsWhole(const std::string& at)
    {
        EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Config.Msi")) << at;
        for (const DemoPart& part : kDemoParts)
            EXPECT_EQ(MsiQueryProductStateW(part.productCode) == INSTALLSTATE_DEFAULT, fs::exists(root_ / "drive_c" / part.file))
                << at << " " << part.file;
    }
    // The next start (basic, under the wizard's window) puts the journal back and installs; then a silent install
    // and a removal both end clean.
    void NextStartAndCleanRun(const std::string& at)
    {
        EXPECT_EQ(Setup({"/qb"}).code, 0) << at;
        ExpectPartsWhole(at);
        EXPECT_EQ(Setup({"/q"}).code, 0) << at;
        for (const DemoPart& part : kDemoParts)
            EXPECT_EQ(MsiQueryProductStateW(part.productCode), INSTALLSTATE_DEFAULT) << at;
        EXPECT_EQ(Setup({"/q", "C:\\absent.ini"}).code, 0) << at;
        EXPECT_EQ(install_test::SnapshotChanges(baseline_, Machine()), "") << at;
    }
    void TakeBaseline()
    {
        // One install and removal first: what any run of setup leaves (its own keys) is then in the baseline.
        ASSERT_EQ(Setup({"/q"}).code, 0);
        ASSERT_EQ(Setup({"/q", "C:\\absent.ini"}).code, 0);
        baseline_ = Machine();
    }

    fs::path box_, root_;
    std::vector<std::string> baseline_;
};

TEST_F(AtomicSetupRun, AKillAfterAJournalRecordOfTheDemoIsPutBackByTheNextStart)
{
    TakeBaseline();
    constexpr long kStride = testing_support::FaultStride(7, 11);
    for (const bool removal : {false, true}) {
        long kills = 0;
        for (long n = 1;; n += kStride) {
            const std::string at = std::string(removal ? "removal" : "install") + " killed after record " + std::to_string(n);
            if (removal) {
                ASSERT_EQ(Setup({"/q"}).code, 0) << at;
            }
            const SetupProcessEnd end =
                Setup(removal ? std::vector<std::string>{"/q", "C:\\absent.ini"} : std::vector<std::string>{"/q"},
                      "KOVO_JOURNAL_KILL_AFTER_RECORD", n);
            if (end.exited) {
                EXPECT_EQ(end.code, 0) << at;
                if (!removal) {
                    EXPECT_EQ(Setup({"/q", "C:\\absent.ini"}).code, 0) << at;
                }
                break;
            }
            ASSERT_EQ(end.signal, SIGKILL) << at;
            ++kills;
            NextStartAndCleanRun(at);
        }
        EXPECT_GT(kills * kStride, 2 * 7) << (removal ? "removal" : "install");
    }
}

TEST_F(AtomicSetupRun, ADiskFullFromAWriteOfTheDemoLeavesEachPartWholeAndSaysSo)
{
    TakeBaseline();
    constexpr long kStride = testing_support::FaultStride(41, 61);
    long failed = 0;
    for (long n = 1;; n += kStride) {
        const std::string at = "disk full from write " + std::to_string(n);
        const SetupProcessEnd end = Setup({"/q", "/log", "C:\\full.log"}, "KOVO_DISK_FULL_AT_WRITE", n);
        ASSERT_TRUE(end.exited) << at;
        std::string log;
        for (const auto& line : SetupLogLines(root_ / "drive_c" / "full.log", false))
            log += line + "\n";
        const std::string errors = Errors();
        for (const char* wrong : {"regsvr32", "std::exception", "is corrupt"}) {
            EXPECT_EQ(log.find(wrong), std::string::npos) << at << " " << wrong;
            EXPECT_EQ(errors.find(wrong), std::string::npos) << at << " " << wrong;
        }
        fs::remove(root_ / "drive_c" / "full.log");
        if (end.code == 0) {
            for (const DemoPart& part : kDemoParts)
                EXPECT_EQ(MsiQueryProductStateW(part.productCode), INSTALLSTATE_DEFAULT) << at;
            EXPECT_EQ(Setup({"/q", "C:\\absent.ini"}).code, 0) << at;
            EXPECT_EQ(install_test::SnapshotChanges(baseline_, Machine()), "") << at;
            break;
        }
        ++failed;
        // Once room is back, the next start puts back what a failed rollback kept, and a rerun installs everything.
        NextStartAndCleanRun(at);
    }
    EXPECT_GT(failed * kStride, 5 * 41);
}

} // namespace
