// setup's command line, parsed from a real process command line by the class library: the switch table with
// its end checks, pending values, properties, languages, the merged log settings and the usage text.
#include "app/OrlaInstallerApp.h"
#include "app/PropertyLookup.h"
#include "platform/win32/command_line.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Parses the arguments as setup would get them after its program name.
struct Parsed {
    // The app member is already built when this body runs, so the parser has to read the process
    // command line during ParseCommandLine and not at construction. The program name comes first
    // because a process command line starts with it.
    explicit Parsed(const std::wstring& arguments)
    {
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        app.ParseCommandLine(app.GetCmdLine());
    }
    // The process command line is global to the test program; putting it back keeps these
    // arguments out of later tests.
    ~Parsed() { win32::SetProcessCommandLine(L"setup.exe"); }
    kovo_testing::ScratchFolder folder{"command-line"};
    COrlaInstallerApp app;
    const COrlaCmdLine& line() { return app.GetCmdLine(); }
};

// One row of the table: the arguments, whether the line must be refused, and a check of the parsed
// values. The check may be null where only the refusal matters.
struct TokenCase {
    const wchar_t* arguments;
    bool error;
    std::function<void(const COrlaCmdLine&)> check;
};

// The rows fix the numbers behind the UI modes: 4 without any switch, 0 for /q and /qn, 1 for /qb,
// 2 for /qb-, 8 for /linked, 16 for /linkedcustom and 32 for /qf. A quiet mode also needs
// /acceptlicenses, which is checked once the whole line has been read.
TEST(CommandLine, TokenTableAndEndChecks)
{
    // Case matters for some switches and not for others: /QN, /R:F and /LOG are refused, while
    // /K:N, /TREE and /Level are accepted. Numbers are read up to the first character that does
    // not fit, so /level 12abc gives 12 and /masterhWnd 1A2bZ gives hexadecimal 1A2B, but a value
    // with no usable digit, a level of zero or an overflowing number is an error.
    const std::vector<TokenCase> cases = {
        {L"", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 4); EXPECT_EQ(c.GetCommandLineText(), L""); }},
        {L"-qb- /acceptlicenses yes", false,
         [](const COrlaCmdLine& c) {
             // The text is rebuilt from the parsed arguments: a leading dash becomes a slash, and
             // a space follows each argument, including the last.
             EXPECT_EQ(c.GetUIMode(), 2);
             EXPECT_EQ(c.GetAcceptLicenses(), 1);
             EXPECT_EQ(c.GetCommandLineText(), L"/qb- /acceptlicenses yes ");
         }},
        {L"/qb /acceptlicenses no", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 1); EXPECT_EQ(c.GetAcceptLicenses(), 0); }},
        {L"/qn /acceptlicenses YES", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 0); }},
        {L"/qf /acceptlicenses yes", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 32); }},
        {L"/qx /acceptlicenses yes", true, nullptr},
        {L"/QN", true, nullptr},
        {L"/q", true, nullptr},  // quiet without /acceptlicenses
        {L"/acceptlicenses maybe", true, nullptr},
        {L"/r", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetRestartOption(), 1); }},
        {L"/r:n", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetRestartOption(), 1); }},
        {L"/r:f", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetRestartOption(), 2); }},
        {L"/R:F", true, nullptr},
        {L"/r:x", true, nullptr},
        {L"/K:N", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsLinkingDisabled()); }},
        {L"/k", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsLinkingDisabled()); }},
        {L"/k:y", false, [](const COrlaCmdLine& c) { EXPECT_FALSE(c.IsLinkingDisabled()); }},
        {L"/cache c.xml", false,
         [](const COrlaCmdLine& c) {
             // Plain /cache turns on both kinds. With a suffix only the letters given count, and
             // they are taken in the order f, then x: /CACHE:FX sets both, /cache:xf only the
             // custom executes.
             EXPECT_TRUE(c.CacheCustomExecutes());
             EXPECT_TRUE(c.CacheExtraFeatureInfo());
             EXPECT_EQ(c.GetCacheFile(), L"c.xml");
         }},
        {L"/cache:xf c.xml", false,
         [](const COrlaCmdLine& c) { EXPECT_TRUE(c.CacheCustomExecutes()); EXPECT_FALSE(c.CacheExtraFeatureInfo()); }},
        {L"/CACHE:FX c.xml", false,
         [](const COrlaCmdLine& c) { EXPECT_TRUE(c.CacheCustomExecutes()); EXPECT_TRUE(c.CacheExtraFeatureInfo()); }},
        {L"/cache:f c.xml", false,
         [](const COrlaCmdLine& c) { EXPECT_FALSE(c.CacheCustomExecutes()); EXPECT_TRUE(c.CacheExtraFeatureInfo()); }},
        {L"/cache:z c.xml", true, nullptr},
        {L"/cache", true, nullptr},  // no cache file
        {L"/log", true, nullptr},    // no log file
        {L"/log C:\\x.log", false,
         [](const COrlaCmdLine& c) {
             // Plain /log stands for the modes l*v together with the cost log. A switch with its
             // own modes, such as /l*v+ in a later row, keeps them as typed and does not ask for
             // the cost log. The file name may come after another switch, as in "/log /q path".
             EXPECT_TRUE(c.IsLogRequested());
             EXPECT_TRUE(c.IsCostLogRequested());
             EXPECT_EQ(c.GetMsiLogModes(), L"l*v");
             EXPECT_EQ(c.GetLogFile(), L"C:\\x.log");
         }},
        {L"/log /q path /acceptlicenses yes", false,
         [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetLogFile(), L"path"); EXPECT_EQ(c.GetUIMode(), 0); }},
        {L"/l*v+ x.log", false,
         [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetMsiLogModes(), L"l*v+"); EXPECT_FALSE(c.IsCostLogRequested()); }},
        {L"/LOG x.log", true, nullptr},
        {L"/L*v x.log", true, nullptr},
        {L"/lz x.log", true, nullptr},
        {L"/Level 3", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetInstallLevel(), 3); }},
        {L"/level 12abc", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetInstallLevel(), 12); }},
        {L"/level 0", true, nullptr},
        {L"/level 18446744073709551617", true, nullptr},  // does not wrap round to 1
        {L"/VolumePath4294967297 d:\\", true, nullptr},
        {L"/TREE", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.OpenOnFeatureTree()); }},
        {L"/?", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsHelpRequested()); }},
        {L"/help", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsHelpRequested()); }},
        {L"/h anything", false,
         [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsHelpRequested()); EXPECT_EQ(c.GetSpecFile(), L"anything"); }},
        {L"first.txt second.txt", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetSpecFile(), L"second.txt"); }},
        {L"/linked", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 8); }},
        {L"/linkedcustom", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 16); }},
        {L"/masterhWnd 1A2bZ", false,
         [](const COrlaCmdLine& c) { EXPECT_EQ(reinterpret_cast<uintptr_t>(c.GetMasterWindow()), 0x1A2Bu); }},
        {L"/masterhWnd zz", true, nullptr},
        {L"/ini a.ini /root Z:\\dist /diskPromptDir D:\\ /delexe /gdb", false,
         [](const COrlaCmdLine& c) {
             // Four switches with values and two without on one line, showing that each value
             // reaches the switch before it and that a switch without a value does not disturb the
             // others.
             EXPECT_EQ(c.GetIniFile(), L"a.ini");
             EXPECT_EQ(c.GetRootFolder(), L"Z:\\dist");
             EXPECT_EQ(c.GetDiskPromptDir(), L"D:\\");
             EXPECT_TRUE(c.DeleteProgramAtRestart());
             EXPECT_TRUE(c.GetWizardDrawingSwitch());
         }},
        {L"/VolumePath2 d:\\ /volumepath2 e:\\", false,
         [](const COrlaCmdLine& c) {
             // The volume number is part of the switch, starts at 1 and is found whatever the case
             // of the letters. A volume that was not given makes the getter return false.
             std::wstring path;
             EXPECT_TRUE(c.GetVolumePath(2, path));
             EXPECT_EQ(path, L"d:\\");  // the first path of a volume stays
             EXPECT_FALSE(c.GetVolumePath(1, path));
         }},
        {L"/VolumePath0 d:\\", true, nullptr},
        {L"/VolumePath d:\\", true, nullptr},
        {L"/qvpathsValidateDirTable", true, nullptr},  // taken for a q option first
        {L"/QVPATHSVALIDATEDIRTABLE", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.ValidatePathsTable()); }},
        {L"/generatespecfile out.txt in.txt", true, nullptr},
        {L"/generatespecfile out.txt /q /acceptlicenses yes", false,
         [](const COrlaCmdLine& c) {
             // Writing a spec file needs the dialogs, so /q is overridden and the mode returns to
             // 4. The licence check still applies: the next row, the same line without
             // /acceptlicenses, is refused. An input spec file is refused in this mode as well.
             EXPECT_EQ(c.GetUIMode(), 4);
             EXPECT_TRUE(c.GenerateSpecFile());
             EXPECT_EQ(c.GetOutputSpecFile(), L"out.txt");
         }},
        {L"/generatespecfile out.txt /q", true, nullptr},
        {L"/generatespecfile", true, nullptr},
        {L"/cost:MSI /confirmCriticalWarnings /disableNotificationCheck", false,
         [](const COrlaCmdLine& c) {
             // The word after /cost: selects one kind of costing and leaves the other off; a word
             // that is neither msi nor kovo is an error, as /cost:both shows.
             EXPECT_TRUE(c.IsInstallerCostingRequested());
             EXPECT_FALSE(c.IsEngineCostingRequested());
             EXPECT_TRUE(c.ConfirmCriticalWarnings());
             EXPECT_TRUE(c.IsNotificationCheckDisabled());
         }},
        {L"/cost:kovo", false, [](const COrlaCmdLine& c) { EXPECT_TRUE(c.IsEngineCostingRequested()); }},
        {L"/cost:both", true, nullptr},
        {L"/regdist d", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetRegisterDistribution(), 3); }},
        {L"/regdist y", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetRegisterDistribution(), 1); }},
        {L"/regdist n", true, nullptr},
        {L"/installCache:once", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetInstallCacheMode(), 3); }},
        {L"/installcache:DISABLE", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetInstallCacheMode(), 2); }},
        {L"/installCache", true, nullptr},
        {L"/installCache:sometimes", true, nullptr},
        {L"/cacheProductInstallers no", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetCacheProductInstallers(), 0); }},
        {L"/reinstall", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUIMode(), 4); }},
        {L"/frobnicate", true, nullptr},
        {L"/lang deu /eulaLang 1041", false,
         [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUILanguage(), 7); EXPECT_EQ(c.GetEulaLanguage(), 1041); }},
        {L"/lang 1041", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUILanguage(), 1041); EXPECT_EQ(c.GetEulaLanguage(), 0); }},
        {L"/lang CHINESESIMPLIFIED", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetUILanguage(), 2052); }},
        {L"/lang klingon", true, nullptr},
        {L"/lang", false, [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetPendingValue(), COrlaCmdLine::kUiLanguage); }},
        {L"/lang /tree", false,
         [](const COrlaCmdLine& c) { EXPECT_EQ(c.GetPendingValue(), COrlaCmdLine::kNone); EXPECT_EQ(c.GetUILanguage(), 0); }},
    };
    for (const auto& c : cases) {
        // Narrowing each wide character to a char is lossless here because the arguments in the
        // table are ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        Parsed parsed(c.arguments);
        // A mismatch does not stop the loop, so one run reports every row that fails.
        EXPECT_EQ(parsed.line().HasError(), c.error);
        // Calling an empty std::function would throw, so rows without a check are skipped here.
        if (c.check)
            c.check(parsed.line());
    }
}

// A refused line names the first switch it got wrong, as its text writes it; the end checks name the switch they
// found wanting.
TEST(CommandLine, TheFirstWrongSwitchIsNamed)
{
    // The switch is reported with a slash even if it was typed with a dash. When the value is at
    // fault it is included, as in "/level 0"; when the switch itself is wrong, as with
    // /VolumePath0, the value is left out. In "/lang /gdb klingon" the /gdb takes no value, so
    // klingon still goes to /lang. An empty string means the line is accepted.
    const struct {
        const wchar_t* arguments;
        const wchar_t* rejected;
    } cases[] = {
        {L"/q /acceptlicenses yes /quite", L"/quite"},
        {L"-frobnicate /nonsense", L"/frobnicate"},
        {L"/qx /acceptlicenses yes", L"/qx"},
        {L"/r:x", L"/r:x"},
        {L"/l*z C:\\l.txt", L"/l*z"},
        {L"/level 0", L"/level 0"},
        {L"/acceptlicenses maybe", L"/acceptlicenses maybe"},
        // The value goes to the switch still waiting for one.
        {L"/level 3 /masterhWnd zz", L"/masterhWnd zz"},
        {L"/lang /gdb klingon", L"/lang klingon"},
        {L"/prop =1", L"/prop =1"},
        {L"/VolumePath0 d:\\", L"/VolumePath0"},
        {L"/log", L"/log"},
        {L"/qb", L"/qb"},
        {L"/cache:f", L"/cache:f"},
        {L"/generatespecfile out.txt in.txt", L"/generatespecfile out.txt in.txt"},
        {L"/q /acceptlicenses yes /log C:\\l.txt", L""},
    };
    for (const auto& c : cases) {
        Parsed parsed(c.arguments);
        // The expected error flag is derived from the text: a first character other than the
        // terminator means there is a rejected switch.
        EXPECT_EQ(parsed.line().HasError(), *c.rejected != 0) << c.arguments;
        EXPECT_EQ(parsed.line().GetRejectedParameter(), c.rejected) << c.arguments;
    }
}

TEST(CommandLine, PropertiesAndDisabledLicences)
{
    // A comma separates properties unless a backslash precedes it, so A=1\,2,B=3 gives A the value
    // "1,2" and B the value "3"; any other backslash stays in the value. Spaces before a name are
    // dropped, and the first value of a repeated name wins. An empty value is allowed, but an
    // empty name or a missing equals sign refuses the line and leaves no properties.
    const struct {
        const wchar_t* arguments;
        bool error;
        std::map<std::wstring, std::wstring> properties;
    } cases[] = {
        {L"/prop A=1\\,2,B=3", false, {{L"A", L"1,2"}, {L"B", L"3"}}},
        {L"/prop A=1,A=2", false, {{L"A", L"1"}}},
        {L"/prop \"  A=x, b=y\\z\"", false, {{L"A", L"x"}, {L"b", L"y\\z"}}},
        {L"/prop a=1,B=2", false, {{L"B", L"2"}, {L"a", L"1"}}},
        {L"/prop =1", true, {}},
        {L"/prop ,A=1", true, {}},
        {L"/prop A", true, {}},
        {L"/prop A=", false, {{L"A", L""}}},
    };
    for (const auto& c : cases) {
        Parsed parsed(c.arguments);
        EXPECT_EQ(parsed.line().HasError(), c.error) << c.arguments;
        EXPECT_EQ(parsed.line().GetProperties(), c.properties) << c.arguments;
    }
    // Entries are separated by semicolons and split at their first colon, so Y:a:b holds "a:b"
    // under Y. Names compare without case and the first entry wins, which is why x finds 1 and not
    // 2. An entry without a colon is kept under the empty name, and the empty entry after it does
    // not replace it.
    Parsed eulas(L"/disableEULAs X:1;x:2;plain;;Y:a:b");
    std::wstring value;
    EXPECT_TRUE(eulas.line().GetDisabledEulaEntry(L"x", value));
    EXPECT_EQ(value, L"1");
    EXPECT_TRUE(eulas.line().GetDisabledEulaEntry(L"y", value));
    EXPECT_EQ(value, L"a:b");
    EXPECT_TRUE(eulas.line().GetDisabledEulaEntry(L"", value));
    EXPECT_EQ(value, L"plain");
    EXPECT_FALSE(eulas.line().GetDisabledEulaEntry(L"Z", value));
    // A failed lookup clears the output, which still held "plain" from the lookup before.
    EXPECT_EQ(value, L"");
}

// Supplies the merged properties from a fixed table in place of the app's own source, so the
// lookup order can be tested without an ini file.
class MergedPropertiesApp : public COrlaInstallerApp {
public:
    bool GetMergedPropertyValue(const wchar_t* name, std::wstring& value) override
    {
        const std::map<std::wstring, std::wstring> merged = {{L"SHARED", L"ini"}, {L"QVKOVOSUITELINKEDDIST", L"1"},
                                                             {L"onlyini", L"v"}};
        // The map compares names exactly, so a name in another case is not found, and the output
        // is left alone when the answer is false.
        const auto found = merged.find(name);
        if (found == merged.end())
            return false;
        value = found->second;
        return true;
    }
};

TEST(CommandLine, PropertyLookupPrefersTheCommandLineAndComparesExactly)
{
    kovo_testing::ScratchFolder folder("property-lookup");
    // No Parsed object is used here because the app has to be the derived class, so the command
    // line is set and put back by hand.
    win32::SetProcessCommandLine(L"setup.exe /prop SHARED=cmd,Only=c");
    MergedPropertiesApp app;
    app.ParseCommandLine(app.GetCmdLine());
    std::wstring value;
    // GetPropertyValue is given no app, so it has to find the one under test by itself. SHARED
    // exists in both places with different values and must come from the command line; onlyini
    // exists only in the merged table, which is asked second.
    EXPECT_TRUE(GetPropertyValue(L"SHARED", value));
    EXPECT_EQ(value, L"cmd");
    EXPECT_TRUE(GetPropertyValue(L"onlyini", value));
    EXPECT_EQ(value, L"v");
    // The command line has "Only" and the merged table "onlyini"; a difference in case alone must
    // make both lookups fail.
    EXPECT_FALSE(GetPropertyValue(L"only", value));
    EXPECT_FALSE(GetPropertyValue(L"ONLYINI", value));
    EXPECT_FALSE(GetPropertyValue(L"", value));
    // The command line does not mention this setting, so the answer has to come from the merged
    // QVKOVOSUITELINKEDDIST value of 1.
    EXPECT_TRUE(app.GetCmdLine().IsSuiteLinkedDistribution());
    win32::SetProcessCommandLine(L"setup.exe");
}

TEST(CommandLine, LogModesGiveInstallerFlagsAndAttributes)
{
    // Each letter contributes one bit and the bits are combined: i, w and e give 0x10 + 0x4 + 0x2
    // = 0x16. The star stands for 0xFDF, which leaves out the verbose bit 0x1000, so l*v gives
    // 0x1FDF; /l without letters and a line without any log switch give the same. Letters after
    // the l may be upper case. The attributes are separate: + adds 1 (append) and ! adds 2 (flush
    // each line), so "+!" gives 3.
    const struct {
        const wchar_t* arguments;
        DWORD flags;
        DWORD attributes;
    } cases[] = {
        {L"/log x.log", 0x1FDF, 0},        {L"/l x.log", 0x1FDF, 0},  {L"/liwe x.log", 0x16, 0},
        {L"/lv+! x.log", 0x1000, 3},       {L"/l* x.log", 0xFDF, 0},  {L"/lMOAR x.log", 0x381, 0},
        {L"/lpc! x.log", 0xC00, 2},        {L"", 0x1FDF, 0},
    };
    for (const auto& c : cases) {
        Parsed parsed(c.arguments);
        EXPECT_EQ(parsed.app.GetMsiLogModeFlags(), c.flags) << c.arguments;
        EXPECT_EQ(parsed.app.GetMsiLogAttributes(), c.attributes) << c.arguments;
    }
}

TEST(CommandLine, UsageTextWhole)
{
    // The whole text is compared character by character, including the spaces before some line
    // ends, so any change to the usage text has to be made here too. The adjacent literals join
    // into one string, and a line of help ends only where \n is written.
    EXPECT_EQ(
        std::wstring(COrlaCmdLine::UsageOptions()),
        L" [Specfile] [/q[b|f]] [/acceptlicenses yes/no] [/r[:n|:f]] [/k:n] [/cache[:[f][x]] <cacheFile>] "
        L"[/cacheProductInstallers yes/no] [/log <logfile>] [/generatespecfile <specfile>] [/h] [/?]\n\n"
        L"/?, /h - Display this help\n"
        L"/q - Run silently.  For a basic installation mode, use /qb. For a basic full mode, which shows full UIs after "
        L"the installation is complete, use /qf. When /q option is used, /AcceptLicenses must also be supplied. \n"
        L"/AcceptLicenses - \"yes\" if you agree with the license agreements, \"no\" if you reject them. License files "
        L"can be found on the CD. This command line argument is valid only when /q option is used, otherwise it is "
        L"ignored. \n"
        L"/log - Generate log file.  Equivalent to using MSI /l*v and /costlog\n"
        L"/r, /r:n - Suppress final reboot\n"
        L"/r:f - Force final reboot to occur\n"
        L"/k:n    Disable distribution linking\n"
        L"/cache:fx    Skip extra feature info (:f) and/or custom executes (:x) and cache to a file instead.\n"
        L"/cacheProductInstallers - Change the default installer caching behavior:\n"
        L"    yes - Cache all products installed during this install session\n"
        L"    no - Do not cache any products installed during this install session\n"
        L"/disableNotificationCheck  - Disable check for updated product notifications.\n"
        L"/confirmCriticalWarnings  - Allow the installer to continue even if Critical Warnings are found in the check "
        L"for updated notifications. This option does not allow installation to continue if fatal conditions are "
        L"found. This command line argument is valid when used with the /q option.\n"
        L"/generatespecfile - Generates an output spec file based on the user input to the installer dialogs. When "
        L"the installer runs in this mode, no actual installation will be performed. Even if the /q flag is present, "
        L"the installer runs in full UI mode. An input spec file cannot be used in this mode.\n\n"
        L"For automated software installation, see the Quorvant documentation on installing software without user "
        L"interaction.");
}

}  // namespace
