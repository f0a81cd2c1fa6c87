// Shortcuts of an install land in the shell's folders of its context: all users' for per-machine installs, the
// user's own otherwise, and a folder the caller names wherever it names; removal takes them again.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

std::string ShortcutSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

std::string ShortcutPackageRows()
{
    std::string rows;
    for (const char* directory : {"('ProgramMenuFolder', 'TARGETDIR', '.')", "('KovoMenu', 'ProgramMenuFolder', 'Kovo Two')",
                                  "('DesktopFolder', 'TARGETDIR', '.')", "('StartupFolder', 'TARGETDIR', '.')"})
        rows += ShortcutSql(std::string("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ") + directory);
    for (const char* shortcut : {"('menu', 'KovoMenu', 'Alpha', 'A', '[INSTALLDIR]a.txt')",
                                 "('desk', 'DesktopFolder', 'Alpha', 'A', '[INSTALLDIR]a.txt')",
                                 "('boot', 'StartupFolder', 'Bravo', 'B', '[INSTALLDIR]b.txt')"})
        rows += ShortcutSql(std::string("INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`) VALUES ") + shortcut);
    rows += ShortcutSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveShortcuts', 3200)");
    rows += ShortcutSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CreateShortcuts', 4500)");
    return rows;
}

// The shortcut files and folders an install added, one a line.
std::string AddedShellItems(const std::string& changes)
{
    std::string items;
    size_t start = 0;
    while (start < changes.size()) {
        size_t end = changes.find('\n', start);
        std::string line = changes.substr(start, end - start);
        start = end + 1;
        if (line.rfind("+ folder ", 0) == 0 && line.find("Program Files") == std::string::npos && line.find("Installer") == std::string::npos)
            items += line + "\n";
        else if (line.rfind("+ file ", 0) == 0 && line.find(".lnk ") != std::string::npos)
            items += line.substr(0, line.find(".lnk ") + 4) + "\n";
    }
    return items;
}

class InstallShortcuts : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-shortcuts"};
};

TEST_F(InstallShortcuts, PerMachineAndPerUserShortcutsLandInTheirFolders)
{
    const std::string machine =
        "+ file C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kovo Two/Alpha.lnk\n"
        "+ file C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/Bravo.lnk\n"
        "+ file C:/Users/Public/Desktop/Alpha.lnk\n"
        "+ folder C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kovo Two\n";
    const std::string user =
        "+ file C:/Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kovo Two/Alpha.lnk\n"
        "+ file C:/Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/Bravo.lnk\n"
        "+ file C:/Users/User/Desktop/Alpha.lnk\n"
        "+ folder C:/Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kovo Two\n";
    struct Case {
        const wchar_t* commandLine;
        std::string expected;
    };
    const Case cases[] = {
        {L"ALLUSERS=1", machine},
        {L"ALLUSERS=2", machine},  // the machine's user is an elevated administrator
        {L"", user},
        {L"ALLUSERS=1 DesktopFolder=C:\\Kept\\",
         "+ file C:/Kept/Alpha.lnk\n"
         "+ file C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kovo Two/Alpha.lnk\n"
         "+ file C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/Bravo.lnk\n"
         "+ folder C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kovo Two\n"},
    };
    auto package = install_test::BuildTwoFilePackage(folder_, "two", ShortcutPackageRows());
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Kept"));
    auto start = MachineSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.commandLine));
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), c.commandLine), 0u);
        EXPECT_EQ(AddedShellItems(SnapshotChanges(start, MachineSnapshot())), c.expected);
        // A folder the caller named is named again for the removal: the installer does not keep it.
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), (L"REMOVE=ALL " + std::wstring(c.commandLine)).c_str()), 0u);
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
