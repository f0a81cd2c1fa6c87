// The answer file applied to the distribution object built from the demo distribution: directory answers retarget
// the single-directory page's directory and the Tools feature's directory in the merged package's session, the
// demo's restriction rules keep both out of the Windows folder however the path is written, and a feature the
// distribution does not have ends the run with the spec-file errors.
#include "app/InstallerErrors.h"
#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "setup/ConfigSpecFilePages.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_test_support.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The application after a load of the demo distribution, with the answer file read at start-up.
class LoadedDemoApp : public CSetupApp {
public:
    LoadedDemoApp()
    {
        win32::SetProcessCommandLine(L"setup.exe /log C:\\setup.log");
        ParseCommandLine(cmdLine_);
        OpenLog();
    }
    ~LoadedDemoApp() override { win32::SetProcessCommandLine(L"setup.exe"); }
    void Load(const std::wstring& specFile)
    {
        RunStartupConfigurationPhases(*config_);
        config_->Populate();
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
        // The costing walk of the initialisation: it builds the feature tree and resolves the directories before
        // the answers apply.
        distribution_->RunCostingActions();
        ConfigSpecFilePages pages(*config_);
        specFile_->LoadSpecFileInfo(specFile, pages);
    }
    using CSetupApp::ApplySpecFileAnswers;
    // The log's lines about dropped directory answers.
    std::vector<std::string> Refusals()
    {
        GetLogStream().Close();
        std::vector<std::string> refusals;
        for (const std::string& line : SetupRawLogLines(win32::ToHostPath(L"C:\\setup.log")))
            if (line.rfind("Error in spec file", 0) == 0)
                refusals.push_back(line);
        return refusals;
    }
    using CSetupApp::RunNotificationCheck;
    std::wstring Property(const wchar_t* name)
    {
        std::wstring value;
        distribution_->GetProperty(name, value);
        return value;
    }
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

TEST_F(SpecFileAnswers, RestrictedAnswersAreDroppedWithALogLine)
{
    struct Case {
        const char* answers;
        std::wstring installDir;
        std::wstring toolsDir;
        std::vector<std::string> refusals;
    };
    const std::string installRefused = "Error in spec file [Directories] section. Ignoring the bad value. The Windows "
                                       "folder cannot hold the demo. Choose a different directory.";
    const std::string toolsRefused = "Error in spec file [Directories] section. Ignoring the bad value. The Windows "
                                     "folder cannot hold the demo tools. Choose a different directory.";
    const std::wstring defaultInstall = L"C:\\Program Files (x86)\\Kovo Demo\\";
    const std::wstring defaultTools = L"C:\\Program Files (x86)\\Kovo Demo\\Tools\\";
    const Case cases[] = {
        {"<RootDirectory>=D:\\Kovo\nTools=D:\\Kovo Tools\n", L"D:\\Kovo\\", L"D:\\Kovo Tools\\", {}},
        {"<RootDirectory>=C:\\Windows\\Kovo\nTools=c:\\WINDOWS\n", defaultInstall, defaultTools,
         {installRefused, toolsRefused}},
        // The way up out of Program Files, and past the drive's root, still lands in the Windows folder.
        {"<RootDirectory>=C:\\Program Files (x86)\\..\\Windows\\Kovo\nTools=C:\\..\\..\\..\\Windows\\System32\n",
         defaultInstall, defaultTools, {installRefused, toolsRefused}},
        // A name the session cannot take as a folder is dropped the same way (it gives no text of its own).
        {"Tools=Kovo Tools\n", defaultInstall, defaultTools,
         {"Error in spec file [Directories] section. Ignoring the bad value. "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        WriteSpecFile(std::string("[Directories]\n") + c.answers);
        LoadedDemoApp app;
        app.Load(L"C:\\answers.ini");
        app.ApplySpecFileAnswers();
        EXPECT_EQ(app.TargetPath(L"INSTALLDIR"), c.installDir);
        EXPECT_EQ(app.TargetPath(L"TOOLSDIR"), c.toolsDir);
        EXPECT_EQ(app.Refusals(), c.refusals);
    }
}

// The page's directory names come from setup.ini: one written as SQL reaches the restriction rules as a plain
// name, finds no rule of another directory, and is refused because the session has no such directory.
TEST_F(SpecFileAnswers, ADirectoryNameIsNeverReadAsSql)
{
    const auto ini = root_ / "drive_c" / "dist" / "setup.ini";
    std::ifstream in(ini);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    text.replace(text.find("Dir1=INSTALLDIR\n"), 16, "Dir1=INSTALLDIR\nDir2=X' OR Directory_='INSTALLDIR\n");
    std::ofstream(ini, std::ios::trunc) << text;
    WriteSpecFile("[Directories]\n<RootDirectory2>=C:\\Windows\\Kovo\n");
    LoadedDemoApp app;
    app.Load(L"C:\\answers.ini");
    app.ApplySpecFileAnswers();
    EXPECT_EQ(app.Refusals(),
              (std::vector<std::string>{"Error in spec file [Directories] section. Ignoring the bad value. "}));
    EXPECT_EQ(app.TargetPath(L"INSTALLDIR"), L"C:\\Program Files (x86)\\Kovo Demo\\");
}

// Whether the notification check is wanted: the answer file's DefaultState, else setup.ini's. Wanted, it asks
// for the update service and runs the check; a notification library that cannot be loaded reports nothing,
// and the installation goes on.
TEST_F(SpecFileAnswers, NotificationCheckIsWantedByTheAnswerElseBySetupIni)
{
    const auto dist = root_ / "drive_c" / "dist";
    for (const char* dll : {"nudgel.dll", "nudgelupdates.dll", "RVKSystemUtility.dll"}) {
        std::filesystem::create_directories(dist / "notify");
        std::ofstream(dist / "notify" / dll) << "x";
    }
    std::ifstream in(dist / "setup.ini");
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    struct Case {
        const char* name;
        const char* phoneHome;  // setup.ini's section, none when empty
        const char* answers;
        bool goesOn;
        const wchar_t* updateService;
    };
    const Case cases[] = {
        {"not configured", "", "[PhoneHome]\nDefaultState=1\n", true, L""},
        {"off in setup.ini", "Visible=1\nDefaultState=0\nLibPath=notify\n", "", true, L""},
        {"on in setup.ini, turned off by the answer", "Visible=1\nDefaultState=1\nLibPath=notify\n",
         "[PhoneHome]\nDefaultState=0\n", true, L""},
        {"on in setup.ini", "Visible=1\nDefaultState=1\nLibPath=notify\n", "", true, L"1"},
        {"off in setup.ini, turned on by the answer", "Visible=1\nDefaultState=0\nLibPath=notify\n",
         "[PhoneHome]\nDefaultState=2\n", true, L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dist / "setup.ini", std::ios::trunc)
            << ini << (*c.phoneHome ? std::string("[PhoneHome]\n") + c.phoneHome : std::string());
        WriteSpecFile(c.answers);
        LoadedDemoApp app;
        app.Load(L"C:\\answers.ini");
        app.ApplySpecFileAnswers();
        EXPECT_EQ(app.RunNotificationCheck(), c.goesOn);
        EXPECT_EQ(app.Property(L"UPDATESERVICEREQUESTED"), c.updateService);
    }
}

TEST_F(SpecFileAnswers, UnknownFeatureEndsWithSpecFileErrors)
{
    WriteSpecFile("[Features]\nViewer=Local\nGhost=Absent\n[Directories]\nNoSuchFeature=C:\\Elsewhere\nViewer=C:\\V\n");
    LoadedDemoApp app;
    app.Load(L"C:\\answers.ini");
    try {
        app.ApplySpecFileAnswers();
        ADD_FAILURE() << "no SpecFileErrors";
    } catch (const SpecFileErrors& error) {
        EXPECT_EQ(error.GetErrorCode(), 12002);
        // Viewer is a feature of the demo, but its directory cannot be configured.
        EXPECT_EQ(std::wstring(error.GetMessage()),
                  L"Errors in the specfile:\n1. Bad Key: [Features] Ghost\r\n2. Bad Key: [Directories] NoSuchFeature\r\n"
                  L"3. Bad Key: [Directories] Viewer\r\n\nPlease correct it and try again.");
    }
}

}  // namespace
