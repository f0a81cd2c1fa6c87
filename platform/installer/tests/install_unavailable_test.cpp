// Actions this machine cannot perform: rows that must act fail the install with 1603 and roll it back, rows the
// package lets fail and rows that only undo are skipped; every row passed over is logged.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

#include <fstream>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Builds variants of the two-file package from SQL text, installs each one under a log and
// compares the return code, the log lines about rows and the machine snapshots. The helpers return
// command-line pieces that begin with a space, so they can be joined with + and passed to the
// package builder as one string. A variant that installs is also removed under a fresh log, which
// keeps the lines of the two runs apart.
std::string UnavailableSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// The values are pasted between single quotes unescaped, so an action name must not contain a
// quote. The number decides when the action runs.
std::string Sequenced(const std::string& action, int sequence)
{
    return UnavailableSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('" + action + "', " + std::to_string(sequence) + ")");
}

// SelfReg rows for both files, registered after InstallFiles and unregistered before RemoveFiles.
std::string SelfRegRows()
{
    // The table is created before its rows are inserted, so the order of the pieces matters. The
    // keys 'a' and 'b' are those of the package's two files.
    return UnavailableSql("CREATE TABLE `SelfReg` (`File_` CHAR(72) NOT NULL, `Cost` SHORT PRIMARY KEY `File_`)") +
           UnavailableSql("INSERT INTO `SelfReg` (`File_`, `Cost`) VALUES ('a', 0)") +
           UnavailableSql("INSERT INTO `SelfReg` (`File_`, `Cost`) VALUES ('b', 0)") +
           Sequenced("SelfUnregModules", 2200) + Sequenced("SelfRegModules", 6500);
}

// The lines of a log that tell of rows passed over or refused.
std::string PassedOverLines(const std::filesystem::path& log)
{
    // Binary mode keeps the "\r", and getline takes off just the "\n" that is put back below, so
    // the expected texts end in "\r\n".
    std::ifstream in(log, std::ios::binary);
    std::string lines, line;
    while (std::getline(in, line))
        if (line.find(" skipped ") != std::string::npos || line.find("cannot be performed") != std::string::npos ||
            line.find("Rolling back") != std::string::npos)
            lines += line + "\n";
    return lines;
}

class InstallUnavailable : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-unavailable"};
};

TEST_F(InstallUnavailable, RowsThatCannotActFailTheInstallUnlessTheyMayFail)
{
    // The removal log is compared just for cases that install; for the others the field stays
    // empty and unread.
    struct Case {
        const char* name;
        std::string rows;
        UINT installed;
        const char* installLog;
        const char* removalLog;
    };
    // Without a WHERE clause this reaches both files. The value 8192 leaves the vital bit, 512,
    // clear, and that lets the self-registration of a file fail.
    const std::string nonVital = UnavailableSql("UPDATE `File` SET `Attributes`=8192");
    // The second case shows that rows are judged one by one: row a belongs to a file that may fail
    // and is skipped, then row b still belongs to a vital one and stops the install. Where
    // installation skipped both rows, removal has nothing to undo and says so for each.
    const Case cases[] = {
        {"self-registration of vital files", SelfRegRows(), ERROR_INSTALL_FAILURE,
         "Action SelfRegModules cannot be performed on this machine: SelfReg row a.\r\n"
         "Rolling back: Action SelfRegModules cannot be performed on this machine: SelfReg row a.\r\n", ""},
        {"one file the package lets fail", SelfRegRows() + UnavailableSql("UPDATE `File` SET `Attributes`=8192 WHERE `File`='a'"),
         ERROR_INSTALL_FAILURE,
         "Action SelfRegModules skipped SelfReg row a: it cannot be performed on this machine and the package lets it fail.\r\n"
         "Action SelfRegModules cannot be performed on this machine: SelfReg row b.\r\n"
         "Rolling back: Action SelfRegModules cannot be performed on this machine: SelfReg row b.\r\n", ""},
        {"self-registration of files the package lets fail", SelfRegRows() + nonVital, ERROR_SUCCESS,
         "Action SelfRegModules skipped SelfReg row a: it cannot be performed on this machine and the package lets it fail.\r\n"
         "Action SelfRegModules skipped SelfReg row b: it cannot be performed on this machine and the package lets it fail.\r\n",
         "Action SelfUnregModules skipped SelfReg row a: this machine never performed it.\r\n"
         "Action SelfUnregModules skipped SelfReg row b: this machine never performed it.\r\n"},
        {"COM+ applications",
         UnavailableSql("CREATE TABLE `Complus` (`Component_` CHAR(72) NOT NULL, `ExpType` SHORT PRIMARY KEY `Component_`, `ExpType`)") +
             UnavailableSql("INSERT INTO `Complus` (`Component_`, `ExpType`) VALUES ('B', 0)") + Sequenced("RegisterComPlus", 6550),
         ERROR_INSTALL_FAILURE,
         "Action RegisterComPlus cannot be performed on this machine: Complus row B.\r\n"
         "Rolling back: Action RegisterComPlus cannot be performed on this machine: Complus row B.\r\n", ""},
        {"image binding only makes loading faster",
         UnavailableSql("CREATE TABLE `BindImage` (`File_` CHAR(72) NOT NULL, `Path` CHAR(255) PRIMARY KEY `File_`)") +
             UnavailableSql("INSERT INTO `BindImage` (`File_`, `Path`) VALUES ('a', '[INSTALLDIR]')") + Sequenced("BindImage", 4100),
         ERROR_SUCCESS,
         "Action BindImage skipped BindImage row a: it cannot be performed on this machine and the package lets it fail.\r\n", ""},
        {"actions without rows do nothing",
         Sequenced("InstallServices", 5800) + Sequenced("SelfRegModules", 6500) + Sequenced("WriteIniValues", 5100), ERROR_SUCCESS, "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto package = install_test::BuildTwoFilePackage(folder_, "case" + std::to_string(n++), c.rows);
        // Also the base for the removal below, as each earlier case has left the machine the way
        // it found it.
        auto start = MachineSnapshot();
        std::filesystem::path log = folder_.Path() / ("case" + std::to_string(n) + ".log");
        ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), c.installed);
        MsiEnableLogW(0, nullptr, 0);
        // A case with an empty expected text checks that nothing was skipped, refused or rolled
        // back.
        EXPECT_EQ(PassedOverLines(log), c.installLog);
        if (c.installed != ERROR_SUCCESS) {
            EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
            continue;
        }
        // A successful case must have changed the machine, or the final comparison would hold even
        // if nothing had been installed.
        EXPECT_NE(SnapshotChanges(start, MachineSnapshot()), "");
        // The same path without the append flag starts the log over, so the lines of the
        // installation do not show up in the removal's text.
        ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        MsiEnableLogW(0, nullptr, 0);
        EXPECT_EQ(PassedOverLines(log), c.removalLog);
        // Rows skipped during both runs must leave no trace once the product is removed.
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
