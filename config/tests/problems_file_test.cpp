// One setup.ini with a problem in every phase: each phase raises exactly its own list, in order, and the error's
// full text prints it.
#include "app/InstallerErrors.h"
#include "config_fixture.h"

namespace {

using ProblemsFile = ConfigFixture;

// Two ini files are used in turn. The first puts a problem into each early phase, and each phase
// is called by itself so that its list can be compared alone. The second lets the early phases
// pass, so Populate can run and report its own problems.
TEST_F(ProblemsFile, EachPhaseRaisesItsOwnProblemsInOrder)
{
    WriteCustomDll();
    WriteFile(L"merged.msi", "x");
    WriteIni("[Debug]\nLogging=q*v C:\\log.txt\n"
             "[Localization]\nLanguages=1033,1041\nCustomRes1033=custom.dll\n"
             "[Distribution]\nTitle=1000\nVersion=1.0\n[Settings]\nReboot=Later\n"
             "[DotNetPreinstall]\nDotNet40Preinstall=1\nDotNet40Version=4.0\nDotNet40ProductCode={N}\n"
             "[Linked Distributions]\nChild\n[Child]\nGUID={C}\n"
             "[Installation Types]\nTypical\n"
             "[Merged]\nPath=merged.msi\nVolume=abc\n[Parts]\nA=1\n[A]\nProductCode={A}\n");
    Phase1();
    const std::wstring debug = ProblemsOf([&] { config_->PopulateDebugInfo(); });
    EXPECT_EQ(debug, L"1. Bad Value: [Debug] Logging = q*v C:\\log.txt\r\n");
    // Numbering starts again at 1 here, so the debug problem from the phase before is not carried
    // over. CustomRes1033 is given, so the missing resource keys are those of language 1041.
    EXPECT_EQ(ProblemsOf([&] { config_->LoadLanguageResource(); }),
              L"1. Missing Key: [Localization] CustomRes1041\r\n"
              L"2. Missing Key: [Localization] StandardRes1041\r\n"
              L"3. Bad Key: [Settings] Reboot = Later\r\n"
              L"4. Missing Key: [Distribution] GUID\r\n"
              L"5. Missing Key: [Utilities] UpgradeManagerPostProcessor\r\n");
    EXPECT_EQ(ProblemsOf([&] { config_->PopulateDotNetInfo(); }),
              L"1. Missing Key: [DotNetPreinstall] DotNet40Path\r\n");
    EXPECT_EQ(ProblemsOf([&] { config_->PopulateStartupInfo(); }),
              L"1. Missing Key: [Child] Title\r\n2. Missing Section: [Typical]\r\n");
    // The debug phase failed, so the order check stops the last phase.
    EXPECT_THROW(config_->Populate(), PriorOperationRequired);
    config_->FreeResourceModules();

    StartApp(L"");
    // Volume=abc and the missing Path of [A] were already in the first ini, but are reported now
    // that the earlier phases pass.
    WriteIni("[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
             "[Distribution]\nTitle=1000\nGUID={G}\nVersion=1.0\n[Utilities]\nUpgradeManagerPostProcessor=custom.dll\n"
             "[Merged]\nPath=merged.msi\nVolume=abc\n[Parts]\nA=1\n[A]\nProductCode={A}\n");
    EarlyPhases();
    try {
        config_->Populate();
        FAIL() << "no problems";
    } catch (const IniFileErrors& error) {
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Developer Error. The following errors were found in your ini file:\n"
                  L"1. Bad Value: [Merged] Volume = abc\r\n2. Missing Key: [A] Path\r\n"
                  L"\nCorrect the ini file and try again.");
        // The list is copied out of the const error so that a problem can be added. Print has no
        // text for code 9: it writes a fallback with the section, and the numbering goes on to 3.
        IniFileErrors::List list = error.GetArgument<1>();
        IniFileErrors::Add(list, 9, L"Extra");
        std::wostringstream printed;
        IniFileErrors::Print(printed, list);
        EXPECT_EQ(printed.str(), L"1. Bad Value: [Merged] Volume = abc\r\n2. Missing Key: [A] Path\r\n"
                                 L"3. <Unrecognized Error>: [Extra]\r\n");
    }
    config_->FreeResourceModules();
}

}  // namespace
