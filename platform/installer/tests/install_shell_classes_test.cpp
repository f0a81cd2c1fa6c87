// File associations of an install: extensions with their verbs, the ProgIds they name and their MIME types in
// the classes key of the install's context; repair, rollback after a later failure and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>

#include <algorithm>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Installs a package with file types, classes and type libraries and compares the registry lines
// it adds with a fixed list. ShellClassRows gives the msibuild statements, which
// BuildTwoFilePackage applies to a package of two files. The tests take a MachineSnapshot before
// and after MsiInstallProductW; ClassesLines cuts the difference down to the classes key, and
// ExpectedClassesLines fits the list to the place of 32-bit classes in that context. Repair,
// rollback and removal are judged on the whole snapshot, so changes outside the classes key count
// there too.
std::string ShellClassSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// Gives an action its place in the execute sequence; without such a row the installer does not run
// it, however full its tables are. The action's name is the key of that table, so the same action
// cannot be added twice.
std::string ShellClassSequence(const char* action, int sequence)
{
    return ShellClassSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('" + std::string(action) + "', " +
                         std::to_string(sequence) + ")");
}

// Class C1 is a local server of component A with an AppId, a handler and file types; its ProgId Kovo.Doc.1 is
// also that of .kdoc (verbs open and print, open first), and Kovo.Doc points at it. .klog has no ProgId and
// carries its verb itself. Class C2 is an in-process server of the 64-bit component B. Type library B1 has a
// file of each component.
std::string ShellClassRows(const std::string& extension = "kdoc", const std::string& verb = "open",
                           const std::string& clsid = "{7B2D0002-0000-4000-8000-0000000000C1}",
                           const std::string& libId = "{7B2D0002-0000-4000-8000-0000000000B1}")
{
    // Each table is made before its rows are inserted. The arguments go wherever rows refer to
    // them, extension into Extension, Verb and MIME, clsid into Class and ProgId, so the rows
    // still match when a test passes a bad name. libId goes into the first TypeLib row alone. The
    // library version packs two numbers into one: 522 is 2 * 256 + 10, written in hex as the key
    // 2.a, just as language 1033 becomes 409. The unregistering actions, 2700 to 3100, come before
    // the registering ones, 4600 to 5100.
    return ShellClassSql("CREATE TABLE `ProgId` (`ProgId` CHAR(255) NOT NULL, `ProgId_Parent` CHAR(255), `Class_` CHAR(38), "
                         "`Description` CHAR(255) LOCALIZABLE, `Icon_` CHAR(72), `IconIndex` INT PRIMARY KEY `ProgId`)") +
           ShellClassSql("CREATE TABLE `Extension` (`Extension` CHAR(255) NOT NULL, `Component_` CHAR(72) NOT NULL, `ProgId_` CHAR(255), "
                         "`MIME_` CHAR(64), `Feature_` CHAR(38) NOT NULL PRIMARY KEY `Extension`, `Component_`)") +
           ShellClassSql("CREATE TABLE `Verb` (`Extension_` CHAR(255) NOT NULL, `Verb` CHAR(32) NOT NULL, `Sequence` INT, "
                         "`Command` CHAR(255) LOCALIZABLE, `Argument` CHAR(255) LOCALIZABLE PRIMARY KEY `Extension_`, `Verb`)") +
           ShellClassSql("CREATE TABLE `MIME` (`ContentType` CHAR(64) NOT NULL, `Extension_` CHAR(255) NOT NULL, `CLSID` CHAR(38) "
                         "PRIMARY KEY `ContentType`)") +
           ShellClassSql("CREATE TABLE `Class` (`CLSID` CHAR(38) NOT NULL, `Context` CHAR(32) NOT NULL, `Component_` CHAR(72) NOT NULL, "
                         "`ProgId_Default` CHAR(255), `Description` CHAR(255) LOCALIZABLE, `AppId_` CHAR(38), `FileTypeMask` CHAR(255), "
                         "`Icon_` CHAR(72), `IconIndex` INT, `DefInprocHandler` CHAR(32), `Argument` CHAR(255), `Feature_` CHAR(38) NOT NULL, "
                         "`Attributes` INT PRIMARY KEY `CLSID`, `Context`, `Component_`)") +
           ShellClassSql("CREATE TABLE `AppId` (`AppId` CHAR(38) NOT NULL, `RemoteServerName` CHAR(255), `LocalService` CHAR(255), "
                         "`ServiceParameters` CHAR(255), `DllSurrogate` CHAR(255), `ActivateAtStorage` INT, `RunAsInteractiveUser` INT "
                         "PRIMARY KEY `AppId`)") +
           ShellClassSql("INSERT INTO `Class` (`CLSID`, `Context`, `Component_`, `ProgId_Default`, `Description`, `AppId_`, `FileTypeMask`, "
                         "`DefInprocHandler`, `Argument`, `Feature_`) VALUES ('" + clsid + "', 'LocalServer32', 'A', 'Kovo.Doc.1', "
                         "'Kovo document class', '{7B2D0002-0000-4000-8000-0000000000A1}', '0,2,FFFF,4B4F;4,2,FFFF,0001', '2', "
                         "'/automation [ProductVersion]', 'Main')") +
           ShellClassSql("INSERT INTO `Class` (`CLSID`, `Context`, `Component_`, `Feature_`) VALUES "
                         "('{7B2D0002-0000-4000-8000-0000000000C2}', 'InprocServer32', 'B', 'Main')") +
           ShellClassSql("INSERT INTO `AppId` (`AppId`, `LocalService`, `ActivateAtStorage`, `RunAsInteractiveUser`) VALUES "
                         "('{7B2D0002-0000-4000-8000-0000000000A1}', 'KovoService', 1, 1)") +
           ShellClassSql("UPDATE `Component` SET `Attributes`=256 WHERE `Component`='B'") +
           ShellClassSql("CREATE TABLE `TypeLib` (`LibID` CHAR(38) NOT NULL, `Language` INT NOT NULL, `Component_` CHAR(72) NOT NULL, "
                         "`Version` LONG, `Description` CHAR(128) LOCALIZABLE, `Directory_` CHAR(72), `Feature_` CHAR(38) NOT NULL, "
                         "`Cost` LONG PRIMARY KEY `LibID`, `Language`, `Component_`)") +
           ShellClassSql("INSERT INTO `TypeLib` (`LibID`, `Language`, `Component_`, `Version`, `Description`, `Directory_`, `Feature_`) "
                         "VALUES ('" + libId + "', 1033, 'A', 522, 'Kovo 2.10 Type Library', 'INSTALLDIR', 'Main')") +
           ShellClassSql("INSERT INTO `TypeLib` (`LibID`, `Language`, `Component_`, `Version`, `Feature_`) "
                         "VALUES ('{7B2D0002-0000-4000-8000-0000000000B1}', 0, 'B', 522, 'Main')") +
           ShellClassSequence("UnregisterTypeLibraries", 3100) + ShellClassSequence("RegisterTypeLibraries", 5100) +
           ShellClassSql("INSERT INTO `ProgId` (`ProgId`, `Class_`, `Description`) VALUES ('Kovo.Doc.1', '" + clsid + "', 'Kovo document')") +
           ShellClassSql("INSERT INTO `ProgId` (`ProgId`, `ProgId_Parent`, `Description`) VALUES ('Kovo.Doc', 'Kovo.Doc.1', 'Kovo document')") +
           ShellClassSql("INSERT INTO `Extension` (`Extension`, `Component_`, `ProgId_`, `MIME_`, `Feature_`) VALUES ('" + extension +
                         "', 'A', 'Kovo.Doc.1', 'application/x-kdoc', 'Main')") +
           ShellClassSql("INSERT INTO `Extension` (`Extension`, `Component_`, `MIME_`, `Feature_`) VALUES ('klog', 'B', 'text/x-klog', 'Main')") +
           ShellClassSql("INSERT INTO `Verb` (`Extension_`, `Verb`, `Sequence`, `Command`, `Argument`) VALUES ('" + extension + "', '" +
                         verb + "', 1, '&Open', '\"%1\"')") +
           ShellClassSql("INSERT INTO `Verb` (`Extension_`, `Verb`, `Sequence`, `Command`, `Argument`) VALUES ('" + extension +
                         "', 'print', 2, 'Print', '/p \"%1\"')") +
           ShellClassSql("INSERT INTO `Verb` (`Extension_`, `Verb`) VALUES ('klog', 'view')") +
           ShellClassSql("INSERT INTO `MIME` (`ContentType`, `Extension_`) VALUES ('application/x-kdoc', '" + extension + "')") +
           ShellClassSql("INSERT INTO `MIME` (`ContentType`, `Extension_`, `CLSID`) VALUES ('text/x-klog', 'klog', "
                         "'{7B2D0002-0000-4000-8000-0000000000AA}')") +
           ShellClassSequence("UnregisterClassInfo", 2700) + ShellClassSequence("RegisterClassInfo", 4600) +
           ShellClassSequence("UnregisterExtensionInfo", 2800) + ShellClassSequence("UnregisterProgIdInfo", 2900) +
           ShellClassSequence("UnregisterMIMEInfo", 3000) + ShellClassSequence("RegisterExtensionInfo", 4700) +
           ShellClassSequence("RegisterProgIdInfo", 4800) + ShellClassSequence("RegisterMIMEInfo", 4900);
}

// The classes key's lines after the install, '@' for the classes key and '$' for its view of 32-bit classes; sorted
// as a snapshot difference is once those are put in.
const char* const kClassesInstalled[] = {
    "+ key @\\.kdoc\n",
    "+ key @\\.klog\n",
    "+ key @\\.klog\\shell\n",
    "+ key @\\.klog\\shell\\view\n",
    "+ key @\\.klog\\shell\\view\\command\n",
    "+ key @\\Kovo.Doc\n",
    "+ key @\\Kovo.Doc.1\n",
    "+ key @\\Kovo.Doc.1\\shell\n",
    "+ key @\\Kovo.Doc.1\\shell\\open\n",
    "+ key @\\Kovo.Doc.1\\shell\\open\\command\n",
    "+ key @\\Kovo.Doc.1\\shell\\print\n",
    "+ key @\\Kovo.Doc.1\\shell\\print\\command\n",
    "+ key @\\Kovo.Doc\\CurVer\n",
    "+ key @\\MIME\n",
    "+ key @\\MIME\\Database\n",
    "+ key @\\MIME\\Database\\Content Type\n",
    "+ key @\\MIME\\Database\\Content Type\\application/x-kdoc\n",
    "+ key @\\MIME\\Database\\Content Type\\text/x-klog\n",
    "+ value @\\.kdoc [Content Type] sz application/x-kdoc\n",
    "+ value @\\.kdoc [] sz Kovo.Doc.1\n",
    "+ value @\\.klog [Content Type] sz text/x-klog\n",
    "+ value @\\.klog\\shell\\view\\command [] sz \"C:\\Program Files (x86)\\Two\\b.txt\"\n",
    "+ value @\\Kovo.Doc [] sz Kovo document\n",
    "+ value @\\Kovo.Doc.1 [] sz Kovo document\n",
    "+ value @\\Kovo.Doc.1\\shell [] sz open\n",
    "+ value @\\Kovo.Doc.1\\shell\\open [] sz &Open\n",
    "+ value @\\Kovo.Doc.1\\shell\\open\\command [] sz \"C:\\Program Files (x86)\\Two\\a.txt\" \"%1\"\n",
    "+ value @\\Kovo.Doc.1\\shell\\print [] sz Print\n",
    "+ value @\\Kovo.Doc.1\\shell\\print\\command [] sz \"C:\\Program Files (x86)\\Two\\a.txt\" /p \"%1\"\n",
    "+ value @\\Kovo.Doc\\CurVer [] sz Kovo.Doc.1\n",
    "+ value @\\MIME\\Database\\Content Type\\application/x-kdoc [Extension] sz .kdoc\n",
    "+ value @\\MIME\\Database\\Content Type\\text/x-klog [CLSID] sz {7B2D0002-0000-4000-8000-0000000000AA}\n",
    "+ value @\\MIME\\Database\\Content Type\\text/x-klog [Extension] sz .klog\n",
    "+ key @\\AppID\n",
    "+ key @\\AppID\\{7B2D0002-0000-4000-8000-0000000000A1}\n",
    "+ key $\\CLSID\n",
    "+ key $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\n",
    "+ key $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\InprocHandler32\n",
    "+ key $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\LocalServer32\n",
    "+ key $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\ProgID\n",
    "+ key $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\VersionIndependentProgID\n",
    "+ key @\\CLSID\n",
    "+ key @\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C2}\n",
    "+ key @\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C2}\\InprocServer32\n",
    "+ key @\\FileType\n",
    "+ key @\\FileType\\{7B2D0002-0000-4000-8000-0000000000C1}\n",
    "+ key @\\Kovo.Doc.1\\CLSID\n",
    "+ key @\\Kovo.Doc\\CLSID\n",
    "+ value @\\AppID\\{7B2D0002-0000-4000-8000-0000000000A1} [ActivateAtStorage] sz Y\n",
    "+ value @\\AppID\\{7B2D0002-0000-4000-8000-0000000000A1} [LocalService] sz KovoService\n",
    "+ value @\\AppID\\{7B2D0002-0000-4000-8000-0000000000A1} [RunAs] sz Interactive User\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1} [AppID] sz {7B2D0002-0000-4000-8000-0000000000A1}\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1} [] sz Kovo document class\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\InprocHandler32 [] sz ole32.dll\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\LocalServer32 [] sz \"C:\\Program Files (x86)\\Two\\a.txt\" /automation 1.0.0\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\ProgID [] sz Kovo.Doc.1\n",
    "+ value $\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C1}\\VersionIndependentProgID [] sz Kovo.Doc\n",
    "+ value @\\CLSID\\{7B2D0002-0000-4000-8000-0000000000C2}\\InprocServer32 [] sz C:\\Program Files (x86)\\Two\\b.txt\n",
    "+ value @\\FileType\\{7B2D0002-0000-4000-8000-0000000000C1} [0] sz 0,2,FFFF,4B4F\n",
    "+ value @\\FileType\\{7B2D0002-0000-4000-8000-0000000000C1} [1] sz 4,2,FFFF,0001\n",
    "+ value @\\Kovo.Doc.1\\CLSID [] sz {7B2D0002-0000-4000-8000-0000000000C1}\n",
    "+ value @\\Kovo.Doc\\CLSID [] sz {7B2D0002-0000-4000-8000-0000000000C1}\n",
    "+ key @\\TypeLib\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\0\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\0\\win64\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\409\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\409\\win32\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\FLAGS\n",
    "+ key @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\HELPDIR\n",
    "+ value @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a [] sz Kovo 2.10 Type Library\n",
    "+ value @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\0\\win64 [] sz C:\\Program Files (x86)\\Two\\b.txt\n",
    "+ value @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\409\\win32 [] sz C:\\Program Files (x86)\\Two\\a.txt\n",
    "+ value @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\FLAGS [] sz 0\n",
    "+ value @\\TypeLib\\{7B2D0002-0000-4000-8000-0000000000B1}\\2.a\\HELPDIR [] sz C:\\Program Files (x86)\\Two\\\n",
};

// Fits the list above to one context by putting wow64Classes in place of '$', where the class of
// the 32-bit component A goes. The line '+ key $\CLSID' becomes '+ key @\CLSID' for a user and '+
// key @\WOW6432Node\CLSID' for the machine; lines without a '$' are the same in both.
std::string ExpectedClassesLines(const std::string& wow64Classes)
{
    std::vector<std::string> lines;
    for (const char* line : kClassesInstalled) {
        std::string text = line;
        // No line of the list has more than one '$', so replacing the first is enough.
        if (size_t at = text.find('$'); at != std::string::npos)
            text.replace(at, 1, wow64Classes);
        lines.push_back(text);
    }
    // Has to wait until '$' is replaced, because that moves lines: '$' sorts before '@', but
    // WOW6432Node comes after TypeLib. The test compares the joined text, so a line out of order
    // would fail it.
    std::sort(lines.begin(), lines.end());
    // When '$' stands for '@', the two CLSID key lines turn into the same line, which the
    // difference holds just once. unique drops equal neighbours, so it needs the sort first.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string joined;
    for (const auto& line : lines)
        joined += line;
    return joined;
}

// The lines of a snapshot difference under the classes key `classes` (the installer's own keys left out), with
// that key written '@'.
std::string ClassesLines(const std::string& changes, const std::string& classes)
{
    // The kept lines stay in the order of the difference. They share the part that is replaced by
    // '@', so the replacement does not disturb that order.
    std::string lines;
    size_t start = 0;
    while (start < changes.size()) {
        // The newline stays on its line, as in the expected text, and the next search starts
        // behind it, so the input has to end with one. An empty difference skips the loop and
        // gives an empty string.
        size_t end = changes.find('\n', start);
        std::string line = changes.substr(start, end - start + 1);
        start = end + 1;
        // With the backslash in the search, the classes key itself is left out and a longer name
        // with the same beginning does not match. Since classes starts with the hive, lines of the
        // other hive drop out too.
        size_t at = line.find(classes + "\\");
        // A kept line has just the key's own length replaced, so the backslash after it remains:
        // HKCU\Software\Classes\.kdoc becomes @\.kdoc.
        if (at != std::string::npos && line.find(classes + "\\Installer") == std::string::npos)
            lines += line.replace(at, classes.size(), "@");
    }
    return lines;
}

// gtest makes a new fixture, and with it a new folder object, for each test, so package names have
// to differ just within one test.
class InstallShellClasses : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-shell-classes"};
};

// Damages an installed association so that a repair has something to mend. The hive must be the
// one the install wrote to, and key is relative to its Software\Classes. An empty name means the
// key's default value, shown as [] in the snapshots. A failed ASSERT leaves this helper alone; the
// calling test goes on.
void DeleteClassesValue(HKEY hive, const std::wstring& key, const wchar_t* name)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(hive, (L"Software\\Classes\\" + key).c_str(), 0, KEY_ALL_ACCESS, &opened), 0);
    // Fails when the value is not there, which shows that the install had written it.
    ASSERT_EQ(RegDeleteValueW(opened, name), 0);
    RegCloseKey(opened);
}

// Takes the same rows through install, repair and removal, first for the user and then for the
// machine. Both rounds run on one machine, so the removal that ends the first gives the second its
// start.
TEST_F(InstallShellClasses, AssociationsInstallRepairAndGo)
{
    struct Case {
        const wchar_t* properties;
        // Names the same place as classes, here for registry calls and there as the snapshots
        // print it, so the two have to be changed together.
        HKEY hive;
        const char* classes;
        const char* wow64Classes;  // where the classes of 32-bit components go
    };
    // A user's 32-bit and 64-bit classes share one key, hence '@'. The machine's classes key has
    // WOW6432Node for the 32-bit ones.
    const Case cases[] = {
        {L"", HKEY_CURRENT_USER, "HKCU\\Software\\Classes", "@"},
        {L"ALLUSERS=1", HKEY_LOCAL_MACHINE, "HKLM\\Software\\Classes", "@\\WOW6432Node"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.hive == HKEY_CURRENT_USER ? "per-user" : "per-machine");
        auto package = install_test::BuildTwoFilePackage(folder_, test.hive == HKEY_CURRENT_USER ? "user" : "machine", ShellClassRows());
        auto start = MachineSnapshot();
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), test.properties), 0u);
        auto installed = MachineSnapshot();
        // Both sides write the classes key as '@', so one list serves both hives. Associations
        // written to the wrong hive would leave the left side without them and fail here.
        EXPECT_EQ(ClassesLines(SnapshotChanges(start, installed), test.classes), ExpectedClassesLines(test.wow64Classes));

        // A repair puts a deleted value back.
        DeleteClassesValue(test.hive, L"Kovo.Doc.1\\shell\\open\\command", L"");
        // This value belongs to component B and the command above to component A, so the repair
        // has to reach both.
        DeleteClassesValue(test.hive, L".klog", L"Content Type");
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
        // An empty difference says two things: the deleted values are back, and the repair has
        // added nothing that the install had not.
        EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        // Keys made on the way to a value, such as MIME\Database\Content Type, must go as well,
        // since the install had to create them.
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

TEST_F(InstallShellClasses, RollbackAfterALaterFailureLeavesNoAssociation)
{
    // The failing custom action is moved to 6550, behind the last registering action of
    // ShellClassRows at 5100, so the associations are already written when the install breaks off.
    // The UPDATE has to follow CustomActionRows, which inserts the row it changes.
    auto package = install_test::BuildTwoFilePackage(folder_, "fails", ShellClassRows() + install_test::CustomActionRows(1) +
        ShellClassSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"));
    auto start = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // Compared without a filter, so a leftover outside the classes key would show too.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// Names that would put a row's values under another key of the registry fail the install, which leaves nothing.
TEST_F(InstallShellClasses, NamesThatLeaveTheClassesKeyFailTheInstall)
{
    // The ids ShellClassRows uses by default, so that a case passing them leaves those rows valid.
    const char* const clsid = "{7B2D0002-0000-4000-8000-0000000000C1}";
    const char* const libId = "{7B2D0002-0000-4000-8000-0000000000B1}";
    const char* const cases[][4] = {
        {"..\\..\\Microsoft\\Windows\\CurrentVersion\\Run", "open", clsid, libId},
        {"kdoc", "..\\..\\..\\Evil", clsid, libId},
        {"kdoc", "open", "..\\..\\..\\Evil", libId},
        {"kdoc", "open", clsid, "..\\..\\Evil"},
    };
    int number = 0;
    for (const auto& [extension, verb, classId, library] : cases) {
        // Puts all four values into a failure message, which shows at once which name was let
        // through.
        SCOPED_TRACE(std::string(extension) + " " + verb + " " + classId + " " + library);
        // Counting up first gives the folders bad1 to bad4, so no package is built over an earlier
        // one.
        auto package = install_test::BuildTwoFilePackage(folder_, "bad" + std::to_string(++number),
                                                         ShellClassRows(extension, verb, classId, library));
        // Taken anew for each case, so a leftover is reported by the case that made it.
        auto start = MachineSnapshot();
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        // The error code alone would not be enough: whatever was written before the bad name was
        // met must be undone too.
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
