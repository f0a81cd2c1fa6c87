// Starting a linked distribution from a temporary medium: the identification file decides whether the folder is
// the distribution, the child's command line is logged and reaches the child whole, a stamped child program gets
// the accepted licences, and a child given the master's window reports to it over the link.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/LinkedDistribution.h"
#include "platform/win32/command_line.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using LaunchProperties = std::map<std::wstring, std::wstring>;

// SetUp gives this GUID to the record and Medium writes it by default, so the two match unless a
// test changes one side.
const wchar_t kLinkedGuid[] = L"{3F2A5C10-7B4E-4D21-9A6C-5E8F0B1D2C3A}";
// Writes each argument on its own line, so an argument with blanks shows as one line and a split
// one as two. The file is started anew by each run, so it holds only the latest launch.
const char kArgvScript[] = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.argv\"\n";

// Converts character by character, which keeps the text only while it is ASCII, as the paths and
// GUIDs here are.
std::string LaunchNarrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Reads the bytes unchanged, as the UTF-16 log needs. A file that can't be opened gives an empty
// string, so a child that never ran shows up as a failed comparison.
std::string ReadLaunchFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LinkedLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        record_.SetTitle(L"Tools");
        record_.SetGuid(kLinkedGuid);
        record_.SetIdFile(L"qvdist.id");
    }
    void TearDown() override
    {
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe");
        SetEnvironmentVariableW(L"TMP", nullptr);
    }

    void Start(const std::wstring& arguments)
    {
        // The old app goes before its log is removed, and the new log is opened only after the
        // command line has been parsed, since that names it. LoggedLaunch then sees the launches
        // of this start only.
        app_.reset();
        std::filesystem::remove(Host(L"C:\\setup.log"));
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
        app_->OpenLog();
    }

    static std::filesystem::path Host(const std::wstring& path) { return win32::ToHostPath(path); }

    // A medium at the folder: its identification file and its program (a script recording its arguments, or a
    // copy of the given program).
    void Medium(const std::wstring& folder, const std::wstring& guid = kLinkedGuid, const std::wstring& exePath = L"setup.exe",
                const std::string& program = "")
    {
        // May be called again for the same folder: the identification file and the program are
        // overwritten. Tests spoil a medium by changing it after this call.
        const auto root = Host(folder);
        std::filesystem::create_directories(root);
        std::ofstream(root / "qvdist.id") << "[Volume Id]\nExePath=" << LaunchNarrow(exePath) << "\nDistributionGUID="
                                          << LaunchNarrow(guid) << "\nDistributionVersion=1.0\nVolume=1\n";
        // An ExePath may begin with a backslash. The identification file keeps it, but the path
        // built here adds its own: \bin\setup.exe in C:\media becomes C:\media\bin\setup.exe.
        std::wstring relative = exePath;
        if (!relative.empty() && relative[0] == L'\\')
            relative.erase(0, 1);
        const auto target = Host(folder + L"\\" + relative);
        std::filesystem::create_directories(target.parent_path());
        if (program.empty())
            std::ofstream(target) << kArgvScript;
        else
            std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
        // The host starts the program only when it has execute permission; one of the failure
        // cases takes that permission away again.
        std::filesystem::permissions(target, std::filesystem::perms(0755));
    }

    // Launches from the folder, waits for the child and gives its arguments, one a line.
    std::string LaunchAndRecord(const std::wstring& folder, const LaunchProperties& properties = {},
                                const LaunchProperties& licences = {}, HWND master = nullptr,
                                const std::wstring& program = L"setup.exe")
    {
        // Zeroed first, so that the handles are null if Launch fails before it fills them.
        PROCESS_INFORMATION pi{};
        record_.Launch(folder.c_str(), master, &pi, properties, licences);
        // The child must have ended before its record is read, or the file could be missing or
        // half written.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        // Launch leaves both handles to its caller.
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // The script names its record after its own path, so a program in a subfolder needs its
        // relative path here, such as bin\setup.exe.
        return ReadLaunchFile(Host(folder + L"\\" + program + L".argv"));
    }

    // The launch line of the log, as logged.
    std::string LoggedLaunch()
    {
        const std::string bytes = ReadLaunchFile(Host(L"C:\\setup.log"));
        std::string text;
        // Skips the two bytes of the byte order mark and keeps the low byte of each UTF-16 pair. A
        // missing or empty log gives no text.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i];  // the lines are ASCII
        std::stringstream lines(text);
        // The last launch line wins, and the result stays empty when there is none. getline takes
        // the line feed off, so only the carriage return is left to cut.
        std::string found;
        for (std::string line; std::getline(lines, line);)
            if (line.find("***Launching") != std::string::npos)
                found = line.substr(0, line.find_last_not_of('\r') + 1);
        return found;
    }

    kovo_testing::ScratchFolder folder_{"linked-launch"};
    std::unique_ptr<COrlaInstallerApp> app_;
    // Start replaces the app but not this record, so what one loop turn sets on it is still there
    // in the next.
    CLinkedDistribution record_;
};

// Ends with the quote that opens the command line; each expectation adds the closing one.
const std::string kLaunchPrefix = "KovoInstaller: ***Launching slave distribution with the following commandline: \"";

TEST_F(LinkedLaunch, CommandLinesAreLoggedAndReachTheChildWhole)
{
    Medium(L"C:\\media");
    // One launch: the master's own arguments, the record's level settings, the window and
    // properties passed to Launch, then the command line expected in the log and the arguments the
    // child should read from it.
    struct Case {
        const wchar_t* master;
        bool levelChosen;
        int level;
        HWND window;
        LaunchProperties properties;
        std::string line;
        std::string argv;
    };
    // No real window is needed because the script only records the value. It must arrive as
    // lowercase hex digits without a prefix: 4abc0010.
    const HWND window = reinterpret_cast<HWND>(uintptr_t(0x4abc0010));
    const Case cases[] = {
        {L"/q /acceptlicenses yes /l*v C:\\setup.log", false, 0, nullptr, {},
         "\"C:\\media\\setup.exe\" /qn /acceptlicenses yes /l*v+ \"C:\\setup.log\"",
         "/qn\n/acceptlicenses\nyes\n/l*v+\nC:\\setup.log\n"},
        {L"/qb /acceptlicenses yes /l*v+ C:\\setup.log", true, 3, window, {},
         "\"C:\\media\\setup.exe\" /linkedcustom /level 3 /masterHwnd 4abc0010 /l*v+ \"C:\\setup.log\"",
         "/linkedcustom\n/level\n3\n/masterHwnd\n4abc0010\n/l*v+\nC:\\setup.log\n"},
        {L"/qf /acceptlicenses yes /log C:\\setup.log", true, 0, nullptr, {},
         "\"C:\\media\\setup.exe\" /linkedcustom /l*v+ \"C:\\setup.log\"", "/linkedcustom\n/l*v+\nC:\\setup.log\n"},
        {L"/lw+! C:\\setup.log", false, 7, nullptr,
         {{L"B", L"say \"hi\""}, {L"A", L"x,y"}, {L"C", L"C:\\dir\\"}, {L"D", L""}},
         "\"C:\\media\\setup.exe\" /linkedcustom /lw+! \"C:\\setup.log\" /prop "
         "A=\"x\\,y\",B=\"say \\\"hi\\\"\",C=\"C:\\dir\\\\\",D=\"\",",
         "/linkedcustom\n/lw+!\nC:\\setup.log\n/prop\nA=x\\,y,B=say \"hi\",C=C:\\dir\\,D=,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LaunchNarrow(c.master));
        Start(c.master);
        // Both values are set on each turn because the record still holds those of the turn
        // before.
        record_.SetLevelFlag(c.levelChosen);
        record_.SetInstallLevel(c.level);
        // The folder ends with a backslash here, and the logged command line must still have just
        // one before setup.exe.
        EXPECT_EQ(LaunchAndRecord(L"C:\\media\\", c.properties, {}, c.window), c.argv);
        EXPECT_EQ(LoggedLaunch(), kLaunchPrefix + c.line + "\"");
    }
}

TEST_F(LinkedLaunch, AcceptedLicencesGoOnlyToAChildFromVersion2610)
{
    // Listed in reverse on purpose: the map sorts them, so EULA1 comes first in the argument. A
    // key and its value are joined by a colon, the pairs by a semicolon.
    const LaunchProperties licences = {{L"EULA2", L"0cc175b9c0f1b6a831c399e269772661"}, {L"EULA1", L"92eb5ffee6ae2fec3ad71c777531578f"}};
    const std::string withLicences =
        "/linkedcustom\n/disableEULAs\nEULA1:92eb5ffee6ae2fec3ad71c777531578f;EULA2:0cc175b9c0f1b6a831c399e269772661\n";
    struct Case { const char* program; std::string argv; } cases[] = {
        {"link_peer-2.6.1.0.exe", withLicences},
        {"link_peer-2.6.0.9.exe", "/linkedcustom\n"},
        {"link_peer.exe", "/linkedcustom\n"},  // no version resource: 0.0.0.0
        {"", "/linkedcustom\n"},               // a script reads as 0.0.0.0
    };
    Start(L"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The position in the array gives each case its own folder, C:\media0 to C:\media3, so no
        // program replaces another.
        const std::wstring folder = L"C:\\media" + std::to_wstring(&c - cases);
        Medium(folder, kLinkedGuid, L"setup.exe", *c.program ? std::string(KOVO_LINK_PEER_DIR) + "/" + c.program : "");
        EXPECT_EQ(LaunchAndRecord(folder, {}, licences), c.argv);
        EXPECT_EQ(LaunchAndRecord(folder, {}, {}), "/linkedcustom\n") << "no licences accepted";
    }
}

TEST_F(LinkedLaunch, AProgramOnACdRomIsReadFromATemporaryCopy)
{
    // The medium lies on the host's drive, Z:, made a CD-ROM.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.drives[L'Z'].type = 5;
    // The settings are saved before Start and Launch, which are to find the drive already changed.
    settings.Save();
    const std::wstring folder = folder_.WindowsPath("cdrom");
    Medium(folder, kLinkedGuid, L"setup.exe", std::string(KOVO_LINK_PEER_DIR) + "/link_peer-2.6.1.0.exe");
    Start(L"");
    // The licences reach the child only if its version could be read, so this also shows that the
    // temporary copy was good enough for that.
    EXPECT_EQ(LaunchAndRecord(folder, {}, {{L"EULA", L"x"}}), "/linkedcustom\n/disableEULAs\nEULA:x\n");
    ASSERT_EQ(app_->GetTempFiles().size(), 1u);
    // rfind from position 0 can match only at the start, so this checks that the copy lies in the
    // TMP folder.
    EXPECT_EQ(app_->GetTempFiles().front().rfind(L"C:\\Temp\\", 0), 0u);
}

TEST_F(LinkedLaunch, OutsideTheNtFamilyTheChildGetsItsRootAndDefaultConfiguration)
{
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.platformId = 1;
    settings.majorVersion = 4;
    settings.minorVersion = 90;
    settings.Save();
    // With the program in a subfolder the two paths differ: /root is the medium without its
    // closing backslash, C:\media, while /ini follows the program, C:\media\bin\setup.exe giving
    // C:\media\bin\setup.ini.
    Medium(L"C:\\media", kLinkedGuid, L"\\bin\\setup.exe");
    Start(L"");
    EXPECT_EQ(LaunchAndRecord(L"C:\\media\\", {}, {}, nullptr, L"bin\\setup.exe"),
              "/linkedcustom\n/root\nC:\\media\n/ini\nC:\\media\\bin\\setup.ini\n");
}

TEST_F(LinkedLaunch, TheSpecFileCopyIsOneArgumentEvenWithBlanks)
{
    // Replaces the folder from SetUp by one with a blank, before the app starts and before the
    // copy is made there.
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp Files");
    CreateDirectoryW(L"C:\\Temp Files", nullptr);
    std::ofstream(Host(L"C:\\answers.ini")) << "[Features]\n";
    Start(L"");
    record_.MakeTempCopy(L"C:\\answers.ini");
    ASSERT_EQ(record_.GetSpecFileCopy().rfind(L"C:\\Temp Files\\", 0), 0u);
    Medium(L"C:\\media");
    // The path must fill a single line of the record. Unquoted, it would break at the blank into
    // C:\Temp and the rest.
    EXPECT_EQ(LaunchAndRecord(L"C:\\media"), "/linkedcustom\n" + LaunchNarrow(record_.GetSpecFileCopy()) + "\n");
}

TEST_F(LinkedLaunch, TheIdFileIsFoundByItsNameAndGuidsMatchWithoutCase)
{
    // Only the last part of this path counts at launch: the file is looked for as
    // C:\media\qvdist.id, not in volumes\one.
    record_.SetIdFile(L"volumes\\one\\qvdist.id");
    std::wstring lower = kLinkedGuid;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    Medium(L"C:\\media", lower);
    Start(L"");
    EXPECT_EQ(LaunchAndRecord(L"C:\\media"), "/linkedcustom\n");
}

TEST_F(LinkedLaunch, AFolderThatIsNotTheDistributionStartsNothing)
{
    Start(L"/l*v C:\\setup.log");
    Medium(L"C:\\wrong", L"{00000000-0000-0000-0000-000000000000}");
    Medium(L"C:\\noprogram", kLinkedGuid, L"missing\\setup.exe");
    // Medium always writes a program, so it is removed again; the identification file then names
    // one that isn't there.
    std::filesystem::remove(Host(L"C:\\noprogram\\missing\\setup.exe"));
    Medium(L"C:\\broken");
    // Replaces the whole identification file by one that has a program but neither GUID nor
    // version.
    std::ofstream(Host(L"C:\\broken\\qvdist.id")) << "[Volume Id]\nExePath=setup.exe\n";
    Medium(L"C:\\cannotrun");
    // The file exists and passes the checks of the medium, so this failure comes only when the
    // process is created.
    std::filesystem::permissions(Host(L"C:\\cannotrun\\setup.exe"), std::filesystem::perms(0644));
    CreateDirectoryW(L"C:\\empty", nullptr);

    struct Case {
        const wchar_t* folder;
        int line;
        std::wstring message;
        std::wstring details;
    } cases[] = {
        {L"C:\\empty", 85, L"The volume at C:\\empty\\ does not contain a valid source for Tools.",
         L"The ID file C:\\empty\\qvdist.id was not found."},
        {L"", 85, L"The volume at \\ does not contain a valid source for Tools.", L"The ID file \\qvdist.id was not found."},
        {L"C:\\wrong\\", 97, L"The volume at C:\\wrong\\ does not contain a valid source for Tools.",
         L"The GUID {00000000-0000-0000-0000-000000000000} listed in C:\\wrong\\qvdist.id does not match the "
         L"distribution GUID."},
        {L"C:\\noprogram", 109, L"The volume at C:\\noprogram\\ does not contain a valid source for Tools.",
         L"The ExePath C:\\noprogram\\missing\\setup.exe listed in C:\\noprogram\\qvdist.id was not found"},
        {L"C:\\broken", 114, L"The volume at C:\\broken\\ does not contain a valid source for Tools.",
         L"The id file C:\\broken\\qvdist.id is not valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PROCESS_INFORMATION pi{};
        try {
            record_.Launch(c.folder, nullptr, &pi, {}, {});
            // Reached only if Launch returns. An exception of another type isn't caught here and
            // fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const LinkedDistVolumeInvalid& error) {
            EXPECT_STREQ(error.GetFile(), "LinkedDistribution");
            EXPECT_EQ(error.GetLine(), c.line);
            EXPECT_EQ(std::wstring(error.GetMessage()), c.message);
            EXPECT_EQ(std::wstring(error.GetDetails()), c.details);
        }
        EXPECT_EQ(pi.hProcess, nullptr);
    }
    // The launch line is written only after the medium has passed its checks, so five refusals
    // leave none.
    EXPECT_EQ(LoggedLaunch(), "") << "nothing was launched";

    PROCESS_INFORMATION pi{};
    try {
        record_.Launch(L"C:\\cannotrun", nullptr, &pi, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const LinkedDistCreateProcess& error) {
        EXPECT_STREQ(error.GetFile(), "LinkedDistribution");
        EXPECT_EQ(error.GetLine(), 243);
        EXPECT_EQ(std::wstring(error.GetMessage()), L"Fatal Error. Unable to launch the linked distribution Tools.");
        EXPECT_EQ(std::wstring(error.GetDetails()),
                  L"Failed to start Tools with command line \"C:\\cannotrun\\setup.exe\" /linkedcustom /l*v+ "
                  L"\"C:\\setup.log\".\nWindows Error Windows Error 193: %1 is not a valid Win32 application.\r\n ");
    }
    EXPECT_EQ(pi.hProcess, nullptr);
    // Unlike the refusals above, this attempt is in the log: the line is written before the
    // process is created, and so remains when that fails.
    EXPECT_EQ(LoggedLaunch(), kLaunchPrefix + "\"C:\\cannotrun\\setup.exe\" /linkedcustom /l*v+ \"C:\\setup.log\"\"");
}

using MasterSeen = std::tuple<UINT, WPARAM, LPARAM>;
// A window procedure gets no context of its own, so it records through this pointer. It must point
// to a live vector for as long as the window is registered.
std::vector<MasterSeen>* masterSeen = nullptr;
LRESULT MasterProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    masterSeen->emplace_back(message, wParam, lParam);
    return 0;
}

TEST_F(LinkedLaunch, AChildGivenTheMastersWindowReportsOverTheLink)
{
    std::vector<MasterSeen> seen;
    masterSeen = &seen;
    // Registered as a shared window because the sender is another process.
    const HWND master = win32::RegisterSharedWindow(MasterProcedure);
    ASSERT_NE(master, nullptr);
    Medium(L"C:\\media", kLinkedGuid, L"setup.exe", std::string(KOVO_LINK_PEER_DIR) + "/link_peer-2.6.1.0.exe");
    // With /qb the child is given the master's window, as in the second command line case above;
    // /q would start it without one.
    Start(L"/qb /acceptlicenses yes");
    PROCESS_INFORMATION pi{};
    record_.Launch(L"C:\\media", master, &pi, {}, {});
    // Waiting for the process alone could hang: the child's messages are handled only while this
    // thread takes them from its queue.
    for (;;) {
        // With one handle, WAIT_OBJECT_0 means that the child has ended and WAIT_OBJECT_0 + 1 that
        // messages have come.
        const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 60000, QS_ALLINPUT);
        MSG msg;
        // The queue is emptied after each wake, the last one included, so a message posted just
        // before the child ended still counts.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // Leaves when the child has ended, but also on a timeout or an error; the exit code check
        // below then tells these apart.
        if (r != WAIT_OBJECT_0 + 1)
            break;
    }
    // Starts as 1 so that a failed query isn't taken for success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    // Order matters: 1034 comes first, then the message registered by name, which has the same
    // number in both processes and carries the child's process id.
    EXPECT_EQ(seen, (std::vector<MasterSeen>{{1034, 0, 0x1234}, {RegisterWindowMessageW(L"QVInstallerSpawn"), 0, pi.dwProcessId}}));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The window goes before the pointer is cleared, or a late message would be recorded through
    // null.
    win32::UnregisterSharedWindow(master);
    masterSeen = nullptr;
}

}  // namespace
