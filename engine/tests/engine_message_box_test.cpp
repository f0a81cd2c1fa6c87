// Every box of the engine and the program goes through one hook: the sources call MessageBoxW nowhere else, and
// in the silent and basic modes each box, of every type a call site uses, is answered at once by its default with
// an error line in the log and on standard error, while a run with a user interface asks the box handler.
#include "distribution_test_fixture.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/message_box.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

using namespace distribution_tests;
namespace fs = std::filesystem;

fs::path BoxScanSourceRoot() { return fs::path(KOVO_SOURCE_DIR); }

std::wstring BoxScanWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string BoxScanRead(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<folder>/<file>: <type argument>" for every call of `function` in the folders' sources (tests left out).
std::multiset<std::string> BoxScanCalls(const std::regex& call)
{
    std::multiset<std::string> calls;
    for (const char* folder : {"engine", "setup"}) {
        for (const auto& entry : fs::recursive_directory_iterator(BoxScanSourceRoot() / folder)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || path.string().find("/tests/") != std::string::npos ||
                (path.extension() != ".cpp" && path.extension() != ".h"))
                continue;
            const std::string text = BoxScanRead(path);
            for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
                calls.insert(std::string(folder) + "/" + path.filename().string() + ": " + (*it)[1].str());
        }
    }
    return calls;
}

// Each call site of the hook with the type it passes, and that type's value.
struct BoxCallSite {
    const char* site;
    UINT type;
};
const BoxCallSite kBoxCallSites[] = {
    {"engine/CostingActions.cpp: MB_OK", MB_OK},
    {"engine/CustomExecuteLaunch.cpp: MB_OK", MB_OK},
    {"engine/DistributionLoad.cpp: MB_OK | MB_ICONERROR", MB_OK | MB_ICONERROR},
    {"engine/DistributionPaths.cpp: MB_OK", MB_OK},
    {"engine/DistributionSmallOperations.cpp: MB_OK", MB_OK},
    // The .NET pre-install's one call passes the types of its questions and reports.
    {"engine/DotNetRuntimeInstall.cpp: type", MB_OKCANCEL},
    {"engine/DotNetRuntimeInstall.cpp: type", MB_OKCANCEL | MB_ICONSTOP | MB_DEFBUTTON2},
    {"engine/DotNetRuntimeInstall.cpp: type", MB_OK | MB_ICONSTOP},
    {"engine/DotNetRuntimeInstall.cpp: type", MB_OK | MB_ICONEXCLAMATION},
    {"engine/EngineMessageBox.cpp: MB_OK | MB_ICONEXCLAMATION", MB_OK | MB_ICONEXCLAMATION},
    {"engine/LaunchConditions.cpp: MB_OK", MB_OK},
    {"engine/LaunchConditions.cpp: MB_OKCANCEL | MB_ICONEXCLAMATION", MB_OKCANCEL | MB_ICONEXCLAMATION},
    {"engine/PartPopulate.cpp: MB_OK | MB_ICONERROR", MB_OK | MB_ICONERROR},
    {"engine/PatchPopulate.cpp: MB_OK | MB_ICONERROR", MB_OK | MB_ICONERROR},
    {"setup/EnvironmentChecks.cpp: MB_ICONWARNING | MB_SETFOREGROUND", MB_ICONWARNING | MB_SETFOREGROUND},
    {"setup/SetupApp.cpp: MB_OK", MB_OK},
    // The command line's usage box: asked for, or a bad line.
    {"setup/SetupApp.cpp: type", MB_ICONQUESTION | MB_SETFOREGROUND},
    {"setup/SetupApp.cpp: type", MB_ICONWARNING | MB_SETFOREGROUND},
};

TEST(EngineMessageBoxSources, EveryBoxGoesThroughTheHook)
{
    EXPECT_EQ(BoxScanCalls(std::regex(R"(\bMessageBoxW\s*\([^,]*,[^,]*,[^,]*,\s*([^;]*?)\)\s*;)")),
              (std::multiset<std::string>{"engine/EngineMessageBox.cpp: type"}))
        << "a box outside the hook would wait on a user in a silent run";
    // Every call site of the hook, by file and the type it passes, has its rows in the table.
    std::set<std::string> listed;
    for (const BoxCallSite& site : kBoxCallSites)
        listed.insert(site.site);
    const std::multiset<std::string> found =
        BoxScanCalls(std::regex(R"(\bShowEngineMessageBox\s*\((?:[^;]*?),\s*([A-Za-z_][A-Za-z_0-9 |]*?)\)\s*(?:;|!=))"));
    std::set<std::string> sites;
    for (const std::string& call : found)
        if (call.find(": UINT ") == std::string::npos)  // the hook's own declaration
            sites.insert(call);
    EXPECT_EQ(sites, listed);
}

class EngineMessageBox : public DistributionLoad {};

TEST_F(EngineMessageBox, SilentAndBasicRunsAnswerEveryBoxAtOnceWithItsDefault)
{
    for (const wchar_t* mode : {L"/q", L"/qb", L"/qb-", L"/qf"}) {
        StartApp(std::wstring(mode) + L" /acceptlicenses yes /log C:\\setup.log");
        app_->OpenLog();
        int asked = 0;
        win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest&) { return ++asked, IDCANCEL; });
        ::testing::internal::CaptureStderr();
        for (const BoxCallSite& site : kBoxCallSites)
            EXPECT_EQ(ShowEngineMessageBox(L"Text of " + BoxScanWide(site.site), L"Caption", site.type),
                      win32::DefaultMessageBoxAnswer(site.type))
                << site.site;
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(asked, 0) << Narrow(mode) << ": no box may wait on a user";
        win32::SetMessageBoxHandler(nullptr);
        std::string expected, expectedErrors;
        for (const BoxCallSite& site : kBoxCallSites) {
            expected += std::string("KovoInstaller: Error: Caption: Text of ") + site.site + "\r\n";
            expectedErrors += std::string("Error: Caption: Text of ") + site.site + "\n";
        }
        EXPECT_EQ(LogText(), expected) << Narrow(mode);
        // Nobody reads the box: its user reads standard error.
        EXPECT_EQ(errors, expectedErrors) << Narrow(mode);
    }
}

TEST_F(EngineMessageBox, ARunWithAUserInterfaceAsksTheBoxHandler)
{
    StartApp(L"");
    std::vector<std::wstring> asked;
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& box) {
        asked.push_back(box.caption + L": " + box.text);
        return IDNO;
    });
    EXPECT_EQ(ShowEngineMessageBox(L"Go on?", L"Question", MB_YESNO), IDNO);
    win32::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"Question: Go on?"}));
}

}  // namespace
