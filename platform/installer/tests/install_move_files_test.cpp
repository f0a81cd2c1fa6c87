// Files an install moves, copies and removes that the package did not bring (the MoveFile and RemoveFile
// tables), and the folders it made above its own: what the install changes, what a rollback puts back, what a
// removal leaves.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/file_api.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

std::string MoveSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// An INSERT of the named columns whose texts are not empty: an empty text is a null cell.
std::string InsertRow(const std::string& table, const std::vector<std::pair<std::string, std::string>>& cells)
{
    std::string columns, values;
    for (const auto& [column, value] : cells) {
        if (value.empty())
            continue;
        columns += (columns.empty() ? "`" : ", `") + column + "`";
        bool number = value.find_first_not_of("0123456789") == std::string::npos;
        values += (values.empty() ? "" : ", ") + (number ? value : "'" + value + "'");
    }
    return MoveSql("INSERT INTO `" + table + "` (" + columns + ") VALUES (" + values + ")");
}

std::string MoveRow(const std::string& key, const std::string& source, const std::string& dest, const std::string& sourceFolder,
                    const std::string& options)
{
    return InsertRow("MoveFile", {{"FileKey", key}, {"Component_", "A"}, {"SourceName", source}, {"DestName", dest},
                                  {"SourceFolder", sourceFolder}, {"DestFolder", "INSTALLDIR"}, {"Options", options}});
}

std::string RemoveRow(const std::string& key, const std::string& component, const std::string& name, const std::string& folder,
                      const std::string& mode)
{
    return InsertRow("RemoveFile", {{"FileKey", key}, {"Component_", component}, {"FileName", name}, {"DirProperty", folder}, {"InstallMode", mode}});
}

std::string MoveTable()
{
    return MoveSql("CREATE TABLE `MoveFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `SourceName` CHAR(255) LOCALIZABLE, "
                   "`DestName` CHAR(255) LOCALIZABLE, `SourceFolder` CHAR(72), `DestFolder` CHAR(72) NOT NULL, `Options` SHORT NOT NULL "
                   "PRIMARY KEY `FileKey`)") +
           MoveSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MoveFiles', 3800)");
}

// Logs moved in by pattern, a settings file copied under a new name, a stale folder and its files removed on
// install (a folder with files left in it stays); the moved and copied files, and a cache folder the program
// fills, removed with the product. A removal row whose name leaves its folder is passed over.
std::string MovePackageRows()
{
    return MoveTable() + MoveRow("logs", "old|*.log", "", "OLDDIR", "1") +
           MoveRow("cfg", "", "r|renamed.cfg", "CFGFILE", "0") +
           RemoveRow("staledir", "A", "", "STALEDIR", "1") + RemoveRow("stale", "A", "*.tmp", "STALEDIR", "3") +
           RemoveRow("olddir", "A", "", "OLDDIR", "1") + RemoveRow("movedlogs", "A", "*.log", "INSTALLDIR", "2") +
           RemoveRow("copied", "B", "renamed.cfg", "INSTALLDIR", "2") +
           MoveSql("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('CACHEDIR', 'INSTALLDIR', 'cache')") +
           RemoveRow("cachefiles", "B", "*", "CACHEDIR", "2") + RemoveRow("cachedir", "B", "", "CACHEDIR", "2") +
           RemoveRow("strayname", "B", "..\\..\\settings.cfg", "CACHEDIR", "2");
}

const wchar_t* const kMoveProperties = L"OLDDIR=C:\\Data\\old\\ CFGFILE=C:\\Data\\settings.cfg STALEDIR=C:\\Data\\stale";

void WriteMachineFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::path host = win32::ToHostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
}

void PlaceOldData()
{
    WriteMachineFile(L"C:\\Data\\old\\a.log", "log a\n");
    WriteMachineFile(L"C:\\Data\\old\\b.log", "log b\n");
    WriteMachineFile(L"C:\\Data\\old\\keep.txt", "kept\n");
    WriteMachineFile(L"C:\\Data\\settings.cfg", "x=1\n");
    WriteMachineFile(L"C:\\Data\\stale\\one.tmp", "1\n");
    WriteMachineFile(L"C:\\Data\\stale\\two.tmp", "2\n");
}

// The lines of a change list that name a file or folder, without the package's registration.
std::string FileChanges(const std::string& changes)
{
    std::string kept;
    size_t start = 0;
    while (start < changes.size()) {
        size_t end = changes.find('\n', start);
        std::string line = changes.substr(start, end - start);
        start = end + 1;
        if ((line.find(" file C:/") != std::string::npos || line.find(" folder C:/") != std::string::npos) &&
            line.find("C:/Windows/Installer") == std::string::npos)
            kept += line + "\n";
    }
    return kept;
}

class InstallMoveFiles : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-move-files"};
};

TEST_F(InstallMoveFiles, MovedCopiedAndRemovedFilesThroughInstallAndRemoval)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "move", MovePackageRows());
    PlaceOldData();
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), kMoveProperties), 0u);
    EXPECT_EQ(FileChanges(SnapshotChanges(start, MachineSnapshot())),
              "- file C:/Data/old/a.log \"log a\\n\"\n"
              "- file C:/Data/old/b.log \"log b\\n\"\n"
              "- file C:/Data/stale/one.tmp \"1\\n\"\n"
              "- file C:/Data/stale/two.tmp \"2\\n\"\n"
              "+ file C:/Program Files (x86)/Two/a.log \"log a\\n\"\n"
              "+ file C:/Program Files (x86)/Two/a.txt \"alpha\\n\"\n"
              "+ file C:/Program Files (x86)/Two/b.log \"log b\\n\"\n"
              "+ file C:/Program Files (x86)/Two/b.txt \"bravo bravo\\n\"\n"
              "+ file C:/Program Files (x86)/Two/renamed.cfg \"x=1\\n\"\n"
              "- folder C:/Data/stale\n"
              "+ folder C:/Program Files (x86)/Two\n");
    WriteMachineFile(L"C:\\Program Files (x86)\\Two\\cache\\index.dat", "cached\n");
    WriteMachineFile(L"C:\\Program Files (x86)\\Two\\cache\\more.dat", "more\n");
    // The removal takes what the package brought and moved in; what it moved away and removed stays gone.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), (L"REMOVE=ALL " + std::wstring(kMoveProperties)).c_str()), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()),
              "- file C:/Data/old/a.log \"log a\\n\"\n"
              "- file C:/Data/old/b.log \"log b\\n\"\n"
              "- file C:/Data/stale/one.tmp \"1\\n\"\n"
              "- file C:/Data/stale/two.tmp \"2\\n\"\n"
              "- folder C:/Data/stale\n");
}

TEST_F(InstallMoveFiles, RollbackAndHostileRowsLeaveTheMachineAsItWas)
{
    std::filesystem::path hostFile = folder_.Path() / "host" / "outside.log";
    folder_.Write("host/outside.log", "host\n");
    std::wstring hostFolder = install_test::Wide(hostFile.parent_path()) + L"\\";
    struct Case {
        const char* what;
        std::string rows;
        std::wstring properties;
        bool readOnlyHost = false;
    };
    const Case cases[] = {
        {"a later action fails", MovePackageRows() + install_test::CustomActionRows(1) +
                                     MoveSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"),
         kMoveProperties},
        {"a move off the read-only host drive", MoveTable() + MoveRow("host", "*.log", "", "HOSTDIR", "1"),
         L"HOSTDIR=\"" + hostFolder + L"\"", true},
        {"a new name that climbs out", MoveTable() + MoveRow("out", "a.log", "..\\\\..\\\\escaped.log", "OLDDIR", "0"),
         kMoveProperties},
        {"a source pattern with a folder", MoveTable() + MoveRow("deep", "..\\\\settings.cfg", "", "OLDDIR", "1"),
         kMoveProperties},
        {"a removed name that climbs out", RemoveRow("up", "A", "..\\\\settings.cfg", "OLDDIR", "1"), kMoveProperties},
    };
    PlaceOldData();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto package = install_test::BuildTwoFilePackage(folder_, "case" + std::to_string(n++), c.rows);
        auto start = MachineSnapshot();
        // The test's machine may change its host drive; a real one may not.
        std::ofstream(folder_.Path() / "machine" / "drives") << (c.readOnlyHost ? "Z=/\n" : "Z+=/\n");
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), c.properties.c_str()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        std::ofstream(folder_.Path() / "machine" / "drives") << "Z+=/\n";
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
    EXPECT_TRUE(std::filesystem::exists(hostFile));
}

// Folders made for an install folder the command line names go with the last product in them, and only when empty;
// folders that were there before the install stay, empty or not.
TEST_F(InstallMoveFiles, FoldersMadeAboveThePackagesOwnGoWhenEmpty)
{
    auto two = install_test::BuildTwoFilePackage(folder_, "two");
    auto round = install_test::BuildRoundTripPackage(folder_, "round");
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    std::string changes = SnapshotChanges(start, MachineSnapshot());
    for (const char* expected : {"+ folder C:/Apps/Kovo/Two\n", "+ value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders [C:\\Apps\\] sz \n",
                                 "+ value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders [C:\\Apps\\Kovo\\] sz \n"})
        EXPECT_NE(changes.find(expected), std::string::npos) << expected << "in\n" << changes;
    EXPECT_EQ(changes.find("Folders [C:\\Apps\\Kovo\\Two\\]"), std::string::npos) << changes;
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(round).c_str(), L"INSTALLDIR=C:\\Apps\\Round\\"), 0u);
    auto bothInstalled = MachineSnapshot();

    // A folder another product still uses stays for it; the last product out takes it.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(round).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Round\\"), 0u);
    EXPECT_EQ(FileChanges(SnapshotChanges(bothInstalled, MachineSnapshot())).find("- folder C:/Apps\n"), std::string::npos);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");

    // A file of the user's keeps its folder and the folders above it, listed for a later removal.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    WriteMachineFile(L"C:\\Apps\\Kovo\\user.txt", "mine\n");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()),
              "+ file C:/Apps/Kovo/user.txt \"mine\\n\"\n"
              "+ folder C:/Apps\n"
              "+ folder C:/Apps/Kovo\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders\n"
              "+ value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders [C:\\Apps\\Kovo\\] sz \n"
              "+ value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders [C:\\Apps\\] sz \n");

    // Once the user's file is gone, the next removal that leaves the listed folders empty takes them.
    std::filesystem::remove(win32::ToHostPath(L"C:\\Apps\\Kovo\\user.txt"));
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");

    // A folder the install did not make stays, even the package's own and empty: only what an install made goes.
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Apps\\Kovo\\Two"));
    const auto existing = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    changes = SnapshotChanges(existing, MachineSnapshot());
    EXPECT_EQ(changes.find("+ folder C:/Apps"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("Installer\\Folders"), std::string::npos) << changes;
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    EXPECT_EQ(SnapshotChanges(existing, MachineSnapshot()), "");
    std::filesystem::remove_all(win32::ToHostPath(L"C:\\Apps"));

    // A folder one product made and another still uses outlives its maker, and goes with its last user.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(round).c_str(), L"INSTALLDIR=C:\\Apps\\Kovo\\Two\\Round\\"), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(two).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\"), 0u);
    changes = SnapshotChanges(start, MachineSnapshot());
    EXPECT_NE(changes.find("+ folder C:/Apps/Kovo/Two/Round\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find("+ value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders [C:\\Apps\\Kovo\\Two\\] sz \n"),
              std::string::npos) << changes;
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(round).c_str(), L"REMOVE=ALL INSTALLDIR=C:\\Apps\\Kovo\\Two\\Round\\"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

} // namespace
