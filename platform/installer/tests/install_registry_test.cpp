// Registry values of an install: the root that follows ALLUSERS, list values that add to what is there and take
// only their own items away again, key markers, the 64-bit view of 64-bit components and RemoveRegistry rows.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

std::string Sql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// Builds the INSERT for one Registry row. An empty name or value leaves its column out, so the
// field is null and not an empty string; the key marker rows depend on this for their value. The
// arguments go into the SQL unescaped and must not contain a single quote.
std::string RegistryRow(const std::string& key, int root, const std::string& path, const std::string& name, const std::string& value,
                        const std::string& component)
{
    std::string columns = "`Registry`, `Root`, `Key`, `Component_`", values = "'" + key + "', " + std::to_string(root) + ", '" + path + "', '" + component + "'";
    if (!name.empty()) {
        columns += ", `Name`";
        values += ", '" + name + "'";
    }
    if (!value.empty()) {
        columns += ", `Value`";
        values += ", '" + value + "'";
    }
    return Sql("INSERT INTO `Registry` (" + columns + ") VALUES (" + values + ")");
}

// Writes the data just as given: the size is the character count times two bytes, so the caller
// has to include the terminators in the string. A failed assertion leaves only this helper, not
// the test that called it.
void SetValue(HKEY hive, REGSAM view, const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& data)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, key, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &opened, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(opened, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size() * 2)), 0);
    RegCloseKey(opened);
}

class InstallRegistry : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-registry"};
};

TEST_F(InstallRegistry, ValuesKeysAndViews)
{
    // Each row tries one rule. Root -1 follows ALLUSERS, and 2 is HKEY_LOCAL_MACHINE. "[~]ours"
    // adds to the end of a list and "first[~]" to its front, so [theirs] becomes [first] [theirs]
    // [ours]. The name * creates a key at install and takes it away whole at removal, while - only
    // deletes its key at removal. "#64" is written as a DWORD. Attributes 256 marks component B as
    // 64-bit, so its value lands outside WOW6432Node.
    std::string rows = Sql("UPDATE `Component` SET `Attributes`=256 WHERE `Component`='B'") +
        Sql("CREATE TABLE `RemoveRegistry` (`RemoveRegistry` CHAR(72) NOT NULL, `Root` SHORT NOT NULL, `Key` CHAR(255) NOT NULL LOCALIZABLE, "
            "`Name` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `RemoveRegistry`)") +
        Sql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveRegistryValues', 2600)") +
        Sql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteRegistryValues', 5000)") +
        RegistryRow("mu", -1, "Software\\Kovo\\Mu", "v", "machine or user", "A") +
        RegistryRow("append", 2, "Software\\Kovo\\Lists", "Path", "[~]ours", "A") +
        RegistryRow("prepend", 2, "Software\\Kovo\\Lists", "Path", "first[~]", "A") +
        RegistryRow("star", 2, "Software\\Kovo\\Star", "*", "", "A") +
        RegistryRow("gone", 2, "Software\\Kovo\\Gone", "-", "", "A") +
        RegistryRow("wide", 2, "Software\\Kovo\\Wide", "bits", "#64", "B") +
        Sql("INSERT INTO `RemoveRegistry` (`RemoveRegistry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('old', 2, 'Software\\Kovo\\Old', 'stale', 'A')");
    auto package = install_test::BuildTwoFilePackage(folder_, "two", rows);
    // The explicit count keeps the embedded nulls, at which a string made from the bare pointer
    // would stop. Six letters, the end of the item and the end of the list make 8.
    SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Lists", L"Path", REG_MULTI_SZ, std::wstring(L"theirs\0\0", 8));
    SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Gone", L"left", REG_SZ, std::wstring(L"by another\0", 11));
    SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Old", L"stale", REG_SZ, std::wstring(L"x\0", 2));
    // Taken after the foreign values are written, so they count as what was there before the
    // install.
    auto start = MachineSnapshot();

    // The same package is installed and removed twice, per machine and then per user. Only the Mu
    // value changes its root; the rows with root 2 stay in HKEY_LOCAL_MACHINE both times.
    for (const wchar_t* allUsers : {L"ALLUSERS=1", L""}) {
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), allUsers), 0u);
        std::string changes = SnapshotChanges(start, MachineSnapshot());
        std::string hive = std::wstring(allUsers).empty() ? "HKCU\\Software\\Kovo\\Mu" : "HKLM\\Software\\WOW6432Node\\Kovo\\Mu";
        for (const std::string& expected : {
                 "+ value " + hive + " [v] sz machine or user\n",
                 std::string("- value HKLM\\Software\\WOW6432Node\\Kovo\\Lists [Path] multi [theirs]\n"),
                 std::string("+ value HKLM\\Software\\WOW6432Node\\Kovo\\Lists [Path] multi [first] [theirs] [ours]\n"),
                 std::string("+ key HKLM\\Software\\WOW6432Node\\Kovo\\Star\n"),
                 std::string("+ value HKLM\\Software\\Kovo\\Wide [bits] dword 64\n"),
                 std::string("- value HKLM\\Software\\WOW6432Node\\Kovo\\Old [stale] sz x\n")})
            EXPECT_NE(changes.find(expected), std::string::npos) << expected << "in\n" << changes;
        // At install the - marker does nothing, so the key and the value somebody else put there
        // must not appear in the difference at all.
        EXPECT_EQ(changes.find("Gone"), std::string::npos) << changes;

        // What others put under a key marked for removal goes with it; the list keeps the other items.
        SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Star\\Sub", L"later", REG_SZ, std::wstring(L"y\0", 2));
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        // What the removal does not bring back: the Gone key went with the foreign value in it,
        // and the Old value was deleted at install by its RemoveRegistry row and is not restored.
        // Lists is missing here because it holds just [theirs] again.
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()),
                  "- key HKLM\\Software\\WOW6432Node\\Kovo\\Gone\n"
                  "- value HKLM\\Software\\WOW6432Node\\Kovo\\Gone [left] sz by another\n"
                  "- value HKLM\\Software\\WOW6432Node\\Kovo\\Old [stale] sz x\n");
        // Puts back the two foreign values that the run used up, since the next pass compares with
        // the same start. The assertion below stops the test if the states do not match.
        SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Gone", L"left", REG_SZ, std::wstring(L"by another\0", 11));
        SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Software\\Kovo\\Old", L"stale", REG_SZ, std::wstring(L"x\0", 2));
        ASSERT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

// Names from a package are names, not paths: a file or shortcut name that climbs out of its folder fails the
// install, which leaves nothing behind.
TEST_F(InstallRegistry, NamesThatLeaveTheirFolderFailTheInstall)
{
    // The names climb with dots, hide an absolute path in the long half of a short|long pair, use
    // a colon, which names a stream of a file on Windows, and climb from a shortcut. The shortcut
    // case also adds the CreateShortcuts action, so that there is a step to process its row.
    const std::string cases[] = {
        Sql("UPDATE `File` SET `FileName`='..\\..\\..\\escaped.txt' WHERE `File`='b'"),
        Sql("UPDATE `File` SET `FileName`='x|C:\\Windows\\evil.txt' WHERE `File`='b'"),
        Sql("UPDATE `File` SET `FileName`='a:stream' WHERE `File`='b'"),
        Sql("INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`) VALUES ('s', 'INSTALLDIR', '..\\..\\out', 'A', '[INSTALLDIR]a.txt')") +
            Sql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CreateShortcuts', 4500)"),
    };
    int n = 0;
    for (const auto& rows : cases) {
        // The counter gives each package its own name, from hostile0 to hostile3, within the one
        // scratch folder.
        auto package = install_test::BuildTwoFilePackage(folder_, "hostile" + std::to_string(n++), rows);
        auto start = MachineSnapshot();
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE)) << rows;
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "") << rows;
    }
}

// A restart the package asks for is recorded and answered with 3010, never done.
TEST_F(InstallRegistry, ARequestedRestartIsRecordedNotDone)
{
    // The condition holds only while the product is not installed, so the first run asks for a
    // restart and the removal does not.
    auto package = install_test::BuildTwoFilePackage(folder_, "reboot",
        Sql("INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ScheduleReboot', 'NOT Installed', 6590)"));
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_SUCCESS_REBOOT_REQUIRED));
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL REBOOT=ReallySuppress"), 0u);
    // The removal before this has taken the product away, so this is a first install again, now
    // with the restart also demanded on the command line.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REBOOT=Force"), static_cast<UINT>(ERROR_SUCCESS_REBOOT_REQUIRED));
}

} // namespace
