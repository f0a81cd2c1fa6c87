// The answer file: read at start-up into page settings and kept answers, applied after the load with every
// problem in one error, and written by a generating run so that it reads back the same way.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "setup/SpecFileProcessor.h"
#include "toolbox/IniFile.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ini_test::ReadBytes;
using ini_test::WriteBytes;

// What the pages were told, in order.
class RecordingPages : public SpecFilePages {
public:
    // The flag is recorded as 1 or 0, so a call made with false still differs from no call at all.
    void SetWelcomeAutoAdvance(bool on) override { calls.push_back(L"auto-advance " + std::to_wstring(on)); }
    void SetLaunchWarningsDisabled(bool on) override { calls.push_back(L"no launch warnings " + std::to_wstring(on)); }
    void SetEndCheckboxState(bool checked) override { calls.push_back(L"end checkbox " + std::to_wstring(checked)); }
    bool SelectInstallType(const std::wstring& name) override
    {
        calls.push_back(L"install type " + name);
        // Returning false is how a page says it has no such type. The processor turns that into a
        // bad key: "Huge" ends up as "Bad Key: [InstallationType] DefaultRadioButton".
        return name == L"Typical" || name == L"Custom";
    }
    void HideInstallTypePage() override { calls.push_back(L"hide install type"); }
    std::wstring GetRootDirectoryProperty(unsigned number) override
    {
        // Directories are numbered from 1, and an empty name means there is none. The lower bound
        // is tested first because number is unsigned: 0 - 1 would wrap to a huge index.
        return number >= 1 && number <= directories.size() ? directories[number - 1] : L"";
    }

    std::vector<std::wstring> directories{L"INSTALLDIR", L"DATADIR"};
    std::vector<std::wstring> calls;
};

// Features Core and Tools (only Core's directory, COREDIR, can be configured); targets at or under C:\Forbidden
// are refused, as the distribution's restriction rules would.
class RecordingDistribution : public SpecFileDistribution {
public:
    // The comparison is exact, so a key written "core" would be unknown here although the states
    // beside the keys may be in either case.
    bool HasFeature(const std::wstring& name) override { return name == L"Core" || name == L"Tools"; }
    std::wstring GetFeatureDirectory(const std::wstring& feature) override
    {
        // An empty result stands for a feature whose directory cannot be configured; a path given
        // for Tools is then reported as a bad key.
        return feature == L"Core" ? L"COREDIR" : L"";
    }
    void SetFeatureDirectory(const std::wstring& feature, const std::wstring& path) override
    {
        calls.push_back(L"feature directory " + feature + L"=" + path);
    }
    bool CheckDirectoryRestrictions(const std::wstring& directory, const std::wstring& path, std::wstring& message,
                                    bool setTarget) override
    {
        // Searching backwards from position 0 makes this a plain prefix test on the text as
        // received. It resolves no "..", so a path that leads here in a roundabout way is refused
        // only if the processor has resolved it beforehand.
        if (path.rfind(L"C:\\Forbidden", 0) == 0) {
            message = L"The folder may not be used.";
            return false;
        }
        // A target is recorded when the caller asks for it to be set as well as checked, and a
        // refused path never gets this far, so calls lists accepted targets alone.
        if (setTarget)
            calls.push_back(L"target " + directory + L"=" + path);
        return true;
    }
    bool HasProductNotification() override { return notification; }

    bool notification = false;
    std::vector<std::wstring> calls;
};

// Keeps the directories reported for the system-wide log in memory, so that a test can compare
// them. Accepted root directories arrive here; the feature directories in these tests do not.
class LoggingApp : public COrlaInstallerApp {
public:
    void AddSystemWideLogDirectory(const wchar_t* name, const wchar_t* directory) override
    {
        summary.push_back(std::wstring(name) + L"=" + directory);
    }
    std::vector<std::wstring> summary;
};

// Gives the low 16 bits of each character, low byte first: "A" becomes 41 00. No byte order mark
// is added, so a caller comparing a whole file puts FF FE in front.
std::string Utf16(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text)
        bytes += char(c & 0xFF), bytes += char((c >> 8) & 0xFF);
    return bytes;
}

// The log's lines without the prefix, time stamps replaced by "<time>".
std::vector<std::string> LogLines(const std::string& utf16)
{
    std::string text;
    // Starting at 2 skips the byte order mark, and taking the first byte of each pair is enough
    // for ASCII text. A log without content gives no lines.
    for (size_t i = 2; i + 1 < utf16.size(); i += 2)
        text += utf16[i];
    // The stamp has the form "Tue Mar 05 10:20:30 2024"; the day must have two digits to match.
    text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}"), "<time>");
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Each line loses its 15-character prefix and the carriage return that getline leaves at the
    // end: of 40 characters, those at 15 to 38 remain. A line shorter than 15 characters would
    // make substr throw.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(15, line.size() - 16));
    return lines;
}

std::wstring PrintedProblems(const IniFileErrors::List& problems)
{
    std::wostringstream out;
    IniFileErrors::Print(out, problems);
    return out.str();
}

// Holds one application with an open log, plus the recording pages and distribution. The two
// recorders live as long as the test, so a test that loads several files clears their calls before
// it compares them.
class SpecFileTest : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        // The order counts: the /log switch has to be in the process's command line before the
        // application is built and parses it, and OpenLog relies on the parsed result.
        win32::SetProcessCommandLine(L"setup.exe /log C:\\ini\\setup.log");
        app_ = std::make_unique<LoggingApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
    }
    void TearDown() override
    {
        // The application goes before the command line is reset and the base fixture takes the
        // machine down, as its log file lies in that machine's folder.
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
    std::vector<std::string> CloseLog()
    {
        // Closing first makes sure that everything written has reached the file. Nothing more is
        // logged until StartFreshLog opens the log again.
        app_->GetLogStream().Close();
        return LogLines(ReadBytes(host("setup.log")));
    }
    // After CloseLog: an empty log for what follows.
    void StartFreshLog()
    {
        // With the old file removed, the next comparison cannot pick up lines of the previous
        // case.
        std::filesystem::remove(host("setup.log"));
        app_->OpenLog();
    }
    // Reads and applies the file; the problems printed by the error raised, or "" when none was.
    std::wstring LoadAndApply(CSpecFileProcessor& spec, const std::string& bytes)
    {
        // host() and win() name the same file, once for the test's own file access and once as the
        // Windows path the processor is given.
        WriteBytes(host("spec.ini"), bytes);
        // Loading already passes the page settings on and collects problems without throwing;
        // features and directories wait for ApplySpecFile, which raises the collected problems as
        // one error.
        spec.LoadSpecFileInfo(win("spec.ini"), pages_);
        try {
            spec.ApplySpecFile(app_.get(), pages_, distribution_);
        } catch (const SpecFileErrors& error) {
            EXPECT_EQ(-error.GetErrorCode(), -12002);
            // Argument 1 of the error is the problem list itself, so tests compare the entries
            // without the heading and closing sentence of the full message.
            return PrintedProblems(error.GetArgument<1>());
        }
        return L"";
    }

    std::unique_ptr<LoggingApp> app_;
    RecordingPages pages_;
    RecordingDistribution distribution_;
};

TEST_F(SpecFileTest, AnswersReachPagesFeaturesAndDirectories)
{
    CSpecFileProcessor spec;
    // Without this the distribution would report no product notification, and the file's
    // [PhoneHome] answers are meant to be accepted here.
    distribution_.notification = true;
    // The file mixes good, odd and empty values. States are read in either case ("local",
    // "ABSENT"), and so are setting keys. For flags, "abc" counts as 0, 2 as 1, and an empty value
    // makes no call; "yes" does not hide the type page. Under [DisableDialogs] the presence of the
    // name decides, so "End=0" still disables, whereas page names must match in case, which is why
    // "userinfo" is logged as unrecognized.
    const std::string file = "[Features]\r\n"
                             "Core=local\r\n"
                             "Tools=ABSENT\r\n"
                             "Skipped=\r\n"
                             "[FeatureDisallowAbsent]\r\n"
                             "Core\r\n"
                             "[DisableDialogs]\r\n"
                             "License2\r\n"
                             "; UserInfo\r\n"
                             "userinfo\r\n"
                             "End=0\r\n"
                             "[Settings]\r\n"
                             "WelcomeAutoAdvance=abc\r\n"
                             "disablelaunchwarnings=2\r\n"
                             "EndDialogCheckboxDefaultState=\r\n"
                             "[InstallationType]\r\n"
                             "DefaultRadioButton=Custom\r\n"
                             "HideDialog=yes\r\n"
                             "[Directories]\r\n"
                             "<RootDirectory>=C:\\Dest\r\n"
                             "<RootDirectory2>=C:\\Forbidden\\Data\r\n"
                             "<RootDirectory3>=C:\\Nowhere\r\n"
                             "Core=C:\\Core\r\n"
                             "Tools=\r\n"
                             "[UserInfo]\r\n"
                             "NAME=Ada\r\n"
                             "Company=Engines Ltd\r\n"
                             "[PhoneHome]\r\n"
                             "DefaultState=1\r\n"
                             "Visible=0\r\n";
    EXPECT_EQ(LoadAndApply(spec, file), L"");
    // Sections are worked through in key order.
    EXPECT_EQ(pages_.calls, (std::vector<std::wstring>{L"auto-advance 0", L"no launch warnings 1", L"install type Custom"}));
    // <RootDirectory> means number 1, INSTALLDIR. Number 2 is DATADIR, but its path is refused;
    // number 3 has no directory and is passed over without a problem. Core gives two calls, the
    // target first and then the feature's directory. The empty answer for Tools is skipped before
    // anyone asks whether Tools has a directory.
    EXPECT_EQ(distribution_.calls, (std::vector<std::wstring>{L"target INSTALLDIR=C:\\Dest", L"target COREDIR=C:\\Core",
                                                              L"feature directory Core=C:\\Core"}));
    EXPECT_EQ(app_->summary, (std::vector<std::wstring>{L"INSTALLDIR=C:\\Dest"}));
    struct Setting {
        std::wstring feature;
        int state;
        bool disallowAbsent;
        bool operator==(const Setting&) const = default;
    };
    std::vector<Setting> settings;
    // The state starts at 0, which is none of the expected results, so even the -1 for "no answer"
    // has to come from the call. "Skipped" is not a feature of the distribution, yet its empty
    // value raises no problem, and "core" finds nothing because the lookup is case-sensitive.
    for (const wchar_t* name : {L"Core", L"Tools", L"Skipped", L"core"}) {
        Setting s{name, 0, false};
        spec.GetFeatureSettings(name, s.state, s.disallowAbsent);
        settings.push_back(s);
    }
    EXPECT_EQ(settings, (std::vector<Setting>{{L"Core", 3, true}, {L"Tools", 2, false}, {L"Skipped", -1, false}, {L"core", -1, false}}));
    std::vector<int> disabled;
    for (int page = 0; page <= 19; ++page)
        if (spec.IsDialogDisabled(page))
            disabled.push_back(page);
    // One name can stand for several pages: End gives 18, and License2 accounts for both 11 and
    // 12.
    EXPECT_EQ(disabled, (std::vector<int>{11, 12, 18}));
    EXPECT_EQ(spec.GetUserName(), L"Ada");
    EXPECT_EQ(spec.GetCompanyName(), L"Engines Ltd");
    EXPECT_EQ(spec.GetPhoneHomeDefaultState(), L"1");
    EXPECT_EQ(spec.GetPhoneHomeVisible(), L"0");
    // The unrecognized page name is logged while the file is being read, between the entering and
    // exiting lines. The refused directory follows them because directories are judged when the
    // answers are applied.
    EXPECT_EQ(CloseLog(), (std::vector<std::string>{
                              "***Progress Info*** Entering CSpecFileProcessor::LoadSpecFileInfo. <time>",
                              "Unrecognized spec file entry - Unable to disable the following unrecognized dialog name "
                              "found in the [Disable Dialogs] section of the spec file: userinfo",
                              "***Progress Info*** Exiting CSpecFileProcessor::LoadSpecFileInfo. <time>",
                              "Error in spec file [Directories] section. Ignoring the bad value. The folder may not be used.",
                          }));
}

// A directory answer is judged by the folder it leads to, "." and ".." resolved as Windows resolves them, and
// that folder is what becomes the target.
TEST_F(SpecFileTest, DirectoryAnswersAreJudgedWhereTheyLead)
{
    const std::string refused = "Error in spec file [Directories] section. Ignoring the bad value. The folder may not be used.";
    struct Case {
        const char* answer;
        std::vector<std::wstring> calls;
        std::vector<std::wstring> summary;
        bool refused;
    };
    // In the first case the raw text does not begin with C:\Forbidden, so the refusal proves that
    // the path was resolved before the check: C:\Dest\..\Forbidden\Data becomes C:\Forbidden\Data.
    // The forward-slash case proves the reverse: it begins in the forbidden folder but leads to
    // C:\Elsewhere and is accepted.
    const Case cases[] = {
        {"<RootDirectory>=C:\\Dest\\..\\Forbidden\\Data", {}, {}, true},
        {"<RootDirectory>=C:\\Dest\\.\\Sub\\..\\Final", {L"target INSTALLDIR=C:\\Dest\\Final"}, {L"INSTALLDIR=C:\\Dest\\Final"},
         false},
        {"<RootDirectory>=C:\\..\\..\\..\\Forbidden", {}, {}, true},  // ".." stops at the drive's root
        {"Core=C:\\Forbidden\\Core", {}, {}, true},
        {"Core=C:\\..\\..\\Forbidden\\Core", {}, {}, true},
        {"Core=C:/Forbidden/../Elsewhere", {L"target COREDIR=C:\\Elsewhere", L"feature directory Core=C:\\Elsewhere"}, {}, false},
        // Not a full path: handed on as it stands, for the session to refuse.
        {"Core=..\\Forbidden", {L"target COREDIR=..\\Forbidden", L"feature directory Core=..\\Forbidden"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        distribution_.calls.clear();
        app_->summary.clear();
        CSpecFileProcessor spec;
        // A refused directory is no spec-file error. The answer is dropped with a log line and the
        // run goes on, so the problem text is empty in each case.
        EXPECT_EQ(LoadAndApply(spec, std::string("[Directories]\r\n") + c.answer + "\r\n"), L"");
        EXPECT_EQ(distribution_.calls, c.calls);
        EXPECT_EQ(app_->summary, c.summary);
        std::vector<std::string> log = {
            "***Progress Info*** Entering CSpecFileProcessor::LoadSpecFileInfo. <time>",
            "***Progress Info*** Exiting CSpecFileProcessor::LoadSpecFileInfo. <time>",
        };
        // The refusal comes from applying the answers, hence its place after the exiting line.
        if (c.refused)
            log.push_back(refused);
        EXPECT_EQ(CloseLog(), log);
        StartFreshLog();
    }
}

// Covers the kinds of problem a file can have, and shows that one problem does not keep the
// remaining answers from being examined.
TEST_F(SpecFileTest, ProblemsAreCollectedAndRaisedTogether)
{
    struct Case {
        const char* name;
        std::string file;
        std::wstring problems;
    };
    // The checks after the loop pick cases 0, 1 and 4 by index, so a new case belongs at the end.
    // Within a section, problems can follow key order instead of file order: Ghost is listed
    // before Tools although Tools comes first in the file. The number 4294967297 is 2^32 + 1,
    // which would wrap to 1 in 32 bits and quietly name INSTALLDIR; it must be a bad key instead.
    // Ghost2 has an empty value and is skipped.
    const Case cases[] = {
        {"duplicate key, first kept", "[Features]\r\nCore=Local\r\nCore=Absent\r\nTools=nochange\r\n",
         L"1. Duplicate Key: [Features] Core\r\n"},
        {"state outside the table", "[Features]\r\nCore=Installed\r\nTools=Default\r\n",
         L"1. Bad Value: [Features] Core = Installed\r\n"},
        {"unknown features", "[Features]\r\nGhost=Local\r\n[FeatureDisallowAbsent]\r\nPhantom=\r\nTools\r\n",
         L"1. Bad Key: [Features] Ghost\r\n2. Bad Key: [FeatureDisallowAbsent] Phantom\r\n"},
        {"absent but disallowed", "[Features]\r\nTools=Absent\r\n[FeatureDisallowAbsent]\r\nTools\r\n",
         L"1. Bad Key: [Features] Tools\r\n"},
        {"root directory keys", "[Directories]\r\n<RootDirectory1=C:\\A\r\n<RootDirectory1>>=C:\\A\r\n<RootDirectory>=C:\\B\r\n"
                                "<RootDirectory1>=C:\\C\r\n<RootDirectory0>=C:\\D\r\n<RootDirectory99999999999>=C:\\E\r\n"
                                "<RootDirectory4294967297>=C:\\F\r\n",
         L"1. Bad Key: [Directories] <RootDirectory1\r\n2. Bad Key: [Directories] <RootDirectory1>>\r\n"
         L"3. Bad Key: [Directories] <RootDirectory4294967297>\r\n4. Bad Key: [Directories] <RootDirectory99999999999>\r\n"},
        {"feature directories", "[Directories]\r\nTools=C:\\T\r\nGhost=C:\\G\r\nGhost2=\r\n",
         L"1. Bad Key: [Directories] Ghost\r\n2. Bad Key: [Directories] Tools\r\n"},
        {"three bad keys", "[Settings]\r\nColour=1\r\n[InstallationType]\r\nDefaultRadioButton=Huge\r\nStyle=2\r\n",
         L"1. Bad Key: [Settings] Colour\r\n2. Bad Key: [InstallationType] DefaultRadioButton\r\n"
         L"3. Bad Key: [InstallationType] Style\r\n"},
        {"user information", "[UserInfo]\r\nName=A\r\nPhone=1\r\n", L"1. Bad Key: [UserInfo] Phone\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpecFileProcessor spec;
        // The calls of the earlier cases are dropped here; the pages' calls pile up, which does no
        // harm because this test does not compare them.
        distribution_.calls.clear();
        EXPECT_EQ(LoadAndApply(spec, c.file), c.problems);
    }
    // The first value of a duplicate stays, and "Default" is as good as not naming the feature.
    CSpecFileProcessor spec;
    LoadAndApply(spec, cases[0].file);
    int state = 0;
    bool disallow = true;
    spec.GetFeatureSettings(L"Core", state, disallow);
    // Local is 3 and Absent is 2, so 3 shows that the second line for Core did not replace the
    // first.
    EXPECT_EQ(state, 3);
    CSpecFileProcessor defaults;
    LoadAndApply(defaults, cases[1].file);
    defaults.GetFeatureSettings(L"Tools", state, disallow);
    // state still held 3 from the check above, so -1 shows that the call overwrites it even when
    // there is no answer.
    EXPECT_EQ(state, -1);
    EXPECT_FALSE(disallow);
    // <RootDirectory> and <RootDirectory1> name the same directory ('1' sorts before '>'); 0 names none.
    CSpecFileProcessor roots;
    distribution_.calls.clear();
    LoadAndApply(roots, cases[4].file);
    // Both good answers were applied although the same file raised four bad keys. They set the
    // same target one after the other, so C:\B, the later one, is what remains.
    EXPECT_EQ(distribution_.calls, (std::vector<std::wstring>{L"target INSTALLDIR=C:\\C", L"target INSTALLDIR=C:\\B"}));
}

TEST_F(SpecFileTest, ThreeBadKeysEndTheRunWithOneMessage)
{
    CSpecFileProcessor spec;
    WriteBytes(host("spec.ini"), "[Settings]\r\nA=1\r\nB=2\r\nC=3\r\n");
    // Loading finds the three bad keys but does not throw; the error is raised by ApplySpecFile.
    spec.LoadSpecFileInfo(win("spec.ini"), pages_);
    try {
        spec.ApplySpecFile(app_.get(), pages_, distribution_);
        FAIL() << "applied";
    } catch (const UserInstallerError& error) {
        EXPECT_EQ(error.GetErrorCode(), 12002);
        // The numbered entries end in a carriage return and line feed, while the heading and the
        // closing sentence around them use a bare line feed.
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Errors in the specfile:\n1. Bad Key: [Settings] A\r\n2. Bad Key: [Settings] B\r\n"
                  L"3. Bad Key: [Settings] C\r\n\nPlease correct it and try again.");
    }
}

// A file of a hundred thousand bad lines lists the first few hundred problems and counts the rest in one entry:
// the list, the message and the log stay small whatever the file holds.
TEST_F(SpecFileTest, AFloodOfProblemsIsListedInPartAndCounted)
{
    std::string file = "[Features]\r\n";
    for (int i = 0; i < 100000; ++i)
        file += "Core=Local\r\n";
    // This bad key comes after the list is full, so it has to show up in the count even though it
    // is of another kind than the entries before it.
    file += "[Settings]\r\nColour=1\r\n";
    std::wstring expected;
    for (size_t i = 1; i <= IniFileErrors::kMaxListed; ++i)
        expected += std::to_wstring(i) + L". Duplicate Key: [Features] Core\r\n";
    // 99,999 duplicates and the bad key after them.
    expected += std::to_wstring(IniFileErrors::kMaxListed + 1) + L". More problems not listed: " +
                std::to_wstring(99999 + 1 - IniFileErrors::kMaxListed) + L"\r\n";
    CSpecFileProcessor spec;
    EXPECT_EQ(LoadAndApply(spec, file), expected);
    // The list itself is bounded, not just its printed form: one entry beyond kMaxListed carries
    // the count.
    EXPECT_EQ(spec.GetProblems().size(), IniFileErrors::kMaxListed + 1);

    // Below the bound nothing is counted; at it, the one more problem is.
    const struct {
        size_t problems;
        size_t entries;
        size_t notListed;
    } bounds[] = {{IniFileErrors::kMaxListed, IniFileErrors::kMaxListed, 0},
                  {IniFileErrors::kMaxListed + 1, IniFileErrors::kMaxListed + 1, 1},
                  {IniFileErrors::kMaxListed + 2, IniFileErrors::kMaxListed + 1, 2}};
    // With kMaxListed + 2 problems the list has kMaxListed + 1 entries, and the last one says 2
    // are not listed. Identical problems are not merged, which lets the loop add the same one
    // again and again.
    for (const auto& b : bounds) {
        IniFileErrors::List list;
        for (size_t i = 0; i < b.problems; ++i)
            IniFileErrors::Add(list, IniBadKey, L"Settings", L"Colour");
        // An assertion that stops the test, because the next line reads the last entry.
        ASSERT_EQ(list.size(), b.entries) << b.problems;
        EXPECT_EQ(list.back().notListed, b.notListed) << b.problems;
    }
}

TEST_F(SpecFileTest, NothingHappensWithoutAFileAndAMissingSectionIsEmpty)
{
    CSpecFileProcessor spec;
    spec.LoadSpecFileInfo(L"", pages_);
    EXPECT_NO_THROW(spec.ApplySpecFile(app_.get(), pages_, distribution_));
    // An empty path ends the load before its entering line is logged, so the log has no lines at
    // all.
    EXPECT_EQ(CloseLog(), std::vector<std::string>{});
    CSpecFileProcessor empty;
    // A section the processor does not know is ignored as a whole and is not reported as a
    // problem.
    EXPECT_EQ(LoadAndApply(empty, "[Other]\r\nx=1\r\n"), L"");
    EXPECT_FALSE(empty.IsDialogDisabled(12));
    EXPECT_TRUE(pages_.calls.empty());
}

TEST_F(SpecFileTest, LongSectionsAreReadWhole)
{
    // Far beyond the first buffer: every line must arrive, the last one included.
    std::string file = "[DisableDialogs]\r\n";
    // Each line takes 51 to 53 bytes, so the 400 names add up to 21,090 bytes before End.
    for (int i = 0; i < 400; ++i)
        file += "NotAPage" + std::to_string(i) + std::string(40, 'x') + "\r\n";
    file += "End\r\n[Features]\r\nCore=" + std::string(5000, 'L') + "\r\n";
    CSpecFileProcessor spec;
    // The state comes back in full in the message, so a value cut off at some buffer size would
    // show up as a shorter run of L's.
    EXPECT_EQ(LoadAndApply(spec, file), L"1. Bad Value: [Features] Core = " + std::wstring(5000, L'L') + L"\r\n");
    EXPECT_TRUE(spec.IsDialogDisabled(18));
    // One entering line, 400 unrecognized names and one exiting line make 402. End is recognized
    // and adds none, and the bad value for Core is raised as an error and not logged.
    EXPECT_EQ(CloseLog().size(), 402u);
}

TEST_F(SpecFileTest, GeneratedFileHoldsTheSkeletonAndReadsBack)
{
    CSpecFileProcessor writer;
    // Neither made nor deep exists yet, so creating the file includes creating the folders above
    // it.
    writer.CreateOutputSpecFile(L"C:\\ini\\made\\deep\\answers.ini");
    EXPECT_TRUE(writer.GetProblems().empty());
    std::wstring skeleton;
    KovoToolbox::IniFile::WriteHeaderComment(skeleton);
    const std::string created = ReadBytes(host() / "made" / "deep" / "answers.ini");
    // The new file holds the byte order mark and the header comment, nothing else.
    EXPECT_EQ(created, "\xFF\xFE" + Utf16(skeleton));
    EXPECT_EQ(skeleton.substr(0, skeleton.find(L"\r\n")),
              L"; --------------------------  How to use this file  ---------------------------------");

    // What the pages write when the user leaves them forward.
    writer.ClearSection(L"UserInfo");
    writer.WriteValue(L"UserInfo", L"Name", L"Ada");
    writer.WriteValue(L"UserInfo", L"Company", L"Engines Ltd");
    // Clearing the section first means that answers from an earlier pass through the page cannot
    // survive beside the new ones.
    writer.ClearSection(L"Features");
    writer.WriteValue(L"Features", L"Core", L"Local");
    writer.WriteValue(L"Features", L"Tools", L"Absent");
    writer.WriteValue(L"Directories", L"<RootDirectory1>", L"C:\\Dest");
    writer.ClearSection(L"InstallationType");
    writer.WriteValue(L"InstallationType", L"DefaultRadioButton", L"Typical");
    writer.WriteValue(L"InstallationType", L"HideDialog", L"1");
    writer.WriteValue(L"Settings", L"EndDialogCheckboxDefaultState", L"0");
    // Creation and write failures gather in the writer and come out here, so a run that never
    // calls ThrowErrors would not notice them.
    EXPECT_NO_THROW(writer.ThrowErrors());
    const std::string written = ReadBytes(host() / "made" / "deep" / "answers.ini");
    // The mark must survive the writes, since it tells a reader that the file is UTF-16.
    ASSERT_EQ(written.substr(0, 2), "\xFF\xFE");

    // A second processor, so that what is checked below can only have come from the file and not
    // from the writer's memory.
    CSpecFileProcessor reader;
    reader.LoadSpecFileInfo(L"C:\\ini\\made\\deep\\answers.ini", pages_);
    EXPECT_NO_THROW(reader.ApplySpecFile(app_.get(), pages_, distribution_));
    EXPECT_EQ(pages_.calls, (std::vector<std::wstring>{L"end checkbox 0", L"install type Typical", L"hide install type"}));
    EXPECT_EQ(distribution_.calls, (std::vector<std::wstring>{L"target INSTALLDIR=C:\\Dest"}));
    EXPECT_EQ(reader.GetUserName(), L"Ada");
    EXPECT_EQ(reader.GetCompanyName(), L"Engines Ltd");
    int state = 0;
    bool disallow = false;
    reader.GetFeatureSettings(L"Tools", state, disallow);
    // "Absent" as written comes back as state 2, the same number a hand-written file gives.
    EXPECT_EQ(state, 2);
    // The skeleton's commented page names disable nothing.
    for (int page = 0; page <= 19; ++page)
        EXPECT_FALSE(reader.IsDialogDisabled(page)) << page;
}

// A folder in the way, the read-only host drive, a path of MAX_PATH characters or more: the file is refused whole,
// nothing of its path is made (no folder, no file under the first 259 characters), and the end raises it.
TEST_F(SpecFileTest, OutputThatCannotBeCreatedIsAProblem)
{
    std::filesystem::create_directories(host("taken"));
    // The folder has 7 + 120 + 1 + 130 = 258 characters. A backslash and a one-letter name bring
    // the third case to exactly 260, MAX_PATH, and spec.ini brings the last to 267. No single name
    // is overlong, so the total length alone is the reason for refusal.
    const std::wstring longFolder = L"C:\\ini\\" + std::wstring(120, L'd') + L"\\" + std::wstring(130, L'e');
    const std::wstring exactlyMaxPath = longFolder + L"\\" + std::wstring(MAX_PATH - longFolder.size() - 1, L's');
    // Each refusal says why, in the Windows error's words.
    const std::wstring denied = L"Access is denied.", tooLong = L"The filename or extension is too long.";
    const std::pair<std::wstring, std::wstring> cases[] = {{L"C:\\ini\\taken", denied},
                                                           {L"Z:\\tmp\\kovo-spec-refused.ini", denied},
                                                           {exactlyMaxPath, tooLong},
                                                           {longFolder + L"\\spec.ini", tooLong}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(win32::ToUtf8(path));
        CSpecFileProcessor writer;
        // A failure does not throw here; it is kept as a problem until ThrowErrors.
        writer.CreateOutputSpecFile(path.c_str());
        try {
            writer.ThrowErrors();
            ADD_FAILURE() << "no error";
        } catch (const SpecFileErrors& error) {
            // The entry belongs to no section, so the brackets are empty; the path stands where
            // the key would be and the reason where the value would be.
            EXPECT_EQ(PrintedProblems(error.GetArgument<1>()),
                      L"1. Specified file not found: [] " + path + L" = " + why + L"\r\n");
        }
    }
    // The first long folder name would be valid by itself, so finding it would mean that folders
    // were made before the length of the whole path was checked.
    EXPECT_FALSE(std::filesystem::exists(host() / std::string(120, 'd')));
    // Drive Z: stands for the host's root directory, so the refused file would have appeared in
    // the host's /tmp.
    EXPECT_FALSE(std::filesystem::exists("/tmp/kovo-spec-refused.ini"));
}

}  // namespace
