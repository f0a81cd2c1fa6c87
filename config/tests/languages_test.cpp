// Languages of a distribution: the language of the run, the best-language lookups, and the custom and localized
// standard resource DLLs, plain or packed in a cabinet.
#include "app/InstallerErrors.h"
#include "config/DistributionInfo.h"
#include "config/LangIdMap.h"
#include "config_fixture.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

namespace {

// Both languages get the same value, so a test doesn't depend on which of them the choice reads.
// Starting from the current settings keeps the others as they are. Call it before the load, which
// is when the language is chosen.
void SetUserLanguage(LANGID language)
{
    auto settings = win32::MachineSettings::Current();
    settings.userLocale = language;
    settings.uiLanguage = language;
    settings.Save();
}

// A language id holds the primary language in its low 10 bits and the sublanguage above them:
// 1031, 2055 and 3079 are 1, 2 and 3 times 1024 plus 7, and 7 alone is neutral German. Rank 4 is
// an exact match, 3 neutral, 2 another sublanguage, 1 the first entry for want of a match, and 0
// an empty list.
TEST(UILanguageRank, TheWalkKeepsTheBestRankAndStopsAtAnExactMatch)
{
    struct Case {
        std::vector<LANGID> languages;
        LANGID wanted;
        LANGID chosen;
        int rank;
    };
    const Case cases[] = {
        {{1033, 1031}, 3079, 1031, 2},      // German (Austria) takes German (Germany)
        {{1033, 7}, 2055, 7, 3},            // German (Switzerland) takes neutral German
        {{1041, 1033}, 1036, 1041, 1},      // nothing French: the first entry
        {{1031, 7, 3079}, 3079, 3079, 4},   // the exact entry wins over the neutral one
        {{7, 1031}, 3079, 7, 3},            // neutral beats another sublanguage met later
        {{1049, 1031}, 1049, 1049, 4},
        {{}, 1033, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that the rank is written even for an empty list, where it becomes
        // 0.
        int rank = -1;
        EXPECT_EQ(CConfigInfo::DistributionInfo::ChooseLanguage(c.languages, c.wanted, rank), c.chosen) << c.wanted;
        EXPECT_EQ(rank, c.rank) << c.wanted;
    }
}

TEST(LangIdMapLookups, FindBestPrefersExactThenNeutralThenSublanguageThenDefaultThenEnglish)
{
    // Each value is the decimal text of its own key, so the string that comes back tells which
    // entry was chosen.
    auto make = [](std::initializer_list<LANGID> languages) {
        LangIdMap<std::wstring> map;
        for (LANGID language : languages)
            map.Insert(language, std::to_wstring(language));
        return map;
    };
    struct Case {
        LangIdMap<std::wstring> map;
        LANGID wanted;
        LANGID defaultLanguage;
        const wchar_t* found;
    };
    const Case cases[] = {
        {make({1031}), 1041, 1033, L"1031"},               // nothing matches: the first entry
        {make({9, 1031}), 1041, 1033, L"9"},               // nothing matches: English
        {make({1031, 1033, 1041}), 1041, 1033, L"1041"},
        {make({7, 1031, 2055}), 3079, 1033, L"7"},         // neutral German over other German
        {make({1031, 2055}), 3079, 1033, L"1031"},         // the first other German
        {make({1033, 1036}), 1031, 1036, L"1036"},         // the default
        {make({1036, 1049}), 1031, 1033, L"1036"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LangIdMap<std::wstring>::FindBest(c.wanted, c.map, c.defaultLanguage), c.found) << c.wanted;
    // An empty map has not even a first entry to fall back on, so the lookup throws and has no
    // default value to return.
    EXPECT_THROW(LangIdMap<std::wstring>::FindBest(1033, LangIdMap<std::wstring>(), 1033), ObjectNotFound);
}

TEST(LangIdMapLookups, FindSameLanguageTakesExactElseTheLastOfTheFamilyUpToANeutralEntry)
{
    LangIdMap<std::wstring> map;
    // The keys go in unsorted on purpose: the walk sees 7, 1031, 1033, 2055, 3079 whatever the
    // order of insertion.
    for (LANGID language : {1031, 2055, 7, 3079, 1033})
        map.Insert(language, std::to_wstring(language));
    std::wstring value;
    EXPECT_TRUE(LangIdMap<std::wstring>::FindSameLanguage(map, 1033, value));
    EXPECT_EQ(value, L"1033");
    // Ascending order: 7 (neutral) comes first and ends the walk.
    EXPECT_TRUE(LangIdMap<std::wstring>::FindSameLanguage(map, 5127, value));
    EXPECT_EQ(value, L"7");
    // Without a neutral entry the walk goes on to the end and the last German entry, 2055, wins.
    // FindBest differs here: over 1031 and 2055 it returns the first.
    LangIdMap<std::wstring> noNeutral;
    noNeutral.Insert(1031, L"de");
    noNeutral.Insert(2055, L"ch");
    EXPECT_TRUE(LangIdMap<std::wstring>::FindSameLanguage(noNeutral, 3079, value));
    EXPECT_EQ(value, L"ch");
    // A failed lookup leaves the output alone, so a caller can put a default into it beforehand.
    value = L"untouched";
    EXPECT_FALSE(LangIdMap<std::wstring>::FindSameLanguage(noNeutral, 1036, value));
    EXPECT_EQ(value, L"untouched");
}

using Languages = ConfigFixture;

// Supplies the keys that phase 3 would otherwise report as missing, so the expected lists hold
// problems of [Localization] only. It opens a new section and must follow a line end.
const char* kDistributionTail =
    "[Distribution]\nTitle=1000\nGUID={G}\nVersion=1.0\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n";

TEST_F(Languages, LocalizationProblemsAndTheChosenLanguage)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    struct Case {
        std::string localization;
        LANGID user;
        LANGID chosen;
        bool forced;
        const wchar_t* problems;
    };
    // User language 3079 takes 1031 as another German. CustomRes0009 doesn't stand in for 1033,
    // and 1033 needs no StandardRes while 1041 does. A forced 1036 that isn't listed is reported
    // and the first language, 1033, is taken even though the user's 1031 is listed; the choice
    // still counts as forced. Leading zeros and lower-case keys are accepted. Without Languages
    // the chosen language is 0.
    const Case cases[] = {
        {"Languages=1033,1031\nCustomRes1033=custom.dll\nCustomRes1031=custom.dll\nStandardRes1031=std.dll\n", 3079, 1031,
         false, L""},
        {"Languages=1033,1041\nCustomRes0009=custom.dll\nCustomRes1041=custom.dll\n", 1033, 1033, false,
         L"1. Missing Key: [Localization] CustomRes1033\r\n2. Missing Key: [Localization] StandardRes1041\r\n"},
        {"Languages=1033,1031\nForceLanguage=1036\nCustomRes1033=custom.dll\nCustomRes1031=custom.dll\n"
         "StandardRes1031=std.dll\n",
         1031, 1033, true, L"1. Bad Value: [Localization] ForceLanguage\r\n"},
        {"Languages=01033\nforcelanguage=01033\ncustomres1033=custom.dll\n", 1031, 1033, true, L""},
        {"CustomRes1033=custom.dll\n", 1033, 0, false, L"1. Missing Key: [Localization] Languages\r\n"},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        SetUserLanguage(c.user);
        WriteFile(L"std.dll", "");
        // The target already exists, so without overwrite_existing the copy would fail with an
        // exception.
        std::filesystem::copy_file(CustomDll(), Host(L"C:\\dist\\std.dll"),
                                   std::filesystem::copy_options::overwrite_existing);
        WriteIni("[Localization]\n" + c.localization + kDistributionTail);
        Phase1();
        EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }), c.problems) << c.localization;
        const auto* distribution = config_->GetDistributionInfo();
        EXPECT_EQ(distribution->GetUILanguage(), c.chosen) << c.localization;
        EXPECT_EQ(distribution->IsLanguageForced(), c.forced) << c.localization;
        config_->FreeResourceModules();
    }
}

TEST_F(Languages, TheCommandLineLanguageForcesTheChoice)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    StartApp(L"/lang 1041");
    WriteIni(std::string("[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n") + kDistributionTail);
    Phase1();
    // The ini has no ForceLanguage; a bad language from the command line is reported under that
    // key all the same. 1041 is refused because Languages lists only 1033.
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }), L"1. Bad Value: [Localization] ForceLanguage\r\n");
    EXPECT_TRUE(config_->GetDistributionInfo()->IsLanguageForced());
}

TEST_F(Languages, TheStandardDllBecomesTheResourceModuleAndEnglishKeepsTheProgramsOwn)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteCustomDll(L"std1031.dll");
    SetUserLanguage(1031);
    // A leading backslash still means the distribution folder. No ignored.dll is written, yet the
    // later run in 1033 succeeds, because English uses the program's own resources and doesn't
    // open the file.
    WriteIni(std::string("[Localization]\nLanguages=1031,1033\nCustomRes1031=custom.dll\nCustomRes1033=custom.dll\n"
                         "StandardRes1031=\\std1031.dll\nStandardRes1033=ignored.dll\n") +
             kDistributionTail);
    // Take the handle before the load, which replaces it with that of the standard DLL;
    // FreeResourceModules has to bring this value back.
    const HINSTANCE own = AfxGetResourceHandle();
    EarlyPhases();
    const auto* distribution = config_->GetDistributionInfo();
    EXPECT_EQ(distribution->GetUILanguage(), 1031);
    EXPECT_EQ(distribution->GetTitle(), L"Suite");
    ASSERT_NE(distribution->GetStandardResourceModule(), own);
    EXPECT_EQ(AfxGetResourceHandle(), distribution->GetStandardResourceModule());
    config_->FreeResourceModules();
    EXPECT_EQ(AfxGetResourceHandle(), own);

    // The second run reuses the ini and DLLs already on disk; only the user language changes.
    StartApp(L"");
    SetUserLanguage(1033);
    EarlyPhases();
    EXPECT_EQ(config_->GetDistributionInfo()->GetStandardResourceModule(), own);
    config_->FreeResourceModules();
}

TEST_F(Languages, APackedCustomDllIsExtractedLoadedAndItsFilesGoAtExit)
{
    WriteFile(L"post.exe", "x");
    const auto work = folder_.Path() / "pack";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(CustomDll(), work / "res.dll");
    int status = 0;
    // Changing into the folder first makes the cabinet store the bare name res.dll, with no path
    // in front.
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(work.string()) + " && gcab -c " +
                              kovo_testing::ShellQuote(Host(L"C:\\dist\\res.cab").string()) + " res.dll",
                          &status);
    // Without a cabinet the later checks would fail for a misleading reason, so the test stops
    // here.
    ASSERT_EQ(status, 0);
    WriteIni(std::string("[Localization]\nLanguages=1033\nCustomRes1033=res.cab\n") + kDistributionTail);
    EarlyPhases();
    EXPECT_EQ(config_->GetDistributionInfo()->GetTitle(), L"Suite");
    // This has to be an ASSERT, since front() on an empty list is undefined.
    ASSERT_EQ(app_->GetTempFiles().size(), 1u);
    const std::wstring extracted = app_->GetTempFiles().front();
    // The last 8 characters are a backslash and res.dll; the temporary folder before them isn't
    // fixed.
    EXPECT_EQ(extracted.substr(extracted.size() - 8), L"\\res.dll");
    EXPECT_TRUE(std::filesystem::exists(Host(extracted)));
    // Release the module before its file is removed, because Windows doesn't delete a DLL that is
    // still loaded.
    config_->FreeResourceModules();
    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(Host(extracted)));
}

TEST_F(Languages, AnUpperCaseCabIsLoadedAsADllAndABrokenDllIsAnInvalidModule)
{
    WriteFile(L"post.exe", "x");
    // A plain DLL under a cabinet's name. The extension is matched with case, so .CAB isn't
    // unpacked: the file loads directly and no temporary file is recorded.
    WriteCustomDll(L"res.CAB");
    WriteIni(std::string("[Localization]\nLanguages=1033\nCustomRes1033=res.CAB\n") + kDistributionTail);
    EarlyPhases();
    EXPECT_EQ(config_->GetDistributionInfo()->GetTitle(), L"Suite");
    EXPECT_TRUE(app_->GetTempFiles().empty());
    config_->FreeResourceModules();

    StartApp(L"");
    WriteFile(L"broken.dll", "MZ not really");
    WriteIni(std::string("[Localization]\nLanguages=1033\nCustomRes1033=broken.dll\n") + kDistributionTail);
    Phase1();
    config_->PopulateDebugInfo();
    // The error is caught by hand because its argument, the full path of the DLL, is checked too.
    try {
        config_->LoadLanguageResource();
        FAIL() << "loaded";
    } catch (const InvalidResourceModule& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"C:\\dist\\broken.dll");
    }
    // The record was not read to its end.
    EXPECT_FALSE(config_->IsLanguageLoaded());
}

TEST_F(Languages, ABrokenCabinetAbortsTheLoad)
{
    WriteFile(L"post.exe", "x");
    // The file starts like a cabinet but can't be unpacked. The failure ends the load as an abort,
    // unlike a broken DLL, which is reported as an invalid module.
    WriteFile(L"res.cab", "MSCF but not a cabinet");
    WriteIni(std::string("[Localization]\nLanguages=1033\nCustomRes1033=res.cab\n") + kDistributionTail);
    Phase1();
    EXPECT_THROW(config_->LoadLanguageResource(), OperationAborted);
}

TEST_F(Languages, LocalizedTransformsOfTheLanguageAreResolvedAndCheckedForExistence)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteFile(L"de1.mst", "x");
    SetUserLanguage(1031);
    // The list is split at semicolons and the empty entry is dropped. Relative names go under
    // C:\dist and the absolute one stays. The key for 1036 belongs to another language, so its
    // missing fr.mst isn't reported.
    WriteIni(std::string("[Localization]\nLanguages=1031\nCustomRes1031=custom.dll\nStandardRes1031=custom.dll\n"
                         "StandardLangXfm1031=de1.mst;;C:\\absent.mst;de2.mst\nStandardLangXfm1036=fr.mst\n") +
             kDistributionTail);
    Phase1();
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }),
              L"1. Specified file not found: [Localization] StandardLangXfm = C:\\absent.mst\r\n"
              L"2. Specified file not found: [Localization] StandardLangXfm = C:\\dist\\de2.mst\r\n");
    // Missing transforms are reported but stay in the list, in their written order.
    EXPECT_EQ(config_->GetDistributionInfo()->GetLocalizedTransforms(),
              L"C:\\dist\\de1.mst;C:\\absent.mst;C:\\dist\\de2.mst");
    config_->FreeResourceModules();
}

}  // namespace
