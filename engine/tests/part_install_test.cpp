// A part's package run through the installer stand-in: the command line from the feature states, directories,
// properties and transforms, the log block, the result in the part and the summary log, and the store afterwards.
#include "part_install_fixture.h"

#include "engine/PartInstallCommandLine.h"

#include "app/InstallerErrors.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/volume.h"
#include "toolbox/WindowsVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace part_install;

class PartInstall : public PartInstallFixture {};

// One run covers three changes at once. Each SetStates call names the installed state and then the
// wanted action, with 2 for absent, 3 for local and 4 for source: A goes from 2 to 3 and lands in
// ADDLOCAL, B from 3 to 2 in REMOVE, C from 2 to 4 in ADDSOURCE.
TEST_F(PartInstall, RunsAbsentToLocalLocalToAbsentAndAbsentToSource)
{
    StartInstallApp();
    LoadForInstall();
    // B has to be in the store before the part runs, because its states below say it is installed.
    // REMOVE then has a feature to take away, and the product already has a folder that the preset
    // INSTALLDIR cannot move.
    ASSERT_EQ(0u, MsiInstallProductW(L"C:\\dist\\partc.msi", L"ADDLOCAL=B"));
    SetStates(L"A", 2, 3);
    SetStates(L"B", 3, 2);
    SetStates(L"C", 2, 4);
    // The first map holds preset directories, the second extra properties. Quotes inside a value
    // are doubled when it is written, so Pre "q" appears as Pre ""q"" in the Directories line of
    // the log.
    CollectPartC({{L"PRESETDIR", L"C:\\Pre \"q\"\\"}, {L"INSTALLDIR", L"C:\\Preset wins\\"}},
                 {{L"REBOOT", L"ReallySuppress"}});
    CPart& part = Part(pm::kCodeC);
    // Starts as true so that the check for false proves Install wrote it.
    bool launched = true;
    EXPECT_EQ(0, part.Install(distribution_.get(), launched));
    EXPECT_FALSE(launched);
    EXPECT_EQ(0, part.lastResult);
    EXPECT_EQ(3, StoredFeatureState(L"A"));
    EXPECT_EQ(-1, StoredFeatureState(L"B")) << "the store keeps no row for a removed feature";
    EXPECT_EQ(4, StoredFeatureState(L"C"));
    // The preset reaches the package's command line (below), but a change adds to the folder the product is in.
    EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\Program Files (x86)\\Fixture\\a.txt")));
    EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\Preset wins")));
    EXPECT_EQ(std::vector<std::wstring>{L"partc.msi=0"}, installApp_->summary);
    // The lists keep their blanks; the properties wrap at 100 columns in the log.
    EXPECT_EQ("KovoInstaller: --- Installing Part Part C ---\r\n"
              "KovoInstaller: <time>\r\n"
              "KovoInstaller: ADDLOCAL: ADDLOCAL=\"A\"\r\n"
              "KovoInstaller: ADDSOURCE: ADDSOURCE=\"C\"\r\n"
              "KovoInstaller: ADVERTISE: \r\n"
              "KovoInstaller: REMOVE: REMOVE=\"B\"\r\n"
              "KovoInstaller: REINSTALL: \r\n"
              "KovoInstaller: REINSTALLMODE: \r\n"
              "KovoInstaller: Directories: INSTALLDIR=\"C:\\Preset wins\\\" PRESETDIR=\"C:\\Pre \"\"q\"\"\\\" \r\n"
              "KovoInstaller: Properties: MERGEDPROP=\"1\" PROMPTROLLBACKCOST=\"D\" QUOTED=\"say \"\"hi\"\"\" \r\n"
              "KovoInstaller: QVKOVODISTROOT=\"C:\\dist\\\" QVKOVODISTTITLE=\"Suite\" QVKOVOINSTALLERVERSIONNUMERIC=\"5.2\" \r\n"
              "KovoInstaller: QVKOVOLANGID=\"1033\" QVKOVOLAUNCHED=\"1\" REBOOT=\"ReallySuppress\" REINSTALLMODE=\"vemus\" \r\n"
              "KovoInstaller: Attempting to update volume location cache for Part C\r\n"
              "KovoInstaller: VolumeCache: Did not find keys in "
              "HKEY_CLASSES_ROOT\\Installer\\Products\\0000000C00000004080000000000001C\\SourceList\\Media\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Installer\\Products\\0000000C00000004080000000000001C\\SourceList\\Media\r\n"
              "KovoInstaller: Part returned 0\r\n"
              "KovoInstaller: --- Finished Running Part Part C ---\r\n"
              "KovoInstaller: <time>\r\n",
              LogFrom("--- Installing Part"));
}

// The lists of the command line with their blanks, up to the directories.
std::wstring ListsOf(const PartCommandLine& line)
{
    // Works backwards: cutting the combined length of directories, properties and reinstallMode
    // off the end leaves the feature lists. This holds only while those three texts close the line
    // with nothing else among or after them.
    const std::wstring whole = line.Line();
    return whole.substr(0, whole.size() - line.directories.size() - line.properties.size() - line.reinstallMode.size());
}

TEST_F(PartInstall, FeatureListsFollowTheStatesTheReinstallOptionAndAMinorUpgrade)
{
    struct Case {
        const char* name;
        const wchar_t* arguments;
        int upgradeMode;
        int states[3][2];  // installed, action of A, B, C
        // Five lists in the order ADDLOCAL, ADDSOURCE, ADVERTISE, REMOVE, REINSTALL, each followed
        // by one blank even when it is empty. With only REMOVE filled there are therefore three
        // blanks before it and two after it.
        const wchar_t* lists;
        const wchar_t* reinstallMode;
    };
    // The action picks the list: 3 gives ADDLOCAL, 4 ADDSOURCE, 1 ADVERTISE and 2 REMOVE, even for
    // a feature that was absent already, while 5 and -1 give none. Under /reinstall or upgrade
    // mode 3, a feature that is installed and wanted local moves to REINSTALL instead, also when
    // it was installed to run from source: C goes from 4 to 3 and is listed there, while B, from 2
    // to 3, stays in ADDLOCAL.
    const Case cases[] = {
        {"changes", L"", 0, {{2, 3}, {3, 2}, {2, 4}}, L"ADDLOCAL=\"A\" ADDSOURCE=\"C\"  REMOVE=\"B\"  ", L""},
        {"everything absent", L"", 0, {{2, 2}, {3, 2}, {2, 2}}, L"   REMOVE=\"A,B,C\"  ", L""},
        {"advertised, default, unknown", L"", 0, {{2, 1}, {3, 5}, {2, -1}}, L"  ADVERTISE=\"A\"   ", L""},
        {"local stays local", L"", 0, {{3, 3}, {2, 3}, {4, 4}}, L"ADDLOCAL=\"A,B\" ADDSOURCE=\"C\"    ", L""},
        {"reinstall option", L"/reinstall", 0, {{3, 3}, {2, 3}, {4, 3}}, L"ADDLOCAL=\"B\"    REINSTALL=\"A,C\" ", L""},
        {"minor upgrade", L"", 3, {{3, 3}, {2, 2}, {4, 3}}, L"   REMOVE=\"B\" REINSTALL=\"A,C\" ",
         L"REINSTALLMODE=vomus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reinstall option comes from the program's arguments, so each case needs its own app
        // and a freshly loaded distribution.
        StartInstallApp(c.arguments);
        LoadForInstall();
        CPart& part = Part(pm::kCodeC);
        // Set by hand after loading, so that the case decides the mode and not what the load found
        // on the machine. Mode 3 is the one that yields REINSTALLMODE=vomus; the cases with mode 0
        // leave that text empty.
        part.status.upgradeMode = c.upgradeMode;
        const wchar_t* keys[] = {L"A", L"B", L"C"};
        for (int i = 0; i < 3; ++i)
            SetStates(keys[i], c.states[i][0], c.states[i][1]);
        const PartCommandLine line = BuildPartCommandLine(part);
        EXPECT_EQ(c.lists, ListsOf(line));
        EXPECT_EQ(c.reinstallMode, line.reinstallMode);
        // The property keeps its own value: a minor upgrade names REINSTALLMODE twice.
        EXPECT_NE(std::wstring::npos, line.properties.find(L"REINSTALLMODE=\"vemus\" "));
        // Drops this round's distribution before the next round starts another app.
        distribution_.reset();
    }
}

TEST_F(PartInstall, AMinorUpgradeReinstallsWithVomus)
{
    StartInstallApp();
    LoadForInstall();
    // All features are installed from the first package, which agrees with the installed state 3
    // set for each of them below.
    ASSERT_EQ(0u, MsiInstallProductW(L"C:\\dist\\partc.msi", L"ADDLOCAL=ALL"));
    // The same product in a higher version: "v" caches the new package, so the product reads 1.0.1.
    BuildPartCPackage("partc.msi", "1.0.1", "Part C");
    CPart& part = Part(pm::kCodeC);
    part.status.upgradeMode = 3;
    for (const wchar_t* key : {L"A", L"B", L"C"})
        SetStates(key, 3, 3);
    // Collecting comes after the states and the upgrade mode are set and before InstallMsi, which
    // runs the part with the gathered rows.
    CollectPartC();
    ASSERT_EQ(0, part.InstallMsi(distribution_.get()));
    wchar_t version[64] = {};
    DWORD length = 64;
    ASSERT_EQ(0u, MsiGetProductInfoW(Wide(pm::kCodeC).c_str(), L"VersionString", version, &length));
    EXPECT_STREQ(L"1.0.1", version);
    // The log is read from the REINSTALL line and cut before the directories, so just the two
    // lines that a minor upgrade changes are compared.
    const std::string log = LogFrom("KovoInstaller: REINSTALL:");
    EXPECT_EQ("KovoInstaller: REINSTALL: REINSTALL=\"A,B,C\"\r\nKovoInstaller: REINSTALLMODE: REINSTALLMODE=vomus\r\n",
              log.substr(0, log.find("KovoInstaller: Directories")));
}

TEST_F(PartInstall, LanguageAndStandardTransformsAreApplied)
{
    StartInstallApp();
    Additions additions;
    // The transform keys end in the language number, here 1033. The path with a leading backslash
    // is still taken from the distribution folder and becomes C:\dist\xfm\lang.mst, just as the
    // bare std.mst becomes C:\dist\std.mst.
    additions.partCKeys = "LangXfm1033=\\xfm\\lang.mst\r\n";
    additions.localization = "StandardLangXfm1033=std.mst\n";
    // The transforms are made from the finished package, and they have to exist before the
    // distribution is loaded. An ASSERT in here leaves only the lambda, not the test.
    additions.beforeLoad = [this] {
        // lang.mst renames the product, std.mst gives it another version.
        const auto base = Host(L"C:\\dist\\partc.msi");
        const auto renamed = BuildPartCPackage("renamed.msi", "1.0.0", "Part C Lang");
        const auto versioned = BuildPartCPackage("versioned.msi", "1.0.7", "Part C");
        std::filesystem::create_directories(Host(L"C:\\dist\\xfm"));
        for (const auto& [changed, transform] : {std::pair{renamed, std::wstring(L"C:\\dist\\xfm\\lang.mst")},
                                                 std::pair{versioned, std::wstring(L"C:\\dist\\std.mst")}}) {
            MSIHANDLE from = 0, to = 0;
            // The changed package is opened as "to" and the untouched one as "from". The transform
            // call takes the changed database first and the reference second; swapped, the
            // transform would lead from the changed package back to the base.
            ASSERT_EQ(0u, MsiOpenDatabaseW(win32::FromHostPath(changed).c_str(), MSIDBOPEN_READONLY, &to));
            ASSERT_EQ(0u, MsiOpenDatabaseW(win32::FromHostPath(base).c_str(), MSIDBOPEN_READONLY, &from));
            EXPECT_EQ(0u, MsiDatabaseGenerateTransformW(to, from, transform.c_str(), 0, 0));
            // A transform needs summary information before it can be applied to a package. The two
            // zeros mean that no error is suppressed and no property of the target package is
            // validated.
            EXPECT_EQ(0u, MsiCreateTransformSummaryInfoW(to, from, transform.c_str(), 0, 0));
            MsiCloseHandle(from);
            MsiCloseHandle(to);
        }
    };
    LoadForInstall(additions);
    SetStates(L"A", 2, 3);
    SetStates(L"B", 2, 2);
    SetStates(L"C", 2, 2);
    CPart& part = Part(pm::kCodeC);
    std::wstring text;
    // The language transform comes before the standard one, and a transform passed in by the
    // caller goes ahead of both. The same string serves for both calls, and the second result
    // shows that the text is replaced and not appended to.
    part.BuildTransformsProperty(text, L"");
    EXPECT_EQ(L"TRANSFORMS=\"C:\\dist\\xfm\\lang.mst;C:\\dist\\std.mst\" ", text);
    part.BuildTransformsProperty(text, L"own.mst");
    EXPECT_EQ(L"TRANSFORMS=\"own.mst;C:\\dist\\xfm\\lang.mst;C:\\dist\\std.mst\" ", text);

    CollectPartC();
    // Each transform leaves its own trace in the installed product, the name from lang.mst and the
    // version from std.mst, so the two queries below prove that both were applied.
    ASSERT_EQ(0, part.InstallMsi(distribution_.get()));
    wchar_t value[64] = {};
    DWORD length = 64;
    ASSERT_EQ(0u, MsiGetProductInfoW(Wide(pm::kCodeC).c_str(), L"ProductName", value, &length));
    EXPECT_STREQ(L"Part C Lang", value);
    // The query before wrote the length of its text into this variable, 11 for "Part C Lang", so
    // the full buffer size has to be set again.
    length = 64;
    ASSERT_EQ(0u, MsiGetProductInfoW(Wide(pm::kCodeC).c_str(), L"VersionString", value, &length));
    EXPECT_STREQ(L"1.0.7", value);
}

TEST_F(PartInstall, APartPropertyNamedTransformsIsNotWrittenAsAProperty)
{
    StartInstallApp();
    LoadForInstall();
    CPart& part = Part(pm::kCodeC);
    part.AddProperty(L"TRANSFORMS", L"one.mst");
    const PartCommandLine line = BuildPartCommandLine(part);
    const std::wstring properties = line.properties;
    EXPECT_EQ(std::wstring::npos, properties.find(L"TRANSFORMS=\"one.mst\" Q")) << "sorted among the others";
    // Takes the last occurrence through to the end of the text, so equality also proves that
    // nothing follows it.
    EXPECT_EQ(L"TRANSFORMS=\"one.mst\" ", properties.substr(properties.rfind(L"TRANSFORMS")));
    // The check above would pass even if an earlier copy existed. Counting shows that the property
    // is written once, not both as an ordinary property and at the end.
    EXPECT_EQ(1u, [&] {
        size_t count = 0;
        for (size_t at = properties.find(L"TRANSFORMS"); at != std::wstring::npos; at = properties.find(L"TRANSFORMS", at + 1))
            ++count;
        return count;
    }());
}

TEST_F(PartInstall, APartOnAnotherVolumeRunsNothing)
{
    StartInstallApp();
    LoadForInstall();
    // Only the volume number changes. The folder is still the one that holds partc.msi, so the
    // refusal comes from the number and not from a missing file.
    distribution_->SetCurrentVolume(2, L"C:\\dist\\");
    CPart& part = Part(pm::kCodeC);
    SetStates(L"A", 2, 3);
    std::wstring path;
    // Caught by hand because the message number has to be read from the exception.
    try {
        part.GetPackagePath(path);
        ADD_FAILURE() << "no IncorrectVolume";
    } catch (const IncorrectVolume& error) {
        EXPECT_EQ(10010u, static_cast<unsigned>(error.GetMessageId()));
    }
    EXPECT_THROW(part.InstallMsi(distribution_.get()), IncorrectVolume);
    // The exception leaves InstallMsi, yet the part still carries a result, the same 13 as for a
    // missing package.
    EXPECT_EQ(13, part.lastResult);
    EXPECT_TRUE(installApp_->summary.empty());
    wchar_t value[64] = {};
    DWORD length = 64;
    EXPECT_EQ(static_cast<UINT>(ERROR_UNKNOWN_PRODUCT),
              MsiGetProductInfoW(Wide(pm::kCodeC).c_str(), L"VersionString", value, &length));
}

TEST_F(PartInstall, AMissingPackageShowsItsBoxAndRunsNothing)
{
    StartInstallApp();
    LoadForInstall();
    std::vector<std::wstring>& boxes = CaptureBoxes();
    // Removed after loading, so that it is the installation that finds the package gone.
    std::filesystem::remove(Host(L"C:\\dist\\partc.msi"));
    SetStates(L"A", 2, 3);
    bool launched = true;
    // The return value and the stored result differ here: Install returns 2 while lastResult is
    // 13. It shows a box and lets no exception out.
    EXPECT_EQ(2, Part(pm::kCodeC).Install(distribution_.get(), launched));
    EXPECT_FALSE(launched);
    EXPECT_EQ(13, Part(pm::kCodeC).lastResult);
    EXPECT_EQ(std::vector<std::wstring>{L"Suite: Error: Missing installation files:\n\nC:\\dist\\partc.msi"}, boxes);
    EXPECT_TRUE(installApp_->summary.empty());
}

TEST_F(PartInstall, RowsAreGatheredForTheVeryProductCodeQuotesAndAll)
{
    StartInstallApp();
    LoadForInstall();
    CPart& part = Part(pm::kCodeC);
    part.productCode = Wide(kQuotedCode);
    // The rows are looked up by the code just set. Comparing whole maps proves that no row of the
    // part's former code comes along. The value of QUOTED is kept raw here; its quotes are doubled
    // only when the command line is written.
    CollectPartC();
    std::wstring target;
    distribution_->GetTargetPath(L"TARGETDIR", target);
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"TARGETDIR", target}}), part.directories);
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"QUOTED", L"say \"hi\""}}), part.ownProperties);
}

// A 32-bit program on 64-bit Windows is otherwise redirected to the 32-bit registry view. Creating
// and reading the keys must use the same flag, or the test would look at another key than the one
// it made.
const REGSAM kInstallerView = KovoToolbox::IsWow64() ? KEY_WOW64_64KEY : 0;

// Windows Installer names its product keys by the packed code: the first three groups of the GUID
// are reversed, the other digits are swapped in pairs. {B0000000-0000-4000-8000-0000000000B1}
// becomes 0000000B00000004080000000000001B, 32 characters that fit the buffer with their
// terminator.
std::wstring MediaKeyOf(const wchar_t* prefix, const char* productCode)
{
    wchar_t packed[40] = {};
    GuidToPackedCode(Wide(productCode).c_str(), packed);
    return std::wstring(prefix) + packed + L"\\SourceList\\Media";
}

// The key's values as "name=text" lines in the order the names sort; "<no key>" when it does not open.
std::wstring MediaValues(HKEY root, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | kInstallerView, &opened) != ERROR_SUCCESS)
        return L"<no key>";
    std::wstring out;
    // Name 3 is asked for although part B has two labels, so a surplus number would show up. A
    // value that is absent adds no line.
    for (const wchar_t* name : {L"1", L"2", L"3", L"DiskPrompt", L"MediaPackage"}) {
        // The zeroed buffer ends the text even if the stored data has no terminator. The size
        // counts bytes and is overwritten by the query, so both are set up anew for each name.
        wchar_t text[512] = {};
        DWORD size = sizeof text;
        DWORD type = 0;
        if (RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS)
            out += std::wstring(name) + L"=" + text + L"\n";
    }
    RegCloseKey(opened);
    return out;
}

TEST_F(PartInstall, VolumeLabelsGoIntoEachSourceListNumberedFromOneWithTheMediaFolderOfACdDrive)
{
    StartInstallApp();
    LoadForInstall();
    const std::wstring machineKey = MediaKeyOf(L"Installer\\Products\\", pm::kCodeB);
    const std::wstring userKey = MediaKeyOf(L"Software\\Microsoft\\Installer\\Products\\", pm::kCodeB);
    // Part B is not installed here, so both keys are made by hand. For a key that does not exist,
    // the update only logs that it found none, as the first test shows for HKEY_CLASSES_ROOT.
    for (const auto& [root, key] : {std::pair{HKEY_CLASSES_ROOT, machineKey}, std::pair{HKEY_CURRENT_USER, userKey}}) {
        HKEY created = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kInstallerView,
                                                 nullptr, &created, nullptr));
        RegCloseKey(created);
    }
    CPart& part = Part(pm::kCodeB);
    // The expected numbers rest on this order: DISK2 is first and becomes value 1, DISK3 becomes
    // value 2. The number is the position, not the digit in the label.
    ASSERT_EQ((std::vector<std::wstring>{L"DISK2", L"DISK3"}), part.volumeLabels);

    // On a fixed drive there is no media folder.
    part.UpdateVolumeCache(L"Suite");
    const std::wstring onFixedDrive = L"1=DISK2;Suite\n2=DISK3;Suite\nDiskPrompt=Please insert the media labeled \"Suite\"\n";
    EXPECT_EQ(onFixedDrive, MediaValues(HKEY_CLASSES_ROOT, machineKey));
    EXPECT_EQ(onFixedDrive, MediaValues(HKEY_CURRENT_USER, userKey));

    // The distribution read from a CD: the host's drive Z: becomes a CD-ROM drive.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.drives[L'Z'].type = DRIVE_CDROM;
    settings.Save();
    const std::string host = Host(L"C:\\dist").string();
    // Builds the Windows name of the host folder: /tmp/x/dist would become Z:\tmp\x\dist.
    // Characters are widened one by one, which suits plain ASCII paths.
    std::wstring folder = L"Z:" + std::wstring(host.begin(), host.end());
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    distribution_->SetCurrentVolume(1, folder + L"\\");
    part.UpdateVolumeCache(L"Suite");
    // MediaPackage is the folder without its drive, hence the two characters dropped, and with a
    // closing backslash. The other values are the same as before, so a second update replaces them
    // and adds no further numbers.
    const std::wstring onCd = onFixedDrive + L"MediaPackage=" + folder.substr(2) + L"\\\n";
    EXPECT_EQ(onCd, MediaValues(HKEY_CLASSES_ROOT, machineKey));
    EXPECT_EQ(onCd, MediaValues(HKEY_CURRENT_USER, userKey));
    EXPECT_EQ("KovoInstaller: Attempting to update volume location cache for Part B\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CLASSES_ROOT\\Installer\\Products\\0000000B00000004080000000000001B\\SourceList\\Media\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Installer\\Products\\0000000B00000004080000000000001B\\SourceList\\Media\r\n"
              "KovoInstaller: Attempting to update volume location cache for Part B\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CLASSES_ROOT\\Installer\\Products\\0000000B00000004080000000000001B\\SourceList\\Media\r\n"
              "KovoInstaller: VolumeCache: Modified keys in "
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Installer\\Products\\0000000B00000004080000000000001B\\SourceList\\Media\r\n",
              LogFrom("KovoInstaller: Attempting to update volume location cache"));
}

}  // namespace
