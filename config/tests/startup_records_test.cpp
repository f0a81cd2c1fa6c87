// The records of the start-up phases: linked distributions (rights, keys, paths, spec-file copies), debug
// logging, the .NET pre-install, the notification check and the page records' enabled flags.
#include "app/InstallerErrors.h"
#include "config/DebugInfo.h"
#include "config/DialogInfo.h"
#include "config/DotNetPreinstall.h"
#include "config/LinkedDistributionInfo.h"
#include "config/PhoneHomeInfo.h"
#include "config_fixture.h"
#include "platform/win32/machine_settings.h"

namespace {

// The tests hand Startup the sections they are about, compare the problem text it answers, and
// then look at the records through config_. Tests that need a single earlier phase call the phases
// themselves instead.
class StartupRecords : public ConfigFixture {
protected:
    // Phases 1 to 5 over kMinimalIni with these sections; answers the problems of phase 5.
    std::wstring Startup(const std::string& sections)
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        // The given sections follow directly after [Typical], so the text has to open with a
        // header of its own; a key placed before one would land in [Typical].
        WriteIni(std::string(kMinimalIni) + "[Installation Types]\nTypical\n[Typical]\nLevel=3\n" + sections);
        EarlyPhases();
        // Only this call is watched, so problems of the earlier phases do not appear in the
        // answer.
        return ProblemsOf([&] { config_->PopulateStartupInfo(); });
    }
    CConfigInfo::LinkedDistributionInfo::InfoMap& Linked()
    {
        return config_->GetLinkedDistributionInfo()->GetLinkedDistributions();
    }
};

TEST_F(StartupRecords, LinkedDistributionsReadTheirSectionsInNameOrder)
{
    WriteFile(L"child.spec", "<spec/>");
    // The problems come in name order, not file order: NoGuid is reported before NoTitle although
    // it is listed after it.
    EXPECT_EQ(Startup("[Linked Distributions]\nZed\nAlpha\nNoTitle\nNoGuid\nSpec\n"
                      "[Alpha]\nTitle=1002\nGUID={A}\nCDPrompt=1001\nIDFile=alpha.id\nVersionMin=1.0\nVersionMax=2.0.0.1\n"
                      "Path=..\\alpha\nVolumeLabel=ignored\nProperties=A=1\n"
                      "[Zed]\nTitle=1000\nGUID={Z}\nVolumeLabel=\\CD2\\\nProperties=B=2,C=3\n"
                      "[NoTitle]\nGUID={N}\n[NoGuid]\nTitle=1000\n"
                      "[Spec]\nTitle=1000\nGUID={S}\nSpecFile=missing.spec\n"),
              L"1. Missing Key: [NoGuid] GUID\r\n2. Missing Key: [NoTitle] Title\r\n"
              L"3. Specified file not found: [Spec] SpecFile = missing.spec\r\n");
    // Five names are listed and three records stay. Alpha has index 0 although Zed is listed
    // first.
    ASSERT_EQ(Linked().GetCount(), 3u);
    const CLinkedDistribution& alpha = Linked().GetAt(0);
    // Title and CDPrompt hold string numbers, and the record gives the text: 1002 becomes Linked
    // Title, 1001 becomes Disk One.
    EXPECT_EQ(alpha.GetTitle(), L"Linked Title");
    EXPECT_EQ(alpha.GetGuid(), L"{A}");
    EXPECT_EQ(alpha.GetMediaPrompt(), L"Disk One");
    EXPECT_EQ(alpha.GetIdFile(), L"alpha.id");
    EXPECT_EQ(alpha.GetVersionMin(), 0x0001000000000000ull);
    EXPECT_EQ(alpha.GetVersionMax(), 0x0002000000000001ull);
    // The relative path is resolved against C:\dist, so ..\alpha becomes C:\alpha. With a Path
    // given, VolumeLabel plays no part.
    EXPECT_EQ(alpha.GetPath(), L"C:\\alpha");
    EXPECT_TRUE(alpha.HasExplicitPath());
    const CLinkedDistribution& zed = Linked().FindByKey(L"Zed");
    EXPECT_EQ(zed.GetTitle(), L"Suite");
    // Zed has no IDFile key, so this is the default name.
    EXPECT_EQ(zed.GetIdFile(), L"qvdist.id");
    EXPECT_EQ(zed.GetPath(), L"..\\CD2");
    EXPECT_FALSE(zed.HasExplicitPath());
    // The properties of the records are joined into one list in record order, so those of Alpha
    // come before those of Zed. Commas separate them, and B=2,C=3 gives two.
    EXPECT_EQ(config_->GetLinkedDistributionInfo()->GetProperties(),
              (std::vector<std::wstring>{L"A=1", L"B=2", L"C=3"}));
    // With three records the last index is 2. Names match by exact case, so zed does not find Zed.
    EXPECT_THROW(Linked().GetAt(3), ObjectNotFound);
    EXPECT_THROW(Linked().FindByKey(L"zed"), ObjectNotFound);
}

TEST_F(StartupRecords, ASpecFileIsCopiedAndTheCopyGoesAtExit)
{
    WriteFile(L"child.spec", "<spec/>");
    // Here the list entry is an item, Child=1, not a bare name; its key names the section to read.
    EXPECT_EQ(Startup("[Linked Distributions]\nChild=1\n[Child]\nTitle=1000\nGUID={C}\nSpecFile=child.spec\n"), L"");
    const std::wstring copy = Linked().GetAt(0).GetSpecFileCopy();
    ASSERT_FALSE(copy.empty());
    // The copy has to be a file apart from the one in the distribution, since it is deleted at
    // exit.
    EXPECT_NE(copy, L"C:\\dist\\child.spec");
    std::ifstream in(Host(copy), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<spec/>");
    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(Host(copy)));
}

TEST_F(StartupRecords, LinkedDistributionsNeedAnAdministratorAndAnEmptySectionDoesNot)
{
    auto settings = win32::MachineSettings::Current();
    settings.isAdmin = false;
    // Saved before the phases run, so that they see a user without administrator rights.
    settings.Save();
    EXPECT_EQ(Startup("[Linked Distributions]\n"), L"");
    EXPECT_EQ(Linked().GetCount(), 0u);
    StartApp(L"");
    // The child's own section is faulty too, but the missing right ends the phase with an
    // exception instead of a list of problems.
    WriteIni(std::string(kMinimalIni) + "[Linked Distributions]\nChild\n[Child]\nTitle=broken\n");
    EarlyPhases();
    EXPECT_THROW(config_->PopulateStartupInfo(), NoAdminPriv);
}

TEST_F(StartupRecords, DebugLogging)
{
    // Used by the case that writes %LOGS%. It belongs to the whole process, so the test removes it
    // again at its end.
    SetEnvironmentVariableW(L"LOGS", L"C:\\logs");
    struct Case {
        const char* debug;
        const wchar_t* problems;
        const wchar_t* mode;
        const wchar_t* path;
        // CostLog counts only beside a Logging key, though that key may be a bad one: the case
        // with just a path still has it on, the case with CostLog alone has it off.
        bool costLog;
    };
    // Mode letters are accepted in either case, and blanks and tabs around the path go. A mode
    // with a wrong letter is reported, yet mode and path are stored; a value without any mode
    // leaves both empty.
    const Case cases[] = {
        {"Logging=l*v C:\\logs\\setup.log\nCostLog=1\n", L"", L"l*v", L"C:\\logs\\setup.log", true},
        {"Logging=LiWeAr!+  \t %LOGS%\\x.log  \n", L"", L"LiWeAr!+", L"C:\\logs\\x.log", false},
        {"Logging=x*v C:\\log.txt\n", L"1. Bad Value: [Debug] Logging = x*v C:\\log.txt\r\n", L"x*v", L"C:\\log.txt", false},
        {"Logging=l*q C:\\log.txt\n", L"1. Bad Value: [Debug] Logging = l*q C:\\log.txt\r\n", L"l*q", L"C:\\log.txt", false},
        {"Logging=C:\\log.txt\nCostLog=1\n", L"1. Bad Value: [Debug] Logging = C:\\log.txt\r\n", L"", L"", true},
        {"CostLog=1\n", L"", L"", L"", false},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        WriteIni(std::string("[Debug]\n") + c.debug);
        Phase1();
        EXPECT_EQ(ProblemsOf([&] { config_->PopulateDebugInfo(); }), c.problems) << c.debug;
        // The section counts as read only when it gave no problem.
        EXPECT_EQ(config_->IsDebugRead(), std::wstring(c.problems).empty());
        const auto* debug = config_->GetDebugInfo();
        EXPECT_EQ(debug->GetLogMode(), c.mode) << c.debug;
        EXPECT_EQ(debug->GetLogFilePath(), c.path) << c.debug;
        EXPECT_EQ(debug->IsCostLogEnabled(), c.costLog) << c.debug;
    }
    SetEnvironmentVariableW(L"LOGS", nullptr);
}

TEST_F(StartupRecords, DotNetPreinstall)
{
    struct Case {
        const char* section;
        const wchar_t* problems;
        bool dotNet35, dotNet40, ignoreReboot;
        // Null means that the path is not checked for this case.
        const wchar_t* path;
    };
    // The first case shows that yes does not switch the option on, and that a bad version then
    // goes unreported. Relative paths are resolved against C:\dist, while D:\fx.exe stays as it
    // is. The flag stays on even when the other keys are bad or missing.
    const Case cases[] = {
        {"DotNet35Preinstall=1\nDotNet40Preinstall=yes\nDotNet40Version=bad\n", L"", true, false, false, L""},
        {"DotNet40Preinstall=1\nDotNet40IgnoreReboot=1\nDotNet40Version=4.0.30319\nDotNet40ProductCode={N}\n"
         "DotNet40Path=dotnet\\dotNetFx40.exe\n",
         L"", false, true, true, L"C:\\dist\\dotnet\\dotNetFx40.exe"},
        {"DotNet40Preinstall=1\nDotNet40Version=4.0\nDotNet40ProductCode={N}\nDotNet40Path=D:\\fx.exe\n", L"", false,
         true, false, L"D:\\fx.exe"},
        {"DotNet40Preinstall=1\nDotNet40Version=0\n",
         L"1. Bad Value: [DotNetPreinstall] DotNet40Version = 0\r\n"
         L"2. Missing Key: [DotNetPreinstall] DotNet40ProductCode\r\n"
         L"3. Missing Key: [DotNetPreinstall] DotNet40Path\r\n",
         false, true, false, L""},
        {"DotNet40Preinstall=1\nDotNet40Version=4.0\nDotNet40ProductCode={N}\nDotNet40Path=a|b?.exe\n",
         L"1. Specified file not found: [DotNetPreinstall] DotNet40Path = a|b?.exe\r\n", false, true, false, nullptr},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        WriteIni(std::string(kMinimalIni) + "[DotNetPreinstall]\n" + c.section);
        Phase1();
        // The phases before the .NET one are run outside ProblemsOf, so just the problems of that
        // one are compared.
        config_->PopulateDebugInfo();
        config_->LoadLanguageResource();
        EXPECT_EQ(ProblemsOf([&] { config_->PopulateDotNetInfo(); }), c.problems) << c.section;
        const auto* dotNet = config_->GetDotNetPreinstall();
        EXPECT_EQ(dotNet->IsDotNet35Preinstall(), c.dotNet35) << c.section;
        EXPECT_EQ(dotNet->IsDotNet40Preinstall(), c.dotNet40) << c.section;
        EXPECT_EQ(dotNet->IsDotNet40RebootIgnored(), c.ignoreReboot) << c.section;
        if (c.path) {
            EXPECT_EQ(std::wstring(dotNet->GetDotNet40Path().GetString()), c.path) << c.section;
        }
        config_->FreeResourceModules();
    }
}

TEST_F(StartupRecords, NotificationCheck)
{
    CreateDirectoryW(L"C:\\dist\\nudge", nullptr);
    WriteFile(L"nudge\\nudgel.dll", "x");
    WriteFile(L"nudge\\nudgelupdates.dll", "x");
    WriteFile(L"nudge\\RVKSystemUtility.dll", "x");
    // The key is found in small letters too, and a DefaultState of 2 counts as on.
    EXPECT_EQ(Startup("[PhoneHome]\nlibpath=nudge\nVisible=0\nDefaultState=2\n"), L"");
    const auto* phoneHome = config_->GetPhoneHomeInfo();
    EXPECT_FALSE(phoneHome->IsPageVisible());
    EXPECT_TRUE(phoneHome->GetDefaultState());
    EXPECT_EQ(phoneHome->GetLibraryPath(), L"C:\\dist\\nudge");
    EXPECT_EQ(phoneHome->GetSectionName(), L"");

    StartApp(L"");
    // Without LibPath the libraries are looked for in C:\dist itself, so the ones written to nudge
    // above do not help, and each of the three is reported. DefaultState is on when its key is
    // absent.
    EXPECT_EQ(Startup("[PhoneHome]\nVisible=0\n"),
              L"1. Missing Key: [PhoneHome] LibPath\r\n"
              L"2. Specified file not found: [PhoneHome] A dll in the directory keyed by LibPath cannot be found  = "
              L"C:\\dist\\nudgel.dll\r\n"
              L"3. Specified file not found: [PhoneHome] A dll in the directory keyed by LibPath cannot be found  = "
              L"C:\\dist\\nudgelupdates.dll\r\n"
              L"4. Specified file not found: [PhoneHome] A dll in the directory keyed by LibPath cannot be found  = "
              L"C:\\dist\\RVKSystemUtility.dll\r\n");
    EXPECT_FALSE(config_->GetPhoneHomeInfo()->IsPageVisible());
    EXPECT_TRUE(config_->GetPhoneHomeInfo()->GetDefaultState());

    StartApp(L"/disableNotificationCheck");
    // The same section gives no problems once the switch is on the command line, and the default
    // state turns off.
    EXPECT_EQ(Startup("[PhoneHome]\nVisible=0\n"), L"");
    EXPECT_FALSE(config_->GetPhoneHomeInfo()->GetDefaultState());
    StartApp(L"");
    // A section without keys is no error, unlike one that holds only Visible: the page just stays
    // hidden.
    EXPECT_EQ(Startup("[PhoneHome]\n"), L"");
    EXPECT_FALSE(config_->GetPhoneHomeInfo()->IsPageVisible());
}

TEST_F(StartupRecords, PagesAreEnabledByTheirDialogsKey)
{
    EXPECT_EQ(Startup("[Dialogs]\nLicense2=0\nWelcome=0\nFeatureTree=no\nEnd=5\n"), L"");
    struct Case {
        int page;
        bool registered;
        bool enabled;
    };
    // Page 3 lies in the valid range but has no record: GetDialogInfo answers true and leaves a
    // null pointer, and the page counts as disabled. Page 11 is License2, switched off by its 0.
    const Case cases[] = {
        {1, true, true},   {2, true, true},   {3, false, false}, {7, true, false}, {10, true, true},
        {11, true, false}, {12, true, false}, {18, true, true},
    };
    for (const auto& c : cases) {
        CConfigInfo::DialogInfo* dialog = nullptr;
        EXPECT_TRUE(config_->GetDialogInfo(c.page, dialog));
        EXPECT_EQ(dialog != nullptr, c.registered) << c.page;
        EXPECT_EQ(config_->IsDialogEnabled(c.page), c.enabled) << c.page;
    }
    CConfigInfo::DialogInfo* dialog = nullptr;
    // False is the answer for numbers outside 1 to 18 only, so a caller has to test the pointer as
    // well.
    EXPECT_FALSE(config_->GetDialogInfo(0, dialog));
    EXPECT_FALSE(config_->GetDialogInfo(19, dialog));
    ASSERT_TRUE(config_->GetDialogInfo(11, dialog));
    EXPECT_EQ(dialog->GetSectionName(), L"License2");
    EXPECT_EQ(dialog->GetDialogSectionName(), L"License2Dialog");
}

}  // namespace
