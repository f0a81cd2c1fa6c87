// The costing walk over the part-model package with a sequence of its own: which actions run, skipped rows, a
// failing action, the stop at InstallValidate, spec-file mode, and the inline "QVPaths" library built as a real
// shared object that would set a property through the session it is handed and mark a file as it loads: it is
// refused unrun, and the action fails in the session.
#include "engine/FeatureTree.h"
#include "engine/InlineCustomActions.h"
#include "part_population_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"

#include <fstream>
#include <iterator>

namespace {

using part_population::PartPopulation;

// `mark` is written as the library loads.
std::string InlineSource(const std::filesystem::path& mark)
{
    // The path is pasted unescaped into a C string literal, so it must hold no quote or backslash.
    // The constructor runs during loading, before anyone can call QVPaths, so the mark file tells
    // "was loaded" apart from "was called". Looking up MsiSetPropertyW with dlsym lets the library
    // link without it.
    return R"(#include <dlfcn.h>
#include <stdio.h>
#include <wchar.h>
typedef unsigned (*SetPropertyFn)(unsigned, const wchar_t*, const wchar_t*);
__attribute__((constructor)) static void Loaded(void)
{
    FILE* file = fopen(")" + mark.string() + R"(", "w");
    if (file)
        fclose(file);
}
unsigned QVPaths(unsigned session)
{
    SetPropertyFn set = (SetPropertyFn)dlsym(RTLD_DEFAULT, "MsiSetPropertyW");
    if (set)
        set(session, L"QVPATHS_RAN", L"yes");
    return 0;
}
)";
}

// A test calls LoadWithSequence, opens the log if it wants to read it, calls Walk, and then checks
// NewLogText, Property and the mark file. LoadWithSequence uses fatal assertions, which only leave
// the helper itself, so each test checks HasFailure before going on.
class CostingWalk : public PartPopulation {
protected:
    void TearDown() override
    {
        // Drops the fixed clock that Walk installed, so it does not carry over into later tests.
        win32::SetClock(nullptr);
        PartPopulation::TearDown();
    }

    // The inline library into C:\dist\Binary, where the Binary table's import finds it.
    void BuildInlineLibrary()
    {
        const auto folder = Host(L"C:\\dist\\Binary");
        std::filesystem::create_directories(folder);
        mark_ = Host(L"C:\\inline-ran");
        // The temporary stream is closed at the end of this statement, so the source is completely
        // on disk before the compiler reads it.
        std::ofstream(folder / "qvpaths.c") << InlineSource(mark_);
        int status = 0;
        // The output is named tmpca.dll, as in the Binary row, but it is an ELF shared object.
        // 2>&1 puts the compiler's messages into the text that the assertion below prints.
        const std::string output = kovo_testing::RunTool(
            "cc -shared -fPIC -o " + kovo_testing::ShellQuote((folder / "tmpca.dll").string()) + " " +
                kovo_testing::ShellQuote((folder / "qvpaths.c").string()) + " -ldl 2>&1",
            &status);
        ASSERT_EQ(status, 0) << output;
    }

    // Loads the part-model distribution with the given execute sequence ("Action\tCondition\tSequence" rows).
    void LoadWithSequence(const std::wstring& arguments, const std::vector<std::string>& sequence,
                          const std::string& sections = "")
    {
        UseCountingApp(arguments);
        BuildInlineLibrary();
        // A failed ASSERT in BuildInlineLibrary returns only from that function; without this
        // check the load would go on with no library to import.
        ASSERT_FALSE(HasFailure());
        using kovo_testing::TabTable;
        // The table import reads the library's stream from Binary\ under the current folder.
        std::filesystem::current_path(Host(L"C:\\dist"));
        // Type 51 rows set the property in Source to the value in Target, so each property tells
        // whether its action ran. Type 19 rows always fail with the Target text, and type 1 calls
        // the Target function of a library in Binary. QVPATHSACTION differs from QVPathsAction
        // only in case, which tests that the inline match is exact.
        Load(false, sections, "", {},
             {TabTable("QVComponentCost", "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles", "s72\tI4\tI4\tI4",
                       "Component_", {}),
              TabTable("InstallExecuteSequence", "Action\tCondition\tSequence", "s72\tS255\tI2", "Action", sequence),
              TabTable("CustomAction", "Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255", "Action",
                       {"SetEarly\t51\tEARLY_RAN\t1", "EmptySeq\t51\tEMPTY_RAN\t1", "MinusTen\t51\tMINUS_RAN\t1",
                        "Gated\t51\tGATED_RAN\t1", "SetLate\t51\tLATE_RAN\t1", "Fail\t19\t\tboom",
                        "QVPathsAction\t1\tQVPathsDll\tQVPaths", "QVPATHSACTION\t51\tCASE_RAN\t1",
                        "QVPaths.91D5760B_F9E8_4332_BFB1_38A4CB799A3E\t19\t\texempt"}),
              TabTable("Binary", "Name\tData", "s72\tv0", "Name", {"QVPathsDll\ttmpca.dll"})});
    }

    // The result of GetProperty is not looked at, so an unset property reads as empty, which the
    // tests take as "the action did not run".
    std::wstring Property(const wchar_t* name)
    {
        std::wstring value;
        distribution_->GetProperty(name, value);
        return value;
    }

    // The setup log written since the last call, as text (its UTF-16 read as Latin-1).
    std::string NewLogText()
    {
        std::ifstream in(Host(L"C:\\cost.log"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        // Starts at 2 to skip the byte order mark, then takes little-endian pairs: a zero high
        // byte keeps the low byte, anything else becomes '?'. The i + 1 bound ignores an odd last
        // byte and makes an empty or missing log yield no text.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i + 1] == 0 ? bytes[i] : '?';
        // The open log may hold the start of an entry not yet written whole.
        const size_t whole = text.rfind("\r\n");
        // Keeps everything up to and including the last line end: "a\r\nb" is cut to "a\r\n". The
        // unfinished "b" is not counted in seen_, so a later call returns it once its line is
        // complete.
        text.resize(whole == std::string::npos ? 0 : whole + 2);
        // substr throws if its start lies past the end, so the min covers a log that is now
        // shorter than seen_.
        const std::string fresh = text.substr(std::min(seen_, text.size()));
        seen_ = text.size();
        return fresh;
    }

    // Runs the walk with a fixed clock; the boxes it showed.
    std::vector<std::wstring> Walk()
    {
        // The expected log texts contain this exact time, so changing it means changing them too.
        // wDayOfWeek stays 0, while the texts say Thu, which is the right weekday for 5 March
        // 2026.
        auto clock = std::make_shared<win32::ManualClock>();
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 3;
        local.wDay = 5;
        local.wHour = 9;
        local.wMinute = 3;
        local.wSecond = 7;
        clock->SetLocal(local);
        win32::SetClock(clock);
        std::vector<std::wstring>& boxes = CaptureBoxes();
        // Called only to move seen_ past what is already in the log, so that the caller's next
        // NewLogText returns just the entries of this walk.
        NewLogText();
        distribution_->RunCostingActions();
        return boxes;
    }

    // Counts characters of the decoded text, not bytes of the file.
    size_t seen_ = 0;
    // Set by BuildInlineLibrary; the file exists only if the inline library's constructor has run.
    std::filesystem::path mark_;
};

// EmptySeq has no sequence number and MinusTen a negative one, so neither runs. Gated is false
// because SetEarly at 100 has already set EARLY_RAN by the time 395 is reached. CostFinalize and
// SetLate lie beyond InstallValidate at 500, where the walk ends.
const std::vector<std::string> kWalkSequence = {
    "SetEarly\t\t100",       "EmptySeq\t\t",        "MinusTen\t\t-10",    "LaunchConditions\t\t150",
    "CostInitialize\t\t200", "Fail\t\t250",         "FileCost\t\t300",    "RemoveExistingProducts\t1\t350",
    "QVPathsAction\t\t380",  "QVPATHSACTION\t\t390", "Gated\tNOT EARLY_RAN\t395", "InstallValidate\t\t500",
    "CostFinalize\t\t600",   "SetLate\t\t650",
};

// Logged before the "Start: Calling action CostInitialize" entry, so the tree exists by the time
// the session runs that action.
const std::string kTreeLines =
    "KovoInstaller: ***Progress Info*** At the beginning of the CDistribution::FeatureTreePopulate. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Entering CFeatureTree::Populate. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Entering CFeature::Populate for Main. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Exiting CFeature::Populate for Main. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Entering CFeatureTree::AddInstalledPartFeatures. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Exiting CFeatureTree::AddInstalledPartFeatures. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** Exiting CFeatureTree::Populate. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** End: CDistribution::FeatureTreePopulate. Thu Mar 05 09:03:07 2026\r\n";

const std::string kCostTableLines =
    "KovoInstaller: ***Progress Info*** Start: CDistribution::QVComponentCostTable::LoadTable. Thu Mar 05 09:03:07 2026\r\n"
    "KovoInstaller: ***Progress Info*** End: CDistribution::QVComponentCostTable::LoadTable. Thu Mar 05 09:03:07 2026\r\n";

TEST_F(CostingWalk, RunsWhatCostingNeedsSkipsTheRestAndStopsAtInstallValidate)
{
    LoadWithSequence(L"/q /log C:\\cost.log /level 7", kWalkSequence);
    ASSERT_FALSE(HasFailure());
    app_->OpenLog();
    // Must come before the expected text is put together, since GetTempFolders().back() there is
    // the folder this walk extracted the library into.
    const std::vector<std::wstring> boxes = Walk();
    const std::string stamp = ". Thu Mar 05 09:03:07 2026\r\n";
    // A failing action leaves a Start entry with no End, as Fail and QVPathsAction show.
    // QVPathsAction is first offered as inline, refused with an error entry that has no time
    // stamp, and then called in the session. LaunchConditions, RemoveExistingProducts and
    // InstallValidate leave no entry at all.
    EXPECT_EQ(NewLogText(), "KovoInstaller: ***Progress Info*** Start: Calling action SetEarly" + stamp +
                                "KovoInstaller: ***Progress Info*** End: Calling action SetEarly" + stamp + kTreeLines +
                                "KovoInstaller: ***Progress Info*** Start: Calling action CostInitialize" + stamp +
                                "KovoInstaller: ***Progress Info*** End: Calling action CostInitialize" + stamp + kCostTableLines +
                                "KovoInstaller: ***Progress Info*** Start: Calling action Fail" + stamp +
                                "KovoInstaller: ***Progress Info*** Start: Calling action FileCost" + stamp +
                                "KovoInstaller: ***Progress Info*** End: Calling action FileCost" + stamp +
                                "KovoInstaller: ***Progress Info*** Start: Running Inline action QVPathsAction" + stamp +
                                "KovoInstaller: Error: the library of inline action QVPathsAction could not be loaded: " +
                                win32::ToUtf8(app_->GetTempFolders().back()) +
                                "tmpca.dll is not a valid Win32 application.\r\n"
                                "KovoInstaller: ***Progress Info*** Start: Calling action QVPathsAction" + stamp +
                                "KovoInstaller: ***Progress Info*** Start: Calling action QVPATHSACTION" + stamp +
                                "KovoInstaller: ***Progress Info*** End: Calling action QVPATHSACTION" + stamp);
    EXPECT_TRUE(boxes.empty()) << "a failing action in a silent run only reaches the logs";
    EXPECT_EQ(Property(L"EARLY_RAN"), L"1");
    EXPECT_EQ(Property(L"QVPATHS_RAN"), L"") << "a package's library never runs as host code";
    EXPECT_FALSE(std::filesystem::exists(mark_)) << "its constructor did not run either";
    EXPECT_EQ(Property(L"CASE_RAN"), L"1") << "a name in other case goes to the session";
    for (const wchar_t* never : {L"EMPTY_RAN", L"MINUS_RAN", L"GATED_RAN", L"LATE_RAN"})
        EXPECT_EQ(Property(never), L"") << std::string(never, never + std::wcslen(never));
    // Comes from /level 7 on the command line.
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"7");
    ASSERT_NE(distribution_->GetFeatureTree(), nullptr) << "CostInitialize builds the tree";
    EXPECT_GT(distribution_->GetFeatureTree()->GetFeatureCount(), 0u);
}

TEST_F(CostingWalk, InstallValidateRunsOnlyWithInstallerCosting)
{
    const std::vector<std::string> sequence = {"CostInitialize\t\t200", "FileCost\t\t300", "CostFinalize\t\t400",
                                               "InstallValidate\t\t500", "SetLate\t\t650"};
    for (bool installerCosting : {false, true}) {
        SCOPED_TRACE(installerCosting);
        // The second round writes a new log, and a position left from the first would hide its
        // beginning.
        seen_ = 0;
        LoadWithSequence(L"/q /log C:\\cost.log", sequence);
        ASSERT_FALSE(HasFailure());
        app_->OpenLog();
        if (installerCosting)
            distribution_->SetUseInstallerCosting();
        Walk();
        const std::string log = NewLogText();
        // With or without installer costing the walk ends at this row, as SetLate at 650 shows;
        // the setting only decides whether InstallValidate itself is called.
        EXPECT_EQ(log.find("Calling action InstallValidate") != std::string::npos, installerCosting) << log;
        EXPECT_EQ(Property(L"LATE_RAN"), L"");
        // Gives the next round a fresh fixture. The framework's own TearDown at the end of the
        // test then pairs with the last SetUp made here.
        TearDown();
        SetUp();
    }
}

TEST_F(CostingWalk, SpecFileModeRunsNoActionButBuildsTheTree)
{
    LoadWithSequence(L"/q /log C:\\cost.log /generatespecfile C:\\out.spec", kWalkSequence);
    ASSERT_FALSE(HasFailure());
    app_->OpenLog();
    Walk();
    // The tree and cost table entries appear without any "Calling action" entry around them, so
    // both are loaded outside the session's actions.
    EXPECT_EQ(NewLogText(), kTreeLines + kCostTableLines);
    EXPECT_EQ(Property(L"EARLY_RAN"), L"");
    EXPECT_EQ(Property(L"QVPATHS_RAN"), L"");
    ASSERT_NE(distribution_->GetFeatureTree(), nullptr);
}

TEST_F(CostingWalk, AbortBetweenRowsEndsTheWalk)
{
    LoadWithSequence(L"/q", kWalkSequence);
    ASSERT_FALSE(HasFailure());
    // Signalled before the walk starts, so the abort must be noticed before the first action:
    // SetEarly leaves EARLY_RAN unset.
    distribution_->SignalAbort();
    try {
        distribution_->RunCostingActions();
        FAIL() << "no abort";
    } catch (const OperationAborted& error) {
        EXPECT_STREQ(error.GetDetails(), L"Costing aborted.");
    }
    EXPECT_EQ(Property(L"EARLY_RAN"), L"");
}

// Each offer extracts the library afresh, is refused, and sends the action to the session.
TEST_F(CostingWalk, EachInlineRunExtractsIntoAFolderOfItsOwnAndExitRemovesBoth)
{
    LoadWithSequence(L"/q", kWalkSequence);
    ASSERT_FALSE(HasFailure());
    MsiSmartPtr<MsiSession> session = distribution_->GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    const InlineCustomAction found = FindInlineCustomAction(database);
    EXPECT_EQ(found.action, L"QVPathsAction");
    EXPECT_EQ(found.source, L"QVPathsDll");
    // A name that differs only in case is not the inline action. This runs before the folder count
    // is taken, so it has no part in the two folders expected below.
    EXPECT_FALSE(RunInlineCustomAction(found, L"QVPATHSACTION", database, session));
    const size_t before = app_->GetTempFolders().size();
    EXPECT_FALSE(RunInlineCustomAction(found, L"QVPathsAction", database, session));
    EXPECT_FALSE(RunInlineCustomAction(found, L"QVPathsAction", database, session));
    EXPECT_FALSE(std::filesystem::exists(mark_));
    // A copy of just the folders added by the two runs, so the names stay usable after
    // RemoveTemporaryFiles.
    const std::vector<std::wstring> folders(std::next(app_->GetTempFolders().begin(), before),
                                            app_->GetTempFolders().end());
    // Fatal, because the next line indexes both entries.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_NE(folders[0], folders[1]);
    for (const std::wstring& folder : folders)
        EXPECT_TRUE(std::filesystem::exists(Host(folder + L"tmpca.dll")));
    app_->RemoveTemporaryFiles();
    for (const std::wstring& folder : folders)
        EXPECT_FALSE(std::filesystem::exists(Host(folder)));
    // Two blank names must not pass as a match.
    EXPECT_FALSE(RunInlineCustomAction(InlineCustomAction(), L"", database, session));
}

TEST_F(CostingWalk, ABetaShowsTheFailureOfAnActionThatIsNotExempt)
{
    // With a user interface; a basic run answers the box itself.
    for (const wchar_t* mode : {L"", L"/qb"}) {
        // The list outlives a round, so a box from the first mode would otherwise be counted in
        // the second.
        boxes_.clear();
        // Both type 19 actions fail, but only Fail may show a box; the long QVPaths name is the
        // exempt one.
        LoadWithSequence(mode, {"CostInitialize\t\t200", "Fail\t\t250",
                                "QVPaths.91D5760B_F9E8_4332_BFB1_38A4CB799A3E\t\t260", "InstallValidate\t\t500"},
                         "[Settings]\nIsBeta=1\n");
        ASSERT_FALSE(HasFailure());
        // *mode is the first character: zero for L"", where one box is expected, and '/' for
        // L"/qb", where none is. 1603 is Windows Installer's general code for a failed install.
        EXPECT_EQ(Walk(), *mode ? std::vector<std::wstring>{}
                                : std::vector<std::wstring>{
                                      L"Action Error: Action Fail failed with error code 1603.\n\nThe installer will "
                                      L"continue normally by clicking the OK button, but contact the owner of the "
                                      L"action to fix the error."});
    }
}

}  // namespace
