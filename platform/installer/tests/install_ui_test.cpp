// An install as the external UI sees it: the messages of a whole run, a cancel at any item (1602 and the
// machine as before), a failing handler, custom actions that cannot run, a killed install, and the log.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/installer/session_object.h"
#include "platform/win32/utf16_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Drives whole installs through the Msi* entry points and judges them by return codes, the
// messages handed to a callback, the log file and the difference between two machine snapshots.
// MsiSetExternalUIW passes a context object to the callback, which records what it hears and
// steers the run by its answer, or by ending or pausing the process. Tests that need a second
// process fork one and learn its outcome from the wait status. The context is a local object of
// whoever registers it, so the callback must be taken off again before that object goes away.
struct UiRecorder {
    std::vector<std::string> messages;
    // Counted from 1 as messages arrive, so after a full run it tells at how many points a later
    // run can be cancelled or ended.
    int actionData = 0;
    int cancelAtActionData = 0;      // answer IDCANCEL to this ACTIONDATA (1-based); 0 never
    // Used as a flag. A message that is to be cancelled still gets IDCANCEL, because that answer
    // is returned first.
    int failEvery = 0;               // answer -1 to every message when set
    int exitAtActionData = 0;        // end the process at this ACTIONDATA, as a kill would
};

// The result is a string literal, so callers may keep the pointer; a kind beyond the table gives
// "?" instead of reading past its end.
const char* MessageName(UINT type)
{
    // The order is that of the message numbers: INSTALLMESSAGE_ACTIONDATA is 0x09000000, its top
    // byte is 9, and entry 9 is "ACTIONDATA". An entry moved or left out would mislabel all those
    // after it.
    static const char* const names[] = {"FATALEXIT", "ERROR", "WARNING", "USER", "INFO", "FILESINUSE", "RESOLVESOURCE",
                                        "OUTOFDISKSPACE", "ACTIONSTART", "ACTIONDATA", "PROGRESS", "COMMONDATA",
                                        "INITIALIZE", "TERMINATE", "SHOWDIALOG"};
    // The low 24 bits can carry button and icon flags, so they are shifted away before the lookup.
    UINT kind = type >> 24;
    return kind < 15 ? names[kind] : "?";
}

// Records first and decides afterwards, so the message that is cancelled or ends the process is
// already stored and counted. The answers are 1 (IDOK) to go on, 2 to cancel and -1 for a handler
// that failed.
int RecordingHandler(LPVOID context, UINT type, LPCWSTR message)
{
    auto& recorder = *static_cast<UiRecorder*>(context);
    // A null message is stored as empty text, and the space after the name stays, which is why the
    // expected text has "TERMINATE " with a trailing space.
    recorder.messages.push_back(std::string(MessageName(type)) + " " + win32::ToUtf8(message ? message : L""));
    if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24)) {
        ++recorder.actionData;
        // _exit runs no destructors and no atexit handlers, so nothing in the process gets a
        // chance to tidy up the half-done install. Status 9 tells the parent that this very point
        // was reached.
        if (recorder.exitAtActionData == recorder.actionData)
            ::_exit(9);
        // The counter is at least 1 here, so the default of 0 never matches.
        if (recorder.cancelAtActionData == recorder.actionData)
            return 2;  // IDCANCEL
    }
    return recorder.failEvery ? -1 : 1;
}

class InstallUi : public install_test::InstallTest {
protected:
    // Runs one install with the recorder attached and hands back its return code. The recorder
    // must outlive the call, and its counters are not reset, so each run needs a fresh one.
    UINT InstallRecorded(const std::filesystem::path& package, const wchar_t* commandLine, UiRecorder& recorder)
    {
        // The filter has one bit for each message kind; 0x7FFF sets bits 0 to 14, the same fifteen
        // kinds that MessageName knows.
        MsiSetExternalUIW(RecordingHandler, 0x7FFF, &recorder);
        UINT answer = MsiInstallProductW(install_test::Wide(package).c_str(), commandLine);
        // Taken off before returning, since the recorder belongs to the caller and a later install
        // without a recorder would otherwise still write into it.
        MsiSetExternalUIW(nullptr, 0, nullptr);
        return answer;
    }

    // One string for the whole list lets a single comparison check content, order and number of
    // messages together.
    std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const auto& line : lines)
            out += line + "\n";
        return out;
    }

    kovo_testing::ScratchFolder folder_{"install-ui"};
    std::shared_ptr<win32::Clock> previousClock_;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_BASIC;
};

// Each ACTIONSTART line carries the time 05:06:07, so the comparison needs a clock that gives this
// time throughout the run.
TEST_F(InstallUi, MessagesOfATwoFileInstall)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "two");
    UiRecorder recorder;
    ASSERT_EQ(InstallRecorded(package, L"", recorder), 0u);
    // The progress steps of 6 and 12 are the sizes of the two files, and each follows the
    // ACTIONDATA of its own file. Any action added, dropped or moved in the standard sequence
    // changes this text.
    EXPECT_EQ(Joined(recorder.messages),
              "INITIALIZE \n"
              "COMMONDATA 1: 0 2: 1033 3: 1252\n"
              "COMMONDATA 1: 1 2: Two Files\n"
              "COMMONDATA 1: 2 2: 1\n"
              "ACTIONSTART Action 05:06:07: ValidateProductID. \n"
              "ACTIONSTART Action 05:06:07: CostInitialize. Computing space requirements\n"
              "ACTIONSTART Action 05:06:07: FileCost. Computing space requirements\n"
              "ACTIONSTART Action 05:06:07: CostFinalize. Computing space requirements\n"
              "ACTIONSTART Action 05:06:07: InstallValidate. Validating install\n"
              "ACTIONSTART Action 05:06:07: InstallInitialize. \n"
              "PROGRESS 1: 0 2: 20 3: 0 4: 1\n"
              "ACTIONSTART Action 05:06:07: ProcessComponents. Updating component registration\n"
              "ACTIONSTART Action 05:06:07: UnpublishFeatures. Unpublishing Product Features\n"
              "ACTIONDATA Feature: Main\n"
              "ACTIONSTART Action 05:06:07: RemoveFiles. Removing files\n"
              "ACTIONSTART Action 05:06:07: InstallFiles. Copying new files\n"
              "ACTIONDATA File: a.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 6\n"
              "PROGRESS 1: 2 2: 6 3: 0\n"
              "ACTIONDATA File: b.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 12\n"
              "PROGRESS 1: 2 2: 12 3: 0\n"
              "ACTIONSTART Action 05:06:07: RegisterUser. Registering user\n"
              "ACTIONSTART Action 05:06:07: RegisterProduct. Registering product\n"
              "ACTIONSTART Action 05:06:07: PublishFeatures. Publishing Product Features\n"
              "ACTIONDATA Feature: Main\n"
              "ACTIONSTART Action 05:06:07: PublishProduct. Publishing product information\n"
              "ACTIONSTART Action 05:06:07: InstallFinalize. \n"
              "TERMINATE \n");
}

// The files go in by their sequence numbers, not by their keys; files of one sequence keep the table's order.
TEST_F(InstallUi, FilesArePlacedInSequenceOrder)
{
    // One round: the sequence numbers written into the File table and the ACTIONDATA lines that
    // must result.
    struct Case {
        const char* name;
        int a, b;  // the sequences of the files keyed "a" and "b"
        std::string expected;
    };
    const std::string first = "ACTIONDATA File: a.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 6\n";
    const std::string second = "ACTIONDATA File: b.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 12\n";
    // The names double as package names, so each round builds its own package.
    const Case cases[] = {{"inorder", 1, 2, first + second}, {"reversed", 2, 1, second + first}, {"tied", 1, 1, first + second}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes one more argument for the package builder's command line. The text passes through
        // a shell, where a bare backtick inside double quotes would start a command substitution,
        // hence the backslashes. set("a", 2) gives -q "UPDATE \`File\` SET \`Sequence\`=2 WHERE
        // \`File\`='a'".
        const auto set = [](const char* key, int sequence) {
            return " -q \"UPDATE \\`File\\` SET \\`Sequence\\`=" + std::to_string(sequence) + " WHERE \\`File\\`='" + key + "'\"";
        };
        auto package = install_test::BuildTwoFilePackage(folder_, c.name, set("a", c.a) + set("b", c.b));
        UiRecorder recorder;
        ASSERT_EQ(InstallRecorded(package, L"", recorder), 0u);
        std::string files;
        // The prefix includes "File: " because features send ACTIONDATA as well.
        for (const auto& message : recorder.messages)
            if (message.rfind("ACTIONDATA File: ", 0) == 0)
                files += message + "\n";
        EXPECT_EQ(files, c.expected);
        // Takes the product off again so that the next round is a first install too; with the
        // product left in place its messages would not be comparable.
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    }
}

// Every ACTIONDATA of an install, a change and a removal is a point where the user may cancel: each
// gives 1602 and leaves the machine exactly as it was before that run.
TEST_F(InstallUi, CancelAtAnyActionDataRestoresTheMachine)
{
  // The whole sequence of stages runs twice, because files come from a different source in each
  // layout and a cancel has to be undone in both.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "files in the embedded cabinet" : "files beside the package");
    install_test::RoundTripOptions options;
    options.compressed = compressed;
    auto package = install_test::BuildRoundTripPackage(folder_, compressed ? "cab" : "flat", options);
    std::wstring path = install_test::Wide(package);
    // The stages chain through the machine's state. The first starts on a bare machine and moves
    // on by installing. The second drops Addon and adds it back, which already is the state the
    // third starts from, so its moveOn is null. The third removes the product and its undo
    // installs it again; the removal after the loop clears that up.
    struct Stage {
        const wchar_t* commandLine;
        const wchar_t* undo;      // brings the machine back to the state before the stage
        const wchar_t* moveOn;    // the state the next stage starts from
    } stages[] = {{L"", L"REMOVE=ALL", L""}, {L"REMOVE=Addon", L"ADDLOCAL=Addon", nullptr}, {L"REMOVE=ALL", L"", nullptr}};
    for (const auto& stage : stages) {
        std::string name = win32::ToUtf8(stage.commandLine);
        auto before = MachineSnapshot();
        UiRecorder counting;
        // A run without a cancel finds out how many ACTIONDATA messages this command line sends,
        // which sets the bounds of the loop below.
        ASSERT_EQ(InstallRecorded(package, stage.commandLine, counting), 0u);
        // With two or more items at least one cancel comes after an earlier item has been passed,
        // so there can be work to roll back.
        ASSERT_GE(counting.actionData, 2);
        ASSERT_EQ(MsiInstallProductW(path.c_str(), stage.undo), 0u);
        // The undo has to restore the state exactly, or each comparison with "before" in the loop
        // would start from a wrong base.
        ASSERT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << name;
        // Needs no clean-up between rounds: each cancelled run must leave the machine as it found
        // it, so the next k starts from the same state.
        for (int k = 1; k <= counting.actionData; ++k) {
            UiRecorder recorder;
            recorder.cancelAtActionData = k;
            // The answer to item k must reach the caller as 1602, whatever action sent that item.
            EXPECT_EQ(InstallRecorded(package, stage.commandLine, recorder), static_cast<UINT>(ERROR_INSTALL_USEREXIT))
                << "cancel at " << k << " of " << name;
            EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << "cancel at " << k << " of " << name;
            // After the cancel the handler hears only the end of the run.
            EXPECT_EQ(recorder.messages.back(), "TERMINATE ");
            // The count stays at k, so neither a further item nor the rollback sent ACTIONDATA
            // after the cancel.
            EXPECT_EQ(recorder.actionData, k);
        }
        if (stage.moveOn) {
            ASSERT_EQ(MsiInstallProductW(path.c_str(), stage.moveOn), 0u);
        }
    }
    // Leaves a bare machine for the second layout, which installs the same product from another
    // package.
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REMOVE=ALL"), 0u);
  }
}

// A handler that answers -1 must not be taken for a cancel: the run ends with 0 and the product is
// there.
TEST_F(InstallUi, AFailingHandlerIsLoggedAndTheInstallGoesOn)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "two");
    std::filesystem::path log = folder_.Path() / "failing.log";
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
    UiRecorder recorder;
    recorder.failEvery = 1;
    EXPECT_EQ(InstallRecorded(package, L"", recorder), 0u);
    // Logging ends before the file is read, so that the text is complete and later runs do not add
    // to it.
    MsiEnableLogW(0, nullptr, 0);
    EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_DEFAULT);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Counts the warnings by searching again from one character past each hit. The handler failed
    // on each message it was given, so there must be as many warnings as recorded messages.
    size_t count = 0;
    for (size_t at = 0; (at = text.find("The external UI handler failed on a message; the install goes on.", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, recorder.messages.size());
}

// Custom actions that run code cannot run on this machine: they fail the install, which rolls back,
// unless the action asks for its result to be ignored.
TEST_F(InstallUi, CodeCustomActionsFailUnlessTheirResultIsIgnored)
{
    // The low part of the type says where the code is and how it runs: 1 is a DLL, 2 a program and
    // 6 a script, each stored in the package, and 34 a program given by a directory and a command
    // line. The bit 0x40 ignores the result, so 1 | 0x40 is 65 and must succeed where plain 1
    // fails.
    struct Case {
        int type;
        UINT expected;
    } cases[] = {{1, ERROR_INSTALL_FAILURE}, {2, ERROR_INSTALL_FAILURE}, {6, ERROR_INSTALL_FAILURE},
                 {1 | 0x40, ERROR_SUCCESS}, {34 | 0x40, ERROR_SUCCESS}};
    for (const auto& c : cases) {
        auto package = install_test::BuildTwoFilePackage(folder_, "ca" + std::to_string(c.type), install_test::CustomActionRows(c.type));
        // Taken before each round, so a failed case is compared with the state its rollback has to
        // restore.
        auto before = MachineSnapshot();
        UiRecorder recorder;
        EXPECT_EQ(InstallRecorded(package, L"", recorder), c.expected) << c.type;
        // A case that succeeds really installs the product and must be removed here. Both outcomes
        // then meet in the same final comparison, one by way of removal and the other by way of
        // rollback.
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_DEFAULT);
            ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        }
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "") << c.type;
    }
}

// A process killed in the middle of an install leaves its journal; the next install puts the machine back
// before it does anything else. Kills inside the registry actions come at each of their values, where the
// journal's records of the registry transaction are not written yet.
TEST_F(InstallUi, AKilledInstallIsRolledBackByTheNext)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "rt");
    auto start = MachineSnapshot();
    // A complete run first, to learn the numbers of the items at which to kill; it is removed
    // again so that the children meet the same bare machine and send the same items.
    UiRecorder counting;
    ASSERT_EQ(InstallRecorded(package, L"", counting), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
    ASSERT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    // Two fixed points to begin with; the loop below adds one for each registry value the package
    // writes.
    std::vector<int> kills = {3, 9};
    int actionData = 0;
    // The increment inside the condition numbers all ACTIONDATA messages, and its comparison with
    // 0 holds each time; just the "Key: " items are kept. If the first item is a feature and the
    // second a key, 2 is added, which is the number exitAtActionData counts by.
    for (const std::string& message : counting.messages)
        if (message.rfind("ACTIONDATA ", 0) == 0 && ++actionData > 0 && message.rfind("ACTIONDATA Key: ", 0) == 0)
            kills.push_back(actionData);
    // With the two fixed points in the list, more than four entries means that at least three
    // registry items were found.
    ASSERT_GT(kills.size(), 4u) << "the package writes no registry values";
    for (int k : kills) {
        pid_t child = ::fork();
        // The child must leave through _exit on either path. Returning would carry on with the
        // rest of the tests in a second process and run the destructors of objects it shares with
        // the parent. Status 0 means that the chosen item never came, which the parent tells apart
        // from 9.
        if (child == 0) {
            UiRecorder recorder;
            recorder.exitAtActionData = k;
            MsiSetExternalUIW(RecordingHandler, 0x7FFF, &recorder);
            MsiInstallProductW(install_test::Wide(package).c_str(), L"");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
        // Shows that the kill really left something behind; otherwise the check after the recovery
        // would prove nothing.
        EXPECT_NE(SnapshotChanges(start, MachineSnapshot()), "");
        // The package does not exist, so this call can install nothing and fails with 1619. What
        // it changes on the machine is therefore the rollback of the killed run alone.
        EXPECT_EQ(MsiInstallProductW((folder_.WindowsPath("missing.msi")).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "") << "killed at " << k;
    }
}

} // namespace

namespace {

// Reads the log as raw bytes, so its "\r\n" line ends stay visible, and puts <package> where the
// path stood, since that path depends on the scratch folder.
std::string LogOfInstall(const std::filesystem::path& log, const std::wstring& packagePath)
{
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string package = win32::ToUtf8(packagePath);
    // Each search starts from the beginning again. The loop ends because the replacement does not
    // contain the path.
    for (size_t at; (at = text.find(package)) != std::string::npos;)
        text.replace(at, package.size(), "<package>");
    return text;
}

TEST_F(InstallUi, LogOfAnInstallAndAFailedOne)
{
    // The custom action of type 1 makes the run fail after the files are in. InstallServices is
    // sequenced without a table of its own, so the log also shows an action that finds nothing to
    // do and returns 0.
    auto package = install_test::BuildTwoFilePackage(folder_, "two", install_test::CustomActionRows(1) +
        " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('InstallServices', 4050)\"");
    std::filesystem::path log = folder_.Path() / "install.log";
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO | INSTALLLOGMODE_ACTIONSTART, install_test::Wide(log).c_str(), 0), 0u);
    // The log stays open across both calls, so the two runs follow each other in one file.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"ADDLOCAL=Main"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // The quote is never closed, so the call gives 1639. Its part of the log has three lines and
    // no action, as the command line is refused before the sequence starts.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"ADDLOCAL=\"Main"), static_cast<UINT>(ERROR_INVALID_COMMAND_LINE));
    MsiEnableLogW(0, nullptr, 0);
    // The failing action is closed with 1603 before the "Rolling back" line, which names it, and
    // the result of the run comes last.
    EXPECT_EQ(LogOfInstall(log, install_test::Wide(package)),
        "Installing <package> with the command line: ADDLOCAL=Main\r\n"
        "Action 05:06:07: ValidateProductID. \r\n"
        "Action start: ValidateProductID.\r\n"
        "Action ended: ValidateProductID. Return value 0.\r\n"
        "Action 05:06:07: CostInitialize. Computing space requirements\r\n"
        "Action start: CostInitialize.\r\n"
        "Action ended: CostInitialize. Return value 0.\r\n"
        "Action 05:06:07: FileCost. Computing space requirements\r\n"
        "Action start: FileCost.\r\n"
        "Action ended: FileCost. Return value 0.\r\n"
        "Action 05:06:07: CostFinalize. Computing space requirements\r\n"
        "Action start: CostFinalize.\r\n"
        "Action ended: CostFinalize. Return value 0.\r\n"
        "Action 05:06:07: InstallValidate. Validating install\r\n"
        "Action start: InstallValidate.\r\n"
        "Action ended: InstallValidate. Return value 0.\r\n"
        "Action 05:06:07: InstallInitialize. \r\n"
        "Action start: InstallInitialize.\r\n"
        "Action ended: InstallInitialize. Return value 0.\r\n"
        "Action 05:06:07: ProcessComponents. Updating component registration\r\n"
        "Action start: ProcessComponents.\r\n"
        "Action ended: ProcessComponents. Return value 0.\r\n"
        "Action 05:06:07: UnpublishFeatures. Unpublishing Product Features\r\n"
        "Action start: UnpublishFeatures.\r\n"
        "Action ended: UnpublishFeatures. Return value 0.\r\n"
        "Action 05:06:07: RemoveFiles. Removing files\r\n"
        "Action start: RemoveFiles.\r\n"
        "Action ended: RemoveFiles. Return value 0.\r\n"
        "Action 05:06:07: InstallFiles. Copying new files\r\n"
        "Action start: InstallFiles.\r\n"
        "Action ended: InstallFiles. Return value 0.\r\n"
        "Action 05:06:07: InstallServices. \r\n"
        "Action start: InstallServices.\r\n"
        "Action ended: InstallServices. Return value 0.\r\n"
        "Action 05:06:07: RunHelper. \r\n"
        "Action start: RunHelper.\r\n"
        "Custom action RunHelper of type 1 cannot run in this session\r\n"
        "Action ended: RunHelper. Return value 1603.\r\n"
        "Rolling back: Action RunHelper failed with 1603\r\n"
        "Product: Two Files -- Installation operation failed.\r\n"
        "Install result: 1603\r\n"
        "Installing <package> with the command line: ADDLOCAL=\"Main\r\n"
        "The command line is not valid.\r\n"
        "Install result: 1639\r\n"
);
}

} // namespace

namespace {

// Context of PauseAtFirstItem: the child's ends of two pipes. The flag confines the pause to one
// item, so a single byte from the parent lets the rest of the install run through.
struct PausingHandler {
    int toParent = -1;
    int fromParent = -1;
    bool paused = false;
};

// Stops the install at its first item until the parent says go on.
int PauseAtFirstItem(LPVOID context, UINT type, LPCWSTR)
{
    auto& pause = *static_cast<PausingHandler*>(context);
    if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) && !pause.paused) {
        pause.paused = true;
        char signal = 'p';
        // The write tells the parent that the install is in progress, and the read then blocks
        // inside the callback, which holds the install there. If either fails the child ends with
        // status 3 instead of running on unheld.
        if (::write(pause.toParent, &signal, 1) != 1 || ::read(pause.fromParent, &signal, 1) != 1)
            ::_exit(3);
    }
    return 1;
}

// An install in a forked child, held at its first item until the parent lets it go on; a child not let go is
// killed with the object.
class PausedChildInstall {
public:
    // When a pipe or the fork fails, child_ stays -1, and both Paused and Finish report failure
    // instead of waiting.
    PausedChildInstall(const std::filesystem::path& package, const wchar_t* commandLine)
    {
        if (::pipe(up_) != 0 || ::pipe(down_) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            // The child writes to the parent on up_ and listens on down_.
            PausingHandler pause{up_[1], down_[0]};
            // An exit status keeps just eight bits, in which 1603 would become 67, so the child's
            // result is reduced to 0 for success and 1 for anything else.
            MsiSetExternalUIW(PauseAtFirstItem, 0x7FFF, &pause);
            ::_exit(MsiInstallProductW(install_test::Wide(package).c_str(), commandLine) == 0 ? 0 : 1);
        }
    }
    ~PausedChildInstall()
    {
        // A positive child_ means that Finish did not collect the child. The test also keeps -1
        // away from kill, where it would address every process the caller may signal. Waiting
        // after the kill leaves no zombie.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        for (int fd : {up_[0], up_[1], down_[0], down_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // Blocks until the child's byte arrives. True means that its install is now inside the first
    // ACTIONDATA, so whatever it locks is held from here until Finish.
    bool Paused()
    {
        char signal = 0;
        return child_ > 0 && ::read(up_[0], &signal, 1) == 1;
    }
    // Lets the install go on; its exit status, -1 when it could not be had.
    int Finish()
    {
        int status = -1;
        // After the child has been collected its number may be given to another process, so child_
        // is cleared and the destructor will not send a signal to it.
        if (child_ > 0 && ::write(down_[1], "g", 1) == 1 && ::waitpid(child_, &status, 0) == child_)
            child_ = -1;
        return status;
    }

private:
    // up_ runs from child to parent and down_ from parent to child; index 0 is the read end. The
    // -1 marks an end that was never opened, which the destructor skips.
    int up_[2] = {-1, -1};
    int down_[2] = {-1, -1};
    pid_t child_ = -1;
};

TEST_F(InstallUi, ASecondProcessIsRefusedWhileAnInstallRuns)
{
    auto running = install_test::BuildTwoFilePackage(folder_, "two");
    auto waiting = install_test::BuildRoundTripPackage(folder_, "rt");
    PausedChildInstall child(running, L"");
    ASSERT_TRUE(child.Paused());
    // Taken while the child is held in mid-install, so the comparison below shows what the refused
    // calls did and not what the child did.
    auto before = MachineSnapshot();
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(waiting).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_ALREADY_RUNNING));
    EXPECT_EQ(MsiConfigureProductW(L"{7B2D0002-0000-4000-8000-000000000001}", INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));  // not registered yet: refused before the lock
    EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
    // The refused calls must not have disturbed the install in progress, which still finishes with
    // 0.
    const int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The same call that gave 1618 now succeeds, so the refusal came from the running install and
    // not from the package.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(waiting).c_str(), L""), 0u);
}

// The process keeps the lock of installs between runs: it must stay the lock of the machine the run is on, and keep
// a child made by fork and its parent apart.
TEST_F(InstallUi, TheLockKeptBetweenRunsIsTheMachinesAndHoldsAcrossAFork)
{
    {
        // The first install runs on another machine whose folder is gone at the end of this block,
        // so the process enters the stages with a lock that belongs elsewhere.
        kovo_testing::ScratchFolder other{"install-ui-other"};
        install_test::StandardMachineLayout();
        auto earlier = install_test::BuildRoundTripPackage(other, "rt");
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(earlier).c_str(), L""), 0u);
    }
    auto running = install_test::BuildTwoFilePackage(folder_, "two");
    auto waiting = install_test::BuildRoundTripPackage(folder_, "rt");
    struct Stage {
        const char* name;
        const wchar_t* childCommandLine;  // the child's install pauses at its first item
    };
    // The child installs the small package in the first stage and removes it in the second.
    // Between them the parent's own install succeeds, so at the second fork the parent has just
    // run on this machine and the child inherits what it kept.
    const Stage stages[] = {
        {"a child on this machine while the process holds the other machine's lock", L""},
        {"a child that inherits the lock this machine's last run kept", L"REMOVE=ALL"},
    };
    for (const auto& stage : stages) {
        PausedChildInstall child(running, stage.childCommandLine);
        ASSERT_TRUE(child.Paused()) << stage.name;
        // Neither the other machine's lock nor the one shared through the fork may let the parent
        // in while the child is paused. The command line suits both stages: the product is absent
        // in the first and already installed in the second.
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(waiting).c_str(), L"REINSTALL=ALL REINSTALLMODE=vomus"),
                  static_cast<UINT>(ERROR_INSTALL_ALREADY_RUNNING)) << stage.name;
        const int status = child.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stage.name << ": " << status;
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(waiting).c_str(), L"REINSTALL=ALL REINSTALLMODE=vomus"), 0u) << stage.name;
    }
    // The first product is gone because the second child removed it; the other was installed by
    // the parent and stays.
    EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(L"{5A1C0001-0000-4000-8000-000000000001}"), INSTALLSTATE_DEFAULT);
}

} // namespace

namespace {

// The list of answers also serves as the guard that keeps the nested call to one.
struct NestedCall {
    std::wstring package;
    std::vector<UINT> answers;
};

int InstallFromHandler(LPVOID context, UINT type, LPCWSTR)
{
    auto& nested = *static_cast<NestedCall*>(context);
    // The answer is stored after the nested call returns, so the list is still empty while that
    // call runs. The guard therefore relies on the nested install being refused before it sends an
    // item of its own.
    if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) && nested.answers.empty())
        nested.answers.push_back(MsiInstallProductW(nested.package.c_str(), L""));
    return 1;
}

TEST_F(InstallUi, AnInstallStartedFromTheHandlerIsRefused)
{
    auto running = install_test::BuildTwoFilePackage(folder_, "two");
    auto other = install_test::BuildRoundTripPackage(folder_, "rt");
    NestedCall nested{install_test::Wide(other), {}};
    MsiSetExternalUIW(InstallFromHandler, 0x7FFF, &nested);
    // The refusal inside the callback must not harm the outer install, which goes on to succeed.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(running).c_str(), L""), 0u);
    MsiSetExternalUIW(nullptr, 0, nullptr);
    // Exactly one answer, 1618: a thread that already runs an install is turned away like a second
    // process.
    EXPECT_EQ(nested.answers, std::vector<UINT>{ERROR_INSTALL_ALREADY_RUNNING});
    EXPECT_EQ(MsiQueryProductStateW(L"{5A1C0001-0000-4000-8000-000000000001}"), INSTALLSTATE_UNKNOWN);
    // Once the outer run is over the same package installs, so the refusal lasted no longer than
    // that run.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(other).c_str(), L""), 0u);
}

} // namespace

namespace {

// A log shared with the caller's own UTF-16 log: the installer's lines join it in UTF-16, after the caller's
// lines; a log without the mark stays narrow.
TEST_F(InstallUi, AppendingToAUtf16LogWritesUtf16)
{
    struct Case {
        const char* name;
        std::string start;
        std::string expected;
    };
    const std::string line = "Install result: 0\r\n";
    // Gives the bytes without a mark, so the cases put FF FE in front themselves, once at the very
    // start of the file.
    auto utf16 = [](const std::string& text) { return win32::ToUtf16LeBytes(win32::FromUtf8(text)); };
    for (const Case& c : {Case{"utf-16", "\xFF\xFE" + utf16("caller\r\n"), "\xFF\xFE" + utf16("caller\r\n" + line)},
                          Case{"narrow", "caller\r\n", "caller\r\n" + line}}) {
        std::filesystem::path log = folder_.Path() / (std::string(c.name) + ".log");
        { std::ofstream(log, std::ios::binary) << c.start; }
        // The append flag keeps the caller's line; the installer must then follow the encoding it
        // finds in the file.
        ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), INSTALLLOGATTRIBUTES_APPEND), 0u);
        // Writes a single line without running an install. The text is passed without a line end,
        // and the log adds the "\r\n" that the expected text contains.
        msi_service::WriteInstallerLog(INSTALLMESSAGE_INFO, L"Install result: 0");
        ASSERT_EQ(MsiEnableLogW(0, nullptr, 0), 0u);
        std::ifstream in(log, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

} // namespace

namespace {

// The lines of a UTF-16 log after its mark, without their line ends.
std::vector<std::string> Utf16LogLines(const std::filesystem::path& log)
{
    std::ifstream in(log, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    // Starts at 2 to step over the mark and joins two bytes, low one first: 63 00 becomes 0x0063,
    // the letter c. An odd byte at the end is left out.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::vector<std::string> lines;
    // A line counts once its "\r\n" is there, so a tail cut off by a kill is not reported as a
    // line.
    for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(win32::ToUtf8(text.substr(start, end - start)));
    return lines;
}

// An ASSERT leaves just the function it stands in, so a failure here is recorded but does not stop
// the caller.
void StartUtf16Log(const std::filesystem::path& log)
{
    // The temporary stream is closed at the end of this statement, so the caller's line is in the
    // file before the installer opens it for appending.
    std::ofstream(log, std::ios::binary) << "\xFF\xFE" << win32::ToUtf16LeBytes(L"caller\r\n");
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_PROGRESS,
                            install_test::Wide(log).c_str(), INSTALLLOGATTRIBUTES_APPEND), 0u);
}

// LoggingHandler gets a null context and finds the path here, so it must be set before the handler
// is registered.
std::filesystem::path g_sharedLog;

// A caller that logs every message it is shown into the installer's own log file, as setup's progress page may.
int LoggingHandler(LPVOID, UINT type, LPCWSTR)
{
    // Opens, appends and closes for each message, so its line has left the stream's buffer before
    // the callback returns to the install.
    std::ofstream(g_sharedLog, std::ios::binary | std::ios::app)
        << win32::ToUtf16LeBytes(win32::FromUtf8(std::string("handler ") + MessageName(type) + "\r\n"));
    return 1;
}

// The lines of one file's item are written together, but a handler's message still comes after the lines
// before it, whoever writes into the log.
TEST_F(InstallUi, AHandlerWritingIntoTheLogSeesTheLinesBeforeItsMessage)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "two");
    g_sharedLog = folder_.Path() / "shared.log";
    StartUtf16Log(g_sharedLog);
    // Restricted to the two kinds that make up a file's item, which keeps other messages from
    // adding handler lines.
    MsiSetExternalUIW(LoggingHandler, INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_PROGRESS, nullptr);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiEnableLogW(0, nullptr, 0);
    const auto lines = Utf16LogLines(g_sharedLog);
    // Skips the caller's line and whatever the earlier actions logged.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("File: a.txt", 0) == 0; });
    ASSERT_GE(std::distance(first, lines.end()), 8);
    // Installer and handler lines must alternate. Lines held back and written together after the
    // callbacks would show up here as two handler lines in a row.
    EXPECT_EQ(Joined(std::vector<std::string>(first, first + 8)),
              "File: a.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 6\n"
              "handler ACTIONDATA\n"
              "1: 2 2: 6 3: 0\n"
              "handler PROGRESS\n"
              "File: b.txt,  Directory: C:\\Program Files (x86)\\Two\\,  Size: 12\n"
              "handler ACTIONDATA\n"
              "1: 2 2: 12 3: 0\n"
              "handler PROGRESS\n");
}

// A process killed at any record of its journal has written the log lines of every file it placed (a file's
// lines go out before the file), each line whole; the next start puts the machine back.
TEST_F(InstallUi, AKilledInstallLeavesTheLogLinesOfEveryFileItWrote)
{
    auto package = install_test::BuildTwoFilePackage(folder_, "two");
    const auto start = MachineSnapshot();
    // Counts the kills after which a file was on the disk; at zero the checks in the loop would
    // never have run.
    int killsWithAFile = 0;
    // Moves the kill one journal record further each round and ends with the first child that
    // lives through its whole install.
    for (long n = 1;; ++n) {
        const std::filesystem::path log = folder_.Path() / ("killed" + std::to_string(n) + ".log");
        const int status = install_test::InChild("KOVO_JOURNAL_KILL_AFTER_RECORD", n, [&] {
            StartUtf16Log(log);
            ::_exit(static_cast<int>(MsiInstallProductW(install_test::Wide(package).c_str(), L"") & 0xFF));
        });
        // No signal means that n lies beyond the last record. That child must have succeeded, so
        // the product is now installed, which the removal at the end takes back.
        if (!install_test::KilledBySignal(status)) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "record " << n << " status " << status;
            break;
        }
        const auto lines = Utf16LogLines(log);
        // UTF-16 text has two bytes to a unit, so an odd size would mean that the kill cut a
        // character in half.
        EXPECT_EQ(std::filesystem::file_size(log) % 2, 0u) << "record " << n;
        for (const auto& [name, progress] : {std::pair<std::string, std::string>{"a.txt", "1: 2 2: 6 3: 0"}, {"b.txt", "1: 2 2: 12 3: 0"}}) {
            // A file not yet placed makes no demand on the log; its lines may be there already or
            // not.
            if (!std::filesystem::exists(win32::ToHostPath(L"C:\\Program Files (x86)\\Two\\" + win32::FromUtf8(name))))
                continue;
            ++killsWithAFile;
            const std::string prefix = "File: " + name;
            const auto item = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
            // The progress line directly after the file's line is needed too, since item[1] is
            // read next.
            ASSERT_TRUE(item != lines.end() && item + 1 != lines.end()) << name << " placed without its lines, record " << n;
            EXPECT_EQ(item[1], progress) << "record " << n;
        }
        // A missing package again, so that the call does nothing beyond putting back what the
        // killed run left.
        EXPECT_EQ(MsiInstallProductW((folder_.WindowsPath("missing.msi")).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "") << "record " << n;
    }
    EXPECT_GT(killsWithAFile, 0) << "no kill came between the files";
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
}

} // namespace
