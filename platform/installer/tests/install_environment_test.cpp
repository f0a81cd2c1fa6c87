// Environment strings of an install: user and machine variables set, created, removed, and items added to a list
// and taken out again; repair, a minor upgrade, rollback after a later failure and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Runs one package with seven Environment rows through install, repair, minor upgrade, removal and
// rollback, and checks the registry values that result. SetUp plants variables that belong to
// others before a test takes its first snapshot, so they count as the machine's own state.
// EnvironmentRows supplies the table and its two actions, and SnapshotChanges reports what each
// step added or took. Where unrelated lines may differ too, EnvironmentLines narrows the report to
// the variables.
const wchar_t kMachineKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string EnvironmentSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// The table has to be created before its rows go in. RemoveEnvironmentStrings at 3300 runs ahead
// of WriteEnvironmentStrings at 5200, so a reinstall can clear old values before it writes new
// ones.
std::string EnvironmentRows()
{
    std::string rows =
        EnvironmentSql("CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
                       "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)") +
        EnvironmentSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)") +
        EnvironmentSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)");
    // Columns are row key, name with its prefix signs, value and component. Names with a * end up
    // in the machine's key, the others in the user's. [~] stands for the value already there:
    // "first;[~]" over "x;y" gives "first;x;y", while "[~];[INSTALLDIR]bin" appends to Path.
    const char* const entries[][4] = {
        {"home", "=-*KOVO_HOME", "[INSTALLDIR]", "A"},
        {"ver", "=-*KOVO_VERSION", "[ProductVersion]", "A"},
        {"user", "=-KOVO_USER", "user value", "A"},
        {"path", "=-*Path", "[~];[INSTALLDIR]bin", "B"},
        {"front", "=-LIST", "first;[~]", "B"},
        {"keep", "+-KOVO_KEEP", "ours", "A"},
        {"old", "!OLD_VAR", nullptr, "A"},
    };
    // A null value drops the column from both lists, so the field stays null rather than becoming
    // an empty string. The row "old" ends as (`Environment`, `Name`, `Component_`) VALUES ('old',
    // '!OLD_VAR', 'A').
    for (const auto& entry : entries)
        rows += EnvironmentSql(std::string("INSERT INTO `Environment` (`Environment`, `Name`, ") + (entry[2] ? "`Value`, " : "") +
                               "`Component_`) VALUES ('" + entry[0] + "', '" + entry[1] + "', " +
                               (entry[2] ? "'" + std::string(entry[2]) + "', " : std::string()) + "'" + entry[3] + "')");
    return rows;
}

// Creates the key if it is missing. The ASSERT macros return from this function only, which is why
// it has to be void; a failure here does not by itself stop the caller.
void SetVariable(HKEY hive, const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), 0);
    // The size is in bytes and includes the terminating null: "x;y" is (3 + 1) * 2 = 8.
    ASSERT_EQ(RegSetValueExW(opened, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2)), 0);
    RegCloseKey(opened);
}

// Unlike SetVariable this expects both key and value to exist, so a repair check cannot pass just
// because the variable was never written.
void DeleteVariable(HKEY hive, const wchar_t* key, const wchar_t* name)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(hive, key, 0, KEY_ALL_ACCESS, &opened), 0);
    ASSERT_EQ(RegDeleteValueW(opened, name), 0);
    RegCloseKey(opened);
}

class InstallEnvironment : public install_test::InstallTest {
protected:
    // Each value prepares one outcome: Path is appended to, LIST gets an item in front, KOVO_KEEP
    // must survive a row that only creates, and OLD_VAR is taken away.
    void SetUp() override
    {
        InstallTest::SetUp();
        SetVariable(HKEY_LOCAL_MACHINE, kMachineKey, L"Path", REG_EXPAND_SZ, L"%SystemRoot%;%SystemRoot%\\system32");
        SetVariable(HKEY_CURRENT_USER, L"Environment", L"LIST", REG_SZ, L"x;y");
        SetVariable(HKEY_CURRENT_USER, L"Environment", L"KOVO_KEEP", REG_SZ, L"theirs");
        SetVariable(HKEY_CURRENT_USER, L"Environment", L"OLD_VAR", REG_SZ, L"stale");
    }

    kovo_testing::ScratchFolder folder_{"install-environment"};
};

// A changed value shows as one added and one removed line. KOVO_KEEP is absent because it already
// had a value. Path stays an expandable string with %SystemRoot% unexpanded. The text is compared
// as a whole, so the order of lines matters as well.
const char* const kEnvironmentInstalled =
    "+ value HKCU\\Environment [KOVO_USER] sz user value\n"
    "+ value HKCU\\Environment [LIST] sz first;x;y\n"
    "- value HKCU\\Environment [LIST] sz x;y\n"
    "- value HKCU\\Environment [OLD_VAR] sz stale\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [KOVO_HOME] sz C:\\Program Files (x86)\\Two\\\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [KOVO_VERSION] sz 1.0.0\n"
    "- value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [Path] expand %SystemRoot%;%SystemRoot%\\system32\n"
    "+ value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [Path] expand "
    "%SystemRoot%;%SystemRoot%\\system32;C:\\Program Files (x86)\\Two\\bin\n";

// Only the environment's lines of a snapshot difference.
std::string EnvironmentLines(const std::string& changes)
{
    std::string lines;
    size_t start = 0;
    while (start < changes.size()) {
        size_t end = changes.find('\n', start);
        // The + 1 keeps the newline with its line. The loop relies on every line ending in one,
        // the last included.
        std::string line = changes.substr(start, end - start + 1);
        start = end + 1;
        if (line.find("Environment [") != std::string::npos)
            lines += line;
    }
    return lines;
}

TEST_F(InstallEnvironment, VariablesInstallRepairUpgradeAndGo)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "v1", EnvironmentRows());
    // Both packages carry the same rows; only ProductVersion differs, and KOVO_VERSION picks that
    // up through [ProductVersion].
    auto upgrade = install_test::BuildTwoFilePackage(folder_, "v2", EnvironmentRows() +
        EnvironmentSql("UPDATE `Property` SET `Value`='1.0.1' WHERE `Property`='ProductVersion'"));
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    auto installed = MachineSnapshot();
    EXPECT_EQ(EnvironmentLines(SnapshotChanges(start, installed)), kEnvironmentInstalled);

    // A repair puts a deleted variable back and adds nothing twice to a list.
    DeleteVariable(HKEY_CURRENT_USER, L"Environment", L"KOVO_USER");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    // The whole machine is compared here, so a second "first" in LIST or a second bin folder in
    // Path would show up.
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    // A minor upgrade writes its own value.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(upgrade).c_str(), L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    // Measured from the installed state, only the variable built from the version may change; the
    // list items must not move.
    EXPECT_EQ(EnvironmentLines(SnapshotChanges(installed, MachineSnapshot())),
              "- value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [KOVO_VERSION] sz 1.0.0\n"
              "+ value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment [KOVO_VERSION] sz 1.0.1\n");

    // Removal takes the product's variables and list items; what others set stays, and OLD_VAR stays taken.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(upgrade).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "- value HKCU\\Environment [OLD_VAR] sz stale\n");
}

// RunHelper at 6550 fails after the variables were written at 5200. The empty difference also
// means that OLD_VAR, already removed by then, is back with its value.
TEST_F(InstallEnvironment, RollbackAfterALaterFailureLeavesNoVariable)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "fails", EnvironmentRows() + install_test::CustomActionRows(1) +
        EnvironmentSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"));
    auto start = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

} // namespace
