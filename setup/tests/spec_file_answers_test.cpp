// The answer file applied to the distribution object built from the demo distribution: a directory answer
// retargets the single-directory page's directory in the merged package's session, and a feature the
// distribution does not have ends the run with the spec-file errors.
#include "app/InstallerErrors.h"
#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "platform/win32/host_path.h"
#include "setup/ConfigSpecFilePages.h"
#include "setup/SetupApp.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The application after a load of the demo distribution, with the answer file read at start-up.
class LoadedDemoApp : public CSetupApp {
public:
    void Load(const std::wstring& specFile)
    {
        config_->PrePopulateInfo(L"C:\\dist", L"setup.ini");
        config_->PopulateDebugInfo();
        config_->LoadLanguageResource();
        config_->PopulateDotNetInfo();
        config_->PopulateStartupInfo();
        config_->Populate();
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
        // The costing actions of the initialisation, which resolve the directories before the answers apply.
        for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
            distribution_->GetSession()->DoAction(action);
        ConfigSpecFilePages pages(*config_);
        specFile_->LoadSpecFileInfo(specFile, pages);
    }
    using CSetupApp::ApplySpecFileAnswers;
    std::wstring TargetPath(const wchar_t* directory)
    {
        std::wstring path;
        distribution_->GetTargetPath(directory, path);
        return path;
    }
};

class SpecFileAnswers : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        std::filesystem::copy(KOVO_SETUP_DEMO_DIR, root_ / "drive_c" / "dist");
    }
    void WriteSpecFile(const std::string& text) { std::ofstream(root_ / "drive_c" / "answers.ini") << text; }
};

TEST_F(SpecFileAnswers, DirectoryAnswerRetargetsTheDistributionsDirectory)
{
    WriteSpecFile("[Directories]\n<RootDirectory1>=C:\\Demo Target\n[UserInfo]\nName=Ann\n");
    LoadedDemoApp app;
    app.Load(L"C:\\answers.ini");
    EXPECT_EQ(app.TargetPath(L"INSTALLDIR"), L"C:\\Program Files (x86)\\Kovo Demo\\");
    app.ApplySpecFileAnswers();
    EXPECT_EQ(app.TargetPath(L"INSTALLDIR"), L"C:\\Demo Target\\");
    EXPECT_EQ(app.GetSpecFileProcessor()->GetUserName(), L"Ann");
}

TEST_F(SpecFileAnswers, UnknownFeatureEndsWithSpecFileErrors)
{
    WriteSpecFile("[Features]\nViewer=Local\n[Directories]\nNoSuchFeature=C:\\Elsewhere\n");
    LoadedDemoApp app;
    app.Load(L"C:\\answers.ini");
    try {
        app.ApplySpecFileAnswers();
        ADD_FAILURE() << "no SpecFileErrors";
    } catch (const SpecFileErrors& error) {
        EXPECT_EQ(error.GetErrorCode(), 12002);
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Errors in the specfile:\\n1. Bad Key: [Features] Viewer\r\n2. Bad Key: [Directories] NoSuchFeature\r\n"
                  L"\\nPlease correct it and try again.");
    }
}

}  // namespace
