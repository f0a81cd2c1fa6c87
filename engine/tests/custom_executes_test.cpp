// The distribution's own executables: how the list is collected and ordered from the package's tables, which
// entries a stage launches and with which command line, waiting while messages flow, failed parts, failed starts
// and cache mode. The programs are shell scripts in a fresh machine that record their arguments.
#include "distribution_test_fixture.h"

#include "platform/win32/message_queue.h"
#include "platform/win32/window_table.h"

#include <sys/stat.h>

namespace {

using namespace distribution_tests;

// Records what the summary log is told about custom executes.
class CustomExecuteApp : public COrlaInstallerApp {
public:
    // Joins the three texts into one line, so a test can check the name, the expanded command
    // line, the result and the order of launches by comparing a single vector.
    void AddSystemWideLogCustomExecute(const wchar_t* name, const wchar_t* commandLine, const wchar_t* result) override
    {
        summary.push_back(std::wstring(name) + L" | " + commandLine + L" | " + result);
    }
    // Grows over all CustomExecute calls on the same application; Prepare makes a new application
    // and with it an empty list.
    std::vector<std::wstring> summary;
};

// One QVCustomExecute row: key, type, name, command line, condition, special identifier, attributes.
struct ExecuteRow {
    // What [EndDialog] EndExecute and the QVCustomExecuteProduct table refer to. It also decides
    // the order of the collected entries, hence prefixes such as a_, b_ and c_ in the tests.
    std::string key;
    int type;
    std::string name;
    std::string commandLine;
    std::string condition;
    std::string special;
    // A sum of the k... bits declared below the fixture, written to the table as a decimal number.
    int attributes;
};

// Builds the table as exported text: a line of column names, a line of column types, a line with
// the table name and its primary key, then one line for each row. Nothing is escaped, so a tab or
// line break inside a field would shift the columns.
std::string CustomExecuteTable(const std::vector<ExecuteRow>& rows)
{
    std::string text = "Name\tCmdLineFormatted\tCondition\tSpecialIdentifier\tAttributes\tQVExecutable\tCustomExecuteType\n"
                       "s72\tS255\tS255\tS72\tI4\ts72\tI2\nQVCustomExecute\tName\n";
    // The fields follow the header's column order, not the order of the struct: the key and the
    // type come last. A column changed in the header has to change here too.
    for (const ExecuteRow& row : rows)
        text += row.name + "\t" + row.commandLine + "\t" + row.condition + "\t" + row.special + "\t" +
                std::to_string(row.attributes) + "\t" + row.key + "\t" + std::to_string(row.type) + "\n";
    return text;
}

// The usual course of a test is Prepare, then PopulateCustomExecuteList, then CustomExecute with a
// stage and an optional page. The outcome is read from three sides: Names shows the collected
// list, Runs what the scripts really received, and the recorder what the summary log was told.
class CustomExecutes : public DistributionLoad {
protected:
    void TearDown() override
    {
        // The window goes before the base class tears down the rest. The handle is then cleared
        // because some tests call TearDown and SetUp in their own body, and Page would otherwise
        // hand out a window that is no longer registered.
        if (page_ != nullptr)
            win32::UnregisterWindow(page_);
        page_ = nullptr;
        DistributionLoad::TearDown();
    }

    // An application of the given arguments that records the summary log, the recording program
    // C:\tools\record.exe, and a distribution with these tables and end-page settings.
    void Prepare(const std::wstring& arguments, const std::vector<ExecuteRow>& rows, const std::string& endPage = "",
                 const std::vector<std::pair<std::string, std::string>>& moreTables = {})
    {
        // The configuration and application of an earlier setup are destroyed before the process
        // command line changes and a second application is created.
        config_.reset();
        app_.reset();
        // The log switch is added to every run, after the test's own arguments, because several
        // tests compare the log text.
        win32::SetProcessCommandLine(L"setup.exe " + arguments + L" /log C:\\setup.log");
        auto app = std::make_unique<CustomExecuteApp>();
        // The raw pointer is taken while the concrete type is still known. Ownership then moves to
        // app_, so recorder_ is valid only as long as that application lives.
        recorder_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        // The script appends its arguments, joined by single blanks, so repeated starts add lines
        // and quotes around an argument are no longer visible in the record.
        Program(L"C:\\tools\\record.exe", "echo \"$*\" >> \"$SETUP_MACHINE_ROOT/drive_c/runs.txt\"\n");
        std::vector<std::pair<std::string, std::string>> tables = moreTables;
        // An empty list leaves the table out altogether instead of adding one without rows.
        if (!rows.empty())
            tables.emplace_back("QVCustomExecute", CustomExecuteTable(rows));
        // The end-page text is put directly behind the [A] section, so it must begin with a
        // section header of its own; otherwise its keys would count as settings of part A.
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n" + endPage, tables);
        ASSERT_FALSE(HasFailure());
        app_->OpenLog();
        // With the time fixed, the stamps in the log can be compared as literal text, such as "Thu
        // Mar 05 09:03:07 2026".
        win32::SetClock(FixedClock());
    }

    // A shell script at a Windows path of the machine.
    static void Program(const std::wstring& path, const std::string& body)
    {
        const auto host = Host(path);
        std::filesystem::create_directories(host.parent_path());
        // The stream is a temporary and closes the file at the end of this statement. The script
        // is therefore complete, and not open for writing, by the time it is made executable and
        // started.
        std::ofstream(host) << "#!/bin/sh\n" << body;
        ::chmod(host.c_str(), 0755);
    }

    // What the programs recorded, one line per start, in order.
    static std::vector<std::string> Runs()
    {
        // If no program has run, the file does not exist, the stream fails to open and the result
        // is empty. Tests rely on this to show that nothing was started.
        std::ifstream in(Host(L"C:\\runs.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Gives each entry as name@stage/checkState, in list order. "Tool@0/2" is the entry Tool of
    // stage 0 with check state 2, the state in which a failed part leaves its entries.
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const CustomExecuteEntry& entry : distribution_->GetCustomExecutes())
            names.push_back(entry.name + L"@" + std::to_wstring(entry.stage) + L"/" + std::to_wstring(entry.checkState));
        return names;
    }

    // Registers a window that ignores its messages on first use and keeps it for later calls. The
    // returned pointer refers to the one shared settings object, so each call overwrites what an
    // earlier pointer shows.
    CustomExecutePage* Page(bool endPage = false, int checkbox = 0)
    {
        if (page_ == nullptr)
            page_ = win32::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        pageSettings_.window = page_;
        pageSettings_.isEndPage = endPage;
        pageSettings_.checkboxState = checkbox;
        return &pageSettings_;
    }

    CustomExecuteApp* recorder_ = nullptr;
    // Whatever window is stored here is unregistered in TearDown, including one that a test
    // registers itself.
    HWND page_ = nullptr;
    CustomExecutePage pageSettings_;
};

// Attribute bits of a row. kPre puts an entry in stage 0, kEndPage in stage 1, and neither of them
// in stage 2; kPre | kSilent, for example, is 6 and gives stage 0. kSilent lets an entry start
// without a page, and kIgnoreError keeps a failed start from raising a message box.
constexpr int kPre = 4, kEndPage = 8, kSilent = 2, kNoWait = 1, kIgnoreError = 16, kNoUi = 32;

TEST_F(CustomExecutes, DriverSigningGoesFirstAndTheUpdateServiceStaysLast)
{
    // Rows are taken in the order of their executable keys; the end page's own executable comes before them.
    Prepare(L"/q",
            {{"a_update", 2, "Update", "C:\\tools\\record.exe update", "", "UpdateServiceEndExe", kSilent},
             {"b_pre", 2, "Pre", "C:\\tools\\record.exe pre [ProductLanguage]", "", "", kPre | kSilent},
             {"c_driver", 2, "Driver", "C:\\tools\\record.exe driver", "", "QVDriverSigning", kPre | kSilent},
             {"d_end", 2, "End", "C:\\tools\\record.exe end", "", "", kSilent},
             {"e_never", 2, "Never", "C:\\tools\\record.exe never", "1 = 2", "", kPre | kSilent},
             {"f_page", 2, "OnPage", "C:\\tools\\record.exe page", "", "", kEndPage | kSilent},
             {"readme", 1, "Readme", "C:\\tools\\record.exe readme", "", "", kSilent}},
            "[EndDialog]\nEndExecute=readme\n");
    distribution_->PopulateCustomExecuteList();
    // Never is dropped because 1 = 2 is false. Driver moves to the front for its special
    // identifier, even ahead of Readme, which EndExecute names. Update sorts first by its key but
    // is moved to the end. Pre, End and OnPage keep their key order between them.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Driver@0/0", L"Readme@2/0", L"Pre@0/0", L"End@2/0",
                                                  L"OnPage@1/0", L"Update@2/0"}));

    EXPECT_EQ(distribution_->CustomExecute(0, nullptr), 0);
    // The stage picks its entries out of the mixed list without changing their relative order, and
    // [ProductLanguage] reaches the program as 1033.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"driver", "pre 1033"}));
    distribution_->CustomExecute(1, nullptr);
    distribution_->CustomExecute(2, nullptr);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"driver", "pre 1033", "page", "readme", "end", "update"}));
    // The summary follows the order of launching, not of the list: OnPage belongs to stage 1 and
    // so comes before Readme, which precedes it in the list. The command lines are the expanded
    // ones.
    EXPECT_EQ(recorder_->summary,
              (std::vector<std::wstring>{L"Driver | C:\\tools\\record.exe driver | 0",
                                         L"Pre | C:\\tools\\record.exe pre 1033 | 0",
                                         L"OnPage | C:\\tools\\record.exe page | 0",
                                         L"Readme | C:\\tools\\record.exe readme | 0",
                                         L"End | C:\\tools\\record.exe end | 0",
                                         L"Update | C:\\tools\\record.exe update | 0"}));
}

// One command line carries both replaceable names and the check box property, so each case shows
// all three values at once. An empty value after the equals sign means the name was replaced by
// nothing.
TEST_F(CustomExecutes, RestartAndCheckBoxNamesAreReplacedWhenLaunched)
{
    struct Case {
        const char* name;
        const wchar_t* arguments;
        bool pending;
        const wchar_t* suiteVersion;  // null: not in a suite
        bool withPage;
        bool endPage;
        int checkbox;
        std::string recorded;
    };
    const Case cases[] = {
        {"nothing pending", L"/qb", false, nullptr, true, false, 0, "reboot= box= prop="},
        {"restart pending", L"/qb", true, nullptr, true, false, 0, "reboot=1 box= prop="},
        {"suppressed, yet pending", L"/qb /r:n", true, nullptr, true, false, 0, "reboot=1 box= prop="},
        {"forced, no page", L"/q /r:f", false, nullptr, false, false, 0, "reboot=1 box= prop="},
        {"suite 2.7.0.0 keeps the name", L"/qb", true, L"2.7.0.0", true, false, 0,
         "reboot=QVKOVOREBOOT box= prop="},
        {"suite 3.0 keeps the name", L"/qb", false, L"3.0", true, false, 0, "reboot=QVKOVOREBOOT box= prop="},
        {"older suite", L"/qb", true, L"2.6.9.9", true, false, 0, "reboot=1 box= prop="},
        {"end page, box checked", L"/qb", false, nullptr, true, true, 1, "reboot= box=1 prop=1"},
        {"end page, box clear", L"/qb", false, nullptr, true, true, 0, "reboot= box=0 prop=0"},
        {"end page, box neither", L"/qb", false, nullptr, true, true, 2, "reboot= box= prop="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once and calls TearDown after the last case, so
        // tearing down first keeps the calls paired while every case gets a fixture of its own.
        TearDown();
        SetUp();
        // A line left over from the previous case would break the comparison with exactly one
        // recorded start.
        std::filesystem::remove(Host(L"C:\\runs.txt"));
        Prepare(c.arguments,
                {{"launch", 2, "Launch", "C:\\tools\\record.exe reboot=QVKOVOREBOOT box=QVENDDLGCHECKBOXSTATE "
                                         "prop=[LAUNCHNOW]", "", "", kSilent}},
                "[EndDialog]\nCheckboxText=Start the tool\nCheckboxStateProp=LAUNCHNOW\n");
        // A failed assertion inside Prepare leaves only Prepare itself, so the test has to stop
        // here on its own.
        ASSERT_FALSE(HasFailure());
        // This has to follow Prepare, which replaces the application object that holds the state.
        app_->SetRebootPending(c.pending);
        if (c.suiteVersion) {
            distribution_->SetProperty(L"QVRUNNINGINKOVOSUITE", L"1");
            distribution_->SetProperty(L"QVKOVOSUITEVERSION", c.suiteVersion);
        }
        distribution_->PopulateCustomExecuteList();
        distribution_->CustomExecute(2, c.withPage ? Page(c.endPage, c.checkbox) : nullptr);
        EXPECT_EQ(Runs(), std::vector<std::string>{c.recorded});
    }
}

// Command lines are compared in the form in which they would be launched, and only within one
// CustomExecute call. No restart is pending, so the name at the end of the third row vanishes and
// leaves "same", a repeat of the first.
TEST_F(CustomExecutes, OneCommandLineStartsOncePerCall)
{
    // The third becomes the first's command line only when the restart name is replaced.
    Prepare(L"/q", {{"a", 2, "First", "C:\\tools\\record.exe same", "", "", kPre | kSilent},
                    {"b", 2, "Second", "C:\\tools\\record.exe same", "", "", kPre | kSilent},
                    {"c", 2, "Third", "C:\\tools\\record.exe sameQVKOVOREBOOT", "", "", kPre | kSilent},
                    {"d", 2, "Other", "C:\\tools\\record.exe other", "", "", kPre | kSilent}});
    distribution_->PopulateCustomExecuteList();
    distribution_->CustomExecute(0, nullptr);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"same", "other"}));
    // A skipped repeat leaves no trace in the summary either: Second and Third are missing.
    EXPECT_EQ(recorder_->summary, (std::vector<std::wstring>{L"First | C:\\tools\\record.exe same | 0",
                                                             L"Other | C:\\tools\\record.exe other | 0"}));
    // A new call remembers nothing of the previous one, so "same" starts again, once.
    distribution_->CustomExecute(0, nullptr);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"same", "other", "same", "other"}));
}

// Covers the two things that hold an entry back: without a page only kSilent entries start, and at
// stage 1 with a page an entry marked kNoWait is left out.
TEST_F(CustomExecutes, SilentRunsLaunchOnlyWhatIsMarkedForThem)
{
    Prepare(L"/qb", {{"a", 2, "Quiet", "C:\\tools\\record.exe quiet", "", "", kSilent},
                     {"b", 2, "Loud", "C:\\tools\\record.exe loud", "", "", 0},
                     {"c", 2, "Later", "C:\\tools\\record.exe later", "", "", kEndPage | kNoWait},
                     {"d", 2, "Waits", "C:\\tools\\record.exe waits", "", "", kEndPage}});
    distribution_->PopulateCustomExecuteList();
    distribution_->CustomExecute(2, nullptr);
    EXPECT_EQ(Runs(), std::vector<std::string>{"quiet"});
    distribution_->CustomExecute(2, Page());
    // The record accumulates. The first "quiet" is from the call without a page; the second one
    // and "loud" are from the call with a page.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"quiet", "quiet", "loud"}));
    // The end-executes page launches only what it waits for.
    distribution_->CustomExecute(1, Page());
    EXPECT_EQ(Runs(), (std::vector<std::string>{"quiet", "quiet", "loud", "waits"}));
}

// Entries of a failed part stay in the list and only change their check state to 2, which keeps
// both stages from launching them. The product table links executable keys to part codes, so one
// failed part can take out entries of several stages.
TEST_F(CustomExecutes, AFailedPartTakesItsExecutesOutOfTheRun)
{
    Prepare(L"/q",
            {{"a_tool", 2, "Tool", "C:\\tools\\record.exe tool", "", "", kPre | kSilent},
             {"b_help", 2, "Help", "C:\\tools\\record.exe help", "", "", kSilent},
             {"c_other", 2, "Other", "C:\\tools\\record.exe other", "", "", kPre | kSilent}},
            "",
            {{"QVCustomExecuteProduct", "QVExecutable\tProductCode\ns72\ts38\nQVCustomExecuteProduct\tQVExecutable\n"
                                        "a_tool\t{PART-A}\nb_help\t{PART-A}\nc_other\t{PART-B}\n"}});
    distribution_->PopulateCustomExecuteList();
    distribution_->RemovePartCustomExecutes(L"{part-a}");
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Tool@0/0", L"Help@2/0", L"Other@0/0"})) << "codes match exactly";
    distribution_->RemovePartCustomExecutes(L"{PART-A}");
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Tool@0/2", L"Help@2/2", L"Other@0/0"}));
    distribution_->CustomExecute(0, nullptr);
    distribution_->CustomExecute(2, nullptr);
    EXPECT_EQ(Runs(), std::vector<std::string>{"other"});
    const std::string log = LogText();
    const std::string stamp = "Thu Mar 05 09:03:07 2026";
    // Compares everything from the first removal to the end of the log, so any additional line
    // would fail. Stage 2 has nothing left to launch and writes not even its starting and
    // finishing lines.
    EXPECT_EQ(log.substr(log.find("KovoInstaller: Removing")),
              "KovoInstaller: Removing Custom Execute Tool because the part it originates from failed to install." +
                  stamp + " ---\r\n"
                  "KovoInstaller: Removing Custom Execute Help because the part it originates from failed to install." +
                  stamp + " ---\r\n"
                  "KovoInstaller: --- Starting launching pre executes: " + stamp + " ---\r\n"
                  "KovoInstaller: CustomExecute: Action Other was successfully launched. CmdLineFormatted: "
                  "\"C:\\tools\\record.exe other\".\r\n"
                  "KovoInstaller: CustomExecute: Action Other ended with exit code 0.\r\n"
                  "KovoInstaller: --- Finished launching pre executes: " + stamp + " ---\r\n");
}

// The page of the end-executes stage: what it heard, and a message that only a pumping wait delivers.
std::vector<std::string>* pumpedPageHeard = nullptr;

// WM_USER is 1024, so offsets 24 and 25 are the messages 1048 and 1049 in the recorded text. The
// procedure writes through pumpedPageHeard without a check, so a test must set that pointer before
// any of these messages can arrive.
LRESULT PumpedPageProcedure(HWND, UINT message, WPARAM, LPARAM value)
{
    // The message carries the action's name as a wide string, which is turned into a string of our
    // own at once.
    if (message == WM_USER + 24)
        pumpedPageHeard->push_back("1048:" + Narrow(reinterpret_cast<const wchar_t*>(value)));
    else if (message == WM_USER + 25)
        pumpedPageHeard->push_back("1049");
    else if (message == WM_USER + 77) {
        // The waiting program ends when this file appears.
        std::ofstream(win32::ToHostPath(L"C:\\go")) << "go";
        pumpedPageHeard->push_back("posted");
    }
    return 0;
}

// Program and page depend on each other: the script ends only after C:\go exists, and that file is
// written only when the wait delivers the posted message. If the wait did not pump, the script
// would give up after 6000 pauses of 0.01 seconds, about a minute, and exit with 9 instead of 7,
// so the test fails rather than hangs.
TEST_F(CustomExecutes, WaitingForAProgramKeepsThePagesMessagesFlowing)
{
    // The program waits for a file that the page writes when a posted message reaches it.
    Program(L"C:\\tools\\waiter.exe",
            "i=0\nwhile [ ! -f \"$SETUP_MACHINE_ROOT/drive_c/go\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
            "[ -f \"$SETUP_MACHINE_ROOT/drive_c/go\" ] || exit 9\nexit 7\n");
    Prepare(L"/qb", {{"w", 2, "Waiter", "C:\\tools\\waiter.exe", "", "", kEndPage}});
    std::vector<std::string> heard;
    pumpedPageHeard = &heard;
    // The test needs its own window procedure and so does not use Page; keeping the handle in
    // page_ leaves the unregistering to TearDown.
    page_ = win32::RegisterWindow(PumpedPageProcedure);
    CustomExecutePage page;
    page.window = page_;
    distribution_->PopulateCustomExecuteList();
    // Posted before the launch, the message waits in the queue. It is heard after 1048, which
    // announces the program, and before 1049, which follows its end.
    PostMessageW(page_, WM_USER + 77, 0, 0);
    distribution_->CustomExecute(1, &page);
    // The list is a local variable, so the global pointer must not outlive this test.
    pumpedPageHeard = nullptr;
    EXPECT_EQ(heard, (std::vector<std::string>{"1048:Waiter", "posted", "1049"}));
    const std::string log = LogText();
    EXPECT_EQ(log.substr(log.find("KovoInstaller: CustomExecute: Action Waiter ended")),
              "KovoInstaller: CustomExecute: Action Waiter ended with exit code 7.\r\n"
              "KovoInstaller: --- Finished launching end executes: Thu Mar 05 09:03:07 2026 ---\r\n");
}

// Error 2 is the Windows code for a file that was not found. Both failed starts reach the log and
// the summary with that code, and the entry after them still runs; the attributes and the page
// decide only whether a box appears.
TEST_F(CustomExecutes, AProgramThatCannotStartIsReportedAndTheRestStillRun)
{
    // A run with a user interface (a basic run would answer the box itself, in the log).
    Prepare(L"", {{"a", 2, "Missing", "C:\\tools\\missing.exe now", "", "", kSilent},
                     {"b", 2, "Quiet", "C:\\tools\\absent.exe", "", "", kSilent | kIgnoreError},
                     {"c", 2, "Works", "C:\\tools\\record.exe works", "", "", kSilent}});
    std::vector<std::wstring> boxes;
    // Answers each box with OK at once and keeps its caption and text, so the run never waits for
    // a user.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
        boxes.push_back(box.caption + L": " + box.text);
        return IDOK;
    });
    distribution_->PopulateCustomExecuteList();
    distribution_->CustomExecute(2, Page());
    // Only Missing raises a box. Quiet fails in the same way but carries kIgnoreError.
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"setup: Error 2: Failed to perform action Missing."});
    EXPECT_EQ(Runs(), std::vector<std::string>{"works"});
    EXPECT_EQ(recorder_->summary, (std::vector<std::wstring>{L"Missing | C:\\tools\\missing.exe now | 2",
                                                             L"Quiet | C:\\tools\\absent.exe | 2",
                                                             L"Works | C:\\tools\\record.exe works | 0"}));
    // Without a page nothing is shown.
    boxes.clear();
    distribution_->CustomExecute(2, nullptr);
    EXPECT_TRUE(boxes.empty());
    const std::string log = LogText();
    const std::string failures =
              "KovoInstaller: CustomExecute: Error 2: Failed to perform action Missing. CmdLineFormatted: "
              "\"C:\\tools\\missing.exe now\".\r\n"
              "KovoInstaller: CustomExecute: Error 2: Failed to perform action Quiet. CmdLineFormatted: "
              "\"C:\\tools\\absent.exe\".\r\n";
    // The comparison is cut to the length of the expected text because the log goes on with the
    // third program and with the failures of the second call.
    EXPECT_EQ(log.substr(log.find("KovoInstaller: CustomExecute: Error"), failures.size()), failures);
}

// In cache mode stage 2 writes its entries to the XML file and starts nothing. Pre belongs to
// stage 0, so it is absent from the file and still runs when its own stage is called.
TEST_F(CustomExecutes, CacheModeRecordsTheEndStageInsteadOfRunningIt)
{
    Prepare(L"/q /cache:x C:\\cache.xml",
            {{"a", 1, "Readme", "C:\\tools\\record.exe readme", "", "", kNoUi},
             {"b", 2, "Tool", "C:\\tools\\record.exe tool & more", "", "Tag", kSilent | kNoWait | kIgnoreError},
             {"c", 2, "Pre", "C:\\tools\\record.exe pre", "", "", kPre | kSilent}},
            "[EndDialog]\nEndExecute=a\nCheckboxText=Read me\nCheckboxDefaultState=0\n");
    distribution_->PopulateCustomExecuteList();
    distribution_->CustomExecute(2, nullptr);
    EXPECT_TRUE(Runs().empty());
    std::ifstream in(Host(L"C:\\cache.xml"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    // Skips the two bytes of the byte order mark, then takes UTF-16 units with the low byte first.
    // A unit whose high byte is not zero becomes a question mark, so an unexpected character shows
    // up in the comparison. An empty file gives empty text.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    // Attributes appear in alphabetical order, and only where an entry departs from the plain
    // case: Tool is asynchronous and says so, Readme says nothing about it. Readme is unchecked
    // because CheckboxDefaultState is 0, and the ampersand in Tool's command line is escaped.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<kovoInstallerCacheFile>\r\n"
                    "\r\n   <!-- customExecute -->\r\n"
                    "   <customExecute checkState=\"unchecked\" hasNoUI=\"true\" name=\"Readme\">"
                    "C:\\tools\\record.exe readme</customExecute>\r\n"
                    "   <customExecute ignoreError=\"true\" name=\"Tool\" silentMode=\"true\" specialIdentifier=\"Tag\" "
                    "synchronous=\"false\">C:\\tools\\record.exe tool &amp; more</customExecute>\r\n"
                    "\r\n</kovoInstallerCacheFile>\r\n");
    // Other stages still run.
    distribution_->CustomExecute(0, nullptr);
    EXPECT_EQ(Runs(), std::vector<std::string>{"pre"});
}

TEST_F(CustomExecutes, PageQueriesCountWhatIsLeftToShow)
{
    Prepare(L"/qb",
            {{"a", 1, "Readme", "C:\\tools\\record.exe readme", "", "", 0},
             {"b", 2, "Page", "C:\\tools\\record.exe page", "", "", kEndPage},
             {"c", 2, "Hidden", "C:\\tools\\record.exe hidden", "", "", kNoUi},
             {"d", 2, "Linked", "C:\\tools\\record.exe linked", "", "", kEndPage | 64}},
            "[EndDialog]\nEndExecute=a\nCheckboxText=Read me\n");
    distribution_->PopulateCustomExecuteList();
    // Readme has check state 1 because the end page has a check box text and no default state that
    // clears it; the entries without a box have 0.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Readme@2/1", L"Page@1/0", L"Hidden@2/0", L"Linked@1/0"}));
    EXPECT_EQ(distribution_->CountKind1CustomExecutes(), 2);
    EXPECT_EQ(distribution_->CountKind2CustomExecutes(false), 2);
    EXPECT_TRUE(distribution_->HasMarkedCustomExecutes());
    EXPECT_TRUE(distribution_->HasMarkedCheckedCustomExecutes());
    EXPECT_FALSE(distribution_->HasUnmarkedEndCustomExecutes()) << "the only unmarked end entry has no window";
    // Marking takes one entry out of the pending count, from 2 to 1, and clears its check box. The
    // count with true still gives 2, as it includes entries already marked.
    distribution_->MarkFirstPendingCustomExecute();
    EXPECT_EQ(distribution_->CountKind2CustomExecutes(false), 1);
    EXPECT_TRUE(distribution_->HasMarkedCustomExecutes());
    EXPECT_FALSE(distribution_->HasMarkedCheckedCustomExecutes()) << "the one check box is unchecked now";
    EXPECT_EQ(distribution_->CountKind2CustomExecutes(true), 2);

    // A linked child collects only the end-executes entries that run in linked setups.
    TearDown();
    SetUp();
    Prepare(L"/linked", {{"b", 2, "Page", "C:\\tools\\record.exe page", "", "", kEndPage},
                         {"d", 2, "Linked", "C:\\tools\\record.exe linked", "", "", kEndPage | 64},
                         {"e", 2, "End", "C:\\tools\\record.exe end", "", "", 0}});
    distribution_->PopulateCustomExecuteList();
    // Page lacks the bit 64 and is left out, while Linked carries it and stays. End has no
    // attributes at all and is still collected, since the restriction concerns stage 1 only.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Linked@1/0", L"End@2/0"}));
}

// For an unquoted command line with blanks, Windows tries the shorter path first, here
// C:\Program.exe. The decoy stands at exactly that path and would record a line beginning with
// DECOY.
TEST_F(CustomExecutes, ABlankInTheProgramsFolderNeverStartsADecoy)
{
    Program(L"C:\\Program.exe", "echo \"DECOY $*\" >> \"$SETUP_MACHINE_ROOT/drive_c/runs.txt\"\n");
    Program(L"C:\\Program Files\\Tools\\record.exe", "echo \"$*\" >> \"$SETUP_MACHINE_ROOT/drive_c/runs.txt\"\n");
    Prepare(L"/q", {{"a", 2, "Tool", "C:\\Program Files\\Tools\\record.exe first \"two words\"", "", "", kSilent},
                    {"b", 2, "Quoted", "\"C:\\Program Files\\Tools\\record.exe\" second", "", "", kSilent}});
    distribution_->PopulateCustomExecuteList();
    distribution_->CustomExecute(2, nullptr);
    // The quoted argument reaches the program as one argument; the script's joining with blanks
    // makes it look like two words.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"first two words", "second"}));
    // The summary keeps both command lines as the table gives them, including their quotes or the
    // lack of them.
    EXPECT_EQ(recorder_->summary,
              (std::vector<std::wstring>{L"Tool | C:\\Program Files\\Tools\\record.exe first \"two words\" | 0",
                                         L"Quoted | \"C:\\Program Files\\Tools\\record.exe\" second | 0"}));
}

// EndExecute lists three keys, none of them in QVCustomExecute. "pub" is found through the two
// published tables, "unknown" is in neither and is skipped, and "off" is dropped because 1 = 0 is
// false. The condition of "pub" holds whatever VersionNT is, because of OR 1.
TEST_F(CustomExecutes, AnEndPageExecutableMayComeFromThePublishedTables)
{
    Prepare(L"/qb", {{"other", 2, "Other", "C:\\tools\\record.exe other", "", "", kSilent}},
            "[EndDialog]\nEndExecute=pub,unknown,off\n",
            {{"QVCustomExecutePublish", "Name\tQVExecutable_\ns72\ts72\nQVCustomExecutePublish\tName\n"
                                        "Published\tpub\nSwitchedOff\toff\n"},
             {"QVKovoCustomExecute", "QVExecutable\tCondition\tCmdLineFormatted\ns72\tS255\tS255\n"
                                     "QVKovoCustomExecute\tQVExecutable\n"
                                     "pub\tVersionNT OR 1\tC:\\tools\\record.exe [ProductLanguage]\n"
                                     "off\t1 = 0\tC:\\tools\\record.exe off\n"}});
    distribution_->PopulateCustomExecuteList();
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Published@2/0", L"Other@2/0"}));
    // The end page's own executables lead the list, so the front entry is Published.
    const CustomExecuteEntry& published = distribution_->GetCustomExecutes().front();
    // The published tables have no attributes column, so the entry gets fixed settings: it is
    // waited for, and it does not run in silent mode.
    EXPECT_TRUE(published.synchronous);
    EXPECT_FALSE(published.runInSilentMode);
    EXPECT_TRUE(published.productCode.empty());
    distribution_->CustomExecute(2, nullptr);
    distribution_->CustomExecute(2, Page());
    // Without a page only Other starts, as Published is not marked for silent runs. With a page
    // both start, Published first, with its property expanded to 1033.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"other", "1033", "other"}));
}

}  // namespace
