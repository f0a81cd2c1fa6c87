// Shortcuts of an install are shell links that lnkinfo reads back (target, arguments, working folder, icon; the
// descriptor of an advertised one); they land in the shell's folders of their context: all users' for
// per-machine installs, the user's own otherwise, and a folder the caller names wherever it names; removal
// takes them again.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/shell_link.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Makes one " -q '<statement>'" argument for msibuild. The leading space lets results be joined
// end to end, and the quoting matters because the statements hold backticks and single quotes,
// which a shell would act on.
std::string ShortcutSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

// Adds menu, desktop and startup shortcuts to the two-file package. A and B are components of that
// package, and the [INSTALLDIR] targets are formatted at install time. The KovoMenu row makes a
// "Kovo Two" folder below the program menu, while the other directory rows use '.', which adds no
// folder of its own. So one of the three shortcuts also tests that a new folder is made and taken
// away.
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
    // The Shortcut table has no effect until its actions are sequenced. Removal at 3200 comes
    // before creation at 4500, the usual order of the two.
    rows += ShortcutSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveShortcuts', 3200)");
    rows += ShortcutSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CreateShortcuts', 4500)");
    return rows;
}

// The shortcut files and folders an install added, one a line.
std::string AddedShellItems(const std::string& changes)
{
    // Cuts the snapshot difference down to what the shortcut cases compare. It walks line by line
    // and counts on each line ending in a newline.
    std::string items;
    size_t start = 0;
    while (start < changes.size()) {
        size_t end = changes.find('\n', start);
        std::string line = changes.substr(start, end - start);
        start = end + 1;
        // Folder lines of the program's own files and of the installer's cache are dropped, as
        // they are no shell items. A link's line is cut right after ".lnk", so "+ file
        // C:/Users/Public/Desktop/Alpha.lnk 473 bytes, ..." becomes "+ file
        // C:/Users/Public/Desktop/Alpha.lnk" and the expected text does not depend on the link's
        // bytes.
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

// Installs and removes one package under several command lines, and compares the shell items that
// each run added with the folders of its context.
TEST_F(InstallShortcuts, PerMachineAndPerUserShortcutsLandInTheirFolders)
{
    // The order is that of the snapshot difference, files before folders. The desktop and startup
    // folders have no folder line because they are there already; "Kovo Two" is the one folder the
    // shortcuts create.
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
    // The last case overrides DesktopFolder alone: the desktop link moves to C:\Kept while the
    // menu and startup links stay in the all-users folders.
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
    // Made before the first snapshot, so C:\Kept counts as part of the machine: it is not reported
    // as an added folder, and it has to outlive the removal for the last comparison to be empty.
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Kept"));
    // Taken once for all the cases, so every removal has to bring the machine back to the same
    // state before the next case installs.
    auto start = MachineSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.commandLine));
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), c.commandLine), 0u);
        EXPECT_EQ(AddedShellItems(SnapshotChanges(start, MachineSnapshot())), c.expected);
        // A folder the caller named is named again for the removal: the installer does not keep it.
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), (L"REMOVE=ALL " + std::wstring(c.commandLine)).c_str()), 0u);
        // Compares the unfiltered difference, so a leftover file, key or registration fails the
        // case as well as a leftover link.
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

// A package of one file with a plain and an advertised shortcut sharing an icon: <folder>/<name>/links.msi.
std::filesystem::path BuildLinkPackage(const kovo_testing::ScratchFolder& folder, const std::string& name, const std::string& extraRows = "")
{
    std::string base = name + "/";
    folder.Write(base + "src/app.txt", "hello\n");
    // The length is given because the bytes start with a null, at which a plain literal would end.
    // It is 4 bytes of prefix and 9 of "kovo icon", 13 in all.
    folder.Write(base + "src/app.ico", std::string("\0\0\1\0kovo icon", 13));
    // The source paths are relative, so wixl has to run in the package's own folder. ALLUSERS is 1
    // in the package, so installs are per machine unless the command line says otherwise. The
    // advertised shortcut has icon index 2 and fixed arguments; the plain one has no index and has
    // [INSTALLDIR] in its arguments, so that defaults and formatting are both seen.
    folder.Write(base + "links.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6C1A0003-0000-4000-8000-000000000001}" Name="Links" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{6C1A0003-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="l.cab" EmbedCab="yes"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Icon Id="app.ico" SourceFile="src/app.ico"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Links">
          <Component Id="App" Guid="{6C1A0003-0000-4000-8000-000000000010}">
            <File Id="app" Name="app.txt" Source="src/app.txt" KeyPath="yes">
              <Shortcut Id="adv" Directory="ProgramMenuDir" Name="Advertised" Advertise="yes" Icon="app.ico" IconIndex="2" Arguments="/adv" Description="Advertised app" WorkingDirectory="INSTALLDIR"/>
            </File>
            <Shortcut Id="plain" Directory="ProgramMenuDir" Name="Plain" Target="[INSTALLDIR]app.txt" Arguments="/view &quot;[INSTALLDIR]&quot;" Description="Plain app" WorkingDirectory="INSTALLDIR" Icon="app.ico"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="ProgramMenuDir" Name="Links"/>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="App"/>
    </Feature>
  </Product>
</Wix>
)");
    std::string dir = kovo_testing::ShellQuote((folder.Path() / name).string());
    int status = 0;
    // The show command and hot key of the plain shortcut are set by SQL once the package is built;
    // the advertised one keeps its columns as they are, for the test to tell the two apart. The
    // caller's rows come after this update and can therefore change the same shortcut again.
    // Chaining with && makes a failed build show in the status instead of running msibuild on
    // nothing.
    std::string log = kovo_testing::RunTool("cd " + dir + " && wixl -o links.msi links.wxs 2>&1 && msibuild links.msi" +
        ShortcutSql("UPDATE `Shortcut` SET `ShowCmd`=3, `Hotkey`=1604 WHERE `Shortcut`='plain'") + extraRows + " 2>&1", &status);
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns one; a
    // failed build is recorded here and the path is returned all the same.
    EXPECT_EQ(status, 0) << log;
    return folder.Path() / name / "links.msi";
}

// What lnkinfo reads from a link, without its banner.
std::string LinkInfoText(const std::wstring& link)
{
    int status = 0;
    // The link is named by its Windows path and the tool runs on the host, hence the conversion.
    // Error output is joined in so that it shows in the failure message.
    std::string text = kovo_testing::RunTool("lnkinfo " + kovo_testing::ShellQuote(win32::ToHostPath(link)) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    size_t start = text.find("Windows Shortcut information:");
    // Without the heading the whole output is returned, so that a failed comparison shows what the
    // tool said.
    return start == std::string::npos ? text : text.substr(start);
}

// What lnkinfo does not show of a link: the show command, the hot key and the descriptor in the extra data.
struct LinkExtras {
    uint32_t show = 0;
    uint16_t hotKey = 0;
    // Stays empty for a link without a descriptor, which is how the test knows a plain shortcut
    // from an advertised one.
    std::wstring darwinId;
};

// Walks the shell link format by hand: a fixed header, then the optional parts that the header's
// flags announce, then a chain of sized blocks. Nothing says where the blocks start, so each
// optional part has to be stepped over in its order in the file.
LinkExtras ReadLinkExtras(const std::wstring& link)
{
    std::ifstream in(win32::ToHostPath(link), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a little-endian number and gives 0 when fewer than four bytes are left. A truncated
    // link therefore ends the walk below instead of reading past the buffer.
    auto u32 = [&](size_t at) {
        return at + 4 > bytes.size() ? 0u : static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                                                 static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    // Goes through u32, so it needs four readable bytes at the position, not two.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(u32(at) & 0xFFFF); };
    LinkExtras extras;
    // A file shorter than the fixed header gives the zero defaults. The test expects a show
    // command of 3 or 1, so a missing or cut link fails there.
    if (bytes.size() < 0x4C)
        return extras;
    uint32_t flags = u32(0x14);
    extras.show = u32(0x3C);
    extras.hotKey = u16(0x40);
    size_t at = 0x4C;
    // The item list's size does not count its own two bytes, while the link information's size
    // below does count itself; hence the 2 here and none there.
    if (flags & 0x1)
        at += 2 + u16(at);
    if (flags & 0x2)
        at += u32(at);
    // The strings follow in the order of their flags: description, relative path, working folder,
    // arguments, icon location. Each has a 16-bit count of characters and then two bytes a
    // character with no terminator, so "Plain app" takes 2 + 2 * 9 = 20 bytes.
    for (uint32_t flag : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u})
        if (flags & flag)
            at += 2 + 2 * size_t(u16(at));
    // A block's size counts its own field and its signature, so a real block has at least 8 bytes.
    // A smaller size marks the end of the chain, and stopping on it also ensures that the position
    // moves forward on every pass.
    while (at + 8 <= bytes.size() && u32(at) >= 8) {
        // The descriptor's block is 0x314 = 788 bytes: 8 of size and signature, 260 of a
        // single-byte copy of the text and 520 of a two-byte copy. The loop skips the first copy
        // and reads the second up to its null or the block's end.
        if (u32(at + 4) == 0xA0000006 && u32(at) == 0x314 && at + 0x314 <= bytes.size())
            for (size_t c = at + 8 + 260; c < at + 0x314 && u16(c) != 0; c += 2)
                extras.darwinId += static_cast<wchar_t>(u16(c));
        at += u32(at);
    }
    return extras;
}

// A code back from its 20 characters in a descriptor.
std::string GuidFromCompressed(const std::wstring& text)
{
    // A character's digit value is its position here, from 0 for '!' to 84 for '~'. The order is
    // part of the encoding and must not change.
    static const std::wstring digits = L"!$%&'()*+,-.0123456789=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}~";
    // Anything else cannot be four words of five digits. The empty result matches no code, so the
    // comparison fails in plain sight.
    if (text.size() != 20)
        return "";
    unsigned char bytes[16];
    // Five base 85 digits hold one 32-bit word, since 85^5 is 4437053125 and 2^32 is 4294967296.
    // The lowest digit comes first in the text, so the inner loop runs from the last character
    // back. The sum is kept in 64 bits because five digits can go past 32.
    for (int word = 0; word < 4; ++word) {
        uint64_t value = 0;
        for (int i = 4; i >= 0; --i)
            value = value * 85 + digits.find(text[word * 5 + i]);
        for (int b = 0; b < 4; ++b)
            bytes[word * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
    }
    char out[40];
    // The first three fields of a code lie in memory with the low byte first and are printed
    // reversed; the last eight bytes are printed as they lie. Bytes 03 00 1A 6C thus read
    // 6C1A0003. The text has 38 characters, so 40 leaves room for the null.
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[3], bytes[2], bytes[1], bytes[0],
                  bytes[5], bytes[4], bytes[7], bytes[6], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

// Installs both kinds of shortcut and compares all that lnkinfo prints of them, then the fields it
// does not show, then the icon the links point to, and at last the removal.
TEST_F(InstallShortcuts, LinksReadBackWithLnkinfo)
{
    auto package = BuildLinkPackage(folder_, "links");
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    const std::wstring menu = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Links\\";
    // lnkinfo shows the file size in the show and hot key lines: those are read from the bytes below.
    const std::string common =
        "Windows Shortcut information:\n"
        "\tContains a description string\n"
        "\tContains a relative path string\n"
        "\tContains a working directory string\n"
        "\tContains a command line arguments string\n"
        "\tContains an icon location string\n"
        "\n"
        "Link information:\n"
        "\tCreation time\t\t\t: Not set (0)\n"
        "\tModification time\t\t: Not set (0)\n"
        "\tAccess time\t\t\t: Not set (0)\n";
    const std::string target =
        "\tFile attribute flags\t\t: 0x00000020\n"
        "\t\tShould be archived (FILE_ATTRIBUTE_ARCHIVE)\n"
        "\tDrive type\t\t\t: Fixed (3)\n"
        "\tDrive serial number\t\t: 0x00000000\n"
        "\tVolume label\t\t\t: \n"
        "\tLocal path\t\t\t: C:\\Program Files (x86)\\Links\\app.txt\n";
    // The path climbs from the link's folder to the root: ProgramData, Microsoft, Windows, Start
    // Menu, Programs and Links are six folders, hence six "..\" steps.
    const std::string relative =
        "\tRelative path\t\t\t: ..\\..\\..\\..\\..\\..\\Program Files (x86)\\Links\\app.txt\n"
        "\tWorking directory\t\t: C:\\Program Files (x86)\\Links\\\n";
    // Both links share one icon file, kept under the product's code in the installer's folder and
    // not beside the application.
    const std::string icon = "\tIcon location\t\t\t: C:\\Windows\\Installer\\{6C1A0003-0000-4000-8000-000000000001}\\app.ico\n\n";
    // The 6 bytes are the "hello\n" of app.txt, so the link describes the installed target. The
    // backslash before the closing quote of the arguments comes from INSTALLDIR, whose value ends
    // in one.
    EXPECT_EQ(LinkInfoText(menu + L"Plain.lnk"),
              common + "\tFile size\t\t\t: 6 bytes\n\tIcon index\t\t\t: 0\n\tShow Window value\t\t: 0x00000006\n\tHot Key value\t\t\t: 6\n" + target +
                  "\tDescription\t\t\t: Plain app\n" + relative + "\tCommand line arguments\t\t: /view \"C:\\Program Files (x86)\\Links\\\"\n" + icon);
    // An advertised link still carries the local path of its file; what sets it apart is the
    // descriptor, checked further down.
    EXPECT_EQ(LinkInfoText(menu + L"Advertised.lnk"),
              common + "\tFile size\t\t\t: 6 bytes\n\tIcon index\t\t\t: 2\n\tShow Window value\t\t: 0x00000006\n\tHot Key value\t\t\t: 6\n" + target +
                  "\tDescription\t\t\t: Advertised app\n" + relative + "\tCommand line arguments\t\t: /adv\n" + icon);

    LinkExtras plain = ReadLinkExtras(menu + L"Plain.lnk");
    EXPECT_EQ(plain.show, 3u);
    EXPECT_EQ(plain.hotKey, 1604);
    EXPECT_EQ(plain.darwinId, L"");
    // The advertised link names product, feature and component: the shell asks the installer for the path.
    LinkExtras advertised = ReadLinkExtras(menu + L"Advertised.lnk");
    // The advertised row names no show command, and the link gets 1.
    EXPECT_EQ(advertised.show, 1u);
    // The length is 20 for the product code, 5 for "Main>" and 20 for the component code. It is
    // asserted because the substr calls below throw on a text that is too short.
    ASSERT_EQ(advertised.darwinId.size(), 45u) << win32::ToUtf8(advertised.darwinId);
    EXPECT_EQ(GuidFromCompressed(advertised.darwinId.substr(0, 20)), "{6C1A0003-0000-4000-8000-000000000001}");
    // A '>' closes the feature's name. It is not among the base 85 digits, so it cannot be taken
    // for part of the component's code that follows.
    EXPECT_EQ(advertised.darwinId.substr(20, 5), L"Main>");
    EXPECT_EQ(GuidFromCompressed(advertised.darwinId.substr(25)), "{6C1A0003-0000-4000-8000-000000000010}");

    std::ifstream iconFile(win32::ToHostPath(L"C:\\Windows\\Installer\\{6C1A0003-0000-4000-8000-000000000001}\\app.ico"), std::ios::binary);
    // The icon has to arrive byte for byte, the leading nulls included, hence the binary read and
    // the explicit length.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(iconFile)), std::istreambuf_iterator<char>()), std::string("\0\0\1\0kovo icon", 13));
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// A per-user install keeps the product's icons in the user's roaming data, and its removal takes them and the
// folders made for them.
TEST_F(InstallShortcuts, PerUserIconsLiveInTheUsersProfile)
{
    auto package = BuildLinkPackage(folder_, "user");
    auto start = MachineSnapshot();
    // The package itself sets ALLUSERS to 1; the quoted empty value on the command line clears it
    // and makes the install per user.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"ALLUSERS=\"\""), 0u);
    const std::wstring icon = L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Installer\\{6C1A0003-0000-4000-8000-000000000001}\\app.ico";
    EXPECT_NE(GetFileAttributesW(icon.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string text = LinkInfoText(L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Links\\Plain.lnk");
    // The link has to name the same file whose existence was checked above, not the per-machine
    // icon path.
    EXPECT_NE(text.find("\tIcon location\t\t\t: " + win32::ToUtf8(icon) + "\n"), std::string::npos) << text;
    // ALLUSERS is not cleared again here, although the package says 1: the removal has to find the
    // user's install all the same.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// Links that cannot be written, and a later failing action, leave no link and no icon behind.
TEST_F(InstallShortcuts, FailuresLeaveNoLinkOrIcon)
{
    struct Case {
        const char* what;
        std::string rows;
        std::wstring commandLine;
    };
    // The first case moves the failing helper to 6550, so that links and icons are there to be
    // undone. In the second, [HUGE] is formatted at install time into 70000 characters, beyond the
    // 65535 that a link's 16-bit count can hold. The last two change just the icon's name.
    const Case cases[] = {
        {"a later action fails", install_test::CustomActionRows(1) + ShortcutSql("UPDATE `InstallExecuteSequence` SET `Sequence`=6550 WHERE `Action`='RunHelper'"), L""},
        {"arguments longer than a link holds", ShortcutSql("UPDATE `Shortcut` SET `Arguments`='[HUGE]' WHERE `Shortcut`='plain'"),
         L"HUGE=" + std::wstring(70000, L'x')},
        {"an icon the Icon table lacks", ShortcutSql("UPDATE `Shortcut` SET `Icon_`='gone.ico' WHERE `Shortcut`='plain'"), L""},
        {"an icon name that climbs out", ShortcutSql("UPDATE `Shortcut` SET `Icon_`='..\\..\\evil.ico' WHERE `Shortcut`='plain'"), L""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives every case its own folder, fail0 to fail3, since each package is built
        // from different rows.
        auto package = BuildLinkPackage(folder_, "fail" + std::to_string(n++), c.rows);
        // Taken anew for each case, so a leftover of one does not fail those after it.
        auto start = MachineSnapshot();
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), c.commandLine.c_str()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

// Targets beyond a plain local path: a share, a name outside ASCII, none at all; lnkinfo reads each, and a
// relative path is made only on the link's own drive.
TEST_F(InstallShortcuts, ShellLinksOfEveryTargetKindReadBack)
{
    struct Case {
        const wchar_t* folder;
        const wchar_t* target;
        std::string expected;  // lnkinfo's lines after the access time
        // What RelativeLinkPath has to give for the folder and target; empty means that no
        // relative path is made.
        const wchar_t* relative;
    };
    // From C:\Users\Public\Desktop three steps up reach the root, so the local target starts with
    // "..\..\..\". A target in the link's own folder gives ".\app.exe"; a share or another drive
    // gives nothing. The last two cases leave the expected text empty: they check the relative
    // path alone, and no link is written for them.
    const Case cases[] = {
        {L"C:\\Users\\Public\\Desktop", L"\\\\server\\share\\tools\\run.exe",
         "\tFile size\t\t\t: 0 bytes\n\tIcon index\t\t\t: 0\n\tShow Window value\t\t: 0x00000000\n\tHot Key value\t\t\t: 0\n"
         "\tFile attribute flags\t\t: 0x00000000\n\tDrive type\t\t\t: Not set (0)\n\tDrive serial number\t\t: 0x00000000\n"
         "\tNetwork path\t\t\t: \\\\server\\share\\tools\\run.exe\n\n",
         L""},
        {L"C:\\Users\\Public\\Desktop", L"C:\\Programme\\Grüße\\Ölfass.exe",
         "\tFile size\t\t\t: 0 bytes\n\tIcon index\t\t\t: 0\n\tShow Window value\t\t: 0x00000000\n\tHot Key value\t\t\t: 0\n"
         "\tFile attribute flags\t\t: 0x00000000\n\tDrive type\t\t\t: Fixed (3)\n\tDrive serial number\t\t: 0x00000000\n"
         "\tVolume label\t\t\t: \n\tLocal path\t\t\t: C:\\Programme\\Grüße\\Ölfass.exe\n\tRelative path\t\t\t: ..\\..\\..\\Programme\\Grüße\\Ölfass.exe\n\n",
         L"..\\..\\..\\Programme\\Grüße\\Ölfass.exe"},
        {L"C:\\Users\\Public\\Desktop", L"",
         "\tFile size\t\t\t: 0 bytes\n\tIcon index\t\t\t: 0\n\tShow Window value\t\t: 0x00000000\n\tHot Key value\t\t\t: 0\n"
         "\tFile attribute flags\t\t: 0x00000000\n\tDescription\t\t\t: nothing\n\n",
         L""},
        {L"C:\\Links", L"C:\\Links\\app.exe", "", L".\\app.exe"},
        {L"D:\\Links", L"C:\\app.exe", "", L""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.target));
        win32::ShellLink link;
        link.target = c.target;
        link.relativePath = win32::RelativeLinkPath(c.folder, c.target);
        EXPECT_EQ(link.relativePath, c.relative);
        if (c.expected.empty())
            continue;
        // Supplies the description line which the case without a target expects.
        if (link.target.empty())
            link.name = L"nothing";
        std::filesystem::path file = folder_.Write("kind" + std::to_string(n++) + ".lnk", win32::ShellLinkBytes(link));
        // LinkInfoText takes a Windows path and turns it into a host path itself, so the host path
        // is converted first.
        std::string text = LinkInfoText(win32::FromHostPath(file));
        const std::string access = "\tAccess time\t\t\t: Not set (0)\n";
        size_t after = text.find(access);
        // The lines up to the access time are cut off, as they change with the strings a link
        // contains. If that line is missing, the whole output is compared and so shown.
        EXPECT_EQ(after == std::string::npos ? text : text.substr(after + access.size()), c.expected);
    }
    // The same limit as in the failing install, tested on the writer: arguments beyond the 16-bit
    // count have to throw and not be cut short.
    win32::ShellLink huge;
    huge.arguments = std::wstring(70000, L'x');
    EXPECT_THROW(win32::ShellLinkBytes(huge), std::length_error);
}

} // namespace
