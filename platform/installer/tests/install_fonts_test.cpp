// Fonts of an install: files in the Fonts folder listed in the machine's Fonts key under the name the file gives
// itself (or the Font row's title), a font elsewhere listed by its whole path; repair, a minor upgrade, rollback
// after a later failure, a font without a readable name, and removal.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "testing/font_file_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Installs a package of three fonts and checks how each is listed in the machine's Fonts key.
// BuildFontPackage writes the font files and a WiX source, has wixl compile it, and lets msibuild
// add the Font table and its actions. The tests then drive that package through Install and
// compare machine snapshots taken before and after. SetUp creates the key and the Fonts folder
// first, so neither counts as a change.
const wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

std::string FontSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string FileText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With a null title the column is left out, so the field is null and the name has to come from the
// font file. Both arguments go into the SQL unescaped.
std::string FontRow(const std::string& file, const char* title)
{
    if (!title)
        return FontSql("INSERT INTO `Font` (`File_`) VALUES ('" + file + "')");
    return FontSql("INSERT INTO `Font` (`File_`, `FontTitle`) VALUES ('" + file + "', '" + title + "')");
}

// <folder>/<name>/fonts.msi: DejaVu Sans and a symbol font of ours in the Fonts folder, DejaVu Sans Bold beside
// the program; `symbols` is the second font's bytes.
std::filesystem::path BuildFontPackage(const kovo_testing::ScratchFolder& folder, const std::string& name, const std::string& version,
                                       const std::string& symbols, const std::string& extraRows = "", bool symbolsTitled = true)
{
    const std::string base = name + "/";
    // The DejaVu fonts come from the computer that runs the tests and must be installed at these
    // paths.
    folder.Write(base + "Fonts/DejaVuSans.ttf", FileText("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    folder.Write(base + "Fonts/kovosym.ttf", symbols);
    folder.Write(base + "Kovo/DejaVuSans-Bold.ttf", FileText("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    // The raw string is cut once to insert the version. Source paths are relative to the package
    // folder, which is why the build changes into it first. The File ids sans, symbols and bold
    // are the keys the Font rows refer to.
    folder.Write(base + "fonts.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C3E0004-0000-4000-8000-000000000001}" Name="Kovo Fonts" Language="1033" Version=")" + version + R"(" Manufacturer="Kovo" UpgradeCode="{6C3E0004-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="fonts.cab" EmbedCab="yes"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="FontsFolder">
        <Component Id="Sans" Guid="{6C3E0004-0000-4000-8000-000000000010}">
          <File Id="sans" Name="DejaVuSans.ttf" Source="Fonts/DejaVuSans.ttf" KeyPath="yes"/>
        </Component>
        <Component Id="Symbols" Guid="{6C3E0004-0000-4000-8000-000000000011}">
          <File Id="symbols" Name="kovosym.ttf" Source="Fonts/kovosym.ttf" KeyPath="yes"/>
        </Component>
      </Directory>
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Kovo">
          <Component Id="Bold" Guid="{6C3E0004-0000-4000-8000-000000000012}">
            <File Id="bold" Name="DejaVuSans-Bold.ttf" Source="Kovo/DejaVuSans-Bold.ttf" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="Sans"/>
      <ComponentRef Id="Symbols"/>
      <ComponentRef Id="Bold"/>
    </Feature>
  </Product>
</Wix>
)");
    // UnregisterFonts at 2500 comes before RegisterFonts at 5300, so an upgrade drops the old
    // title before it lists the new one. The temporary title string lives until the end of this
    // whole statement, so the pointer is still valid inside FontRow. `extraRows` goes last because
    // it may update rows added before it.
    const std::string rows =
        FontSql("CREATE TABLE `Font` (`File_` CHAR(72) NOT NULL, `FontTitle` CHAR(128) PRIMARY KEY `File_`)") +
        FontRow("sans", nullptr) + FontRow("bold", nullptr) + FontRow("symbols", symbolsTitled ? ("Kovo Symbols " + version).c_str() : nullptr) +
        FontSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('UnregisterFonts', 2500)") +
        FontSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RegisterFonts', 5300)") + extraRows;
    int status = 0;
    // The && keeps msibuild from running on a package wixl did not make. Both tools send their
    // errors to the log that is printed on failure.
    const std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder.Path() / name).string()) +
                                                  " && wixl -o fonts.msi fonts.wxs 2>&1 && msibuild fonts.msi" + rows + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    return folder.Path() / name / "fonts.msi";
}

// The name inside the font differs from the title in the Font row, so an entry "Kovo Symbols
// 1.0.0" proves that the row's title wins.
std::string SymbolFont()
{
    const auto bytes = kovo_testing::TrueTypeFont({{3, 1, 0x409, 4, u"Kovo Symbols Inside", ""}});
    return std::string(bytes.begin(), bytes.end());
}

class InstallFonts : public install_test::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        HKEY key = nullptr;  // every Windows machine lists its fonts
        // The key is opened in the 64-bit view, here and in the repair step, so both work on the
        // same list whatever the bitness of the process.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFontsKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr), 0);
        RegCloseKey(key);
        std::filesystem::create_directories(win32::ToHostPath(win32::KnownFolderPath(win32::KnownFolder::Windows) + L"\\Fonts"));
    }
    UINT Install(const std::filesystem::path& package, const wchar_t* commandLine = L"")
    {
        return MsiInstallProductW(install_test::Wide(package).c_str(), commandLine);
    }

    kovo_testing::ScratchFolder folder_{"install-fonts"};
};

TEST_F(InstallFonts, FontsInstallRepairUpgradeAndGo)
{
    auto package = BuildFontPackage(folder_, "v1", "1.0.0", SymbolFont());
    // The version is part of the symbol font's title, so v2 brings the title "Kovo Symbols 1.0.1"
    // for an unchanged font file.
    auto upgrade = BuildFontPackage(folder_, "v2", "1.0.1", SymbolFont(),
                                    FontSql("UPDATE `Property` SET `Value`='1.0.1' WHERE `Property`='ProductVersion'"));
    const auto start = MachineSnapshot();
    ASSERT_EQ(Install(package), 0u);
    const auto installed = MachineSnapshot();
    // Collects lines that are new since `start`, limited to values of the Fonts key and the file
    // kovosym.ttf. The 33 is the length of the compared prefix and has to change with it.
    std::string fontLines;
    for (const auto& line : installed)
        if ((line.find("Fonts [") != std::string::npos || line.compare(0, 33, "file C:/Windows/Fonts/kovosym.ttf") == 0) &&
            std::find(start.begin(), start.end(), line) == start.end())
            fontLines += line + "\n";
    // A font in the Fonts folder is listed by its bare file name, Bold by its full path because it
    // lies beside the program. Names read from the file get " (TrueType)" added, while a title
    // from the table is used as it stands. Size and hash belong to the bytes SymbolFont builds, so
    // a change there changes this line.
    EXPECT_EQ(fontLines,
              "file C:/Windows/Fonts/kovosym.ttf 84 bytes, fnv f55fd15f8592dc2\n"
              "value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts [DejaVu Sans (TrueType)] sz DejaVuSans.ttf\n"
              "value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts [DejaVu Sans Bold (TrueType)] sz "
              "C:\\Program Files (x86)\\Kovo\\DejaVuSans-Bold.ttf\n"
              "value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts [Kovo Symbols 1.0.0] sz kovosym.ttf\n");

    // The size and hash of DejaVuSans.ttf depend on the font the computer has, so its bytes are
    // compared with the source instead of a fixed line.
    EXPECT_EQ(FileText((win32::MachineRoot() / "drive_c/Windows/Fonts/DejaVuSans.ttf").c_str()),
              FileText("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    // A repair lists a font whose value someone deleted again.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontsKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key), 0);
    // The assertion makes sure the entry existed under exactly this name before the repair has to
    // restore it.
    ASSERT_EQ(RegDeleteValueW(key, L"DejaVu Sans (TrueType)"), 0);
    RegCloseKey(key);
    ASSERT_EQ(Install(package, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    // A minor upgrade lists its own title; the old title goes with it.
    ASSERT_EQ(Install(upgrade, L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    std::string fontChanges;
    const std::string changes = SnapshotChanges(installed, MachineSnapshot());
    // Keeps added and removed HKLM values and skips files and other hives. Any further HKLM value
    // the upgrade touched would therefore fail the check below. As each step continues after the
    // found newline, the text must end in one.
    for (size_t at = 0, end; at < changes.size(); at = end + 1) {
        end = changes.find('\n', at);
        if (changes.compare(at, 12, "- value HKLM") == 0 || changes.compare(at, 12, "+ value HKLM") == 0)
            fontChanges += changes.substr(at, end - at + 1);
    }
    // Only the value's name changes; the data stays kovosym.ttf. Were the old title left behind,
    // the first line would be missing.
    EXPECT_EQ(fontChanges,
              "- value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts [Kovo Symbols 1.0.0] sz kovosym.ttf\n"
              "+ value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts [Kovo Symbols 1.0.1] sz kovosym.ttf\n");

    ASSERT_EQ(Install(upgrade, L"REMOVE=ALL"), 0u);
    // Nothing is filtered here: files, folders and registry must all match the state before the
    // first install.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// Both cases must fail the install and leave the machine as it was, including the font files
// already copied.
TEST_F(InstallFonts, AFailureListsNoFont)
{
    struct Case {
        const char* name;
        std::string symbols;
        std::string rows;
        // False leaves the symbol font's row without a title, so its name can only come from the
        // file.
        bool titled;
    };
    // The first case moves RunHelper to 6550, behind RegisterFonts at 5300, so fonts that are
    // already listed have to be taken out again. The second needs no failing helper, since 200
    // letters x hold no font name to register.
    const Case cases[] = {
        {"a later action fails", SymbolFont(),
         install_test::CustomActionRows(1) + FontSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"), true},
        // A file that is no font, and a row without a title: nothing names it.
        {"a font without a name", std::string(200, 'x'), "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own folder, case0 and case1, so no files of one build
        // end up in the next.
        auto package = BuildFontPackage(folder_, "case" + std::to_string(n++), "1.0.0", c.symbols, c.rows, c.titled);
        const auto start = MachineSnapshot();
        // The cast matches the unsigned type Install returns, as 0u does in the checks for
        // success.
        EXPECT_EQ(Install(package), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
