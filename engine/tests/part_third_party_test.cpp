// A part that runs its own installer, on the part-model distribution: its commands gathered from a real merged
// session, and run as shell-script executables in a folder with blanks beside a decoy, and as a real package
// through the installer stand-in; the log block compared whole.
#include "part_population_fixture.h"

#include "app/InstallerErrors.h"
#include "engine/InstallProgress.h"
#include "engine/ThirdPartyInstall.h"
#include "feature/Feature.h"
#include "platform/installer/msi_service_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace part_population;

// The 3rd-party table with every column the commands read, and the fake features that point into it.
std::vector<kovo_testing::IdtTable> ThirdPartyTables()
{
    // The Attributes values are bit sums whose effect shows in the first test: 2 on RL gives
    // ignore=1, 264 (256+8) on RS gives ignore=1 with order=-1, 528 (512+16) on RA gives package=1
    // with order=1, and 192 (128+64) on RR gives package=1 with ignore=1. RL is the row that
    // proves property formatting, since both its path and its local command hold bracketed names.
    // Several features may point at one row, as F_Local and F_Default do with RL.
    return {
        kovo_testing::TabTable(
            "QV3rdPartyInstallFakeFeature", "Reference\tTitle\tMsiPath\tLocalCmd\tSourceCmd\tAdvertiseCmd\tRemoveCmd\tAttributes",
            "s72\tS64\tS255\tS255\tS255\tS255\tS255\tI4", "Reference",
            {"RL\tLocal tool\t[TOOLPKG]\tTools\\Setup.EXE /dir=\"[TOOLDIR]\"\tsource.exe\tadvertise.exe\t\t2",
             "RS\tSource tool\tsrc.msi\tl.exe\tsetup.cmd /src\t\tgone.exe\t264",
             "RA\tAdvertised tool\tadv.msi\t\t\tADVERTISE=1\t\t528",
             "RR\tRemoved tool\tr.msi\tl.exe\t\t\tuninstall.bat /q\t192",
             "RQ\tQuoted tool\tq.msi\tq.exe\t\t\t\t0"}),
        kovo_testing::TabTable("QVFakeFeature", "Feature_\tType\tReference_", "s38\ti2\ts72", "Feature_",
                               {"F_Local\t4\tRL", "F_Default\t4\tRL", "F_Source\t4\tRS", "F_Advertise\t4\tRA",
                                "F_Remove\t4\tRR", "F_Same\t4\tRL", "F_Linked\t2\tRL", "F'Q\t4\tRQ"}),
    };
}

// Writes one line per command in list order, so a single string comparison also catches a missing,
// extra or reordered command. The flags print as 0 or 1.
std::wstring DescribeCommands(const CPart& part)
{
    std::wostringstream out;
    for (const auto& command : part.thirdPartyCommands)
        out << command.state << L" [" << command.title << L"] [" << command.packagePath << L"] [" << command.commandLine
            << L"] package=" << command.isPackage << L" ignore=" << command.ignoreExitCode << L" order="
            << command.legacyOrder << L"\n";
    return out.str();
}

// Leaves isPackage at its default, and the runs below depend on that default meaning an
// executable. State 3 is the local install state; tests pass 2 to get a removal.
CPart::ThirdPartyCommand Executable(const wchar_t* commandLine, int state = 3, bool ignoreExitCode = false)
{
    CPart::ThirdPartyCommand command;
    command.title = L"Setup tool";
    command.commandLine = commandLine;
    command.ignoreExitCode = ignoreExitCode;
    command.state = state;
    return command;
}

// Keeps what the install showed of its progress.
class RecordedProgress : public InstallProgress {
public:
    // All three overrides append to the same string, so a test sees the order of the calls as well
    // as their text.
    void SetStatusText(const std::wstring& text) override { shown += L"status: " + text + L"\n"; }
    void SetActionTitle(const std::wstring& text) override { shown += L"title: " + text + L"\n"; }
    void RedrawNow() override { shown += L"redraw\n"; }
    std::wstring shown;
};

// Fixture for gathering and running a part's commands. The base class loads the distribution; the
// helpers here place shell scripts under Windows paths, run a part and cut the log lines of just
// that run out of the log file.
class ThirdPartyPart : public PartPopulation {
protected:
    void SetUp() override
    {
        PartPopulation::SetUp();
        // The default app is silent and logs to a file. Tests about progress start another app in
        // its place, because a silent run neither shows nor logs progress.
        UseCountingApp(L"/q /log C:\\setup.log");
        app_->OpenLog();
    }
    void LoadWithThirdPartyTables(const std::map<std::string, std::string>& properties = {})
    {
        // The properties take part in the load because the commands are gathered from the merged
        // session, where [TOOLPKG] and [TOOLDIR] get their values.
        Load(true, "", "", properties, ThirdPartyTables());
    }
    // A program of the machine: a shell script under the given Windows name.
    void Program(const std::wstring& windowsPath, const std::string& body)
    {
        const auto host = Host(windowsPath);
        std::filesystem::create_directories(host.parent_path());
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement. A script still open for writing could be refused when it is run.
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(host, std::filesystem::perms(0755));
    }
    // The part's setup in a folder with blanks and, beside that folder, a program that a command line split at
    // its first blank would run instead.
    void InstallTools()
    {
        // If "C:\dist\My Part\Tools\Setup.EXE" were started without quotes, a split at the first
        // blank would try "C:\dist\My", which this program answers. It leaves a marker file
        // behind, so a wrong launch shows even if its exit code were lost.
        Program(L"C:\\dist\\My.exe", "touch \"$0.ran\"; exit 7");
        // Each run appends its arguments as one line, which records both the count and the order
        // of runs. The wanted exit code is cut from the first argument, so /code=1603 writes 1603
        // to the file. It cannot be the script's own exit status, as that holds only eight bits
        // and 1603 would come back as 67.
        Program(L"C:\\dist\\My Part\\Tools\\Setup.EXE",
                "echo \"$@\" >> \"$0.args\"; echo \"${1#/code=}\" > \"$SETUP_EXIT_CODE_FILE\"");
    }
    bool DecoyRan() { return std::filesystem::exists(Host(L"C:\\dist\\My.exe.ran")); }
    // A tool that never ran has no argument file, and the failed open then reads as an empty
    // string. The checks that nothing ran rely on that.
    std::string ToolArguments()
    {
        std::ifstream in(Host(L"C:\\dist\\My Part\\Tools\\Setup.EXE.args"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    int Run(CPart& part, bool& launched)
    {
        // The folder of the package path is the base for relative commands, so "Tools\Setup.EXE"
        // becomes "C:\dist\My Part\Tools\Setup.EXE". The blank in that folder is what puts the
        // quoting to the test.
        return RunThirdPartyCommands(part, *distribution_, L"C:\\dist\\My Part\\partb.msi", launched);
    }

    // Returns the engine's lines written since the given offset, which has to come from LogLength,
    // as both count characters of the same converted text. Time stamps become "<time>" so that
    // whole blocks can be compared.
    std::string LogFrom(size_t start)
    {
        const std::string text = kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log"));
        // The offset is capped at the text's length because substr throws when it starts past the
        // end. In the pattern the day may be padded with a blank, hence the space among the
        // digits.
        return std::regex_replace(kovo_testing::EngineLogLines(text.substr(std::min(start, text.size()))),
                                  std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<time>");
    }
    // Take this after loading and just before the run; otherwise lines logged by the load would
    // end up in the compared block.
    size_t LogLength() { return kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log")).size(); }

    // Owns the features, while the part's list holds bare pointers to them. Each feature has its
    // own heap object, so the pointers and the returned references stay valid when this vector
    // grows.
    std::vector<std::unique_ptr<CFeature>> features_;
    // The two states are the Windows Installer ones: 1 advertised, 2 absent, 3 local, 4 source, 5
    // default and -1 unknown. A command is expected only where the installed and the action state
    // differ.
    CFeature& AddFakeFeature(CPart& part, const wchar_t* name, int type, int installed, int action)
    {
        features_.push_back(std::make_unique<CFeature>());
        CFeature& feature = *features_.back();
        feature.name = name;
        feature.fakeType = type;
        feature.installedState = installed;
        feature.actionState = action;
        part.features.push_back(&feature);
        return feature;
    }
};

// Eleven features go in and six commands come out. Each remaining one fails a different condition,
// so a lost condition shows up as an extra line in the compared text.
TEST_F(ThirdPartyPart, CommandsComeFromTheChangedFakeFeaturesInOrder)
{
    LoadWithThirdPartyTables({{"TOOLPKG", "Tools\\tool.msi"}, {"TOOLDIR", "C:\\Program Files\\Tool"}});
    CPart& b = Part(pm::kCodeB);
    // Drops the features that came with the load, so that the expected text depends on the ones
    // added here alone.
    b.features.clear();
    AddFakeFeature(b, L"F_Local", 4, 2, 3);
    AddFakeFeature(b, L"F_Same", 4, 3, 3);      // unchanged: no command
    AddFakeFeature(b, L"F_Source", 4, 2, 4);
    AddFakeFeature(b, L"F_Advertise", 4, 2, 1);
    AddFakeFeature(b, L"F_Remove", 4, 3, 2);
    // There is no column for the default state; the expected text shows it taking LocalCmd, the
    // same command as F_Local.
    AddFakeFeature(b, L"F_Default", 4, 2, 5);
    AddFakeFeature(b, L"F_Linked", 2, 2, 3);    // another kind of fake feature
    AddFakeFeature(b, L"F_Plain", 0, 2, 3);     // a real feature
    AddFakeFeature(b, L"F_NoRow", 4, 2, 3);     // no row in QVFakeFeature
    AddFakeFeature(b, L"F_Unknown", 4, 2, -1);  // a state without a column
    // The apostrophe in the name would end a quoted literal early if the name were pasted into a
    // query, so this feature's command appears only when the lookup copes with it.
    AddFakeFeature(b, L"F'Q", 4, 2, 3);
    const std::map<std::wstring, std::wstring> presets[2];
    b.Collect3rdPartyCommands(*distribution_->GetSession(), presets);
    // The action state picks the column. F_Source goes from 2 to 4 and points to RS, so it gets
    // SourceCmd "setup.cmd /src"; F_Remove goes from 3 to 2 and points to RR, so it gets
    // "uninstall.bat /q". The lines follow the part's feature order, not the order of the table.
    EXPECT_EQ(L"3 [Local tool] [Tools\\tool.msi] [Tools\\Setup.EXE /dir=\"C:\\Program Files\\Tool\"] package=0 ignore=1 order=0\n"
              L"4 [Source tool] [src.msi] [setup.cmd /src] package=0 ignore=1 order=-1\n"
              L"1 [Advertised tool] [adv.msi] [ADVERTISE=1] package=1 ignore=0 order=1\n"
              L"2 [Removed tool] [r.msi] [uninstall.bat /q] package=1 ignore=1 order=0\n"
              L"5 [Local tool] [Tools\\tool.msi] [Tools\\Setup.EXE /dir=\"C:\\Program Files\\Tool\"] package=0 ignore=1 order=0\n"
              L"3 [Quoted tool] [q.msi] [q.exe] package=0 ignore=0 order=0\n",
              DescribeCommands(b));
    // The list holds an order of -1 (Source tool) as well as 1 (Advertised tool), so the answer is
    // yes for either argument.
    EXPECT_TRUE(b.HasLegacyOrder(true));
    EXPECT_TRUE(b.HasLegacyOrder(false));

    // Six commands are there already and six more are added, giving 12. A caller that wants a
    // fresh list has to clear it first.
    b.Collect3rdPartyCommands(*distribution_->GetSession(), presets);
    EXPECT_EQ(12u, b.thirdPartyCommands.size()) << "gathering again appends";
}

// The part's result is not simply the last exit code: 1603 followed by 0 stays 1603, yet the
// second command still runs.
TEST_F(ThirdPartyPart, AnEarlierFailureIsNotHiddenByALaterSuccess)
{
    Load(true);
    InstallTools();
    CPart& b = Part(pm::kCodeB);
    b.thirdPartyCommands = {Executable(L"Tools\\Setup.EXE /code=1603"), Executable(L"Tools\\Setup.EXE /code=0")};
    const size_t start = LogLength();
    bool launched = false;
    EXPECT_EQ(1603, Run(b, launched));
    EXPECT_TRUE(launched);
    EXPECT_EQ("KovoInstaller: --- Installing 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n"
              "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
              "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=1603\r\n"
              "KovoInstaller: EXE returned 1603\r\n"
              "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
              "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=0\r\n"
              "KovoInstaller: EXE returned 0\r\n"
              "KovoInstaller: --- Finished Running 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n",
              LogFrom(start));
    EXPECT_EQ("/code=1603\n/code=0\n", ToolArguments());
    EXPECT_FALSE(DecoyRan());
    // 13 is the value a new CPart starts with. The result is handed back as the return value, and
    // storing it in the part is left to the caller.
    EXPECT_EQ(13, b.lastResult) << "the run leaves the part's last result alone";
}

// Install3rdParty checks the volume before it starts anything and throws if the wrong one is
// current. On the right volume it works out the package folder itself, which the Run helper
// otherwise supplies.
TEST_F(ThirdPartyPart, ThePartRunsFromItsPackageFolderOnTheCurrentVolume)
{
    Load(true);
    InstallTools();
    CPart& b = Part(pm::kCodeB);
    b.thirdPartyCommands = {Executable(L"Tools\\Setup.EXE /code=1603"), Executable(L"Tools\\Setup.EXE /code=0")};
    // Starts as true so that the later check for false proves the call resets the flag even when
    // it leaves by an exception.
    bool launched = true;
    distribution_->SetCurrentVolume(2, L"C:\\dist\\");
    EXPECT_THROW(b.Install3rdParty(distribution_.get(), launched), IncorrectVolume);
    EXPECT_FALSE(launched);
    EXPECT_EQ("", ToolArguments()) << "nothing runs from another volume";

    // A distribution folder with a blank, and beside it a program named like its first word.
    distribution_->SetCurrentVolume(1, L"C:\\dist\\My Part\\");
    EXPECT_EQ(1603, b.Install3rdParty(distribution_.get(), launched));
    EXPECT_TRUE(launched);
    // The argument file only grows, so exactly two lines also prove that the refused attempt above
    // added none.
    EXPECT_EQ("/code=1603\n/code=0\n", ToolArguments());
    EXPECT_FALSE(DecoyRan());
}

// Each case gives the commands, the combined result and the log lines between the opening and
// closing marks. With successes alone the last code counts: 3010 then 0 gives 0, while 0 then 1641
// gives 1641. A failure counts over a later success unless the ignore bit drops its exit code.
TEST_F(ThirdPartyPart, ResultsOfCommandSequences)
{
    Load(true);
    InstallTools();
    CPart& b = Part(pm::kCodeB);
    struct Case {
        const char* name;
        std::vector<CPart::ThirdPartyCommand> commands;
        int result;
        // Tells that the list held an executable command, not that a process started: it is true
        // for the skipped empty command and for the missing program too.
        bool launched;
        std::string log;
    } cases[] = {
        {"nothing to run", {}, 0, false, ""},
        {"restart required, then done: the last success",
         {Executable(L"Tools\\Setup.EXE /code=3010"), Executable(L"Tools\\Setup.EXE /code=0")}, 0, true,
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=3010\r\n"
         "KovoInstaller: EXE returned 3010\r\n"
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=0\r\n"
         "KovoInstaller: EXE returned 0\r\n"},
        {"done, then restart started", {Executable(L"Tools\\Setup.EXE /code=0"), Executable(L"Tools\\Setup.EXE /code=1641")},
         1641, true,
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=0\r\n"
         "KovoInstaller: EXE returned 0\r\n"
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=1641\r\n"
         "KovoInstaller: EXE returned 1641\r\n"},
        {"the ignore bit drops the exit code", {Executable(L"Tools\\Setup.EXE /code=1603", 3, true)}, 0, true,
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=1603\r\n"
         "KovoInstaller: EXE returned 1603\r\n"},
        {"an empty removal command is skipped", {Executable(L"", 2)}, 0, true,
         // The line wraps at 70 characters.
         "KovoInstaller: No command line provided for state Absent.  Skipping \r\nKovoInstaller: Setup tool.\r\n"},
        {"a program that cannot start fails the part, ignore bit or not",
         {Executable(L"Tools\\Missing.exe /s", 3, true), Executable(L"Tools\\Setup.EXE /code=0")}, 1603, true,
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Missing.exe\" /s\r\n"
         "KovoInstaller: ERROR: Failed to launch 3rd Party product Part B. Error: 2\r\n"
         "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
         "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=0\r\n"
         "KovoInstaller: EXE returned 0\r\n"},
    };
    for (const Case& c : cases) {
        b.thirdPartyCommands = c.commands;
        const size_t start = LogLength();
        // Preset to the opposite of the expected value, so a run that never writes the flag fails
        // the check, even with an empty list.
        bool launched = !c.launched;
        EXPECT_EQ(c.result, Run(b, launched)) << c.name;
        EXPECT_EQ(c.launched, launched) << c.name;
        // The opening and closing marks are logged for an empty list as well, so that case
        // compares just these four lines.
        EXPECT_EQ("KovoInstaller: --- Installing 3rd Party Part Part B ---\r\nKovoInstaller: <time>\r\n" + c.log +
                      "KovoInstaller: --- Finished Running 3rd Party Part Part B ---\r\nKovoInstaller: <time>\r\n",
                  LogFrom(start))
            << c.name;
    }
    EXPECT_FALSE(DecoyRan());
}

// With /qb and no progress object set, the texts a page would show go to the log, between the
// command line and its exit code. The same run under /q has no such lines.
TEST_F(ThirdPartyPart, WithoutAPageTheProgressIsLogged)
{
    UseCountingApp(L"/qb /log C:\\setup.log");
    app_->OpenLog();
    Load(true);
    InstallTools();
    // The counters are printed as they stand, giving "Part 1 of 1"; the run does not add one for
    // the part in progress.
    distribution_->SetPartsDone(1);
    distribution_->SetPartsToInstall(1);
    CPart& b = Part(pm::kCodeB);
    b.thirdPartyCommands = {Executable(L"Tools\\Setup.EXE /code=0")};
    const size_t start = LogLength();
    bool launched = false;
    EXPECT_EQ(0, Run(b, launched));
    EXPECT_EQ("KovoInstaller: --- Installing 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n"
              "KovoInstaller: Launching 3rd Party Install Executable for Part B\r\n"
              "KovoInstaller: Command: \"C:\\dist\\My Part\\Tools\\Setup.EXE\" /code=0\r\n"
              "KovoInstaller: Progress status: Currently installing Part B.  Part 1 of 1.\r\n"
              "KovoInstaller: Progress action: Installing Part B\r\n"
              "KovoInstaller: EXE returned 0\r\n"
              "KovoInstaller: --- Finished Running 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n",
              LogFrom(start));
}

// Shows where the program name ends and the arguments begin. The name runs to the first program
// extension, so "run.bat x.exe y" starts run.bat with two arguments. Without an extension it ends
// at the first blank, as in "install /quiet". Leading blanks and a leading backslash are dropped,
// and existing quotes are replaced by quotes around the full path.
TEST_F(ThirdPartyPart, ProcessCommandLines)
{
    Load(true);
    CPart& b = Part(pm::kCodeB);
    struct Case {
        const wchar_t* commandLine;
        const char* processLine;
    } cases[] = {
        {L"Tools\\Setup.EXE /s", "\"C:\\dist\\My Part\\Tools\\Setup.EXE\" /s"},
        {L"setup.exe", "\"C:\\dist\\My Part\\setup.exe\""},
        {L"run.bat x.exe y", "\"C:\\dist\\My Part\\run.bat\" x.exe y"},
        {L"\\Tools\\setup.cmd /q", "\"C:\\dist\\My Part\\Tools\\setup.cmd\" /q"},
        {L"  \\Tools\\setup.cmd /q", "\"C:\\dist\\My Part\\Tools\\setup.cmd\" /q"},
        {L"My.exe Tools\\Setup.exe", "\"C:\\dist\\My Part\\My.exe\" Tools\\Setup.exe"},
        {L"install /quiet", "\"C:\\dist\\My Part\\install\" /quiet"},
        {L"\"Tools\\My Setup.exe\" /s", "\"C:\\dist\\My Part\\Tools\\My Setup.exe\" /s"},
    };
    for (const Case& c : cases) {
        // InstallTools is not called here, so each launch fails with 1603. That does not matter,
        // because the command line is logged before the start is tried.
        b.thirdPartyCommands = {Executable(c.commandLine)};
        const size_t start = LogLength();
        bool launched = false;
        EXPECT_EQ(1603, Run(b, launched)) << c.processLine << ": no such program";
        const std::string log = LogFrom(start);
        const size_t line = log.find("KovoInstaller: Command: ");
        // Stops here when the line is absent, since substr would throw on npos.
        ASSERT_NE(line, std::string::npos);
        EXPECT_EQ(std::string("KovoInstaller: Command: ") + c.processLine,
                  log.substr(line, log.find("\r\n", line) - line));
    }
}

// A package command runs through the installer, with its command line as properties. A command
// without REBOOT gets one appended to hold back the restart; one that brings its own is passed on
// unchanged, so REBOOT=Force comes back as 3010.
TEST_F(ThirdPartyPart, PackageCommandsRunThroughTheInstaller)
{
    Load(true);
    CPart& b = Part(pm::kCodeB);
    CPart::ThirdPartyCommand package;
    package.title = L"Part B package";
    package.isPackage = true;
    package.packagePath = L"partb.msi";
    package.commandLine = L"ALLUSERS=1";
    package.state = 3;
    CPart::ThirdPartyCommand own = package;
    own.commandLine = L"REBOOT=Force";
    CPart::ThirdPartyCommand empty = package;
    // An empty command line is skipped for packages too, and the log names the state, here 4 for
    // Source. The skip does not disturb the 3010 from the command before it.
    empty.commandLine.clear();
    empty.state = 4;
    b.thirdPartyCommands = {package, own, empty};
    const size_t start = LogLength();
    bool launched = true;
    EXPECT_EQ(3010, RunThirdPartyCommands(b, *distribution_, L"C:\\dist\\partb.msi", launched))
        << "the package's own REBOOT asks for a restart";
    EXPECT_FALSE(launched) << "no executable";
    EXPECT_EQ("KovoInstaller: --- Installing 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n"
              "KovoInstaller: Launching 3rd Party MSI for Part B\r\n"
              "KovoInstaller: Path: C:\\dist\\partb.msi\r\n"
              "KovoInstaller: Command: ALLUSERS=1 REBOOT=ReallySupress\r\n"
              "KovoInstaller: Part returned 0\r\n"
              "KovoInstaller: Launching 3rd Party MSI for Part B\r\n"
              "KovoInstaller: Path: C:\\dist\\partb.msi\r\n"
              "KovoInstaller: Command: REBOOT=Force\r\n"
              "KovoInstaller: Part returned 3010\r\n"
              "KovoInstaller: No command line provided for state Source.  Skipping \r\n"
              "KovoInstaller: Part B package.\r\n"
              "KovoInstaller: --- Finished Running 3rd Party Part Part B ---\r\n"
              "KovoInstaller: <time>\r\n",
              LogFrom(start));
    // Confirms through the installer's own query that the package was really installed and not
    // merely reported as such.
    EXPECT_EQ(INSTALLSTATE_DEFAULT, MsiQueryProductStateW(Wide(pm::kCodeB).c_str()));

    b.thirdPartyCommands = {package};
    b.thirdPartyCommands[0].packagePath = L"missing.msi";
    // 1619 is the installer's code for a package that cannot be opened, and it is passed through
    // unchanged.
    EXPECT_EQ(1619, RunThirdPartyCommands(b, *distribution_, L"C:\\dist\\partb.msi", launched));
}

// Runs the same part on an ordinary and on an OEM distribution, then once silently. The
// QVOEMBUILTDIST property empties the action title but leaves the status text alone.
TEST_F(ThirdPartyPart, ThePageShowsWhichPartRuns)
{
    for (const bool oem : {false, true}) {
        UseCountingApp(L"/qb");
        if (oem)
            Load(true, "", "", {{"QVOEMBUILTDIST", "1"}});
        else
            Load(true);
        InstallTools();
        CPart& b = Part(pm::kCodeB);
        RecordedProgress progress;
        distribution_->SetInstallProgress(&progress);
        distribution_->SetPartsDone(2);
        distribution_->SetPartsToInstall(3);
        // The empty removal command is skipped without touching the page, so the expected text
        // holds one status, one title and one redraw for two commands.
        b.thirdPartyCommands = {Executable(L"Tools\\Setup.EXE /code=0"), Executable(L"", 2)};
        bool launched = false;
        EXPECT_EQ(0, Run(b, launched));
        EXPECT_EQ(oem ? L"status: Currently installing Part B.  Part 2 of 3.\ntitle: \nredraw\n"
                      : L"status: Currently installing Part B.  Part 2 of 3.\ntitle: Installing Part B\nredraw\n",
                  progress.shown);
        // The distribution keeps a bare pointer to a local object, so it is cleared before that
        // object goes out of scope. The distribution is then dropped before the next round starts
        // another app.
        distribution_->SetInstallProgress(nullptr);
        distribution_.reset();
    }

    UseCountingApp(L"/q");
    Load(true);
    InstallTools();
    RecordedProgress silent;
    distribution_->SetInstallProgress(&silent);
    // The setup matches the loop's apart from /q, so the silent mode alone explains the empty
    // text.
    Part(pm::kCodeB).thirdPartyCommands = {Executable(L"Tools\\Setup.EXE /code=0")};
    bool launched = false;
    EXPECT_EQ(0, Run(Part(pm::kCodeB), launched));
    EXPECT_EQ(L"", silent.shown) << "a silent run shows nothing";
    distribution_->SetInstallProgress(nullptr);
}

}  // namespace
