// ODBC of an install: a driver with its setup file and attributes, a translator, a machine and a user data
// source in the registry as ODBC keeps them; repair, a minor upgrade, a driver another product also uses,
// rollback after a later failure, a data source whose driver the machine lacks, and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Builds small installer packages whose tables describe ODBC entries, runs them through
// MsiInstallProductW and judges each run by comparing machine snapshots. The table rows are made
// as a string of quoted command-line queries, which BuildTwoFilePackage takes when it makes a
// package in the fixture's scratch folder. A snapshot taken before a run is the baseline:
// differences against it are either filtered down to their ODBC lines and compared with expected
// text, or must be empty in full. The order of the snapshots matters, since whatever is set up
// before the baseline counts as belonging to the machine and has to survive removal and rollback.
std::string OdbcSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// The tables are created before the rows that go into them, as the queries are joined in this
// order. The parameter reaches just the 'shared' data source, so a test can give it a driver that
// is not there while 'mine' keeps naming Kovo Driver. It is spliced into a quoted SQL literal, so
// it must not hold an apostrophe. Registration 0 puts 'shared' under HKLM and 1 puts 'mine' under
// HKCU. The bracketed attribute values are resolved during the install: [ProductVersion] ends up
// as 1.0.0 in kOdbcInstalled. The translator row leaves out File_Setup, hence no Setup value is
// expected for it.
std::string OdbcRows(const std::string& dataSourceDriver = "Kovo Driver")
{
    return OdbcSql("CREATE TABLE `ODBCDriver` (`Driver` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `Description` CHAR(255) NOT NULL, "
                   "`File_` CHAR(72) NOT NULL, `File_Setup` CHAR(72) PRIMARY KEY `Driver`)") +
           OdbcSql("CREATE TABLE `ODBCTranslator` (`Translator` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `Description` CHAR(255) NOT NULL, "
                   "`File_` CHAR(72) NOT NULL, `File_Setup` CHAR(72) PRIMARY KEY `Translator`)") +
           OdbcSql("CREATE TABLE `ODBCDataSource` (`DataSource` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `Description` CHAR(255) NOT NULL, "
                   "`DriverDescription` CHAR(255) NOT NULL, `Registration` SHORT NOT NULL PRIMARY KEY `DataSource`)") +
           OdbcSql("CREATE TABLE `ODBCAttribute` (`Driver_` CHAR(72) NOT NULL, `Attribute` CHAR(40) NOT NULL, `Value` CHAR(255) "
                   "PRIMARY KEY `Driver_`, `Attribute`)") +
           OdbcSql("CREATE TABLE `ODBCSourceAttribute` (`DataSource_` CHAR(72) NOT NULL, `Attribute` CHAR(32) NOT NULL, `Value` CHAR(255) "
                   "PRIMARY KEY `DataSource_`, `Attribute`)") +
           OdbcSql("INSERT INTO `ODBCDriver` (`Driver`, `Component_`, `Description`, `File_`, `File_Setup`) VALUES ('drv', 'A', 'Kovo Driver', 'a', 'b')") +
           OdbcSql("INSERT INTO `ODBCTranslator` (`Translator`, `Component_`, `Description`, `File_`) VALUES ('tr', 'B', 'Kovo Translator', 'b')") +
           OdbcSql("INSERT INTO `ODBCAttribute` (`Driver_`, `Attribute`, `Value`) VALUES ('drv', 'APILevel', '1')") +
           OdbcSql("INSERT INTO `ODBCAttribute` (`Driver_`, `Attribute`, `Value`) VALUES ('drv', 'FileUsage', '0')") +
           OdbcSql("INSERT INTO `ODBCDataSource` (`DataSource`, `Component_`, `Description`, `DriverDescription`, `Registration`) "
                   "VALUES ('shared', 'A', 'Kovo Data', '" + dataSourceDriver + "', 0)") +
           OdbcSql("INSERT INTO `ODBCDataSource` (`DataSource`, `Component_`, `Description`, `DriverDescription`, `Registration`) "
                   "VALUES ('mine', 'B', 'Kovo Mine', 'Kovo Driver', 1)") +
           OdbcSql("INSERT INTO `ODBCSourceAttribute` (`DataSource_`, `Attribute`, `Value`) VALUES ('shared', 'Version', '[ProductVersion]')") +
           OdbcSql("INSERT INTO `ODBCSourceAttribute` (`DataSource_`, `Attribute`, `Value`) VALUES ('mine', 'Folder', '[INSTALLDIR]')") +
           OdbcSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveODBC', 2400)") +
           OdbcSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('InstallODBC', 5400)");
}

// Only the lines of a difference that speak of ODBC.
std::string OdbcLines(const std::string& changes)
{
    std::string lines;
    for (size_t start = 0, end; start < changes.size(); start = end + 1) {
        end = changes.find('\n', start);
        // The + 1 keeps the newline with its line, so kept lines join into text that compares
        // directly with an expected list. For "a\nb\n" the first pass has start 0 and end 1, takes
        // two characters and goes on at 2.
        const std::string line = changes.substr(start, end - start + 1);
        if (line.find("ODBC") != std::string::npos)
            lines += line;
    }
    return lines;
}

// Compared as one exact string, so the order counts: keys first, then values. The machine entries
// lie under WOW6432Node because the package writes to the 32-bit view. A data source's own key
// holds the path of the driver file, while the ODBC Data Sources list holds the driver's
// description. The parent ODBC keys are listed too, so this text fits only a machine that had none
// of them before.
const char* const kOdbcInstalled =
    "+ key HKCU\\Software\\ODBC\n"
    "+ key HKCU\\Software\\ODBC\\ODBC.INI\n"
    "+ key HKCU\\Software\\ODBC\\ODBC.INI\\Kovo Mine\n"
    "+ key HKCU\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\Kovo Data\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\ODBC Data Sources\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Translator\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\ODBC Drivers\n"
    "+ key HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\ODBC Translators\n"
    "+ value HKCU\\Software\\ODBC\\ODBC.INI\\Kovo Mine [Driver] sz C:\\Program Files (x86)\\Two\\a.txt\n"
    "+ value HKCU\\Software\\ODBC\\ODBC.INI\\Kovo Mine [Folder] sz C:\\Program Files (x86)\\Two\\\n"
    "+ value HKCU\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources [Kovo Mine] sz Kovo Driver\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\Kovo Data [Driver] sz C:\\Program Files (x86)\\Two\\a.txt\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\Kovo Data [Version] sz 1.0.0\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\ODBC Data Sources [Kovo Data] sz Kovo Driver\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [APILevel] sz 1\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [Driver] sz C:\\Program Files (x86)\\Two\\a.txt\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [FileUsage] sz 0\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [Setup] sz C:\\Program Files (x86)\\Two\\b.txt\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [UsageCount] dword 1\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Translator [Translator] sz C:\\Program Files (x86)\\Two\\b.txt\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Translator [UsageCount] dword 1\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\ODBC Drivers [Kovo Driver] sz Installed\n"
    "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\ODBC Translators [Kovo Translator] sz Installed\n";

class InstallOdbc : public install_test::InstallTest {
protected:
    UINT Install(const std::filesystem::path& package, const wchar_t* commandLine = L"")
    {
        return MsiInstallProductW(install_test::Wide(package).c_str(), commandLine);
    }

    kovo_testing::ScratchFolder folder_{"install-odbc"};
};

TEST_F(InstallOdbc, DriversAndDataSourcesInstallRepairUpgradeAndGo)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "v1", OdbcRows());
    // The UPDATE follows the same rows as in v1, so the two packages differ in ProductVersion
    // alone, and among the ODBC entries just the Version attribute is derived from it.
    auto upgrade = install_test::BuildTwoFilePackage(folder_, "v2", OdbcRows() +
        OdbcSql("UPDATE `Property` SET `Value`='1.0.1' WHERE `Property`='ProductVersion'"));
    const auto start = MachineSnapshot();
    ASSERT_EQ(Install(package, L"ALLUSERS=1"), 0u);
    const auto installed = MachineSnapshot();
    EXPECT_EQ(OdbcLines(SnapshotChanges(start, installed)), kOdbcInstalled);

    // A repair lists a data source someone took out of the list again, and counts the driver's use once.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ODBC\\ODBC.INI\\ODBC Data Sources", 0, KEY_ALL_ACCESS, &key), 0);
    // Takes out the list entry but leaves the Kovo Mine key itself, so the repair meets a
    // half-registered data source.
    ASSERT_EQ(RegDeleteValueW(key, L"Kovo Mine"), 0);
    RegCloseKey(key);
    ASSERT_EQ(Install(package, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    // Unfiltered, so this also shows that UsageCount is still 1 and not 2 after the repair.
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    // The v in the mode makes the run take the given package rather than the cached one, which
    // still carries 1.0.0.
    ASSERT_EQ(Install(upgrade, L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    // A changed value shows as a removed line and an added one. No UsageCount line may appear
    // here, so the upgrade must not count the driver's use again.
    EXPECT_EQ(OdbcLines(SnapshotChanges(installed, MachineSnapshot())),
              "- value HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\Kovo Data [Version] sz 1.0.0\n"
              "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBC.INI\\Kovo Data [Version] sz 1.0.1\n");

    ASSERT_EQ(Install(upgrade, L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

TEST_F(InstallOdbc, ADriverAnotherProductUsesStaysAndFailuresLeaveNothing)
{
    // Another product installed the same driver: its use is counted, and it stays when this product goes.
    auto setText = [](const wchar_t* path, const wchar_t* name, const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr), 0);
        // The size is in bytes and includes the terminating null: the text "1" takes (1 + 1) * 2 =
        // 4 bytes.
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2)), 0);
        RegCloseKey(key);
    };
    const wchar_t driverKey[] = L"Software\\ODBC\\ODBCINST.INI\\Kovo Driver";
    // These are the same values the package itself writes, so installing over them changes nothing
    // in the driver's key but the count.
    setText(driverKey, L"Driver", L"C:\\Program Files (x86)\\Two\\a.txt");
    setText(driverKey, L"Setup", L"C:\\Program Files (x86)\\Two\\b.txt");
    setText(driverKey, L"APILevel", L"1");
    setText(driverKey, L"FileUsage", L"0");
    setText(L"Software\\ODBC\\ODBCINST.INI\\ODBC Drivers", L"Kovo Driver", L"Installed");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key), 0);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"UsageCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
    RegCloseKey(key);
    // Taken after the other product's driver is in place with a count of 1, so each later
    // comparison with it demands that the driver and that count are still there.
    const auto start = MachineSnapshot();

    struct Case {
        const char* name;
        std::string rows;
    };
    // In the first case RunHelper is moved to 6550, behind InstallODBC at 5400, so the ODBC
    // entries are already written when the failure comes and rollback has to undo them. In the
    // second, Absent Driver is neither registered on the machine nor in the package's ODBCDriver
    // table.
    const Case failing[] = {
        {"a later action fails", OdbcRows() + install_test::CustomActionRows(1) +
                                     OdbcSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'")},
        {"a data source names a driver the machine lacks", OdbcRows("Absent Driver")},
    };
    int n = 0;
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a package name of its own, case0 and case1, in the shared
        // scratch folder.
        auto package = install_test::BuildTwoFilePackage(folder_, "case" + std::to_string(n++), c.rows);
        EXPECT_EQ(Install(package, L"ALLUSERS=1"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }

    auto package = install_test::BuildTwoFilePackage(folder_, "shared", OdbcRows());
    ASSERT_EQ(Install(package, L"ALLUSERS=1"), 0u);
    const std::string changes = OdbcLines(SnapshotChanges(start, MachineSnapshot()));
    // Looks for this pair of lines rather than comparing the whole text, as the data sources and
    // the translator add lines of their own. The count goes from 1 to 2: one use for each product.
    EXPECT_NE(changes.find("- value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [UsageCount] dword 1\n"
                           "+ value HKLM\\Software\\WOW6432Node\\ODBC\\ODBCINST.INI\\Kovo Driver [UsageCount] dword 2\n"),
              std::string::npos) << changes;
    ASSERT_EQ(Install(package, L"REMOVE=ALL"), 0u);
    // Removal has to bring the count back from 2 to 1 and keep the driver's values, while the
    // translator and both data sources go.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

} // namespace
