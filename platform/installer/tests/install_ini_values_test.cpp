// INI values of an install: the IniFile actions on ANSI and UTF-16 files as Windows writes them, RemoveIniFile
// lines, repair of a deleted value, a minor upgrade's new value, rollback after a later failure, and removal
// back to the machine as it was.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/profile.h"

#include <gtest/gtest.h>

#include <fstream>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

std::string IniSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

std::string IniTables()
{
    return IniSql("CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, `DirProperty` CHAR(72), "
                  "`Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, `Value` CHAR(255) NOT NULL LOCALIZABLE, "
                  "`Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY `IniFile`)") +
           IniSql("CREATE TABLE `RemoveIniFile` (`RemoveIniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, "
                  "`DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, "
                  "`Value` CHAR(255) LOCALIZABLE, `Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY `RemoveIniFile`)") +
           IniSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveIniValues', 3100)") +
           IniSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteIniValues', 5100)");
}

std::string IniRow(const std::string& key, const std::string& file, const std::string& folder, const std::string& section,
                   const std::string& name, const std::string& value, int action, const std::string& component)
{
    return IniSql("INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_`) VALUES ('" +
                  key + "', '" + file + "', '" + folder + "', '" + section + "', '" + name + "', '" + value + "', " + std::to_string(action) +
                  ", '" + component + "')");
}

std::string RemoveIniRow(const std::string& key, const std::string& file, const std::string& section, const std::string& name,
                         const std::string& value, int action)
{
    return IniSql("INSERT INTO `RemoveIniFile` (`RemoveIniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_`) "
                  "VALUES ('" + key + "', '" + file + "', '', '" + section + "', '" + name + "', '" + value + "', " +
                  std::to_string(action) + ", 'A')");
}

std::string MachineBytes(const wchar_t* path)
{
    std::ifstream in(win32::ToHostPath(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteMachineBytes(const wchar_t* path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(win32::ToHostPath(path)).parent_path());
    std::ofstream(win32::ToHostPath(path), std::ios::binary) << bytes;
}

std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class InstallIniValues : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-ini"};
};

// The package's lines: its own file in the install folder, lines in a file of the machine's Windows folder
// (UTF-16, as the machine keeps it), and a line taken out of that file while the product is installed.
std::string IniPackageRows(const std::string& version)
{
    return IniTables() +
           IniRow("name", "k|kovo.ini", "INSTALLDIR", "Main", "Name", "[ProductName]", 0, "A") +
           IniRow("ver", "k|kovo.ini", "INSTALLDIR", "Main", "Version", version, 0, "A") +
           IniRow("once", "k|kovo.ini", "INSTALLDIR", "Main", "Seed", "first", 1, "A") +
           IniRow("tagA", "win.ini", "", "Plugins", "Load", "kovo", 3, "A") +
           IniRow("tagB", "win.ini", "", "Plugins", "Load", "kovo2", 3, "B") +
           IniRow("own", "win.ini", "", "Kovo", "Path", "[INSTALLDIR]", 0, "B") +
           RemoveIniRow("stale", "win.ini", "Plugins", "Old", "", 2);
}

TEST_F(InstallIniValues, LinesInstallRepairUpgradeAndGo)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "v1", IniPackageRows("1"));
    auto upgrade = install_test::BuildTwoFilePackage(folder_, "v2", IniPackageRows("2") +
        IniSql("UPDATE `Property` SET `Value`='1.0.1' WHERE `Property`='ProductVersion'"));
    const wchar_t* win = L"C:\\Windows\\win.ini";
    const std::string before = Utf16("; for 16-bit app support\r\n[Plugins]\r\nLoad=theirs\r\nOld=1\r\n[Fonts]\r\n");
    WriteMachineBytes(win, before);
    auto start = MachineSnapshot();

    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    const wchar_t* own = L"C:\\Program Files (x86)\\Two\\kovo.ini";
    EXPECT_EQ(MachineBytes(own), "[Main]\r\nName=Two Files\r\nVersion=1\r\nSeed=first\r\n");
    EXPECT_EQ(MachineBytes(win), Utf16("; for 16-bit app support\r\n[Plugins]\r\nLoad=theirs,kovo,kovo2\r\n[Fonts]\r\n"
                                       "[Kovo]\r\nPath=C:\\Program Files (x86)\\Two\\\r\n"));

    // A repair writes a deleted line back; a line the package only creates keeps the user's value.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Name", nullptr, own));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Seed", L"mine", own));
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(MachineBytes(own), "[Main]\r\nVersion=1\r\nSeed=mine\r\nName=Two Files\r\n");
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Seed", L"first", own));

    // A minor upgrade writes its own value.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(upgrade).c_str(), L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    EXPECT_EQ(MachineBytes(own), "[Main]\r\nVersion=2\r\nSeed=first\r\nName=Two Files\r\n");

    // Removing one feature's component takes only its tag and lines.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(upgrade).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(MachineBytes(win), Utf16("; for 16-bit app support\r\n[Plugins]\r\nLoad=theirs\r\n[Fonts]\r\n"));
    std::string changes = SnapshotChanges(start, MachineSnapshot());
    // Old=1 was taken while the product was installed and stays taken, as the table asks.
    EXPECT_EQ(changes.find("kovo.ini"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("Two"), std::string::npos) << changes;
}

// A later action that fails takes the lines back out, and the files return byte for byte.
TEST_F(InstallIniValues, RollbackAfterALaterFailureLeavesNoLine)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "fails", IniPackageRows("1") + install_test::CustomActionRows(1) +
        IniSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"));
    WriteMachineBytes(L"C:\\Windows\\win.ini", "[Plugins]\nLoad=theirs\nOld=1\n");
    auto start = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    EXPECT_EQ(MachineBytes(L"C:\\Windows\\win.ini"), "[Plugins]\nLoad=theirs\nOld=1\n");
}

// File names from the package are names, not paths.
TEST_F(InstallIniValues, AFileNameThatLeavesItsFolderFailsTheInstall)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "hostile", IniTables() +
        IniRow("out", "x|..\\..\\escaped.ini", "INSTALLDIR", "S", "K", "V", 0, "A"));
    auto start = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

} // namespace
