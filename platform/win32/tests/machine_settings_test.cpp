/*
 * Checks that win32::MachineSettings and the key=value text file machine-settings under the test's
 * root agree in both directions. One test saves an object and reads it back; the others write the
 * file themselves, playing another process, and look at what Current, Shared or a registry call
 * makes of it. The fixture hands every test an empty root, so defaults apply until a test writes
 * something. The later tests depend on exact order: write first, then look, with a
 * MachineSettingsHold deciding whether that look may still give the older answer.
 */
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <fstream>

namespace {

// The suite name matters: the fixture builds the root folder's name from the process id, suite and
// test name, so a test of the same name in another suite gets another folder.
class MachineSettingsTest : public MachineRootTest {};

TEST_F(MachineSettingsTest, SavedSettingsComeBackWhole)
{
    win32::MachineSettings s;
    s.majorVersion = 10;
    s.minorVersion = 0;
    s.buildNumber = 19045;
    s.servicePack = L"";
    s.productType = 3;
    s.process32Bit = true;
    s.ansiCodePage = 932;
    // A letter outside ASCII shows that wide text survives the trip through the file's bytes.
    s.userName = L"J\u00fcrgen";
    s.sessionUserName = L"alice";
    s.elevated = false;
    s.privileges = {L"SeBackupPrivilege", L"SeShutdownPrivilege"};
    s.missingFunctions = {"kernel32!CopyFileExW", "shlwapi!PathGetCharTypeW"};
    s.unloadRefused = {"msi"};
    s.drives[L'E'].type = 2;
    s.drives[L'E'].mediaPresent = false;
    s.drives[L'E'].label = L"USB STICK";
    s.drives[L'E'].freeBytesOverride = 4096;
    s.Save();

    const win32::MachineSettings back = win32::MachineSettings::Current();
    EXPECT_EQ(back.majorVersion, 10u);
    EXPECT_EQ(back.buildNumber, 19045u);
    EXPECT_EQ(back.servicePack, L"");
    EXPECT_EQ(back.productType, 3);
    EXPECT_TRUE(back.IsWow64());
    EXPECT_EQ(back.ansiCodePage, 932u);
    EXPECT_EQ(back.userName, L"J\u00fcrgen");
    EXPECT_EQ(back.sessionUserName, L"alice");
    EXPECT_FALSE(back.elevated);
    EXPECT_EQ(back.privileges, s.privileges);
    // The saved entry reads kernel32!CopyFileExW while the question says Kernel32.dll, so the
    // module name has to match without regard to case or the .dll ending. A function not listed
    // counts as present.
    EXPECT_FALSE(back.HasFunction("Kernel32.dll", "CopyFileExW"));
    EXPECT_TRUE(back.HasFunction("kernel32", "MoveFileWithProgressW"));
    EXPECT_EQ(back.unloadRefused, s.unloadRefused);
    // Saved under E and asked for as e: the letter's case must not matter.
    const win32::DriveSettings e = back.Drive(L'e');
    EXPECT_EQ(e.type, 2u);
    EXPECT_FALSE(e.mediaPresent);
    EXPECT_EQ(e.label, L"USB STICK");
    EXPECT_EQ(e.freeBytesOverride, 4096);
    EXPECT_EQ(back.Drive(L'C').type, 3u) << "drives not listed are fixed disks";
}

TEST_F(MachineSettingsTest, HandWrittenFileKeepsDefaultsForWhatItLacks)
{
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before Current reads it. Six lines go in: two good ones, one comment, and three that can't
    // be used (no equals sign, a word for a number, an unknown key).
    std::ofstream(root_ / "machine-settings") << "# a comment\nmajorVersion=5\nminorVersion=1\nno equals sign\n"
                                                 "productType=banana\nunknownKey=1\n";
    const win32::MachineSettings s = win32::MachineSettings::Current();
    EXPECT_EQ(s.majorVersion, 5u);
    EXPECT_EQ(s.minorVersion, 1u);
    EXPECT_EQ(s.productType, 1) << "a bad value leaves the default";
    EXPECT_TRUE(s.is64BitOs);

    std::ifstream log(root_ / "machine.log");
    int lines = 0;
    // The # line is not among the three counted, so comments pass without a log entry.
    for (std::string line; std::getline(log, line);)
        ++lines;
    EXPECT_EQ(lines, 3) << "each ignored line is logged";
}

} // namespace

namespace {

// Another writer changes the file between two calls of this process: each change shows at the next call, even one
// that keeps the size and lands within the same clock tick, and a machine root made again in the same place.
TEST_F(MachineSettingsTest, ChangesByAnotherWriterShowAtTheNextCall)
{
    // Opening the stream truncates the file in place, and the temporary closes before the lambda
    // returns, so the next look sees complete text.
    const auto write = [this](const std::string& text) { std::ofstream(root_ / "machine-settings") << text; };
    EXPECT_EQ(win32::MachineSettings::Current().majorVersion, 6u) << "no file: defaults";

    write("majorVersion=7\n");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 7u);
    // Both texts are 15 bytes long, so the size can't reveal the change, and the file time may be
    // equal too.
    write("majorVersion=8\n");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 8u) << "same size, same tick";
    {
        std::ofstream(root_ / "replacement") << "majorVersion=9\nelevated=0\n";
        // The stream above is closed by now. A rename puts a different file under the old name
        // instead of changing the bytes of the one already read.
        std::filesystem::rename(root_ / "replacement", root_ / "machine-settings");
    }
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 9u) << "renamed into place";
    EXPECT_FALSE(win32::MachineSettings::Current().elevated);
    std::filesystem::remove(root_ / "machine-settings");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u) << "removed: defaults again";

    std::filesystem::remove_all(root_);
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u) << "no machine root";
    std::filesystem::create_directories(root_);
    write("majorVersion=5\n");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 5u) << "root made again";
    // A second change in the new folder shows that changes are still noticed there, not just the
    // first file found.
    write("majorVersion=4\n");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 4u);
}

// A hold gives one call one look at the machine: another writer's change inside it waits for the next call, an
// inner hold's end keeps the outer one, and our own Save shows at once.
TEST_F(MachineSettingsTest, AHoldLooksOnceAndTheNextCallLooksAgain)
{
    const auto write = [this](const std::string& text) { std::ofstream(root_ / "machine-settings") << text; };
    {
        const win32::MachineSettingsHold hold;
        EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u);
        write("majorVersion=7\n");
        // The file says 7 by now, yet the answer stays 6 because the look was already taken inside
        // this hold.
        EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u) << "one look per hold";
        {
            const win32::MachineSettingsHold inner;
            EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u);
        }
        EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 6u) << "the inner hold's end leaves the outer one";
        // A fresh object holds defaults, so Save replaces the other writer's 7 with 8, and the
        // open hold must not hide that.
        win32::MachineSettings saved;
        saved.majorVersion = 8;
        saved.Save();
        EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 8u) << "our own Save";
    }
    write("majorVersion=9\n");
    EXPECT_EQ(win32::MachineSettings::Shared()->majorVersion, 9u) << "the hold is over";
}

// The registry's calls each take one look: a token that loses or regains elevation between two calls, written by
// another writer, decides the very next write to the machine's keys.
TEST_F(MachineSettingsTest, ElevationChangedBetweenRegistryCallsDecidesTheNextOne)
{
    const auto write = [this](const std::string& text) { std::ofstream(root_ / "machine-settings") << text; };
    // Returns the status alone; the key is closed just on success, since a failed call leaves no
    // handle to close.
    const auto create = [] {
        HKEY key = nullptr;
        const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Held", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            &key, nullptr);
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
        return status;
    };
    // Opening an existing key for KEY_SET_VALUE is the second way to ask for write access, and it
    // must be refused on the same terms as creating.
    const auto openForWrite = [] {
        HKEY key = nullptr;
        const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Held", 0, KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
        return status;
    };
    // Made while the default settings still grant elevation, so the key exists and a refusal in
    // the loop can't be a missing key.
    EXPECT_EQ(create(), ERROR_SUCCESS);
    // Both texts in the loop have the same length, so each switch is again a change that leaves
    // the file size alone; three rounds cover losing and regaining the right repeatedly.
    for (int round = 0; round < 3; ++round) {
        write("elevated=0\n");
        EXPECT_EQ(openForWrite(), ERROR_ACCESS_DENIED) << "round " << round;
        EXPECT_EQ(create(), ERROR_ACCESS_DENIED) << "round " << round;
        write("elevated=1\n");
        EXPECT_EQ(openForWrite(), ERROR_SUCCESS) << "round " << round;
        EXPECT_EQ(create(), ERROR_SUCCESS) << "round " << round;
    }
}

} // namespace
