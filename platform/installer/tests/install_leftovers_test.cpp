// Removal leaves the machine as the install found it: registry rows written in the spellings packages use
// (a key with a trailing backslash, a named value without data, a product's own key right under HKCR) go
// with the parents they made.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Builds small packages whose Registry table holds awkward rows, installs and removes them, and
// compares machine snapshots. LeftoverRow turns arguments into an INSERT and LeftoverSql wraps
// each statement as a quoted -q option; the joined options go to BuildTwoFilePackage. Each test
// takes its starting snapshot before the install and expects an empty change list after
// REMOVE=ALL.
std::string LeftoverSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

std::string LeftoverRow(const std::string& key, int root, const std::string& path, const std::string& name, const char* value)
{
    // Texts are spliced between single quotes unescaped, so no argument may contain one.
    std::string columns = "`Registry`, `Root`, `Key`, `Component_`", values = "'" + key + "', " + std::to_string(root) + ", '" + path + "', 'A'";
    // An empty name leaves the column out, which makes the cell null and the value the key's
    // default one: the progid row shows up as [] in the change list.
    if (!name.empty()) {
        columns += ", `Name`";
        values += ", '" + name + "'";
    }
    // Null and empty differ here: nullptr omits Value altogether, while "" would still write the
    // column as ''.
    if (value != nullptr) {
        columns += ", `Value`";
        values += ", '" + std::string(value) + "'";
    }
    return LeftoverSql("INSERT INTO `Registry` (" + columns + ") VALUES (" + values + ")");
}

class InstallLeftovers : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-leftovers"};
};

TEST_F(InstallLeftovers, RegistrySpellingsAreRemovedWithTheParentsTheyMade)
{
    // The registry actions have to be put in the sequence for the rows to take effect, with
    // removal at 2600 ahead of writing at 5000. Root 2 rows land under HKLM and root 0 rows under
    // HKLM\Software\Classes, as the expected lines below show.
    std::string rows = LeftoverSql("UPDATE `Component` SET `Attributes`=256 WHERE `Component`='A'") +
        LeftoverSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveRegistryValues', 2600)") +
        LeftoverSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteRegistryValues', 5000)") +
        LeftoverRow("trail", 2, "Software\\Kovo Trail\\Deep\\", "v", "1") +
        LeftoverRow("empty", 2, "Software\\Kovo Null\\Values", "nothing", nullptr) +
        LeftoverRow("progid", 0, "Kovo.Document", "", "Kovo document") +
        LeftoverRow("verb", 0, "Kovo.Document\\shell\\open\\command", "", "\"[INSTALLDIR]a.txt\" \"%1\"") +
        LeftoverRow("ext", 0, ".kovo", "", "Kovo.Document") +
        LeftoverRow("keyonly", 0, ".kovo\\ShellNew", "+", nullptr);
    auto package = install_test::BuildTwoFilePackage(folder_, "two", rows);
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    std::string changes = SnapshotChanges(start, MachineSnapshot());
    // Only these lines are looked for, since the install also changes other things. The closing
    // newline pins the end of a key line, so the .kovo line can't be satisfied by .kovo\ShellNew,
    // and Deep must appear without its trailing backslash.
    for (const char* expected : {
             "+ key HKLM\\Software\\Classes\\.kovo\n",
             "+ key HKLM\\Software\\Classes\\.kovo\\ShellNew\n",
             "+ key HKLM\\Software\\Classes\\Kovo.Document\\shell\\open\\command\n",
             "+ value HKLM\\Software\\Classes\\.kovo [] sz Kovo.Document\n",
             "+ value HKLM\\Software\\Classes\\Kovo.Document [] sz Kovo document\n",
             "+ value HKLM\\Software\\Kovo Null\\Values [nothing] sz \n",
             "+ key HKLM\\Software\\Kovo Trail\\Deep\n",
             "+ value HKLM\\Software\\Kovo Trail\\Deep [v] sz 1\n"})
        EXPECT_NE(changes.find(expected), std::string::npos) << expected << "in\n" << changes;

    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// Keys every machine has stay, even when the install's own keys under them were all they held.
TEST_F(InstallLeftovers, TheMachinesOwnKeysStayWhenLeftEmpty)
{
    std::string rows = LeftoverSql("UPDATE `Component` SET `Attributes`=256 WHERE `Component`='A'") +
        LeftoverSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveRegistryValues', 2600)") +
        LeftoverSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteRegistryValues', 5000)") +
        LeftoverRow("classes", 2, "Software\\Classes\\Kovo.Machine", "", "x") +
        LeftoverRow("policies", 2, "Software\\Policies\\Kovo", "p", "1");
    auto package = install_test::BuildTwoFilePackage(folder_, "owned", rows);
    HKEY policies = nullptr;
    // Policies must exist before the starting snapshot, or the install itself would make it and
    // removal could rightly take it. The call also succeeds if the key is already there.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &policies, nullptr), 0);
    RegCloseKey(policies);
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    // An empty list checks both directions: a Kovo key left behind or a Policies key taken away
    // would each show as a change.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

} // namespace
