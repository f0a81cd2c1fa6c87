// The configuration's phases: where setup.ini is found, the order check, what each phase raises and the
// problems the phases of the merged package and parts collect together.
#include "app/InstallerErrors.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "config_fixture.h"
#include "platform/win32/module.h"

namespace {

struct ProgramPathCase {
    const wchar_t* program;
    const wchar_t* folder;
    const wchar_t* ini;
};

TEST(ProgramPath, FolderAndIniNameFollowTheProgram)
{
    // Only the last extension of the file name is replaced, so my.setup.exe gives my.setup.ini,
    // and a name without one gets .ini added. A dot in a folder, as in a.b, doesn't count. Without
    // a folder the result is empty and not the current directory.
    const ProgramPathCase cases[] = {
        {L"C:\\dist\\setup.exe", L"C:\\dist\\", L"setup.ini"},
        {L"C:\\dist\\my.setup.exe", L"C:\\dist\\", L"my.setup.ini"},
        {L"C:\\dist\\installer", L"C:\\dist\\", L"installer.ini"},
        {L"setup.exe", L"", L"setup.ini"},
        {L"\\\\server\\share\\a.b\\setup", L"\\\\server\\share\\a.b\\", L"setup.ini"},
    };
    for (const auto& c : cases) {
        std::wstring folder, ini;
        CConfigInfo::SplitProgramPath(c.program, folder, ini);
        EXPECT_EQ(folder, c.folder) << c.program;
        EXPECT_EQ(ini, c.ini) << c.program;
    }
}

using LoadPhases = ConfigFixture;

struct RootCase {
    const wchar_t* root;
    const wchar_t* ini;
    const wchar_t* expectedRoot;
    const wchar_t* expectedCurrent;
    const wchar_t* expectedIni;
};

TEST_F(LoadPhases, RootAndIniArgumentsGiveTheRootPathCurrentDirectoryAndIniFile)
{
    CreateDirectoryW(L"C:\\other", nullptr);
    // The root always ends in a backslash here, while the current directory has one only for a
    // drive. C: alone means the top of the drive. A relative ini name is resolved from the root,
    // so ..\other\o.ini leaves C:\dist, and an absolute name ignores the root.
    const RootCase cases[] = {
        {L"C:\\dist\\", L"setup.ini", L"C:\\dist\\", L"C:\\dist", L"C:\\dist\\setup.ini"},
        {L"C:\\dist", L"setup.ini", L"C:\\dist\\", L"C:\\dist", L"C:\\dist\\setup.ini"},
        {L"C:", L"x.ini", L"C:\\", L"C:\\", L"C:\\x.ini"},
        {L"C:\\dist", L"..\\other\\o.ini", L"C:\\dist\\", L"C:\\dist", L"C:\\other\\o.ini"},
        {L"C:\\dist", L"C:\\other\\abs.ini", L"C:\\dist\\", L"C:\\dist", L"C:\\other\\abs.ini"},
    };
    for (const auto& c : cases) {
        CConfigInfo config;
        config.PrePopulateInfo(c.root, c.ini);
        EXPECT_EQ(config.GetRootPath().GetText(), c.expectedRoot) << c.root;
        // PrePopulateInfo changes the current directory of the whole process, so it is read back
        // from the system and not from the object.
        wchar_t current[260] = {};
        GetCurrentDirectoryW(260, current);
        EXPECT_EQ(std::wstring(current), c.expectedCurrent) << c.root;
        EXPECT_EQ(config.GetIniDocument().GetPath(), c.expectedIni) << c.root;
        // Phase one only works out the path; none of these files has to exist yet.
        EXPECT_FALSE(config.GetIniDocument().IsLoaded());
    }
}

TEST_F(LoadPhases, WithoutArgumentsTheProgramFolderAndNameAreUsed)
{
    config_->PrePopulateInfo(nullptr, nullptr);
    wchar_t program[260] = {};
    // The name of the test program isn't fixed, so the expected folder and ini name are derived
    // from it with the function tested above.
    GetModuleFileNameW(nullptr, program, 260);
    std::wstring folder, ini;
    CConfigInfo::SplitProgramPath(program, folder, ini);
    EXPECT_EQ(config_->GetRootPath().GetText(), folder);
    EXPECT_EQ(config_->GetIniDocument().GetPath(), folder + ini);
}

TEST_F(LoadPhases, ARootTheSystemCodePageCannotWriteEndsBeforeAnythingIsRead)
{
    CreateDirectoryW(L"C:\\Temp", nullptr);
    // A known starting directory lets the last check show that the refused root didn't change it.
    SetCurrentDirectoryW(L"C:\\Temp");
    try {
        // The root is three Cyrillic letters, which the system code page of the test can't write.
        config_->PrePopulateInfo(L"C:\\\x0436\x0443\x043A", L"setup.ini");
        FAIL() << "accepted";
    } catch (const NoIniFile& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"C:\\\x0436\x0443\x043A");
    }
    // The refused root isn't kept, so the object is as empty as before the call.
    EXPECT_TRUE(config_->GetRootPath().IsEmpty());
    // A "%2" of the root is the root's own text, not the language's place.
    try {
        config_->PrePopulateInfo(L"C:\\\x0436%2%1", L"setup.ini");
        FAIL() << "accepted";
    } catch (const NoIniFile& error) {
        EXPECT_EQ(std::wstring(error.GetDetails()),
                  L"The folder path 'C:\\\x0436%2%1' contains an invalid characters for the system language (). "
                  L"The installer resides in this path and cannot continue. Please fix the problem and run the "
                  L"installer again.");
    }
    wchar_t current[260] = {};
    GetCurrentDirectoryW(260, current);
    EXPECT_EQ(std::wstring(current), L"C:\\Temp");
}

TEST_F(LoadPhases, AMissingIniLetsPhaseOneSucceedAndStopsPhaseTwo)
{
    // No ini was written. Phase one passes because it doesn't open the file; the next phase is the
    // first to need it.
    Phase1();
    try {
        config_->PopulateDebugInfo();
        FAIL() << "no error";
    } catch (const NoIniFile& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"C:\\dist\\setup.ini");
    }
    EXPECT_FALSE(config_->IsDebugRead());
}

TEST_F(LoadPhases, PopulateChecksThatTheEarlierPhasesRan)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteIni(kMinimalIni);
    Phase1();
    // Answers the phase that is missing and the phase that needed it, or "none" if nothing was
    // thrown.
    auto missingStep = [&] {
        try {
            config_->Populate();
        } catch (const PriorOperationRequired& error) {
            return error.GetArgument<1>().value + L" / " + error.GetArgument<2>().value;
        }
        return std::wstring(L"none");
    };
    EXPECT_EQ(missingStep(), L"CConfigInfo::PrePopulateInfo / CConfigInfo::Populate");
    config_->PopulateDebugInfo();
    config_->LoadLanguageResource();
    // With the debug and language phases done, the check moves on and names the next phase that
    // hasn't run.
    EXPECT_EQ(missingStep(), L"CConfigInfo::PopulateDotNetInfo / CConfigInfo::Populate");
    EXPECT_FALSE(config_->IsPopulated());
}

TEST_F(LoadPhases, DistributionProblemsAreRaisedByPhaseThreeWithTheLanguageFlagSet)
{
    // Nearly all required keys are left out, to show that the phase goes on after the first
    // problem and raises them together.
    WriteIni("[Localization]\nLanguages=1033\n[Debug]\n");
    Phase1();
    config_->PopulateDebugInfo();
    EXPECT_TRUE(config_->IsDebugRead());
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }),
              L"1. Missing Key: [Localization] CustomRes1033\r\n"
              L"2. Missing Key: [Distribution] Title\r\n"
              L"3. Missing Key: [Distribution] GUID\r\n"
              L"4. Missing Key: [Distribution] Version\r\n"
              L"5. Missing Key: [Utilities] UpgradeManagerPostProcessor\r\n");
    // The flag is set although the phase raised problems, because the record was read to its end.
    // A DLL that can't be loaded leaves it unset.
    EXPECT_TRUE(config_->IsLanguageLoaded());
    ASSERT_NE(config_->GetDistributionInfo(), nullptr);
    // The language is chosen even though its custom DLL is missing.
    EXPECT_EQ(config_->GetDistributionInfo()->GetUILanguage(), 1033);
}

TEST_F(LoadPhases, PopulateCollectsMergedPartBaselineAndPatchProblemsInOneList)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteFile(L"merged.msi", "x");
    // Each section carries its own fault, except A, whose a.msi doesn't exist and still isn't
    // reported. B has no section at all, which costs it two problems: the section and its Path.
    WriteIni(std::string(kMinimalIni) +
             "[Merged]\nPath=merged.msi\nVolume=0\n"
             "[Parts]\nmerged=1\nA=1\nB=1\n"
             "[A]\nPath=a.msi\n"
             "[ZebBaseProviders]\nZ\n"
             "[Z]\nPath=z.msi\nProductVersion=1.0\n"
             "[Patches]\nP=1\n"
             "[P]\nPath=p.msp\nType=QFE\nRequired=2\n");
    EarlyPhases();
    // The refused name merged is listed after the problems of B although it comes first in
    // [Parts], so the order isn't simply that of the ini.
    EXPECT_EQ(ProblemsOf([&] { config_->Populate(); }),
              L"1. Bad Value: [Merged] Volume = 0\r\n"
              L"2. Missing Section: [B]\r\n"
              L"3. Missing Key: [B] Path\r\n"
              L"4. Bad Key: [Parts] merged = Merged\r\n"
              L"5. Missing Key: [Z] UpgradeCode\r\n"
              L"6. Bad Value: [P] Required = 2\r\n"
              L"7. Missing Key: [P] ProductCode\r\n"
              L"8. Missing Key: [P] PatchTargets\r\n");
    EXPECT_FALSE(config_->IsPopulated());
    // The refused name isn't counted, but B is kept in spite of its problems.
    ASSERT_EQ(config_->GetPartCount(), 2u);
    EXPECT_EQ(config_->GetPartInfo(0)->GetSectionName(), L"A");
    EXPECT_EQ(config_->FindPartInfo(L"B"), config_->GetPartInfo(1));
    // Part names are compared with case, and an unknown name gives null, as does an index past the
    // end.
    EXPECT_EQ(config_->FindPartInfo(L"b"), nullptr);
    EXPECT_EQ(config_->GetPartInfo(2), nullptr);
    ASSERT_EQ(config_->GetBaselineProviderCount(), 1u);
    EXPECT_TRUE(config_->GetBaselineProvider(0)->IsBaselineProvider());
    EXPECT_EQ(config_->GetPatchCount(), 1u);
}

TEST_F(LoadPhases, AMissingMergedPackageStopsBeforeThePartsAreRead)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    // Neither merged.msi nor de.mst is written to disk.
    WriteIni(std::string(kMinimalIni) + "[Merged]\nPath=merged.msi\nLangXfm1031=de.mst\n[Parts]\nA=1\n[A]\nPath=a.msi\n");
    EarlyPhases();
    try {
        config_->Populate();
        FAIL() << "no error";
    } catch (const MissingFileError& error) {
        // The missing files are gathered into one argument with a line break between them, so a
        // single error names both.
        EXPECT_EQ(error.GetArgument<1>().value, L"C:\\dist\\merged.msi\nC:\\dist\\de.mst");
    }
    // This error is thrown at once and not added to the problems, so A was never read.
    EXPECT_EQ(config_->GetPartCount(), 0u);
}

TEST_F(LoadPhases, AMissingPartsSectionIsAProblemAndMissingPatchesOrProvidersAreNot)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    WriteFile(L"merged.msi", "x");
    WriteIni(std::string(kMinimalIni) + "[Merged]\nPath=merged.msi\n[UpgradeCodes]\nZEBCORE={CORE}\n");
    EarlyPhases();
    // The minimal ini has no patches or baseline providers either, but only the missing [Parts] is
    // a problem.
    EXPECT_EQ(ProblemsOf([&] { config_->Populate(); }), L"1. Missing Section: [Parts]\r\n");
    // The code from [UpgradeCodes] can still be read after Populate has raised its problem.
    EXPECT_EQ(config_->GetCoreUpgradeCode(), L"{CORE}");
}

}  // namespace
