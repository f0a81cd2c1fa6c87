// Services of an install: made from the ServiceInstall table through the service manager, started, stopped and
// deleted as the ServiceControl table asks, configured from MsiServiceConfig; repair, a minor upgrade, rollback
// after a later failure, scripted services that fail to start or stop, and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/service_manager.h"
#include "testing/fault_stride.h"

#include <gtest/gtest.h>

#include <functional>

using install_test::SnapshotChanges;

namespace {

// Builds a small package with one service, installs it and judges each run by what changed on the
// machine. BuildServicePackage compiles the package with wixl and edits its tables with msibuild.
// ServiceMachine records the registry and the service table before and after each
// MsiInstallProductW call, and SnapshotChanges gives the difference the tests check. ScriptService
// plants a table entry beforehand to steer how the service answers a start or a stop. Tests with
// several rounds share one machine, so a round has to clear away what it left before the next one
// starts.
const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// The leading space lets fragments be joined with + onto one msibuild command line. Quoting keeps
// the shell from running the SQL's backticks as commands. Order counts: a CREATE has to come
// before its INSERT, and an UPDATE after the rows it alters.
std::string ServiceSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

struct ServicePackage {
    std::string version = "1.0.0";
    std::string control = R"(Start="install" Stop="both" Remove="uninstall" Wait="yes")";
    std::string extraRows;
};

// <folder>/<name>/svc.msi: one service, its program the component's key file, and a feature's second file.
std::filesystem::path BuildServicePackage(const kovo_testing::ScratchFolder& folder, const std::string& name,
                                          const ServicePackage& options = {})
{
    const std::string base = name + "/";
    folder.Write(base + "Kovo/kovod.exe", "#!/bin/sh\nexit 0\n");
    // The product code stays fixed while the version varies, so a package with another version is
    // still the same product and can be applied with REINSTALL. The password is a word the first
    // test searches the snapshots for.
    folder.Write(base + "svc.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C3E0003-0000-4000-8000-000000000001}" Name="Kovo Daemon" Language="1033" Version=")" + options.version + R"(" Manufacturer="Kovo" UpgradeCode="{6C3E0003-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="500" Compressed="yes"/>
    <Media Id="1" Cabinet="svc.cab" EmbedCab="yes"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Kovo">
          <Component Id="Daemon" Guid="{6C3E0003-0000-4000-8000-000000000010}">
            <File Id="kovod" Name="kovod.exe" Source="Kovo/kovod.exe" KeyPath="yes"/>
            <ServiceInstall Id="KovoInstall" Name="KovoDaemon" DisplayName="Kovo Daemon [ProductVersion]" Type="ownProcess" Start="auto" ErrorControl="normal" Vital="yes" Description="Keeps the [ProductName] devices" Arguments="-port 7 -root &quot;[INSTALLDIR]&quot;" Account="NT AUTHORITY\LocalService" Password="hunter2"/>
            <ServiceControl Id="KovoControl" Name="KovoDaemon" )" + options.control + R"(/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="Daemon"/>
    </Feature>
  </Product>
</Wix>
)");
    // [~] separates the entries and a leading + marks a group: 'Tcpip[~]+NetworkProvider' ends up
    // as DependOnService Tcpip and DependOnGroup NetworkProvider. A test's own rows come last and
    // find these updates already applied.
    const std::string rows =
        ServiceSql("UPDATE `File` SET `Attributes`=8704") +
        ServiceSql("UPDATE `ServiceInstall` SET `Dependencies`='Tcpip[~]+NetworkProvider'") + options.extraRows;
    int status = 0;
    // The cd is needed because svc.wxs names its source file by a relative path. With && msibuild
    // runs only after wixl has succeeded.
    const std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder.Path() / name).string()) +
                                                  " && wixl -o svc.msi svc.wxs 2>&1 && msibuild svc.msi" + rows + " 2>&1", &status);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed build is recorded
    // here and the test carries on.
    EXPECT_EQ(status, 0) << log;
    return folder.Path() / name / "svc.msi";
}

// The MsiServiceConfig tables: a delayed start, the service's privileges and its failure actions (restart twice,
// then run a command), applied on install and reinstall.
std::string ServiceConfigRows()
{
    // Type 3 with '1' shows up as DelayedAutostart 1, type 6 as the RequiredPrivileges list. Three
    // failure actions come with two delays, so the last has none of its own. Without the sequence
    // row at the end the tables would have no effect, and that action has to run once the service
    // exists, since it fails for a service nobody made.
    return ServiceSql("CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
                      "`Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` CHAR(0), `Component_` CHAR(72) NOT NULL "
                      "PRIMARY KEY `MsiServiceConfig`)") +
           ServiceSql("INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) "
                      "VALUES ('Delayed', 'KovoDaemon', 5, 3, '1', 'Daemon')") +
           ServiceSql("INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) "
                      "VALUES ('Privileges', 'KovoDaemon', 5, 6, 'SeChangeNotifyPrivilege[~]SeCreateGlobalPrivilege', 'Daemon')") +
           ServiceSql("CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, "
                      "`Name` CHAR(255) NOT NULL, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, "
                      "`Command` CHAR(255), `Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL "
                      "PRIMARY KEY `MsiServiceConfigFailureActions`)") +
           ServiceSql("INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, "
                      "`Command`, `Actions`, `DelayActions`, `Component_`) VALUES ('Failures', 'KovoDaemon', 5, 86400, "
                      "'\"[INSTALLDIR]kovod.exe\" -recover', '1[~]1[~]3', '60000[~]60000', 'Daemon')") +
           ServiceSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MsiConfigureServices', 5850)");
}

// The machine with its services: the snapshot of the install tests and the service manager's table.
std::vector<std::string> ServiceMachine()
{
    // The registry does not tell whether a service is running, so the state from the service table
    // is added as further lines and one comparison covers both.
    auto lines = install_test::MachineSnapshot();
    for (const auto& [name, s] : win32::LoadServiceTable())
        lines.push_back("service " + win32::ToUtf8(name) + " installed=" + std::to_string(s.installed) +
                        " deletePending=" + std::to_string(s.deletePending) + " state=" + std::to_string(s.state));
    // The added lines must be sorted in with the rest, because snapshots are also compared with ==
    // and the expected text has the service line between keys and values.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Only the lines of a difference that speak of services.
std::string ServiceLines(const std::string& changes)
{
    std::string lines;
    // Goes from newline to newline and keeps each with its line, so the input has to end with one.
    // An empty difference gives an empty result.
    for (size_t start = 0, end; start < changes.size(); start = end + 1) {
        end = changes.find('\n', start);
        const std::string line = changes.substr(start, end - start + 1);
        if (line.find("Services") != std::string::npos || line.find(" service ") != std::string::npos)
            lines += line;
    }
    return lines;
}

// Loads the whole table, edits one entry and saves it back; the lookup makes an entry that is not
// there yet. Called before an install, it sets the behaviour of a service that is still to be made
// under that name.
void ScriptService(const wchar_t* name, const std::function<void(win32::ServiceSettings&)>& script)
{
    auto table = win32::LoadServiceTable();
    auto& settings = table[name];
    // Set before the script runs, so that a script can still declare the service installed, as the
    // rollback test does.
    settings.installed = false;
    script(settings);
    win32::SaveServiceTable(table);
}

class InstallServices : public install_test::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        HKEY key = nullptr;  // every Windows machine has the key of its services
        // Were the key missing, the install would have to create it and it would appear as an
        // extra line in the difference. An existing key is simply opened. If this ASSERT fails,
        // gtest does not run the test body.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr), 0);
        RegCloseKey(key);
    }
    UINT Install(const std::filesystem::path& package, const wchar_t* commandLine = L"")
    {
        return MsiInstallProductW(install_test::Wide(package).c_str(), commandLine);
    }

    kovo_testing::ScratchFolder folder_{"install-services"};
};

// Sorted like the difference it is compared with, so a new line has to go in its sorted place.
// State 4 is SERVICE_RUNNING, the effect of Start="install". The texts are the package's fields
// after formatting: [ProductName] has become Kovo Daemon, and [INSTALLDIR] ends in a backslash,
// which is why ImagePath closes with one before its quote.
const char* const kServiceInstalled =
    "+ key HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon\n"
    "+ service KovoDaemon installed=1 deletePending=0 state=4\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DelayedAutostart] dword 1\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DependOnGroup] multi [NetworkProvider]\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DependOnService] multi [Tcpip]\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [Description] sz Keeps the Kovo Daemon devices\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DisplayName] sz Kovo Daemon 1.0.0\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [ErrorControl] dword 1\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [FailureActions] type3 "
    "80510100000000000000000003000000010000000100000060ea00000100000060ea00000300000000000000\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [FailureCommand] sz \"C:\\Program Files (x86)\\Kovo\\kovod.exe\" -recover\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [ImagePath] expand "
    "\"C:\\Program Files (x86)\\Kovo\\kovod.exe\" -port 7 -root \"C:\\Program Files (x86)\\Kovo\\\"\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [ObjectName] sz NT AUTHORITY\\LocalService\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [RequiredPrivileges] multi [SeChangeNotifyPrivilege] [SeCreateGlobalPrivilege]\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [Start] dword 2\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [Type] dword 16\n";

TEST_F(InstallServices, AServiceInstallsRunsIsRepairedUpgradedAndGoes)
{
    auto package = BuildServicePackage(folder_, "v1", {"1.0.0", ServicePackage{}.control, ServiceConfigRows()});
    auto upgrade = BuildServicePackage(folder_, "v2", {"1.0.1", ServicePackage{}.control, ServiceConfigRows()});
    const auto start = ServiceMachine();
    ASSERT_EQ(Install(package), 0u);
    const auto installed = ServiceMachine();
    EXPECT_EQ(ServiceLines(SnapshotChanges(start, installed)), kServiceInstalled);
    // The password reaches neither the registry nor the service table.
    for (const auto& line : installed)
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    // A repair makes a service someone deleted again, and starts it.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, L"KovoDaemon", SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    // Stopped first, because a running service would just be marked for deletion. Closing both
    // handles below lets the deletion finish.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(DeleteServiceW(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // Makes sure the damage shows, as the check after the repair would otherwise prove nothing.
    ASSERT_NE(ServiceMachine(), installed);
    ASSERT_EQ(Install(package, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, ServiceMachine()), "");

    // A minor upgrade changes the service's settings in place; it is stopped for the files and started again.
    ASSERT_EQ(Install(upgrade, L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    // The v in the mode makes the installer take the new package in place of its cached one. No
    // line of the service's state in the difference means that it is running again.
    EXPECT_EQ(ServiceLines(SnapshotChanges(installed, ServiceMachine())),
              "- value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DisplayName] sz Kovo Daemon 1.0.0\n"
              "+ value HKLM\\SYSTEM\\CurrentControlSet\\Services\\KovoDaemon [DisplayName] sz Kovo Daemon 1.0.1\n");

    ASSERT_EQ(Install(upgrade, L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, ServiceMachine()), "");
}

TEST_F(InstallServices, RollbackAfterALaterFailureLeavesNoService)
{
    // The same service already there, stopped, with settings of its own: the rollback puts them back too.
    ScriptService(L"KovoDaemon", [](win32::ServiceSettings& s) { s.installed = true; });
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KovoDaemon", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr), 0);
    // Demand start differs from the package's automatic start, so a Start value that the rollback
    // failed to put back would show.
    const DWORD start = SERVICE_DEMAND_START;
    RegSetValueExW(key, L"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), 4);
    RegCloseKey(key);
    // RunHelper is moved to 6550, behind MsiConfigureServices at 5850, so the service is already
    // made and configured when the install fails. The UPDATE has to follow CustomActionRows, which
    // adds the row it moves.
    auto package = BuildServicePackage(folder_, "fails", {"1.0.0", ServicePackage{}.control,
        ServiceConfigRows() + install_test::CustomActionRows(1) +
        ServiceSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'")});
    const auto before = ServiceMachine();
    EXPECT_EQ(Install(package), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(SnapshotChanges(before, ServiceMachine()), "");
}

TEST_F(InstallServices, ConfigurationsTheServiceManagerRefusesFailTheInstall)
{
    const struct {
        const char* name;
        // Appended to the working configuration, so each UPDATE finds its row and spoils that one
        // setting.
        std::string rows;
    } cases[] = {
        {"a failure action that is no number", ServiceSql("UPDATE `MsiServiceConfigFailureActions` SET `Actions`='1[~]soon'")},
        {"a failure action there is not", ServiceSql("UPDATE `MsiServiceConfigFailureActions` SET `Actions`='9'")},
        {"a SID type there is not", ServiceSql("UPDATE `MsiServiceConfig` SET `ConfigType`=5, `Argument`='2' WHERE `MsiServiceConfig`='Delayed'")},
        {"a configuration of a service nobody made", ServiceSql("UPDATE `MsiServiceConfig` SET `Name`='Elsewhere' WHERE `MsiServiceConfig`='Delayed'")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto package = BuildServicePackage(folder_, "refused" + std::to_string(n++), {"1.0.0", ServicePackage{}.control, ServiceConfigRows() + c.rows});
        const auto start = ServiceMachine();
        EXPECT_EQ(Install(package), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, ServiceMachine()), "");
    }
}

// An install and a removal killed right after records of their journal: the next start puts the machine,
// its service table with it, back as it was before or as after.
TEST_F(InstallServices, AKillAfterJournalRecordsLeavesTheServiceBeforeOrAfter)
{
    auto package = BuildServicePackage(folder_, "killed", {"1.0.0", ServicePackage{}.control, ServiceConfigRows()});
    const auto before = ServiceMachine();
    // An undisturbed install and removal give the two states a killed run may end in.
    ASSERT_EQ(Install(package), 0u);
    const auto after = ServiceMachine();
    ASSERT_EQ(Install(package, L"REMOVE=ALL"), 0u);
    ASSERT_EQ(SnapshotChanges(before, ServiceMachine()), "");
    // Every ninth record: the runs have some ninety, and each kill costs a run and a recovery.
    const long stride = testing_support::FaultStride(9, 31);
    for (const bool removal : {false, true}) {
        int kills = 0;
        // Needs no upper bound: once n is past the run's last record, the child finishes unkilled
        // and the loop breaks. With a stride of 9 the kills come after records 1, 10, 19 and so
        // on.
        for (long n = 1;; n += stride) {
            const std::string at = std::string(removal ? "removal" : "install") + " killed after record " + std::to_string(n);
            if (removal) {
                // Each round ends with the product gone, so a removal round has to install it
                // first.
                ASSERT_EQ(Install(package), 0u) << at;
            }
            // The kill takes the whole process, hence the child. _exit skips the exit handlers
            // inherited from the test program. An exit code carries eight bits: 1603 arrives as
            // 67, which is still not zero.
            const int status = install_test::InChild("KOVO_JOURNAL_KILL_AFTER_RECORD", n, [&] {
                ::_exit(static_cast<int>(Install(package, removal ? L"REMOVE=ALL" : L"") & 0xFF));
            });
            if (!install_test::KilledBySignal(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << " status " << status;
                EXPECT_EQ(SnapshotChanges(removal ? before : after, ServiceMachine()), "") << at;
                if (!removal) {
                    ASSERT_EQ(Install(package, L"REMOVE=ALL"), 0u);
                }
                break;
            }
            ++kills;
            // This call is there for the recovery it sets off, and its answer does not matter. It
            // runs in a new process without the kill setting.
            install_test::InChild(nullptr, 0, [] { MsiQueryProductStateW(L"{6C3E0003-0000-4000-8000-000000000001}"); });
            const auto now = ServiceMachine();
            // Any state between the two is a recovery left half done. The message shows the
            // difference from the state the run began in.
            EXPECT_TRUE(now == before || now == after) << at << "\n" << SnapshotChanges(removal ? after : before, now);
            if (now == after) {
                ASSERT_EQ(Install(package, L"REMOVE=ALL"), 0u) << at;
            }
        }
        // Catches a kill setting that has no effect, with which the loop would pass without
        // testing anything. At a stride of 9 one kill gives 9 and fails, two give 18.
        EXPECT_GT(kills * stride, 10) << (removal ? "removal" : "install");
    }
}

TEST_F(InstallServices, ScriptedServicesThatWillNotStartOrStop)
{
    // The state expected after the removal: Gone equals the snapshot from before the script,
    // RolledBack the one taken after the install, and MarkedForDeletion is a running service that
    // goes once it stops.
    enum class After { Gone, RolledBack, MarkedForDeletion };
    struct Case {
        const char* name;
        std::function<void(win32::ServiceSettings&)> script;
        std::string control;
        UINT install;
        UINT removal;
        After after;
    };
    // The two differ in Wait alone, which decides whether a refused stop fails the removal or is
    // just logged.
    const std::string waits = R"(Start="install" Stop="both" Remove="uninstall" Wait="yes")";
    const std::string noWait = R"(Start="install" Stop="both" Remove="uninstall" Wait="no")";
    const Case cases[] = {
        {"a start that fails rolls the install back", [](auto& s) { s.startError = 1058; }, waits, ERROR_INSTALL_FAILURE, 0, After::Gone},
        {"a pending start is waited for", [](auto& s) { s.startPending = {{2000, 1}, {2000, 2}}; }, waits, 0, 0, After::Gone},
        {"a stop refused while the service is busy is asked again", [](auto& s) { s.stopRefusals = {{1061, SERVICE_STOP_PENDING}}; },
         waits, 0, 0, After::Gone},
        {"a stop refused outright fails a removal that waits", [](auto& s) { s.stopRefusals = {{5, SERVICE_RUNNING}}; },
         waits, 0, ERROR_INSTALL_FAILURE, After::RolledBack},
        {"without a wait the refused stop is logged and the running service goes when it stops",
         [](auto& s) { s.stopRefusals = {{5, SERVICE_RUNNING}}; }, noWait, 0, 0, After::MarkedForDeletion},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the script adds its entry, while start is taken after it. A rolled-back
        // install must leave that entry, so it is compared with start; a removal takes the entry
        // along, so it is compared with clean.
        const auto clean = ServiceMachine();
        ScriptService(L"KovoDaemon", c.script);
        auto package = BuildServicePackage(folder_, "case" + std::to_string(n++), {"1.0.0", c.control, ""});
        const auto start = ServiceMachine();
        EXPECT_EQ(Install(package), c.install);
        if (c.install != 0) {
            EXPECT_EQ(SnapshotChanges(start, ServiceMachine()), "");
        } else {
            EXPECT_EQ(win32::LoadServiceTable().at(L"KovoDaemon").state, SERVICE_RUNNING);
            const auto installed = ServiceMachine();
            EXPECT_EQ(Install(package, L"REMOVE=ALL"), c.removal);
            if (c.after == After::Gone) {
                // The script went with the service it waited for.
                EXPECT_EQ(SnapshotChanges(clean, ServiceMachine()), "");
            } else if (c.after == After::RolledBack) {
                EXPECT_EQ(SnapshotChanges(installed, ServiceMachine()), "");
            } else {
                EXPECT_TRUE(win32::LoadServiceTable().at(L"KovoDaemon").deletePending);
                SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
                // The name cannot be used again while the old service is waiting to go. The error
                // is read right after the call, before another one can replace it.
                EXPECT_EQ(CreateServiceW(manager, L"KovoDaemon", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
                          nullptr);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
                // Once it stops it is gone, key and all.
                SC_HANDLE service = OpenServiceW(manager, L"KovoDaemon", SERVICE_STOP);
                SERVICE_STATUS status{};
                // The script holds one refusal, which the removal's own stop has already met, so
                // this stop is expected to succeed. Both handles are closed before the snapshot
                // because an open handle can keep a deleted service alive.
                EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
                CloseServiceHandle(service);
                CloseServiceHandle(manager);
                EXPECT_EQ(SnapshotChanges(clean, ServiceMachine()), "");
            }
        }
        // Nothing is left for the next case: no service, no product.
        win32::SaveServiceTable({});
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KovoDaemon");
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KovoDaemon", KEY_WOW64_64KEY, 0);
        // The rolled-back removal left the product installed. It is removed after the service
        // table was emptied, so no scripted refusal stands in the way.
        if (c.after == After::RolledBack) {
            EXPECT_EQ(Install(package, L"REMOVE=ALL"), 0u);
        }
    }
}

} // namespace
