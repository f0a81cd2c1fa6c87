// The linked distributions after an install, with their children as scripts (and the link peer for a child that
// starts itself again): which ones run, the codes merged, a cancel that stops the rest, the page's messages, the
// wait that tells the handler, and a respawned child opened only when the child started it.
#include "engine/tests/install_run_fixture.h"
#include "config/LinkedDistributionInfo.h"
#include "engine/InstallUiScope.h"
#include "engine/tests/progress_page_double.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/process.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace distribution_tests;
using install_tests::ProgressPageDouble;

// Counts the summary log's release and reload.
class SummaryLogApp : public COrlaInstallerApp {
public:
    void CloseSystemWideLog() override { events.push_back(L"close summary log"); }
    void OpenSystemWideLog() override { events.push_back(L"open summary log"); }
    std::vector<std::wstring> events;
};

const char kDocsGuid[] = "{D0000000-0000-0000-0000-000000000011}";
const char kToolsGuid[] = "{D0000000-0000-0000-0000-000000000010}";

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LinkedInstallLoop : public install_tests::InstallRunFixture {
protected:
    void Prepare()
    {
        summary_ = LoadWithApp<SummaryLogApp>(L"/qn");
        Linked(L"Docs").SetInstall(true);
        Linked(L"Tools").SetInstall(true);
    }

    CLinkedDistribution& Linked(const wchar_t* section)
    {
        return config_->GetLinkedDistributionInfo()->GetLinkedDistributions().FindByKey(section);
    }

    // A medium with its identification file and a child setup that writes "ran" beside itself and ends with the
    // code, after waiting for `waitFor` when given.
    static void Medium(const std::wstring& folder, const char* idFile, const char* guid, int code,
                       const std::string& waitFor = "")
    {
        const auto root = Host(folder);
        std::filesystem::create_directories(root);
        std::ofstream(root / idFile) << "[Volume Id]\nExePath=setup.exe\nDistributionGUID=" << guid
                                     << "\nDistributionVersion=1.0\nVolume=1\n";
        std::ofstream script(root / "setup.exe");
        script << "#!/bin/sh\n";
        if (!waitFor.empty())
            script << "while [ ! -e '" << waitFor << "' ]; do sleep 0.01; done\n";
        script << "echo ran > \"$0.ran\"\necho " << code << " > \"$SETUP_EXIT_CODE_FILE\"\n";
        script.close();
        std::filesystem::permissions(root / "setup.exe", std::filesystem::perms(0755));
    }
    static bool Ran(const std::wstring& folder) { return std::filesystem::exists(Host(folder + L"\\setup.exe.ran")); }

    int Run(int mode = kInstallModeSilent, HWND page = nullptr, INSTALLUI_HANDLERW handler = nullptr,
            void* handlerContext = nullptr)
    {
        InstallUiContext context;
        context.page = page;
        context.handler = handler;
        context.handlerContext = handlerContext;
        context.messageFilter = kProgressPageMessageFilter;
        return distribution_->InstallLinkedDistributions(mode, context);
    }

    SummaryLogApp* summary_ = nullptr;
};

TEST_F(LinkedInstallLoop, ChildrenRunInOrderAndTheirCodesAreMerged)
{
    const struct {
        int docs;
        int tools;
        int merged;
        bool toolsRan;
    } cases[] = {
        {0, 0, 0, true},
        {3010, 0, 3010, true},
        {0, 1641, 1641, true},
        {1603, 3010, 1603, true},
        {1602, 0, 1602, false},
        {3010, 1602, 1602, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Host(L"C:\\docs"));
        std::filesystem::remove_all(Host(L"C:\\CD2"));
        Prepare();
        Medium(L"C:\\docs", "qvdist.id", kDocsGuid, c.docs);
        Medium(L"C:\\CD2", "tools.id", kToolsGuid, c.tools);
        EXPECT_EQ(c.merged, Run()) << c.docs << " " << c.tools;
        EXPECT_TRUE(Ran(L"C:\\docs"));
        EXPECT_EQ(c.toolsRan, Ran(L"C:\\CD2")) << c.docs << " " << c.tools;
        EXPECT_EQ((std::vector<std::wstring>{L"close summary log", L"open summary log"}), summary_->events);
        distribution_.reset();
    }
}

TEST_F(LinkedInstallLoop, OnlyChosenLinkedDistributionsWithTheirMediumRun)
{
    Prepare();
    Medium(L"C:\\docs", "qvdist.id", kToolsGuid, 0);  // another distribution's medium
    Medium(L"C:\\CD2", "tools.id", kToolsGuid, 3010);
    Linked(L"Tools").SetInstall(false);
    EXPECT_EQ(0, Run());
    EXPECT_FALSE(Ran(L"C:\\docs"));
    EXPECT_FALSE(Ran(L"C:\\CD2"));
    EXPECT_EQ(std::vector<std::wstring>{L"open summary log"}, summary_->events) << "no child, nothing released";
}

TEST_F(LinkedInstallLoop, ThePageConfirmsEachMediumAndHearsStartAndEnd)
{
    Prepare();
    Medium(L"C:\\docs", "qvdist.id", kDocsGuid, 3010);
    Medium(L"C:\\CD2", "tools.id", kToolsGuid, 0);
    ProgressPageDouble page([](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == kMediaPromptMessage ? ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1) : 1;
    });
    EXPECT_EQ(3010, Run(1, page.Window()));
    const std::wstring docs = Linked(L"Docs").GetTitle();
    const std::wstring tools = Linked(L"Tools").GetTitle();
    EXPECT_EQ((std::vector<std::wstring>{L"1048 " + Linked(L"Docs").GetMediaPrompt(), L"1044 0 " + docs, L"1045 0",
                                         L"1048 " + Linked(L"Tools").GetMediaPrompt(), L"1044 1 " + tools,
                                         L"1045 1"}),
              page.Seen());
}

TEST_F(LinkedInstallLoop, TheHandlerHearsTheWaitEveryFiftyMillisecondsAndMayCancel)
{
    Prepare();
    const std::string go = Host(L"C:\\docs-go").string();
    Medium(L"C:\\docs", "qvdist.id", kDocsGuid, 1602, go);
    Medium(L"C:\\CD2", "tools.id", kToolsGuid, 0);
    struct Heard {
        std::string go;
        std::vector<std::wstring> texts;
    } heard{go, {}};
    // The child waits until the handler has heard the wait once, so the wait is seen whatever the load.
    auto handler = [](LPVOID context, UINT type, LPCWSTR text) -> int {
        auto* h = static_cast<Heard*>(context);
        h->texts.push_back(std::to_wstring(type) + L" " + text);
        const bool first = h->texts.size() == 1;
        if (first)
            std::ofstream(h->go) << "go";
        return first ? 2 : 0;
    };
    ProgressPageDouble page([](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == kMediaPromptMessage ? ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1) : 1;
    });
    EXPECT_EQ(1602, Run(kInstallModeWithPage, page.Window(), handler, &heard));
    ASSERT_FALSE(heard.texts.empty());
    EXPECT_EQ(L"150994944 Please wait while the installer initializes...", heard.texts[0]);
    const auto seen = page.Seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(L"1032 " + Linked(L"Docs").GetTitle(), seen[2]);
    EXPECT_FALSE(Ran(L"C:\\CD2")) << "the cancelled child stops the rest";
}

TEST_F(LinkedInstallLoop, ARespawnWithoutAWindowBecomesTheChildsError)
{
    Prepare();
    Medium(L"C:\\docs", "qvdist.id", kDocsGuid, 263211);
    Linked(L"Tools").SetInstall(false);
    EXPECT_EQ(10003, Run()) << "the code of the missing process id";
}

// A link whose GUID is the running distribution's own would start this setup again: it is refused before its
// medium is looked at, with the reason in the log and its code merged; the other links still run.
TEST_F(LinkedInstallLoop, ALinkBackToTheRunningDistributionIsNotStarted)
{
    summary_ = LoadWithApp<SummaryLogApp>(L"/qn /log C:\\linked.log");
    app_->OpenLog();
    const char ownGuid[] = "{D0000000-0000-0000-0000-000000000001}";
    Linked(L"Docs").SetInstall(true);
    Linked(L"Docs").SetGuid(L"{d0000000-0000-0000-0000-000000000001}");
    Linked(L"Tools").SetInstall(true);
    Medium(L"C:\\docs", "qvdist.id", ownGuid, 0);
    Medium(L"C:\\CD2", "tools.id", kToolsGuid, 3010);
    EXPECT_EQ(12005, Run());
    EXPECT_FALSE(Ran(L"C:\\docs"));
    EXPECT_TRUE(Ran(L"C:\\CD2"));
    distribution_.reset();
    config_.reset();
    app_.reset();
    std::string log = kovo_testing::EngineLogLines(kovo_testing::Utf16FileAsLatin1(Host(L"C:\\linked.log")));
    log = log.substr(log.find("Error: "));
    log = std::regex_replace(log.substr(0, log.find("KovoInstaller: ***Launching")), std::regex("Error: \\S+\\(\\d+\\)"),
                             "Error: <raise site>");
    EXPECT_EQ("Error: <raise site>: InstallerError 12005\r\n"
              "KovoInstaller: The volume at C:\\docs does not contain a valid source for Kovo Docs.\r\n"
              "KovoInstaller: The linked distribution Kovo Docs is this distribution itself "
              "(GUID {d0000000-0000-0000-0000-000000000001}); it is not started.\r\n",
              log);
}

class LinkedRespawn : public LinkedInstallLoop {
protected:
    // The link peer as the Docs child: it starts itself again, which ends with `code` once "<program>.go" exists.
    void PeerMedium(int code)
    {
        Medium(L"C:\\docs", "qvdist.id", kDocsGuid, 0);
        std::filesystem::copy_file(std::string(KOVO_LINK_PEER_DIR) + "/link_peer.exe", Host(L"C:\\docs\\setup.exe"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(Host(L"C:\\docs\\setup.exe.respawn")) << code;
        Linked(L"Tools").SetInstall(false);
    }
};

TEST_F(LinkedRespawn, TheSetupTheChildStartedIsWaitedForInItsPlace)
{
    Prepare();
    PeerMedium(3010);
    const std::string program = Host(L"C:\\docs\\setup.exe").string();
    ProgressPageDouble page(
        [program](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kMediaPromptMessage)
                return ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1);
            if (message != kRespawnedProcessMessage)
                return 1;
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(std::stoul(ReadText(program + ".pid")));
            std::ofstream(program + ".go") << "go";
            return 1;
        },
        true);
    EXPECT_EQ(3010, Run(1, page.Window()));
    // The child also tells the page where it went, posted, so its place among the sent messages may vary.
    std::vector<std::wstring> seen = page.Seen();
    const auto spawn = std::find(seen.begin(), seen.end(), std::to_wstring(RegisterWindowMessageW(L"QVInstallerSpawn")));
    ASSERT_NE(spawn, seen.end());
    seen.erase(spawn);
    EXPECT_EQ((std::vector<std::wstring>{L"1048 " + Linked(L"Docs").GetMediaPrompt(),
                                         L"1044 0 " + Linked(L"Docs").GetTitle(), L"1046", L"1045 0"}),
              seen);
}

// The page is a window of this process; the child, another process, is given the window the page names for it in
// its answer to 1044 (the frame's door), and reaches the master there.
TEST_F(LinkedRespawn, TheChildIsGivenTheWindowThePageNamesForIt)
{
    Prepare();
    Medium(L"C:\\docs", "qvdist.id", kDocsGuid, 0);
    std::filesystem::copy_file(std::string(KOVO_LINK_PEER_DIR) + "/link_peer.exe", Host(L"C:\\docs\\setup.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    Linked(L"Tools").SetInstall(false);
    ProgressPageDouble door({}, true);
    const HWND doorWindow = door.Window();
    ProgressPageDouble page([doorWindow](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == kMediaPromptMessage)
            return ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1);
        return message == kLinkedStartedMessage ? reinterpret_cast<LRESULT>(doorWindow) : 1;
    });
    EXPECT_EQ(0, Run(1, page.Window()));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(doorWindow)));
    EXPECT_NE(std::string::npos, ReadText(Host(L"C:\\docs\\setup.exe.argv")).find(std::string("/masterHwnd\n") + hex + "\n"));
    // A posted message is queued before the child ends, and handled on the door's own thread.
    for (int tries = 0; tries < 1000 && door.Seen().empty(); ++tries)
        Sleep(10);
    const auto heard = door.Seen();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(L"1034", heard[0]) << "the child's first message reached the door";
}

TEST_F(LinkedRespawn, AProcessTheChildDidNotStartIsNotOpened)
{
    Prepare();
    PeerMedium(0);
    const std::string program = Host(L"C:\\docs\\setup.exe").string();
    // A process of this test, started by the test, not by the child.
    std::ofstream(Host(L"C:\\stranger.exe")) << "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.01; done\n";
    std::filesystem::permissions(Host(L"C:\\stranger.exe"), std::filesystem::perms(0755));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION stranger{};
    std::wstring line = L"C:\\stranger.exe";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &stranger));
    const DWORD strangerId = stranger.dwProcessId;
    ProgressPageDouble page(
        [program, strangerId](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kMediaPromptMessage)
                return ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1);
            if (message == kRespawnedProcessMessage) {
                *reinterpret_cast<DWORD*>(lParam) = strangerId;
                std::ofstream(program + ".go") << "go";
            }
            return 1;
        },
        true);
    EXPECT_EQ(10002, Run(1, page.Window())) << "the code of the process not found";
    // The setup the child started ends once told to; this process took it over when the child ended.
    HANDLE respawned = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(ReadText(program + ".pid"))));
    ASSERT_NE(nullptr, respawned);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(respawned, 60000));
    CloseHandle(respawned);
    std::ofstream(Host(L"C:\\stranger.exe.go")) << "go";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stranger.hProcess, 60000));
    CloseHandle(stranger.hProcess);
    CloseHandle(stranger.hThread);
}

}  // namespace

namespace {

// The handler cancels once the child is ready to hear it; the child's load then gets 1040 from the master.
struct CancelWhenReady {
    std::string ready;
    int calls = 0;
    static int Handle(LPVOID context, UINT, LPCWSTR)
    {
        auto* self = static_cast<CancelWhenReady*>(context);
        ++self->calls;
        return std::filesystem::exists(self->ready) ? 2 : 0;
    }
};

TEST_F(LinkedRespawn, ACancelFromTheHandlerReachesTheChildsMainThread)
{
    Prepare();
    PeerMedium(0);
    std::filesystem::remove(Host(L"C:\\docs\\setup.exe.respawn"));
    std::ofstream(Host(L"C:\\docs\\setup.exe.waitcancel")) << "1";
    CancelWhenReady handler{Host(L"C:\\docs\\setup.exe.ready").string()};
    ProgressPageDouble page([](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == kMediaPromptMessage ? ProgressPageDouble::AnswerMedium(lParam, wParam, L"", 1) : 1;
    });
    EXPECT_EQ(1602, Run(kInstallModeWithPage, page.Window(), &CancelWhenReady::Handle, &handler));
    EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\docs\\setup.exe.cancelled")));
    const auto seen = page.Seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(L"1032 " + Linked(L"Docs").GetTitle(), seen[2]);
}

}  // namespace
