/*
 * Checks the installation summary log by running it against a simulated Windows machine folder and
 * comparing the saved files byte for byte with expected XML. A run goes through Open, the first
 * entries and WriteDetails. After that, event changes go to the shared summary file and the other
 * entries to the run's own details file. The fixture fixes the local time before each test,
 * because time stamps, details file names and the names of moved files are all built from it.
 * Later tests play other installers that rewrite, replace or damage the summary between two
 * changes, and the last one lets two forked processes write it at once.
 */
#include "xml_test_support.h"

#include "platform/win32/host_path.h"

#include "toolbox/InstallationSummaryLog.h"
#include "toolbox/XmlFile.h"

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

using KovoToolbox::InstallationSummaryLog;
using KovoToolbox::XmlFile;
using KovoToolbox::XmlFileItem;
using kovo_toolbox_testing::ChannelTest;
using kovo_toolbox_testing::ReportOf;
using kovo_toolbox_testing::SavedXmlBytes;

namespace {

// The expected documents begin with this text, CRLF included, so a change in how the declaration
// is written breaks the whole-file comparisons together.
const std::wstring kDeclaration = L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n";

// Fixture with a fixed clock and the machine's folders in place. folder_ and clock_ come from
// ChannelTest, so the base set-up runs before anything here uses them.
class SummaryLog : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        win32::EnsureMachineLayout();
        SetLocalTime(2026, 2, 1, 14, 5, 9);  // Sun Feb 01 14:05:09 2026
    }

    void SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
    {
        // Zeroing the struct leaves wDayOfWeek and wMilliseconds at 0. Zero means Sunday, which is
        // right for 1 February 2026, and the run starts exactly on a full second.
        SYSTEMTIME local{};
        local.wYear = year;
        local.wMonth = month;
        local.wDay = day;
        local.wHour = hour;
        local.wMinute = minute;
        local.wSecond = second;
        clock_->SetLocal(local);
    }

    // Host path of the folder that the log itself addresses as
    // C:\ProgramData\Quorvant\Installation Logs. The tests read and write the files through the
    // host path, past the Windows layer.
    std::filesystem::path LogsFolder() { return folder_ / "machine/drive_c/ProgramData/Quorvant/Installation Logs"; }
    std::filesystem::path SummaryFile() { return LogsFolder() / "InstallationSummaryLog.xml"; }

    // The start-up sequence of the application shell.
    static bool StartRun(InstallationSummaryLog& log, const wchar_t* eventType, const wchar_t* title)
    {
        // Open already puts an event with a time stamp and version into the summary. The calls
        // below fill in that event, so they make sense only once it has succeeded.
        if (!log.Open())
            return false;
        log.AddEvent(L"eventType", eventType);
        // The -1 holds the place of the result until a later AddEvent with the same name
        // overwrites it. A run that stops early keeps -1 in the summary.
        log.AddEvent(L"returnCode", L"-1");
        // This has to come before WriteDetails, which takes no argument although the title is part
        // of the details file's name.
        log.AddInstallEvent(L"distribution", title);
        return log.WriteDetails();
    }

    static std::wstring Text(const std::string& bytes)
    {
        return win32::FromUtf16LeBytes(bytes.data(), bytes.size());
    }
};

// The same file as SummaryFile(), in the Windows form that the log's reports quote.
const std::wstring kSummaryWindowsPath = L"C:\\ProgramData\\Quorvant\\Installation Logs\\InstallationSummaryLog.xml";

// Builds a started run's event as it is saved: attributes in alphabetical order, children indented
// by two more spaces, and a blank line after the event. fileName is the bare name of the file in
// the Details folder, without its path.
std::wstring EventText(const std::wstring& stamp, const std::wstring& title, const std::wstring& fileName)
{
    return L"  <installEvent eventType=\"install\" returnCode=\"-1\" timeStamp=\"" + stamp + L"\" version=\"1.0\">\r\n"
           L"    <distribution>" + title + L"</distribution>\r\n"
           L"    <fileName>" + fileName + L"</fileName>\r\n"
           L"  </installEvent>\r\n\r\n";
}

std::vector<std::wstring> LoadFailureLines(const std::wstring& parserMessage)
{
    return kovo_toolbox_testing::ReportLines(
        L"A tool or library returned an error. (Error code -20)",
        {L"Warning: loading the XML file \"" + kSummaryWindowsPath + L"\" failed."},
        {L"KovoToolbox::XmlReader::Load failed. SchemaPath=''",
         L"KovoToolbox::SchemaValidationErrorHandler::fatalError: Error at line 1:", parserMessage});
}

// Runs each kind of entry once or more on a machine without logs and checks both files in full, so
// the order, indentation and replacement rules of the whole format are pinned here.
TEST_F(SummaryLog, FreshMachineGetsTheFullStructure)
{
    InstallationSummaryLog log;
    // The slash can't stand in a file name. The title stays My/Product in the distribution element
    // but becomes My-Product in the name of the details file.
    ASSERT_TRUE(StartRun(log, L"install", L"My/Product"));
    log.AddDistribution(L"{G}", L"{P}", L"1.2", L"full", L"1033", L"1", L"Z:\\dist\\setup.exe", L"");
    log.Save(L"path", L"C:\\Program Files\\X");
    log.AddTimeStamps(L"start", L"Sun Feb 01 14:05:09 2026");
    log.AddDirectory(L"INSTALLDIR", L"C:\\X\\");
    // Lands among the directory entries and splits them: INSTALLDIR stands before it and DATA
    // after it. The search for an existing directory stops at this entry, which is why installdir
    // below finds its match and data does not.
    log.AddFeatureDirectory(L"Main", L"C:\\X\\Main\\", L"main files");
    log.AddDirectory(L"installdir", L"C:\\Y\\");  // same key, any case: replaced in place
    log.AddDirectory(L"DATA", L"C:\\D\\");
    log.AddDirectory(L"data", L"C:\\E\\");  // outside the first run of directory entries: not found, appended
    log.AddMsi(L"A.msi", L"0");
    // Matches A.msi regardless of case and replaces it. One entry remains, with the newer spelling
    // a.msi and the newer code 1603.
    log.AddMsi(L"a.msi", L"1603");
    log.AddFeatureStateChange(L"Main", L"F1", L"absent", L"local");
    log.AddCustomExecute(L"tool", L"tool.exe /q", L"0");
    // Goes into the timeStamps section made by the start entry, although other sections were added
    // since. A section's place is set by its first use, so end is still written ahead of the
    // directories.
    log.AddTimeStamps(L"end", L"Sun Feb 01 14:06:00 2026");
    EXPECT_TRUE(DrainUserLog().empty());

    EXPECT_EQ(FileBytes(SummaryFile()),
              SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" +
                            EventText(L"Sun Feb 01 14:05:09 2026", L"My/Product", L"126031140509 - My-Product.xml") +
                            L"</summary>\r\n"));
    // The name's prefix fits the fixed time: 126 is 2026 less 1900, 031 is the day of the year
    // counted from zero (1 February), and 140509 is the time of day.
    EXPECT_EQ(FileBytes(LogsFolder() / "Details" / "126031140509 - My-Product.xml"),
              SavedXmlBytes(kDeclaration + L"<installDetails version=\"1.0\">\r\n\r\n"
                            L"  <qvdist.id>\r\n"
                            L"    <VolumeId>\r\n"
                            L"      <DistributionGUID>{G}</DistributionGUID>\r\n"
                            L"      <DistPackageGUID>{P}</DistPackageGUID>\r\n"
                            L"      <DistributionVersion>1.2</DistributionVersion>\r\n"
                            L"      <DistributionType>full</DistributionType>\r\n"
                            L"      <DistributionLanguage>1033</DistributionLanguage>\r\n"
                            L"      <Volume>1</Volume>\r\n"
                            L"      <ExePath>Z:\\dist\\setup.exe</ExePath>\r\n"
                            L"      <UpdateInfoFile></UpdateInfoFile>\r\n"
                            L"    </VolumeId>\r\n"
                            L"  </qvdist.id>\r\n\r\n"
                            L"  <path>C:\\Program Files\\X</path>\r\n\r\n"
                            L"  <timeStamps>\r\n"
                            L"    <start>Sun Feb 01 14:05:09 2026</start>\r\n"
                            L"    <end>Sun Feb 01 14:06:00 2026</end>\r\n"
                            L"  </timeStamps>\r\n\r\n"
                            L"  <directories>\r\n"
                            L"    <directory name=\"installdir\">C:\\Y\\</directory>\r\n"
                            L"    <feature directory=\"C:\\X\\Main\\\" name=\"Main\">main files</feature>\r\n"
                            L"    <directory name=\"DATA\">C:\\D\\</directory>\r\n"
                            L"    <directory name=\"data\">C:\\E\\</directory>\r\n"
                            L"  </directories>\r\n\r\n"
                            L"  <MSIs>\r\n"
                            L"    <MSI name=\"a.msi\">\r\n"
                            L"      <returnCode>1603</returnCode>\r\n"
                            L"    </MSI>\r\n"
                            L"  </MSIs>\r\n\r\n"
                            L"  <features>\r\n"
                            L"    <feature key=\"F1\" name=\"Main\">\r\n"
                            L"      <oldState>absent</oldState>\r\n"
                            L"      <newState>local</newState>\r\n"
                            L"    </feature>\r\n"
                            L"  </features>\r\n\r\n"
                            L"  <customExecute>\r\n"
                            L"    <customExecute name=\"tool\">\r\n"
                            L"      <commandLine>tool.exe /q</commandLine>\r\n"
                            L"      <returnCode>0</returnCode>\r\n"
                            L"    </customExecute>\r\n"
                            L"  </customExecute>\r\n\r\n"
                            L"</installDetails>\r\n"));
}

// A summary that can't be parsed must not stop an installation: its bytes are kept under another
// name and the run goes on with a new document.
TEST_F(SummaryLog, UnreadableSummaryIsMovedAsideAndANewOneStarted)
{
    // The input breaks off between tags, with two elements open. The parser names the one opened
    // last, installEvent, and the expected message depends on that.
    const std::string damaged = "<summary><installEvent timeStamp=\"x\">";
    kovo_toolbox_testing::WriteBytes(SummaryFile(), damaged);
    InstallationSummaryLog log;
    ASSERT_TRUE(log.Open());
    EXPECT_EQ(DrainUserLog(), LoadFailureLines(L"input ended before all started tags were ended; last tag started is "
                                               L"'installEvent'"));
    // The suffix is the time stamp with its colons turned into dashes, since Windows allows no
    // colon in a file name.
    EXPECT_EQ(FileBytes(LogsFolder() / "InstallationSummaryLog.xml.Sun Feb 01 14-05-09 2026"), damaged);
    // Open alone has saved this event, before any AddEvent. With no children yet, it is written as
    // a single self-closing tag.
    EXPECT_EQ(FileBytes(SummaryFile()),
              SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n"
                            L"  <installEvent timeStamp=\"Sun Feb 01 14:05:09 2026\" version=\"1.0\"/>\r\n\r\n"
                            L"</summary>\r\n"));
}

TEST_F(SummaryLog, UnreadableSummaryThatCannotBeMovedIsNeverOverwritten)
{
    // Cut off inside a tag this time, so the parser gives a different message from the one for
    // unclosed elements.
    const std::string damaged = "<summary><installEvent";
    kovo_toolbox_testing::WriteBytes(SummaryFile(), damaged);
    // A folder already holds the name the damaged file would be moved to. The move then fails with
    // error 183, which stands for a name that already exists.
    std::filesystem::create_directories(LogsFolder() / "InstallationSummaryLog.xml.Sun Feb 01 14-05-09 2026" / "x");
    InstallationSummaryLog log;
    EXPECT_FALSE(log.Open());
    std::vector<std::wstring> expected = LoadFailureLines(L"unexpected end of input");
    const auto moveFailure = kovo_toolbox_testing::ReportLines(
        L"Windows SDK function returned an error. (Error code -12)",
        {L"Cannot create a file when that file already exists.\r\n"},
        {L"Windows function MoveFileW returned an error. Error code: 183"});
    // The order matters in the comparison: the failed load is reported first, then the failed move
    // that followed from it.
    expected.insert(expected.end(), moveFailure.begin(), moveFailure.end());
    EXPECT_EQ(DrainUserLog(), expected);
    // After a failed Open these calls must do nothing. If they saved, the only copy of the damaged
    // summary would be gone.
    log.AddEvent(L"eventType", L"install");
    log.AddInstallEvent(L"distribution", L"P");
    EXPECT_EQ(FileBytes(SummaryFile()), damaged);
}

// A file that parses but has another root element is not treated as damage: it is neither moved
// aside nor written to, and Open fails.
TEST_F(SummaryLog, ForeignSummaryIsLeftAsItIs)
{
    // The second name differs from the expected one only in its capital letter, so it shows that
    // the root's name is compared with regard to case, unlike the directory and MSI names.
    for (const char* root : {"log", "Summary"}) {
        SCOPED_TRACE(root);
        const std::string foreign = std::string("<") + root + "><installEvent/></" + root + ">";
        kovo_toolbox_testing::WriteBytes(SummaryFile(), foreign);
        InstallationSummaryLog log;
        EXPECT_FALSE(log.Open());
        const std::wstring rootName = win32::FromUtf8(root);
        EXPECT_EQ(DrainUserLog(),
                  kovo_toolbox_testing::ReportLines(
                      L"Input data from a source data file has errors. (Error code -33)",
                      {L"Error saving the XML file \"InstallationSummaryLog.xml\"."},
                      {L"     Root item name '" + rootName + L"'; Expected name: 'summary'."}));
        log.AddEvent(L"eventType", L"install");
        EXPECT_EQ(FileBytes(SummaryFile()), foreign);
    }
}

TEST_F(SummaryLog, ClosedLogWritesNothingUntilCreated)
{
    InstallationSummaryLog log;
    ASSERT_TRUE(StartRun(log, L"install", L"P"));
    const auto details = LogsFolder() / "Details" / "126031140509 - P.xml";
    // Both files are captured because the two calls after Close aim at different ones: AddMsi at
    // the details and AddEvent at the summary.
    const std::string before = FileBytes(details);
    const std::string summaryBefore = FileBytes(SummaryFile());
    log.Close();
    log.AddMsi(L"x.msi", L"0");
    log.AddEvent(L"returnCode", L"0");
    EXPECT_EQ(FileBytes(details), before);
    EXPECT_EQ(FileBytes(SummaryFile()), summaryBefore);
    // Create makes the log take changes again under the same details file name. The details then
    // hold a document with nothing but the MSI entry added below.
    log.Create();
    log.AddMsi(L"x.msi", L"0");
    log.AddEvent(L"returnCode", L"0");
    EXPECT_EQ(FileBytes(details),
              SavedXmlBytes(kDeclaration + L"<installDetails version=\"1.0\">\r\n\r\n  <MSIs>\r\n"
                                           L"    <MSI name=\"x.msi\">\r\n      <returnCode>0</returnCode>\r\n"
                                           L"    </MSI>\r\n  </MSIs>\r\n\r\n</installDetails>\r\n"));
    // The return code has gone from -1 to 0, so the summary must differ from the captured bytes.
    // Only the difference is checked here, not the new text.
    EXPECT_NE(FileBytes(SummaryFile()), summaryBefore);
}

// The time stamp tells one run's event from another's, so two runs must not share one. The second
// Open therefore moves on to the next second instead of joining the first run's event.
TEST_F(SummaryLog, RunsStartedInTheSameSecondKeepTheirOwnEventsAndDetails)
{
    InstallationSummaryLog first;
    InstallationSummaryLog second;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());  // waits on the clock into the next second
    EXPECT_EQ(first.GetTimeStamp(), L"Sun Feb 01 14:05:09 2026");
    EXPECT_EQ(second.GetTimeStamp(), L"Sun Feb 01 14:05:10 2026");
    // Both details files are named after the clock's time at this point, 14:05:10, not after each
    // run's own stamp. The names collide, and the first log in the loop takes the plain one while
    // the other gets " (2)".
    for (InstallationSummaryLog* log : {&first, &second}) {
        log->AddEvent(L"eventType", L"install");
        log->AddEvent(L"returnCode", L"-1");
        log->AddInstallEvent(L"distribution", L"P");
        ASSERT_TRUE(log->WriteDetails());
    }
    EXPECT_EQ(FileBytes(SummaryFile()),
              SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" +
                            EventText(L"Sun Feb 01 14:05:09 2026", L"P", L"126031140510 - P.xml") +
                            EventText(L"Sun Feb 01 14:05:10 2026", L"P", L"126031140510 - P (2).xml") +
                            L"</summary>\r\n"));
    EXPECT_TRUE(std::filesystem::is_regular_file(LogsFolder() / "Details" / "126031140510 - P (2).xml"));
}

// Covers two ways the summary can change under a running log: a valid rewrite by someone else,
// whose events are kept, and damage, which is moved aside.
TEST_F(SummaryLog, ChangesOfOthersBetweenOperationsAreKeptAndDamageIsMovedAside)
{
    InstallationSummaryLog log;
    ASSERT_TRUE(StartRun(log, L"install", L"P"));
    const std::wstring other =
        L"  <installEvent timeStamp=\"Sat Jan 31 10:00:00 2026\" version=\"1.0\">\r\n"
        L"    <distribution>Other</distribution>\r\n"
        L"  </installEvent>\r\n\r\n";
    // Another installer rewrote the file meanwhile, without this run's event.
    const std::string theirs = SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + other + L"</summary>\r\n");
    kovo_toolbox_testing::WriteBytes(SummaryFile(), theirs);
    // Changes one attribute, yet the whole event has to come back, since the file on disk no
    // longer has it. The log restores it with its type, title and file name, after the other
    // installer's event.
    log.AddEvent(L"returnCode", L"0");
    const std::wstring ours =
        L"  <installEvent eventType=\"install\" returnCode=\"0\" timeStamp=\"Sun Feb 01 14:05:09 2026\" "
        L"version=\"1.0\">\r\n"
        L"    <distribution>P</distribution>\r\n"
        L"    <fileName>126031140509 - P.xml</fileName>\r\n"
        L"  </installEvent>\r\n\r\n";
    EXPECT_EQ(FileBytes(SummaryFile()), SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + other + ours +
                                                      L"</summary>\r\n"));

    kovo_toolbox_testing::WriteBytes(SummaryFile(), "<summary>damaged");
    // The clock counts in nanoseconds, so this is 60 seconds. The moved file is named after the
    // time of the move, 14-06-09, while the run's event keeps its stamp of 14:05:09.
    clock_->Advance(60ll * 1000000000);
    log.AddEvent(L"returnCode", L"1");
    EXPECT_EQ(FileBytes(LogsFolder() / "InstallationSummaryLog.xml.Sun Feb 01 14-06-09 2026"), "<summary>damaged");
    std::wstring oursAgain = ours;
    // The text returnCode="0" is 14 characters long: ten for the name, one for the equals sign and
    // three for the quoted digit.
    oursAgain.replace(oursAgain.find(L"returnCode=\"0\""), 14, L"returnCode=\"1\"");
    // The damaged file held no readable events, so the other installer's event can only come from
    // what the log kept from its previous save.
    EXPECT_EQ(FileBytes(SummaryFile()), SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + other + oursAgain +
                                                      L"</summary>\r\n"));
    DrainUserLog();
}

// Another run's save puts a new file in place; one that edits in place keeps the file but changes it. Both are
// taken in by this run's next change, whatever this run saved last.
TEST_F(SummaryLog, OtherRunsSavesAreTakenInWhetherReplacedOrEditedInPlace)
{
    InstallationSummaryLog log;
    ASSERT_TRUE(StartRun(log, L"install", L"P"));
    const auto otherEvent = [](const wchar_t* title) {
        return L"  <installEvent timeStamp=\"Sat Jan 31 10:00:00 2026\" version=\"1.0\">\r\n"
               L"    <distribution>" + std::wstring(title) + L"</distribution>\r\n"
               L"  </installEvent>\r\n\r\n";
    };
    const auto ours = [](const wchar_t* returnCode) {
        return L"  <installEvent eventType=\"install\" returnCode=\"" + std::wstring(returnCode) +
               L"\" timeStamp=\"Sun Feb 01 14:05:09 2026\" version=\"1.0\">\r\n"
               L"    <distribution>P</distribution>\r\n"
               L"    <fileName>126031140509 - P.xml</fileName>\r\n"
               L"  </installEvent>\r\n\r\n";
    };
    const auto summaryWith = [&](const std::wstring& events) {
        return SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + events + L"</summary>\r\n");
    };

    // Written beside the summary and then renamed over it, so the log meets a different file under
    // the same name and not new contents in the file it saved.
    const std::filesystem::path beside = LogsFolder() / "other-run.tmp";
    kovo_toolbox_testing::WriteBytes(beside, summaryWith(otherEvent(L"Replaced")));
    std::filesystem::rename(beside, SummaryFile());
    log.AddEvent(L"returnCode", L"0");
    EXPECT_EQ(FileBytes(SummaryFile()), summaryWith(otherEvent(L"Replaced") + ours(L"0")));

    // These contents hold neither the Replaced event nor this run's own. After the next change
    // only InPlace and this run's event remain: a readable file on disk decides which other events
    // exist, and the log adds back only its own.
    kovo_toolbox_testing::WriteBytes(SummaryFile(), summaryWith(otherEvent(L"InPlace")));
    log.AddEvent(L"returnCode", L"1");
    EXPECT_EQ(FileBytes(SummaryFile()), summaryWith(otherEvent(L"InPlace") + ours(L"1")));

    // Nothing changed since this run's own save: the next save is this run's document.
    log.AddEvent(L"returnCode", L"2");
    EXPECT_EQ(FileBytes(SummaryFile()), summaryWith(otherEvent(L"InPlace") + ours(L"2")));
    DrainUserLog();
}

// Held changes wait for one save, which takes in what other runs wrote meanwhile, as each change's own save would.
TEST_F(SummaryLog, HeldChangesAreSavedOnceWithOtherRunsEventsTakenIn)
{
    InstallationSummaryLog log;
    ASSERT_TRUE(StartRun(log, L"install", L"P"));
    // Comes after StartRun, so the run's first entries are already on disk and only the later
    // changes wait.
    log.HoldSaves();
    const std::string started = FileBytes(SummaryFile());
    log.AddEvent(L"returnCode", L"0");
    log.AddInstallEvent(L"product", L"Q");
    // The summary still has the bytes from before the two changes. Until SaveHeld they exist only
    // in the log's memory, and HasUnsavedChanges is how a caller can tell.
    EXPECT_EQ(FileBytes(SummaryFile()), started);
    EXPECT_TRUE(log.HasUnsavedChanges());

    const std::wstring other =
        L"  <installEvent timeStamp=\"Sat Jan 31 10:00:00 2026\" version=\"1.0\">\r\n"
        L"    <distribution>Other</distribution>\r\n"
        L"  </installEvent>\r\n\r\n";
    // Another run writes during the hold. Had the log settled its document when the changes were
    // made, this event would be overwritten by the save below.
    kovo_toolbox_testing::WriteBytes(SummaryFile(),
                                     SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + other + L"</summary>\r\n"));
    log.SaveHeld();
    EXPECT_FALSE(log.HasUnsavedChanges());
    // Both held changes arrive with the one save: the return code is replaced where it stood, and
    // product, a new name, is added after the existing children.
    const std::wstring ours =
        L"  <installEvent eventType=\"install\" returnCode=\"0\" timeStamp=\"Sun Feb 01 14:05:09 2026\" "
        L"version=\"1.0\">\r\n"
        L"    <distribution>P</distribution>\r\n"
        L"    <fileName>126031140509 - P.xml</fileName>\r\n"
        L"    <product>Q</product>\r\n"
        L"  </installEvent>\r\n\r\n";
    EXPECT_EQ(FileBytes(SummaryFile()), SavedXmlBytes(kDeclaration + L"<summary>\r\n\r\n" + other + ours +
                                                      L"</summary>\r\n"));
    DrainUserLog();
}

// Each child process runs a whole installation log while the other does the same on the same files.
int RunInstallerProcess(const wchar_t* title, int steps)
{
    // Nothing may be thrown out of here, because the caller is a forked copy of the test program.
    // Each failure gets its own exit code: 2 for Open, 3 for WriteDetails and 4 for an exception.
    try {
        InstallationSummaryLog log;
        if (!log.Open())
            return 2;
        log.AddEvent(L"eventType", L"install");
        log.AddEvent(L"returnCode", L"-1");
        log.AddInstallEvent(L"distribution", title);
        if (!log.WriteDetails())
            return 3;
        // Every step uses a new attribute and a new child, so a change overwritten by the other
        // process leaves a visible gap. Reusing one name would hide it behind the next write.
        for (int i = 0; i < steps; ++i) {
            const std::wstring number = std::to_wstring(i);
            log.AddEvent((L"step" + number).c_str(), number.c_str());
            log.AddInstallEvent((L"item" + number).c_str(), title);
        }
        // Written last, so a 0 in the summary also shows that the final change got through.
        log.AddEvent(L"returnCode", L"0");
        return 0;
    } catch (...) {
        return 4;
    }
}

TEST_F(SummaryLog, TwoInstallerProcessesWritingAtOnceLoseNoEvent)
{
    const int steps = 25;
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so that their writes can overlap.
    for (const wchar_t* title : {L"First", L"Second"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which skips exit handlers and the flushing of inherited
        // output buffers. Returning instead would let it carry on with the parent's remaining
        // tests.
        if (child == 0)
            _exit(RunInstallerProcess(title, steps));
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this is checked before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    XmlFile summary;
    summary.Load(win32::FromHostPath(SummaryFile()).c_str());
    std::vector<XmlFileItem> events;
    // Both runs start from the same fixed time, so finding two events also shows that they did not
    // end up sharing one.
    ASSERT_EQ(summary.root.GetItems(L"installEvent", events, 0, -1), 2);
    std::vector<std::wstring> titles;
    for (XmlFileItem& event : events) {
        std::wstring title;
        event.GetItemValue(L"distribution", title);
        titles.push_back(title);
        std::wstring returnCode;
        event.GetAttribute(L"returnCode", returnCode);
        EXPECT_EQ(returnCode, L"0");
        for (int i = 0; i < steps; ++i) {
            const std::wstring number = std::to_wstring(i);
            std::wstring value;
            event.GetAttribute((L"step" + number).c_str(), value);
            EXPECT_EQ(value, number);
            event.GetItemValue((L"item" + number).c_str(), value);
            // The text is the run's own title, so an item that went into the other run's event
            // would be noticed as well as a missing one.
            EXPECT_EQ(value, title);
        }
    }
    // The order of the events depends on which process got in first, so the titles are sorted
    // before they are compared.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"First", L"Second"}));
}

}  // namespace
