// The .NET pre-install over a real setup.ini, with dism.exe and the .NET 4.0 installer as scripts of the machine
// that record their arguments and end with a chosen code: results, the restart flag, the boxes, the command lines
// and the restart request, across the three interaction levels.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigInfo.h"
#include "engine/DotNetRuntimeInstall.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_box.h"
#include "platform/win32/registry.h"
#include "platform/win32/shutdown.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"
#include "toolbox/WindowsVersion.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace {

// Drives the .NET pre-install from a written setup.ini to its visible effects. SetUp plants both
// tools as scripts, ToolEnds chooses how one of them ends, Start writes the ini and loads the
// configuration, and Run performs the pre-install. A test then compares the result with the boxes
// collected in boxes_, the arguments the script saved, the starts in the machine's log, the setup
// log and the restart requests. Start begins new logs and an empty boxes_, while machine settings,
// registry keys, tool files and answers_ carry over to later runs of the same test.
const std::wstring kDotNetTitle = L"Quorvant Tools";
// One argument per line, as the script receives them. kDismLine is the same call as the single
// line handed to the system, so quoting and splitting are both checked.
const std::string kDismArgs = "/online\n/enable-feature\n/featurename:NetFX3\n/NoRestart\n";
const char kDismLine[] = "C:\\Windows\\System32\\dism.exe /online /enable-feature /featurename:NetFX3 /NoRestart";
// Ends without the option for the interaction level; the tests append it from the level table.
const char kDotNetLine[] = "\"C:\\dist\\dotnet\\dotNetFx40.exe\" /norestart /lcid 1033";

// Texts as the boxes show them.
const std::wstring k35Needed =
    L"Microsoft .NET Framework 3.5 is required before you can install this product.\n\nClick OK to automatically "
    L"download and install the .NET Framework 3.5 from Microsoft servers. The .NET Framework installer launches a "
    L"console window and may take 10-30 minutes to complete installation. Click Cancel to exit this installer.";
// Begins with a space because it is appended to a box text. Runs with IsOEM=1 in [Settings] expect
// the text without it.
const std::wstring kDotNet35Info =
    L" For more information, look up info code DOTNET35 on the Quorvant information web page.";
const std::wstring k35NoInternet =
    L"The installation of Microsoft .NET Framework 3.5 requires Internet access, but the installer cannot detect a "
    L"connection. If you can establish an Internet connection, do so now and then click OK.\n\nClick Cancel to exit "
    L"this installer.";
// The code tells where it failed: "DN 5" is a program that ran and ended with 5, "CP 193" one that
// could not be started at all.
std::wstring Failed35(const std::wstring& code)
{
    return L"An error occurred while installing Microsoft .NET Framework 3.5 (" + code +
           L"). Reboot your computer, check your Internet connection, and restart this installer to try again." +
           kDotNet35Info;
}
const std::wstring k40Needed =
    L"Microsoft .NET Framework 4.0 is required before you can install this product.\n\nClick OK to install the .NET "
    L"Framework 4.0 now. (You may need to reboot your computer after you install .NET Framework 4.0.) Click Cancel to "
    L"exit this installer.";
std::wstring Failed40(const std::wstring& code)
{
    return L"An error occurred while installing the Microsoft .NET Framework 4.0 (" + code +
           L"). Reboot your computer and restart this installer to try again.";
}
const std::wstring k40Cancelled =
    L"The installation of Microsoft .NET Framework 4.0 was cancelled. The .NET Framework 4.0 must be installed before "
    L"you can continue with this installer.";
const std::wstring k40RebootNow =
    L"To complete the Microsoft .NET Framework 4.0 installation, you must reboot your computer. Not rebooting could "
    L"cause installation or application errors for software that requires the .NET Framework.\n\nClick OK to reboot "
    L"now, or click Cancel to exit without rebooting. You must manually restart this installer after the reboot.";

// type holds the whole flag word, so buttons, icon and default button are compared along with the
// text.
struct DotNetBox {
    UINT type;
    std::wstring text;
    bool operator==(const DotNetBox&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DotNetBox. The narrowing character by character is enough for these ASCII texts.
void PrintTo(const DotNetBox& box, std::ostream* out)
{
    *out << "{0x" << std::hex << box.type << ", " << std::string(box.text.begin(), box.text.end()) << "}";
}

// Read in binary because LogLines takes the UTF-16 log apart byte by byte. A file that cannot be
// opened gives empty text.
std::string ReadToolOutput(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DotNetPreinstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        // Version 6.2 is the default because .NET 3.5 is wanted there; on 6.1 the pre-install
        // skips it.
        Machine(6, 2);
        Tool(L"C:\\Windows\\System32\\dism.exe");
        Tool(L"C:\\dist\\dotnet\\dotNetFx40.exe");
        // String 1000 is what Title=1000 in setup.ini refers to, and so the caption expected on
        // each box.
        kovo_testing::BuildPeDll(Host(L"C:\\dist"), "custom.dll", "STRINGTABLE\nBEGIN\n  1000 \"Quorvant Tools\"\nEND\n");
        std::ofstream(Host(L"C:\\dist\\post.exe")) << "x";
        previous_ = win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            EXPECT_EQ(request.caption, kDotNetTitle);
            boxes_.push_back({request.type, request.text});
            // With no answers queued each box is answered with OK, so a test queues answers just
            // when it wants Cancel somewhere.
            if (answers_.empty())
                return IDOK;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    void TearDown() override
    {
        // The handler holds a pointer to this fixture and must be gone before the fixture is. The
        // command line, TMP and the remembered Windows version belong to the process, so they are
        // put back for the next test.
        win32::SetMessageBoxHandler(previous_);
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        SetEnvironmentVariableW(L"TMP", nullptr);
        KovoToolbox::ForgetWindowsVersion();
    }

    static std::filesystem::path Host(const std::wstring& path) { return win32::ToHostPath(path); }

    // Changes these three settings and keeps the rest of the current ones, such as the Internet
    // state. Leaving out wow64 turns it off again. The remembered version has to be dropped after
    // Save, or the engine would go on with the old one.
    static void Machine(DWORD major, DWORD minor, bool wow64 = false)
    {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.majorVersion = major;
        settings.minorVersion = minor;
        settings.process32Bit = wow64;
        settings.Save();
        KovoToolbox::ForgetWindowsVersion();
    }

    // A program of the machine that records its arguments in <program>.args and ends with the code in
    // <program>.code.
    static void Tool(const std::wstring& path)
    {
        const auto host = Host(path);
        std::filesystem::create_directories(host.parent_path());
        // The code goes through a file because a shell's exit status keeps just eight bits: 3010
        // would arrive as 194 and 1641 as 105.
        std::ofstream(host) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat \"$0.code\" > \"$SETUP_EXIT_CODE_FILE\"\n";
        std::filesystem::permissions(host, std::filesystem::perms(0755));
        // A tool succeeds until ToolEnds says otherwise.
        std::ofstream(host.string() + ".code") << "0\n";
    }
    // The code the tool ends with; -1 makes it a file that cannot start.
    static void ToolEnds(const std::wstring& path, int code)
    {
        const auto host = Host(path);
        // Without the execute permission the start itself fails, which the tests see as error 193.
        std::filesystem::permissions(host, std::filesystem::perms(code < 0 ? 0644 : 0755));
        std::ofstream(host.string() + ".code") << code << "\n";
        // Arguments left by an earlier run would otherwise make a tool that did not run look as if
        // it had.
        std::filesystem::remove(host.string() + ".args");
    }
    static std::string ToolArguments(const std::wstring& path)
    {
        // The script creates this file when it runs, so its absence proves that the tool was not
        // started since ToolEnds last removed it.
        const auto args = Host(path).string() + ".args";
        return std::filesystem::exists(args) ? ReadToolOutput(args) : "<not run>";
    }

    // Can be called repeatedly in a test. dotNetSection and settings are key lines that must each
    // end with a line break, since they are pasted between section headers.
    void Start(const std::wstring& arguments, const std::string& dotNetSection, const std::string& settings = "")
    {
        // The previous run's objects go first, the configuration before the application, so that
        // the log is closed before it is deleted and a new one is begun.
        config_.reset();
        app_.reset();
        std::filesystem::remove(Host(L"C:\\setup.log"));
        std::filesystem::remove(win32::MachineRoot() / "machine.log");
        win32::SetProcessCommandLine(L"setup.exe /l*v C:\\setup.log " + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        // Parsed before OpenLog because the log's path comes from the /l*v option.
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before PrePopulateInfo reads it.
        std::ofstream(Host(L"C:\\dist\\setup.ini"))
            << "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
               "[Distribution]\nTitle=1000\n"
               "GUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n[Settings]\n"
            << settings << "[DotNetPreinstall]\n" << dotNetSection;
        config_ = std::make_unique<CConfigInfo>();
        try {
            config_->PrePopulateInfo(L"C:\\dist", L"setup.ini");
            config_->PopulateDebugInfo();
            config_->LoadLanguageResource();
            config_->PopulateDotNetInfo();
        } catch (const OrlaInstallerError& error) {
            const std::wstring text = std::wstring(error.GetMessage()) + L" / " + error.GetDetails();
            FAIL() << std::string(text.begin(), text.end());
        }
        // Boxes from loading do not count; the tests compare those of the pre-install.
        boxes_.clear();
    }
    int Run() { return CDotNetRuntimeInstall(config_->GetDotNetPreinstall()).DoPreInstall(); }

    // The log's lines, time stamps replaced by <time>.
    static std::vector<std::string> LogLines()
    {
        // Skips the two bytes of the byte order mark, then keeps the low byte of each UTF-16 pair,
        // which is enough for ASCII text. The application may still hold the log open.
        const std::string bytes = ReadToolOutput(Host(L"C:\\setup.log"));
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i];
        // Matches stamps of the form "Thu Mar 05 09:03:07 2026".
        static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
        std::vector<std::string> lines;
        std::stringstream in(std::regex_replace(text, stamp, "<time>"));
        // Each line loses its carriage return. For a line with nothing else, find_last_not_of
        // gives npos, and npos + 1 wraps to 0, so the result is an empty string.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
        return lines;
    }
    // The process starts the machine recorded, without their process ids.
    static std::vector<std::string> Starts()
    {
        // Whatever stands before "started" in a line, such as the process id, differs between runs
        // and is cut off. Start deletes machine.log, so the list covers the latest run.
        std::vector<std::string> starts;
        std::ifstream in(win32::MachineRoot() / "machine.log");
        for (std::string line; std::getline(in, line);)
            if (const size_t at = line.find(" started (flags "); at != std::string::npos)
                starts.push_back(line.substr(at + 1));
        return starts;
    }

    kovo_testing::ScratchFolder folder_{"dotnet"};
    std::unique_ptr<COrlaInstallerApp> app_;
    std::unique_ptr<CConfigInfo> config_;
    std::vector<DotNetBox> boxes_;
    // Used up from the front, one per box. Start does not clear it, so answers left over would
    // reach the boxes of the next run.
    std::deque<int> answers_;
    // Kept so that TearDown can put back the handler that was installed before the test.
    win32::MessageBoxHandler previous_;
};

const char kOnly35[] = "DotNet35Preinstall=1\n";
// Ends with a line break, like kOnly35, so the two can be joined and further keys can follow.
const char kOnly40[] = "DotNet40Preinstall=1\nDotNet40Version=4.0.30319\nDotNet40ProductCode={8E34682C-8118-31F1-BC4C-98CD9675E1C2}\n"
                       "DotNet40Path=dotnet\\dotNetFx40.exe\n";

// startFlags applies to DISM alone; the .NET 4.0 installer is expected with flags 0 at each level.
// dotNetOption carries its leading space so that it can be appended to kDotNetLine as it is.
struct DotNetLevelCase {
    const wchar_t* arguments;
    const char* startFlags;  // of the DISM start
    const char* dotNetOption;
    bool boxes;
};
// Silent, basic and full, in that order. Only the full level shows boxes; the other two accept the
// licenses on the command line.
const DotNetLevelCase kDotNetLevels[] = {
    {L"/q /acceptlicenses yes", "CREATE_NO_WINDOW", " /q", false},
    {L"/qb /acceptlicenses yes", "0", " /passive", false},
    {L"", "0", "", true},
};

TEST_F(DotNetPreinstall, DismExitCodesAcrossTheLevels)
{
    // 3010 and 1641 count as plain success here. 1602 is a failure like any other code, unlike in
    // the .NET 4.0 cases. -1 stands for a tool that cannot start, which leads to "CP 193".
    struct Case { int code; int result; std::wstring failure; } cases[] = {
        {0, 0, L""}, {3010, 0, L""}, {1641, 0, L""}, {1602, -21603, L"DN 1602"}, {5, -21603, L"DN 5"}, {-1, -21603, L"CP 193"},
    };
    for (const auto& level : kDotNetLevels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + " at " + level.startFlags + (level.boxes ? " full" : ""));
            ToolEnds(L"C:\\Windows\\System32\\dism.exe", c.code);
            Start(level.arguments, kOnly35);
            EXPECT_EQ(Run(), c.result);
            EXPECT_FALSE(app_->IsRebootPending()) << "a restart DISM wants is not acted on";
            std::vector<DotNetBox> boxes;
            // At the full level the question comes first, answered with OK by default, and the
            // error box follows just for a failure. The other levels report a failure through the
            // result alone.
            if (level.boxes) {
                boxes.push_back({MB_OKCANCEL, k35Needed + kDotNet35Info});
                if (!c.failure.empty())
                    boxes.push_back({MB_OK | MB_ICONSTOP, Failed35(c.failure)});
            }
            EXPECT_EQ(boxes_, boxes);
            EXPECT_EQ(ToolArguments(L"C:\\Windows\\System32\\dism.exe"), c.code < 0 ? "<not run>" : kDismArgs);
            // A start that failed leaves no entry, so the list is empty for -1.
            EXPECT_EQ(Starts(), c.code < 0 ? std::vector<std::string>{}
                                           : std::vector<std::string>{std::string("started (flags ") + level.startFlags +
                                                                      "): " + kDismLine});
            EXPECT_TRUE(win32::ShutdownRequests().empty());
        }
    }
}

TEST_F(DotNetPreinstall, DotNet40ExitCodesAcrossTheLevels)
{
    // Both restart codes end as -11641 after the restart is requested. 1602 is passed on as a
    // cancellation, not reported as a failure; any other code, and a tool that cannot start,
    // becomes -11603.
    struct Case { int code; int result; bool restart; std::wstring failure; } cases[] = {
        {0, 0, false, L""},      {3010, -11641, true, L""}, {1641, -11641, true, L""},
        {1602, 1602, false, L""}, {5, -11603, false, L"DN 5"}, {-1, -11603, false, L"CP 193"},
    };
    for (const auto& level : kDotNetLevels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + " at " + level.dotNetOption + (level.boxes ? " full" : ""));
            ToolEnds(L"C:\\dist\\dotnet\\dotNetFx40.exe", c.code);
            // The requests add up over the cases of a test, so each case compares with the count
            // before its own run.
            const size_t restartsBefore = win32::ShutdownRequests().size();
            Start(level.arguments, kOnly40);
            EXPECT_EQ(Run(), c.result);
            std::vector<DotNetBox> boxes;
            if (level.boxes) {
                boxes.push_back({MB_OKCANCEL, k40Needed});
                // The default OK accepts this restart, so the request is expected at the full
                // level as well.
                if (c.restart)
                    boxes.push_back({MB_OKCANCEL | MB_ICONEXCLAMATION, k40RebootNow});
                if (c.code == 1602)
                    boxes.push_back({MB_OK | MB_ICONSTOP, k40Cancelled});
                if (!c.failure.empty())
                    boxes.push_back({MB_OK | MB_ICONSTOP, Failed40(c.failure)});
            }
            EXPECT_EQ(boxes_, boxes);
            // The option's leading space belongs to the command line, not to the argument: " /q"
            // becomes the line "/q", and the empty option of the full level adds no line.
            EXPECT_EQ(ToolArguments(L"C:\\dist\\dotnet\\dotNetFx40.exe"),
                      c.code < 0 ? "<not run>"
                                 : std::string("/norestart\n/lcid\n1033\n") +
                                       (*level.dotNetOption ? std::string(level.dotNetOption + 1) + "\n" : ""));
            EXPECT_EQ(Starts(), c.code < 0 ? std::vector<std::string>{}
                                           : std::vector<std::string>{std::string("started (flags 0): ") + kDotNetLine +
                                                                      level.dotNetOption});
            EXPECT_EQ(win32::ShutdownRequests().size(), restartsBefore + (c.restart ? 1 : 0));
            // The flag stays off even for the restart codes: the restart has been requested
            // already, so none is left for the end of the installation.
            EXPECT_FALSE(app_->IsRebootPending());
        }
    }
}

TEST_F(DotNetPreinstall, DotNet35IsSkippedWhereItIsNotWanted)
{
    // Compares the whole log, so the configuration given to Start must not enable .NET 4.0; that
    // half then always ends with its own "nothing to do" line. It also relies on DISM not having
    // run earlier in the test, because the script's argument file would remain.
    const auto skipped = [&](const std::string& reason) {
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(ToolArguments(L"C:\\Windows\\System32\\dism.exe"), "<not run>");
        EXPECT_EQ(LogLines(), (std::vector<std::string>{
                                  "KovoInstaller: ***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                                  "KovoInstaller: " + reason,
                                  "KovoInstaller: ***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                                  "KovoInstaller: ***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
                                  "KovoInstaller: .NET 4.0 not in distribution or pre-install disabled -- nothing to do.",
                                  "KovoInstaller: ***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>"}));
    };
    Start(L"", "");
    skipped(".NET 3.5 not in distribution or pre-install disabled -- nothing to do.");
    Start(L"/prop DISABLEDOTNET35PREINSTALL=1", kOnly35);
    skipped(".NET 3.5 pre-install is disabled via command-line or setup.ini flag -- nothing to do.");
    Start(L"/generatespecfile C:\\out.ini", kOnly35);
    skipped("Running in SpecFile generation mode -- nothing to do.");
    // Both versions are registered, each with Install=1, because the skip reason speaks of both.
    for (const wchar_t* version : {L"v2.0.50727", L"v3.5"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\") + version).c_str(),
                                  0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD one = 1;
        RegSetValueExW(key, L"Install", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    Start(L"", kOnly35);
    skipped(".NET 2.0 and 3.5 are already installed -- nothing to do.");
    // Both registry entries are still there, yet the reason given is the operating system, so that
    // check comes before the one for installed versions.
    Machine(6, 1);
    Start(L"", kOnly35);
    skipped(".NET 3.5 pre-install is not required on this OS -- nothing to do.");

    // Only "1" disables it.
    Machine(6, 2);
    // .NET 2.0 stays registered. Without 3.5 the pair is incomplete and the pre-install is wanted
    // again.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5");
    Start(L"/q /acceptlicenses yes /prop DISABLEDOTNET35PREINSTALL=yes", kOnly35);
    // This run comes last in the test because it leaves DISM's argument file behind, which would
    // make skipped fail.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ToolArguments(L"C:\\Windows\\System32\\dism.exe"), kDismArgs);
}

TEST_F(DotNetPreinstall, WithoutInternetTheUserDecidesAndAWow64InstallerReachesTheRealDism)
{
    // A 32-bit process on 64-bit Windows is redirected away from the real System32, so DISM has to
    // be started through Sysnative. The script's file in System32 shows that the real one was
    // reached.
    Machine(10, 0, true);
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.internetConnected = false;
    // 0x20 appears in the log in decimal, as connection status '32'.
    settings.internetFlags = 0x20;
    settings.internetLastError = 12007;
    settings.Save();
    Start(L"", kOnly35, "IsOEM=1\n");
    // OK agrees to the pre-install, and Cancel then answers the question about the connection,
    // which ends the run with 1602 before DISM starts.
    answers_ = {IDOK, IDCANCEL};
    EXPECT_EQ(Run(), 1602);
    // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter without reading does not go on.
    EXPECT_EQ(boxes_, (std::vector<DotNetBox>{{MB_OKCANCEL, k35Needed}, {MB_OKCANCEL | MB_ICONSTOP | MB_DEFBUTTON2, k35NoInternet}}));
    EXPECT_EQ(ToolArguments(L"C:\\Windows\\System32\\dism.exe"), "<not run>");

    // The machine still has no connection, but both queued answers are used up. Each box now gets
    // OK, and DISM is run all the same.
    Start(L"", kOnly35, "IsOEM=1\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ToolArguments(L"C:\\Windows\\System32\\dism.exe"), kDismArgs);
    EXPECT_EQ(Starts(), (std::vector<std::string>{"started (flags 0): C:\\Windows\\Sysnative\\dism.exe /online "
                                                  "/enable-feature /featurename:NetFX3 /NoRestart"}));
    // A box text is logged line by line, so the empty line between its paragraphs becomes an entry
    // with nothing after the prefix.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "KovoInstaller: ***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                  "KovoInstaller: Microsoft .NET Framework 3.5 is required before you can install this product.",
                  "KovoInstaller: ",
                  "KovoInstaller: Click OK to automatically download and install the .NET Framework 3.5 from Microsoft "
                  "servers. The .NET Framework installer launches a console window and may take 10-30 minutes to "
                  "complete installation. Click Cancel to exit this installer.",
                  "KovoInstaller: User agreed to pre-install.",
                  "KovoInstaller: No internet connection detected! -- InternetGetConnectedState() returned false, with "
                  "connection status '32' and GetLastError() returned '12007'. Ask if they want to continue.",
                  "KovoInstaller: User told us to keep going, so continue.",
                  "KovoInstaller: About to run DISM to install .NET 3.5: C:\\Windows\\Sysnative\\dism.exe /online "
                  "/enable-feature /featurename:NetFX3 /NoRestart  <time>",
                  "KovoInstaller: DISM succeeded with exit code: 0  <time>",
                  "KovoInstaller: ***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                  "KovoInstaller: ***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
                  "KovoInstaller: .NET 4.0 not in distribution or pre-install disabled -- nothing to do.",
                  "KovoInstaller: ***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>"}));
}

TEST_F(DotNetPreinstall, DotNet40RestartRules)
{
    ToolEnds(L"C:\\dist\\dotnet\\dotNetFx40.exe", 3010);
    // The installer ends with 3010 in all cases; what differs is who decides about the restart.
    // Deferred, the result is 0 and the pending flag is set. Suppressed or declined, it is -13010
    // with neither flag nor request. Otherwise one request is made and the result is -11641.
    struct Case {
        const char* what;
        DWORD major, minor;
        const wchar_t* arguments;
        std::string settings;
        std::string ignore;
        std::deque<int> answers;
        int result;
        bool pending;
        size_t restarts;
        std::vector<DotNetBox> boxes;
    } cases[] = {
        {"XP defers", 5, 1, L"", "", "", {}, 0, true, 0, {{MB_OKCANCEL, k40Needed}}},
        {"Server 2003 defers", 5, 2, L"/q /acceptlicenses yes", "", "", {}, 0, true, 0, {}},
        {"the setting defers", 6, 2, L"", "", "DotNet40IgnoreReboot=1\n", {}, 0, true, 0, {{MB_OKCANCEL, k40Needed}}},
        {"/r suppresses", 6, 2, L"/r", "", "", {}, -13010, false, 0,
         {{MB_OKCANCEL, k40Needed},
          {MB_OK | MB_ICONEXCLAMATION,
           L"Microsoft .NET Framework 4.0 was installed and requires a reboot, but this installer was told not to "
           L"reboot. Not rebooting could cause installation or application errors for software that requires the .NET "
           L"Framework.\n\nReboot your computer, then restart this installer."}}},
        {"Reboot=Suppress suppresses silently", 6, 2, L"/qb /acceptlicenses yes", "Reboot=Suppress\n", "", {}, -13010,
         false, 0, {}},
        {"the user declines the restart", 6, 2, L"", "", "", {IDOK, IDCANCEL}, -13010, false, 0,
         {{MB_OKCANCEL, k40Needed}, {MB_OKCANCEL | MB_ICONEXCLAMATION, k40RebootNow}}},
        {"a silent run restarts without asking", 6, 2, L"/q /acceptlicenses yes", "", "", {}, -11641, false, 1, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine(c.major, c.minor);
        // Windows XP needs the imaging component for .NET 4.0.
        std::filesystem::create_directories(Host(L"C:\\Windows\\System32"));
        // Two bytes are enough, so the check is satisfied by a file that could not be loaded as a
        // library.
        std::ofstream(Host(L"C:\\Windows\\System32\\windowscodecs.dll")) << "MZ";
        const size_t before = win32::ShutdownRequests().size();
        Start(c.arguments, std::string(kOnly40) + c.ignore, c.settings);
        // Assigned for each case after Start, which also discards answers an earlier case did not
        // use.
        answers_ = c.answers;
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(app_->IsRebootPending(), c.pending);
        EXPECT_EQ(win32::ShutdownRequests().size(), before + c.restarts);
        // The list is shared by all cases, so the newest entry belongs to this one.
        if (c.restarts) {
            EXPECT_EQ(win32::ShutdownRequests().back(), "ExitWindowsEx flags=0x00000002 reason=0x80040002");
        }
        EXPECT_EQ(boxes_, c.boxes);
    }
}

TEST_F(DotNetPreinstall, DotNet40StopsForALinkedChildAndWithoutTheImagingComponent)
{
    Start(L"/linked", kOnly40);
    // Ends with the same result as a cancellation, and without the usual question: the explanation
    // is the single box.
    EXPECT_EQ(Run(), 1602);
    const std::wstring linked =
        L"This installer requires the Microsoft .NET Framework 4.0, but it cannot be installed at this time because the "
        L"original installer is still running.\n\nClick OK to exit this installer and complete the original installer. "
        L"Reboot if prompted. Then run the Quorvant Tools installer again.";
    EXPECT_EQ(boxes_, (std::vector<DotNetBox>{{MB_OK | MB_ICONSTOP, linked}}));
    EXPECT_EQ(ToolArguments(L"C:\\dist\\dotnet\\dotNetFx40.exe"), "<not run>");

    // No windowscodecs.dll has been written on this machine, which is what stops the run; the
    // restart test creates the file for its XP case.
    Machine(5, 1);
    const std::wstring wic =
        L"This installer includes Microsoft .NET Framework 4.0, which requires the Microsoft Windows Imaging Component "
        L"(WIC). WIC is currently not installed and is required on Windows XP and Windows Server 2003 before you can "
        L"continue with this installer.\n\nDownload and install the Windows Imaging Component from the Microsoft web "
        L"site, then restart this installer.";
    Start(L"", kOnly40);
    EXPECT_EQ(Run(), -11603);
    // The stop comes before the question whether to install .NET 4.0, so this is the only box.
    EXPECT_EQ(boxes_, (std::vector<DotNetBox>{{MB_OK | MB_ICONSTOP,
                                         wic + L" For more information, look up info code MSWIC on the Quorvant "
                                               L"information web page."}}));
    // IsOEM=1 leaves out the closing sentence with the info code, so the log can be compared with
    // wic alone.
    Start(L"/qb /acceptlicenses yes", kOnly40, "IsOEM=1\n");
    EXPECT_EQ(Run(), -11603);
    EXPECT_TRUE(boxes_.empty()) << "a basic run shows no box";
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    const std::string narrow(wic.begin(), wic.end());
    // The text has two paragraphs parted by an empty line, so it takes three entries: up to the
    // first line break, nothing, and from the last line break on. The start and end lines of the
    // step make it five.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{
                  "KovoInstaller: ***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
                  "KovoInstaller: " + narrow.substr(0, narrow.find('\n')), "KovoInstaller: ",
                  "KovoInstaller: " + narrow.substr(narrow.rfind('\n') + 1),
                  "KovoInstaller: ***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>"}));
    EXPECT_EQ(ToolArguments(L"C:\\dist\\dotnet\\dotNetFx40.exe"), "<not run>");
}

TEST_F(DotNetPreinstall, AFailedRestartRequestLeavesARestartNeeded)
{
    win32::MachineSettings settings = win32::MachineSettings::Current();
    // Without this privilege the system refuses the restart request, and no entry reaches
    // ShutdownRequests.
    settings.privileges.erase(L"SeShutdownPrivilege");
    settings.Save();
    ToolEnds(L"C:\\dist\\dotnet\\dotNetFx40.exe", 1641);
    Start(L"/q /acceptlicenses yes", kOnly40);
    // The installation itself succeeded, so the result is "restart needed" as after a declined
    // restart, and not -11641, which stands for a restart under way.
    EXPECT_EQ(Run(), -13010);
    EXPECT_TRUE(win32::ShutdownRequests().empty());
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    // The fourth line from the end and the third are compared as they stand. The second from the
    // end holds a number that varies and is matched by pattern below; the last is left out.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 2),
              (std::vector<std::string>{
                  "KovoInstaller: .NET 4.0 installed successfully and requires a reboot, so do the reboot and exit.",
                  "KovoInstaller: About to schedule reboot, then exit."}));
    // The number is whatever the restart request's error report left behind.
    EXPECT_TRUE(std::regex_match(lines.end()[-2], std::regex("KovoInstaller: OS reboot request failed with GetLastError: "
                                                             "\\d+\\. Will return that a reboot is required, and "
                                                             "will exit installer\\.")))
        << lines.end()[-2];
}

TEST_F(DotNetPreinstall, UnsupportedLevelsAreRefused)
{
    Start(L"", std::string(kOnly35) + kOnly40);
    // The methods are called directly, since DoPreInstall takes no level and could not be made to
    // pass a wrong one.
    CDotNetRuntimeInstall install(config_->GetDotNetPreinstall());
    DWORD code = 0;
    // Each entry pairs the line number the error must report with a call whose level the method
    // does not accept. The numbers are compared exactly, so the engine has to keep raising these
    // errors with the same ones.
    const std::pair<int, std::function<void()>> calls[] = {
        {160, [&] { install.InstallDotNet35(2); }},
        {395, [&] { install.InstallDotNet40(3); }},
        {536, [&] { install.RunDotNet40Exe(-1, code); }},
    };
    for (const auto& [line, call] : calls) {
        try {
            call();
            ADD_FAILURE() << "no error for line " << line;
        } catch (const ValueOutOfRange& error) {
            EXPECT_STREQ(error.GetFile(), "DotNetInstall");
            EXPECT_EQ(error.GetLine(), line);
        }
    }
    // The level is checked before anything visible happens: no box has been shown and the .NET 4.0
    // installer has not been started.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ToolArguments(L"C:\\dist\\dotnet\\dotNetFx40.exe"), "<not run>");
}

}  // namespace
