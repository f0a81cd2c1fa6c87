// An install is all or nothing: a component whose folder the table cannot lead to fails the run, a process
// killed at any record of its journal is put back by the next start before anything reads the store, a
// rollback that cannot finish keeps its journal, and a full disk at any write leaves the machine as before
// or as after.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/install_journal.h"
#include "platform/installer/msi_install_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/write_faults.h"
#include "testing/fault_stride.h"

using msi_service::InstallJournal;

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

class InstallAtomic : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-atomic"};
};

// msibuild arguments that move component B into `directory`.
std::string ComponentBIn(const std::string& directory)
{
    return " -q \"UPDATE \\`Component\\` SET \\`Directory_\\`='" + directory + "' WHERE \\`Component\\`='B'\"";
}

// A Directory table of the two-file package with `rows` added, for msibuild -i.
std::filesystem::path DirectoryTable(const kovo_testing::ScratchFolder& folder, const std::string& name, const std::string& rows)
{
    return folder.Write(name + "/Directory.idt", "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
                                                 "TARGETDIR\t\tSourceDir\r\nProgramFilesFolder\tTARGETDIR\t.\r\n"
                                                 "INSTALLDIR\tProgramFilesFolder\tTwo\r\n" + rows);
}

TEST_F(InstallAtomic, AComponentWhoseFolderCannotBeResolvedFailsTheInstall)
{
    std::string deep;
    for (int i = 1; i <= 3000; ++i)
        deep += "D" + std::to_string(i) + "\t" + (i == 1 ? std::string("INSTALLDIR") : "D" + std::to_string(i - 1)) + "\td\r\n";
    struct Case {
        const char* name;
        std::string rows;       // Directory rows added
        std::string directory;  // component B's folder
    };
    const Case cases[] = {
        {"missing", "", "NOWHERE"},
        {"cycle", "LOOPA\tLOOPB\ta\r\nLOOPB\tLOOPA\tb\r\n", "LOOPA"},
        {"cycle above", "LOOPA\tLOOPB\ta\r\nLOOPB\tLOOPA\tb\r\nBELOW\tLOOPA\tc\r\n", "BELOW"},
        {"3000 deep", deep, "D3000"},
    };
    const auto before = MachineSnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("case-") + std::to_string(&c - cases);
        std::string table;
        if (!c.rows.empty())
            table = " -i " + kovo_testing::ShellQuote(DirectoryTable(folder_, name, c.rows).string());
        auto package = install_test::BuildTwoFilePackage(folder_, name, table + ComponentBIn(c.directory));
        const std::filesystem::path log = folder_.Path() / (name + ".log");
        ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        MsiEnableLogW(0, nullptr, 0);
        EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
        std::ifstream in(log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("The folder " + c.directory + " of the component B cannot be resolved\r\n"), std::string::npos) << text;
    }
    // The same package with its folder in place installs.
    auto good = install_test::BuildTwoFilePackage(folder_, "good", ComponentBIn("INSTALLDIR"));
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(good).c_str(), L""), 0u);
    EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_DEFAULT);
}

} // namespace

namespace {

using install_test::InChild;
using install_test::KilledBySignal;

// The next start of another process: its first look at the store puts the killed run back.
void NextStart()
{
    InChild(nullptr, 0, [] { MsiQueryProductStateW(L"{5A1C0001-0000-4000-8000-000000000001}"); });
}

// Kills an install, and then a removal, right after each record of its journal in turn. The next start puts the
// machine back before it reads the store: the machine is then exactly as before or as after the killed run (the
// store with it), and an install and a removal after it both end clean. A recovery killed in its turn at each of
// its steps is finished by the start after it.
TEST_F(InstallAtomic, AKillAtEveryJournalRecordLeavesTheMachineBeforeOrAfter)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "rt");
    const std::wstring path = install_test::Wide(package);
    const auto before = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u);
    const auto after = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
    ASSERT_EQ(MachineSnapshot(), before);
    const auto cleanRoundTrip = [&](const std::string& at) {
        EXPECT_EQ(MsiInstallProductW(path.c_str(), L""), 0u) << at;
        EXPECT_EQ(SnapshotChanges(after, MachineSnapshot()), "") << at;
        EXPECT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u) << at;
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << at;
    };
    long lastInstallRecord = 0;
    const long stride = testing_support::FaultStride(1, 3);
    for (const bool removal : {false, true}) {
        int kills = 0;
        for (long n = 1;; n += stride) {
            const std::string at = std::string(removal ? "removal" : "install") + " killed after record " + std::to_string(n);
            if (removal) {
                ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u);
            }
            const int status = InChild("KOVO_JOURNAL_KILL_AFTER_RECORD", n, [&] {
                ::_exit(static_cast<int>(MsiInstallProductW(path.c_str(), removal ? L"REMOVE=ALL" : L"") & 0xFF));
            });
            if (!KilledBySignal(status)) {
                // Past the run's last record: it went through.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << " status " << status;
                EXPECT_EQ(SnapshotChanges(removal ? before : after, MachineSnapshot()), "") << at;
                if (!removal) {
                    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
                }
                break;
            }
            ++kills;
            if (!removal)
                lastInstallRecord = n;
            NextStart();
            const auto now = MachineSnapshot();
            EXPECT_TRUE(now == before || now == after) << at << "\n" << SnapshotChanges(removal ? after : before, now);
            EXPECT_EQ(MsiQueryProductStateW(L"{5A1C0001-0000-4000-8000-000000000001}"),
                      now == after ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN) << at;
            if (now == after) {
                ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
            }
            cleanRoundTrip(at);
        }
        EXPECT_GT(kills * stride, 10) << (removal ? "removal" : "install");
    }
    // A recovery killed after each of its steps: the start after it finishes the job.
    for (long undo = 1;; ++undo) {
        const std::string at = "recovery killed after step " + std::to_string(undo);
        const int killed = InChild("KOVO_JOURNAL_KILL_AFTER_RECORD", lastInstallRecord / 2, [&] {
            ::_exit(MsiInstallProductW(path.c_str(), L"") == ERROR_SUCCESS ? 0 : 1);
        });
        ASSERT_TRUE(KilledBySignal(killed)) << at << " status " << killed;
        const int recovering = InChild("KOVO_JOURNAL_KILL_AFTER_UNDO", undo, [] { InstallJournal::RecoverAbandoned(); });
        NextStart();
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << at;
        if (!KilledBySignal(recovering))
            break;
    }
    cleanRoundTrip("after the killed recoveries");
}

} // namespace

namespace {

// A full disk from each write of an install on: the run fails and says the disk is full, and the machine is as
// before, or, where the rollback itself found no room, it keeps its journal and the next start (with room again)
// puts the machine back. A rerun with room installs everything. With a single refused write the rollback finds
// room again and the machine is as before at once.
TEST_F(InstallAtomic, ADiskFullAtEveryWriteLeavesTheMachineBeforeOrAfter)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "rt");
    const std::wstring path = install_test::Wide(package);
    const auto before = MachineSnapshot();
    win32::InjectDiskFull(0);
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u);
    const long writes = win32::WritesCounted();
    const auto after = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
    ASSERT_GT(writes, 20);
    const std::filesystem::path log = folder_.Path() / "full.log";
    for (const long refused : {0L, 1L}) {
        for (long n = 1; n <= writes + 1; n += testing_support::FaultStride(1, 2)) {
            const std::string at = "disk full at write " + std::to_string(n) + (refused ? " only" : " on");
            std::filesystem::remove(log);
            ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
            win32::InjectDiskFull(n, refused);
            const UINT answer = MsiInstallProductW(path.c_str(), L"");
            win32::InjectDiskFull(0);
            MsiEnableLogW(0, nullptr, 0);
            std::ifstream in(log, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A write the run can do without (the stores' checkpoints after their commits) leaves it whole.
            if (n > writes || answer == ERROR_SUCCESS) {
                EXPECT_EQ(answer, 0u) << at;
                EXPECT_EQ(SnapshotChanges(after, MachineSnapshot()), "") << at;
            } else {
                EXPECT_EQ(answer, static_cast<UINT>(ERROR_INSTALL_FAILURE)) << at;
                EXPECT_NE(text.find("There is not enough space on the disk. (112)"), std::string::npos) << at << "\n" << text;
                EXPECT_EQ(text.find("std::exception"), std::string::npos) << at;
                const bool kept = text.find("The journal is kept and is rolled back at the next start.") != std::string::npos;
                if (refused) {
                    EXPECT_FALSE(kept) << at << "\n" << text;
                }
                if (kept) {
                    EXPECT_TRUE(InstallJournal::RecoverAbandoned()) << at;
                }
                EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << at;
                ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u) << at;
                EXPECT_EQ(SnapshotChanges(after, MachineSnapshot()), "") << at;
            }
            ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u) << at;
            ASSERT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << at;
        }
    }
}

} // namespace

namespace {

// A real full disk: the machine on a small tmpfs of its own (in a mount namespace of a child process, where the
// system allows one), filled up to a little room before each install. Each run ends as before or as after; with the
// room back the next start puts back what a failed rollback kept, and a rerun installs everything.
TEST_F(InstallAtomic, AnInstallOnASmallFullFileSystemEndsBeforeOrAfter)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "rt");
    const std::wstring path = install_test::Wide(package);
    const std::filesystem::path mountPoint = folder_.Path() / "small";
    std::filesystem::create_directories(mountPoint);
    const int status = InChild(nullptr, 0, [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=24m") != 0)
            ::_exit(77);
        const std::filesystem::path root = mountPoint / "machine";
        std::filesystem::create_directories(root / "drive_c");
        ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
        install_test::StandardMachineLayout();
        MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(folder_.Path() / "small.log").c_str(), 0);
        const auto before = MachineSnapshot();
        if (MsiInstallProductW(path.c_str(), L"") != 0)
            ::_exit(2);
        const auto after = MachineSnapshot();
        if (MsiInstallProductW(path.c_str(), L"REMOVE=ALL") != 0 || MachineSnapshot() != before)
            ::_exit(3);
        const std::filesystem::path filler = mountPoint / "filler";
        int failures = 0;
        for (int room = 0; room <= 96 * 1024; room += 8192) {
            // Fill the file system, then give back `room` bytes.
            {
                std::ofstream fill(filler, std::ios::binary);
                const std::string block(4096, 'x');
                while (fill.write(block.data(), block.size()))
                    ;
            }
            std::filesystem::resize_file(filler, std::filesystem::file_size(filler) > static_cast<uintmax_t>(room)
                                                     ? std::filesystem::file_size(filler) - room : 0);
            const UINT answer = MsiInstallProductW(path.c_str(), L"");
            std::filesystem::remove(filler);
            InstallJournal::RecoverAbandoned();
            const auto now = MachineSnapshot();
            if (answer == 0 ? now != after : now != before) {
                std::fprintf(stderr, "room %d: answer %u\n%s", room, answer,
                             SnapshotChanges(answer == 0 ? after : before, now).c_str());
                ::_exit(4);
            }
            failures += answer != 0;
            if (answer != 0) {
                const UINT rerun = MsiInstallProductW(path.c_str(), L"");
                if (rerun != 0) {
                    std::fprintf(stderr, "room %d: install answered %u, rerun %u\n", room, answer, rerun);
                    MsiEnableLogW(0, nullptr, 0);
                    ::_exit(5);
                }
            }
            if (MsiInstallProductW(path.c_str(), L"REMOVE=ALL") != 0 || MachineSnapshot() != before)
                ::_exit(6);
        }
        ::_exit(failures > 0 ? 0 : 7);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this system does not let a test mount a file system";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The journal's registry keys: a rollback takes away every key the journal made and puts back every key it
// deleted, also when a run makes keys again where it has deleted some, in either registry view.
enum class Step { Make, DeleteEmpty, DeleteTree };

struct KeyStep {
    Step step;
    REGSAM view;
    const wchar_t* key;  // under HKLM\Software\JournalKeys
};

struct KeysCase {
    const char* name;
    std::vector<const wchar_t*> before;  // keys there before the run (64-bit view)
    std::vector<KeyStep> steps;
    std::vector<const wchar_t*> made;    // keys that must exist after the steps, before the rollback (64-bit view)
};

constexpr REGSAM k64 = KEY_WOW64_64KEY;
constexpr REGSAM k32 = KEY_WOW64_32KEY;

std::wstring JournalTestKey(const wchar_t* key) { return std::wstring(L"Software\\JournalKeys\\") + key; }

bool JournalTestKeyExists(REGSAM view, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

TEST_F(InstallAtomic, ARollbackTakesAwayEveryKeyMadeAndPutsBackEveryKeyDeleted)
{
    const std::vector<KeysCase> cases = {
        {"a chain made again after its keys were deleted", {},
         {{Step::Make, k64, L"A\\B\\C"}, {Step::DeleteEmpty, k64, L"A\\B\\C"}, {Step::DeleteEmpty, k64, L"A\\B"},
          {Step::DeleteEmpty, k64, L"A"}, {Step::Make, k64, L"A\\B\\D"}},
         {L"A\\B\\D"}},
        {"a key made again under a deleted tree", {L"X"},
         {{Step::Make, k64, L"X\\Y\\Z"}, {Step::DeleteTree, k64, L"X"}, {Step::Make, k64, L"X\\Y\\W"}},
         {L"X\\Y\\W"}},
        {"a key made under one it made just before, and under one that was there", {L"Old"},
         {{Step::Make, k64, L"New"}, {Step::Make, k64, L"New\\Sub\\Leaf"}, {Step::Make, k64, L"Old\\Sub"}},
         {L"New\\Sub\\Leaf", L"Old\\Sub"}},
        {"the same names in the other view are other keys", {},
         {{Step::Make, k64, L"V\\W"}, {Step::Make, k32, L"V\\W\\X"}},
         {L"V\\W"}},
        {"names that differ in case only are one key", {},
         {{Step::Make, k64, L"Case\\Key"}, {Step::DeleteEmpty, k64, L"CASE\\KEY"}, {Step::DeleteEmpty, k64, L"case"},
          {Step::Make, k64, L"cAsE\\kEy\\Deeper"}},
         {L"Case\\Key\\Deeper"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto* key : c.before) {
            HKEY made = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, JournalTestKey(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | k64, nullptr, &made, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(made);
        }
        const auto before = install_test::MachineSnapshot();
        auto journal = InstallJournal::Begin();
        ASSERT_TRUE(journal);
        for (const auto& s : c.steps) {
            const std::wstring key = JournalTestKey(s.key);
            if (s.step == Step::Make) {
                HKEY made = journal->CreateRegistryKey(HKEY_LOCAL_MACHINE, s.view, key);
                ASSERT_NE(made, nullptr) << win32::ToUtf8(key);
                RegCloseKey(made);
            } else if (s.step == Step::DeleteEmpty) {
                ASSERT_TRUE(journal->DeleteEmptyRegistryKey(HKEY_LOCAL_MACHINE, s.view, key)) << win32::ToUtf8(key);
            } else {
                journal->SaveRegistryTree(HKEY_LOCAL_MACHINE, s.view, key);
                HKEY opened = nullptr;
                ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | s.view, &opened), ERROR_SUCCESS);
                ASSERT_EQ(RegDeleteTreeW(opened, nullptr), ERROR_SUCCESS);
                RegCloseKey(opened);
                ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), s.view, 0), ERROR_SUCCESS);
            }
        }
        for (const auto* key : c.made)
            EXPECT_TRUE(JournalTestKeyExists(k64, JournalTestKey(key))) << win32::ToUtf8(key);
        ASSERT_TRUE(journal->Rollback());
        EXPECT_EQ(install_test::MachineSnapshot(), before);
        journal.reset();
        HKEY top = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | k64, &top), ERROR_SUCCESS);
        RegDeleteTreeW(top, L"JournalKeys");
        RegCloseKey(top);
    }
}

} // namespace
