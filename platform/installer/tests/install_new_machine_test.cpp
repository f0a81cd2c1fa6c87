// What runs leave on a new machine: a removal of a product that was never installed leaves nothing, a new machine
// has the shell's folders every Windows has, the removal of a package that placed a font and a desktop
// shortcut takes away every folder and Folders value its install made, and a package that names the machine's
// own folders in its Directory table leaves them standing.
#include "platform/installer/tests/install_test_support.h"
#include "platform/installer/msi_install_api.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// The lines of a change list that name a file or folder outside the installer's own cache.
std::string PlacedFileChanges(const std::string& changes)
{
    std::istringstream lines(changes);
    std::string kept, line;
    while (std::getline(lines, line))
        if ((line.find(" file C:/") != std::string::npos || line.find(" folder C:/") != std::string::npos) &&
            line.find("C:/Windows/Installer") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// Makes the product's store entry one written before the store kept the folders its installs made.
void ForgetMadeFolders(const std::wstring& productCode)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((win32::MachineRoot() / "installer.db").c_str(), &db), SQLITE_OK);
    const std::string code = win32::ToUtf8(productCode);
    const std::string sql = "UPDATE products SET made_folders_recorded=0 WHERE code='" + code + "';"
                            "DELETE FROM made_folders WHERE product='" + code + "';";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 0) << "the list held folders the install did not make";
    sqlite3_close(db);
}

class InstallNewMachine : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-new-machine"};
};

TEST_F(InstallNewMachine, RemoveAllOfAProductNotInstalledRegistersNothing)
{
    const std::wstring path = install_test::Wide(install_test::BuildRoundTripPackage(folder_, "rt"));
    const auto before = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
    // The next install is a first install, and its removal again leaves the machine as it was.
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u);
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
}

// A machine as setup makes it, without the test layout's extras.
class NewMachineLayout : public ::testing::Test {
protected:
    kovo_testing::ScratchFolder folder_{"install-new-layout"};
};

TEST_F(NewMachineLayout, HasTheShellFoldersAndARemovalLeavesNoFolderItMade)
{
    win32::EnsureMachineLayout();
    const std::pair<win32::KnownFolder, const wchar_t*> standard[] = {
        {win32::KnownFolder::Windows, L"\\Fonts"},
        {win32::KnownFolder::Public, L"\\Desktop"},
        {win32::KnownFolder::UserProfile, L"\\Desktop"},
        {win32::KnownFolder::RoamingAppData, L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {win32::KnownFolder::ProgramData, L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    };
    for (const auto& [known, below] : standard) {
        const std::wstring folder = win32::KnownFolderPath(known) + below;
        EXPECT_TRUE(std::filesystem::is_directory(win32::ToHostPath(folder))) << win32::ToUtf8(folder);
    }

    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    folder_.Write("placed/DejaVuSans.ttf", std::string(std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()));
    folder_.Write("placed/placed.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C3E0056-0000-4000-8000-000000000001}" Name="Kovo Placed" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{6C3E0056-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="placed.cab" EmbedCab="yes"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="FontsFolder">
        <Component Id="Sans" Guid="{6C3E0056-0000-4000-8000-000000000010}">
          <File Id="sans" Name="DejaVuSans.ttf" Source="DejaVuSans.ttf" KeyPath="yes" TrueType="yes"/>
          <Shortcut Id="SansOnDesktop" Directory="DesktopFolder" Name="Sans" Target="[FontsFolder]DejaVuSans.ttf"/>
        </Component>
      </Directory>
      <Directory Id="DesktopFolder"/>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Sans"/>
    </Feature>
  </Product>
</Wix>
)");
    int status = 0;
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "placed").string()) + " && wixl -o placed.msi placed.wxs 2>&1",
                          &status);
    ASSERT_EQ(status, 0);
    const std::wstring path = install_test::Wide(folder_.Path() / "placed" / "placed.msi");
    // The registry's classes key, which every Windows has and the machine's registry keeps once made.
    HKEY classes = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &classes, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(classes);
    const auto before = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L""), 0u);
    const std::string installed = SnapshotChanges(before, MachineSnapshot());
    EXPECT_NE(installed.find("+ file C:/Windows/Fonts/DejaVuSans.ttf"), std::string::npos) << installed;
    EXPECT_NE(installed.find("+ file C:/Users/Public/Desktop/Sans.lnk"), std::string::npos) << installed;
    EXPECT_EQ(installed.find("Installer\\Folders"), std::string::npos) << installed;
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
}

// The machine's folders named as a package's own: ProgramFilesFolder with a name of its own, a file straight in
// DesktopFolder, a folder in the Windows folder that was there before. Its removal takes only what its install made.
TEST_F(NewMachineLayout, StandardFoldersAPackageNamesStayAfterItsRemoval)
{
    install_test::StandardMachineLayout();
    folder_.Write("named/readme.txt", "named\n");
    folder_.Write("named/named.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C3E0056-0000-4000-8000-000000000002}" Name="Kovo Named" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{6C3E0056-0000-4000-8000-0000000000FE}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="named.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder" Name="PFiles">
        <Directory Id="INSTALLDIR" Name="Kovo Named">
          <Component Id="App" Guid="{6C3E0056-0000-4000-8000-000000000020}">
            <File Id="app" Name="readme.txt" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="DesktopFolder" Name="Desktop">
        <Component Id="OnDesktop" Guid="{6C3E0056-0000-4000-8000-000000000021}">
          <File Id="desk" Name="named.txt" Source="readme.txt" KeyPath="yes"/>
        </Component>
      </Directory>
      <Directory Id="WindowsFolder" Name="Windows">
        <Directory Id="WINTEMP" Name="Temp">
          <Component Id="InWindowsTemp" Guid="{6C3E0056-0000-4000-8000-000000000022}">
            <File Id="temp" Name="named.tmp" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="App"/>
      <ComponentRef Id="OnDesktop"/>
      <ComponentRef Id="InWindowsTemp"/>
    </Feature>
  </Product>
</Wix>
)");
    int status = 0;
    std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "named").string()) +
                                                " && wixl -o named.msi named.wxs 2>&1",
                                            &status);
    ASSERT_EQ(status, 0) << log;
    const std::wstring path = install_test::Wide(folder_.Path() / "named" / "named.msi");
    struct Case {
        const char* what;
        const wchar_t* properties;
        const char* desktopFile;
    };
    const Case cases[] = {
        {"for all users", L"ALLUSERS=1", "+ file C:/Users/Public/Desktop/named.txt \"named\\n\"\n"},
        {"for the user", L"", "+ file C:/Users/User/Desktop/named.txt \"named\\n\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = MachineSnapshot();
        ASSERT_EQ(MsiInstallProductW(path.c_str(), c.properties), 0u);
        const std::string installed = PlacedFileChanges(SnapshotChanges(before, MachineSnapshot()));
        EXPECT_EQ(installed, "+ file C:/Program Files (x86)/Kovo Named/readme.txt \"named\\n\"\n" + std::string(c.desktopFile) +
                                 "+ file C:/Windows/Temp/named.tmp \"named\\n\"\n"
                                 "+ folder C:/Program Files (x86)/Kovo Named\n");
        ASSERT_EQ(MsiInstallProductW(path.c_str(), (std::wstring(c.properties) + L" REMOVE=ALL").c_str()), 0u);
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
    }

    // The package's own folder there before, empty: the install did not make it, so its removal leaves it. A product
    // registered before the store kept its made folders still takes its own named folders when empty.
    const std::filesystem::path own = win32::ToHostPath(L"C:\\Program Files (x86)\\Kovo Named");
    for (const bool listKept : {true, false}) {
        SCOPED_TRACE(listKept ? "made folders kept" : "registered before the list was kept");
        std::filesystem::create_directories(own);
        const auto before = MachineSnapshot();
        ASSERT_EQ(MsiInstallProductW(path.c_str(), L"ALLUSERS=1"), 0u);
        EXPECT_EQ(PlacedFileChanges(SnapshotChanges(before, MachineSnapshot())),
                  "+ file C:/Program Files (x86)/Kovo Named/readme.txt \"named\\n\"\n"
                  "+ file C:/Users/Public/Desktop/named.txt \"named\\n\"\n"
                  "+ file C:/Windows/Temp/named.tmp \"named\\n\"\n");
        if (!listKept)
            ForgetMadeFolders(L"{6C3E0056-0000-4000-8000-000000000002}");
        ASSERT_EQ(MsiInstallProductW(path.c_str(), L"ALLUSERS=1 REMOVE=ALL"), 0u);
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), listKept ? "" : "- folder C:/Program Files (x86)/Kovo Named\n");
    }
}

}  // namespace

namespace {

// Two features whose folders sit side by side in INSTALLDIR, installed into a folder the first run names and
// changed one feature at a time, with and without the folder named again: each feature goes where its sibling
// went, and the last removal leaves the machine new.
TEST_F(NewMachineLayout, TwoFoldersInACustomInstallFolderGoFeatureByFeature)
{
    install_test::StandardMachineLayout();
    folder_.Write("pair/bin.txt", "bin\n");
    folder_.Write("pair/doc.txt", "doc\n");
    folder_.Write("pair/pair.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C3E0056-0000-4000-8000-000000000003}" Name="Kovo Pair" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{6C3E0056-0000-4000-8000-0000000000FD}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="pair.cab" EmbedCab="yes"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder" Name="PFiles">
        <Directory Id="INSTALLDIR" Name="Kovo Pair">
          <Directory Id="BINDIR" Name="bin">
            <Component Id="Bin" Guid="{6C3E0056-0000-4000-8000-000000000030}">
              <File Id="bin" Name="bin.txt" Source="bin.txt" KeyPath="yes"/>
            </Component>
          </Directory>
          <Directory Id="DOCDIR" Name="doc">
            <Component Id="Doc" Guid="{6C3E0056-0000-4000-8000-000000000031}">
              <File Id="doc" Name="doc.txt" Source="doc.txt" KeyPath="yes"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Bin" Level="1" ConfigurableDirectory="INSTALLDIR"><ComponentRef Id="Bin"/></Feature>
    <Feature Id="Doc" Level="1"><ComponentRef Id="Doc"/></Feature>
  </Product>
</Wix>
)");
    int status = 0;
    std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "pair").string()) +
                                                " && wixl -o pair.msi pair.wxs 2>&1",
                                            &status);
    ASSERT_EQ(status, 0) << log;
    const std::wstring path = install_test::Wide(folder_.Path() / "pair" / "pair.msi");
    const std::wstring defaultFolder = L" INSTALLDIR=\"C:\\Program Files (x86)\\Kovo Pair\\\"";
    struct Step {
        const wchar_t* properties;
        const char* left;  // the package's files and folders on the machine afterwards, in <dir>
    };
    // Each run after the first names no folder or the package's default one, as a maintenance run of setup does.
    const Step steps[] = {
        {L"ADDLOCAL=Bin", "+ file <dir>/bin/bin.txt \"bin\\n\"\n+ folder <dir>\n+ folder <dir>/bin\n"},
        {L"ADDLOCAL=Doc", "+ file <dir>/bin/bin.txt \"bin\\n\"\n+ file <dir>/doc/doc.txt \"doc\\n\"\n"
                          "+ folder <dir>\n+ folder <dir>/bin\n+ folder <dir>/doc\n"},
        {L"REMOVE=Bin", "+ file <dir>/doc/doc.txt \"doc\\n\"\n+ folder <dir>\n+ folder <dir>/doc\n"},
        {L"ADDLOCAL=Bin", "+ file <dir>/bin/bin.txt \"bin\\n\"\n+ file <dir>/doc/doc.txt \"doc\\n\"\n"
                          "+ folder <dir>\n+ folder <dir>/bin\n+ folder <dir>/doc\n"},
        {L"REMOVE=Doc", "+ file <dir>/bin/bin.txt \"bin\\n\"\n+ folder <dir>\n+ folder <dir>/bin\n"},
        {L"REMOVE=ALL", ""},
    };
    // A folder of the user's that ends in the package's own folder name: the folder above it was there before
    // and is neither the package's nor the machine's Program Files.
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Apps"));
    struct Custom {
        const wchar_t* folder;
        const char* shown;
    };
    for (const Custom& custom : {Custom{L"C:\\Lam Custom\\", "C:/Lam Custom"}, Custom{L"C:\\Apps\\Kovo Pair\\", "C:/Apps/Kovo Pair"}})
        for (const std::wstring& named : {std::wstring(), defaultFolder}) {
            SCOPED_TRACE(std::string(custom.shown) + (named.empty() ? ", no folder named" : ", the default folder named"));
            const auto before = MachineSnapshot();
            for (const Step& step : steps) {
                SCOPED_TRACE(win32::ToUtf8(step.properties));
                const bool first = &step == &steps[0];
                const std::wstring more = first ? L" INSTALLDIR=\"" + std::wstring(custom.folder) + L"\"" : named;
                ASSERT_EQ(MsiInstallProductW(path.c_str(), (step.properties + more).c_str()), 0u);
                EXPECT_EQ(PlacedFileChanges(SnapshotChanges(before, MachineSnapshot())),
                          std::regex_replace(step.left, std::regex("<dir>"), custom.shown));
            }
            EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
        }

    // A feature's folder that was there before, empty, stays through a repair and the feature's removal; the
    // sibling folder the install made goes with its feature.
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Program Files (x86)\\Kovo Pair\\bin"));
    const auto before = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"ADDLOCAL=ALL"), 0u);
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REINSTALL=ALL REINSTALLMODE=amus"), 0u);
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=Bin"), 0u);
    EXPECT_EQ(PlacedFileChanges(SnapshotChanges(before, MachineSnapshot())),
              "+ file C:/Program Files (x86)/Kovo Pair/doc/doc.txt \"doc\\n\"\n+ folder C:/Program Files (x86)/Kovo Pair/doc\n");
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=Doc"), 0u);
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
}

}  // namespace
