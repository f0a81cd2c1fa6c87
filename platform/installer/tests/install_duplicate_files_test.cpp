// Duplicate files of an install: copies under another name and in a folder of their own, removed with their
// component and with a rollback after a later failure.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Checks that copies made from the DuplicateFile table follow their component in and out of the
// machine. DuplicateRows turns SQL statements into shell-quoted options, which BuildTwoFilePackage
// takes as extra rows for a small package. Each test takes a snapshot, runs MsiInstallProductW and
// compares a second snapshot with the first, so the first must be taken before the install.
std::string DuplicateSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// The row 'same' names no folder, so its copy lands beside a.txt under the long name after the
// bar. The row 'other' names no file, so a.txt keeps its name in More Copies. `name` goes into the
// SQL unescaped and must hold no single quote.
std::string DuplicateRows(const std::string& name = "a-copy.txt")
{
    return DuplicateSql("CREATE TABLE `DuplicateFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `File_` CHAR(72) NOT NULL, "
                        "`DestName` CHAR(255) LOCALIZABLE, `DestFolder` CHAR(72) PRIMARY KEY `FileKey`)") +
           DuplicateSql("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('DUPDIR', 'INSTALLDIR', 'copies|More Copies')") +
           DuplicateSql("INSERT INTO `DuplicateFile` (`FileKey`, `Component_`, `File_`, `DestName`) VALUES ('same', 'A', 'a', 'x|" + name + "')") +
           DuplicateSql("INSERT INTO `DuplicateFile` (`FileKey`, `Component_`, `File_`, `DestFolder`) VALUES ('other', 'B', 'a', 'DUPDIR')") +
           DuplicateSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveDuplicateFiles', 3450)") +
           DuplicateSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('DuplicateFiles', 4210)");
}

class InstallDuplicateFiles : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-duplicates"};
};

TEST_F(InstallDuplicateFiles, CopiesComeAndGoWithTheirComponent)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "dup", DuplicateRows());
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    std::string changes = SnapshotChanges(start, MachineSnapshot());
    // The install adds more than these three lines, so each is searched for by itself.
    for (const char* expected : {"+ file C:/Program Files (x86)/Two/a-copy.txt \"alpha\\n\"\n",
                                 "+ file C:/Program Files (x86)/Two/More Copies/a.txt \"alpha\\n\"\n",
                                 "+ folder C:/Program Files (x86)/Two/More Copies\n"})
        EXPECT_NE(changes.find(expected), std::string::npos) << expected << "in\n" << changes;
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

TEST_F(InstallDuplicateFiles, RollbackAndHostileNamesLeaveNothing)
{
    // In the first case RunHelper moves to 6550, behind DuplicateFiles at 4210, so the copies
    // exist when it fails. In the second, the name would climb from the Two folder to the root of
    // C:.
    const std::string cases[] = {
        DuplicateRows() + install_test::CustomActionRows(1) + DuplicateSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"),
        DuplicateRows("..\\..\\escaped.txt"),
    };
    int n = 0;
    for (const auto& rows : cases) {
        auto package = install_test::BuildTwoFilePackage(folder_, "case" + std::to_string(n++), rows);
        auto start = MachineSnapshot();
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
