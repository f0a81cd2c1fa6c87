// The master-child link: shared windows and thread endpoints reached from real child processes (link_peer),
// registered messages by name, a send that blocks its sender, and a process that is neither child nor parent.
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <algorithm>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using LinkSeen = std::tuple<UINT, WPARAM, LPARAM>;

// What the window procedure saw during one test. The child handle is put in by the test, so that
// the procedure can ask about the process while it handles a message.
struct LinkRecord {
    std::vector<LinkSeen> messages;
    HANDLE child = nullptr;
    bool childRunningWhileSent = false;
};
// A window procedure has no parameter for the test object, so it finds the record through this
// pointer, which is set while a fixture test runs.
LinkRecord* linkRecord = nullptr;

LRESULT LinkWindowProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    linkRecord->messages.emplace_back(message, wParam, lParam);
    // WM_USER + 76 is 1100, the number the tests let a peer send. If the send did not wait for its
    // answer, the child could have ended by now; STILL_ACTIVE shows that it has not. The 42
    // travels back as the send's result, and the child hands it on as its exit code.
    if (message == WM_USER + 76) {
        DWORD code = 0;
        linkRecord->childRunningWhileSent = GetExitCodeProcess(linkRecord->child, &code) && code == STILL_ACTIVE;
        return 42;
    }
    return 0;
}

// Gives the digits without leading zeros, as the peer's arguments use them. The endpoint's file
// name pads the same digits to eight, which the tests do themselves.
std::string LinkHexHandle(HWND window)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return hex;
}

class CrossProcessTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        linkRecord = &record_;
    }
    void TearDown() override
    {
        // Cleared before the fixture and its record_ go away, so the pointer does not outlive
        // them.
        linkRecord = nullptr;
        MachineRootTest::TearDown();
    }

    // Starts the peer with its commands and returns the process handle, which the caller owns and
    // ExitCodeOf closes. The arguments are widened byte by byte, which holds for ASCII.
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    HANDLE StartPeer(const std::string& arguments)
    {
        std::wstring line = L"\"" + win32::FromHostPath(KOVO_LINK_PEER) + L"\" " +
                            std::wstring(arguments.begin(), arguments.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << GetLastError();
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    // Waits for the end, reads the code and closes the handle. Anything else that needs the
    // handle, such as GetProcessId, has to come before this call.
    static DWORD ExitCodeOf(HANDLE process)
    {
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }
    // The text a peer writes once it listens; the wait ends when the file appears.
    static std::string WaitForFile(const std::filesystem::path& path)
    {
        // The limit keeps a peer that never starts from hanging the test run; the result is then
        // an empty text.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }
    // Machine-log lines that start with the prefix, without their time and process.
    std::vector<std::string> MachineLogEvents(const std::string& prefix) const
    {
        // The text after the first "] " of a line is compared with the prefix and kept, since the
        // time and process before it differ from run to run.
        std::vector<std::string> lines;
        std::ifstream in(root_ / "machine.log");
        for (std::string line; std::getline(in, line);)
            if (line.compare(line.find("] ") + 2, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    LinkRecord record_;
};

TEST(RegisteredMessageTest, OneNumberPerNameWithoutRegardToCase)
{
    const UINT spawn = RegisterWindowMessageW(L"QVInstallerSpawn");
    // Registered messages lie between 0xC000 and 0xFFFF, apart from the WM_USER numbers that
    // windows choose for themselves.
    EXPECT_GE(spawn, 0xC000u);
    EXPECT_LE(spawn, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(L"qvinstallerSPAWN"), spawn);
    EXPECT_NE(RegisterWindowMessageW(L"QVInstallerSpawn2"), spawn);
    // The name comes back in the spelling of the first registration, although the second one used
    // other case.
    EXPECT_EQ(win32::RegisteredMessageName(spawn), L"QVInstallerSpawn");
    EXPECT_EQ(win32::RegisteredMessageName(WM_USER + 10), L"");
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CrossProcessTest, ChildPostsAndSendsToTheSharedWindowAndItsSendBlocksUntilHandled)
{
    // The child registers the same name by itself; its message is recognised only if both
    // processes get the same number.
    const UINT spawn = RegisterWindowMessageW(L"QVInstallerSpawn");
    const HWND window = win32::RegisterSharedWindow(LinkWindowProcedure);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(win32::IsSharedWindowHandle(window));
    const std::string h = LinkHexHandle(window);
    // The peer works through three commands: it posts 1034 (WM_USER + 10), posts the registered
    // message, then sends 1100 and waits for the answer.
    record_.child = StartPeer("post:" + h + ":1034:0:4660 spawn:" + h + ":7:99 send:" + h + ":1100:1:2");
    ASSERT_NE(record_.child, nullptr);
    // The child's end is the event: every message it sent has been handled by then.
    for (;;) {
        // Returns WAIT_OBJECT_0 when the child has ended and one more when messages are waiting.
        // The queue is emptied before the result is looked at, so posts that came in just before
        // the child's end are still dispatched. A plain wait for the child would block both sides,
        // because its send needs this thread to look for messages.
        const DWORD r = MsgWaitForMultipleObjects(1, &record_.child, FALSE, 60000, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (r != WAIT_OBJECT_0 + 1)
            break;
    }
    EXPECT_EQ(ExitCodeOf(record_.child), 42u);  // the send's result reached the child
    EXPECT_TRUE(record_.childRunningWhileSent);
    // Posts keep their order; a sent message is served as soon as the receiver looks, so it may pass them.
    std::vector<LinkSeen> posted;
    // The sent message is left out here because its place among the posts is not fixed; it is
    // counted separately below.
    for (const LinkSeen& seen : record_.messages)
        if (std::get<0>(seen) != 1100)
            posted.push_back(seen);
    EXPECT_EQ(posted, (std::vector<LinkSeen>{{1034, 0, 4660}, {spawn, 7, 99}}));
    EXPECT_EQ(std::count(record_.messages.begin(), record_.messages.end(), LinkSeen{1100, 1, 2}), 1);
    EXPECT_TRUE(win32::UnregisterSharedWindow(window));
    // The endpoint is a file named 'w' and the handle in eight hex digits, so handle 1a would give
    // w0000001a. Unregistering has to remove it.
    EXPECT_FALSE(std::filesystem::exists(root_ / "ipc" / ("w" + std::string(8 - h.size(), '0') + h)));
}

TEST_F(CrossProcessTest, MasterPostsToTheMainThreadOfItsChild)
{
    HANDLE child = StartPeer("thread:" + (root_ / "ready").string());
    // The peer writes its thread id to the file once it listens. Posting earlier could find no
    // endpoint.
    const DWORD thread = static_cast<DWORD>(std::stoul(WaitForFile(root_ / "ready")));
    EXPECT_EQ(thread, GetProcessId(child));  // a process's main thread has the process's id
    // The peer ends with the wParam as its exit code, so 77 below proves that the value arrived
    // and not merely that the post was accepted.
    EXPECT_TRUE(PostThreadMessageW(thread, WM_USER + 16, 77, 0)) << GetLastError();
    EXPECT_EQ(ExitCodeOf(child), 77u);
}

TEST_F(CrossProcessTest, AProcessThatIsNeitherChildNorParentIsRefusedAndLogged)
{
    // The receiver is a child of this test; the sender its sibling.
    HANDLE receiver = StartPeer("window:" + (root_ / "ready").string() + ":" + (root_ / "record").string());
    const std::string h = WaitForFile(root_ / "ready");
    // The peer writes its handle as hex digits, hence base 16; the same text goes on to the
    // sibling and into the expected log line.
    const HWND window = reinterpret_cast<HWND>(std::stoull(h, nullptr, 16));
    HANDLE sibling = StartPeer("post:" + h + ":1034:0:1");
    // Read now, because ExitCodeOf closes the handle and the log line below contains this id.
    const DWORD siblingId = GetProcessId(sibling);
    // A peer whose post fails ends with the error code, so the refusal is seen from the sender's
    // side.
    EXPECT_EQ(ExitCodeOf(sibling), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(PostMessageW(window, WM_USER + 99, 5, 6));  // the parent may
    EXPECT_EQ(ExitCodeOf(receiver), 0u);
    std::ifstream recorded(root_ / "record");
    std::stringstream text;
    text << recorded.rdbuf();
    // WM_USER + 99 is 1024 + 99 = 1123. The sibling's 1034 must not appear, so the record holds
    // this one line.
    EXPECT_EQ(text.str(), "1123 5 6\n");
    EXPECT_EQ(MachineLogEvents("cross-process"), (std::vector<std::string>{"cross-process message to w" + std::string(8 - h.size(), '0') +
                                                            h + " refused: process " + std::to_string(siblingId) +
                                                            " is neither a descendant nor the parent"}));
}

TEST_F(CrossProcessTest, AChildRunningAsAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as another user";
    const HWND window = win32::RegisterSharedWindow(LinkWindowProcedure);
    ASSERT_NE(window, nullptr);
    const std::string h = LinkHexHandle(window);
    const auto socket = root_ / "ipc" / ("w" + std::string(8 - h.size(), '0') + h);
    // The endpoint's file is open to its own user only, which is the first barrier for another
    // user.
    EXPECT_EQ(std::filesystem::status(socket).permissions(), std::filesystem::perms(0600));
    // Past the file's permissions, so that the sender's credentials are what refuses it.
    std::filesystem::permissions(socket, std::filesystem::perms(0777));
    // The other user also has to get through the root folder to reach the socket; otherwise the
    // connection would fail before the credentials were looked at.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    HANDLE child = StartPeer("asuser:65534 post:" + h + ":1034:0:1");
    const DWORD childId = GetProcessId(child);
    EXPECT_EQ(ExitCodeOf(child), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    MSG msg;
    // Nothing may be waiting, and since looking for messages also serves sent ones, the empty
    // record below covers both kinds.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(record_.messages.empty());
    EXPECT_EQ(MachineLogEvents("cross-process"),
              (std::vector<std::string>{"cross-process message to w" + std::string(8 - h.size(), '0') + h +
                                        " refused: process " + std::to_string(childId) + " runs as user 65534"}));
    win32::UnregisterSharedWindow(window);
}

TEST_F(CrossProcessTest, AWindowGoneFromItsProcessAnswersThatItIsGone)
{
    const HWND window = win32::RegisterSharedWindow(LinkWindowProcedure);
    ASSERT_NE(window, nullptr);
    // Removes the window but not its endpoint. The peer can still connect and must be told that
    // the window is gone, which is a different path from finding no listener.
    ASSERT_TRUE(win32::UnregisterWindow(window));  // the endpoint stays open
    const std::string h = LinkHexHandle(window);
    for (const std::string& message : {"post:" + h + ":1034:0:1", "send:" + h + ":1100:0:1"}) {
        SCOPED_TRACE(message);
        // This thread handles no messages while it waits for the peer, so the answer to the send
        // has to come without its help.
        EXPECT_EQ(ExitCodeOf(StartPeer(message)), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    EXPECT_TRUE(record_.messages.empty());
    win32::UnregisterSharedWindow(window);
}

TEST_F(CrossProcessTest, NothingListensForAnUnknownHandleOrThread)
{
    const HWND nobody = reinterpret_cast<HWND>(uintptr_t(0x40000002));
    // The last error is cleared before both calls; otherwise the second check could pass on what
    // the first call left behind.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(nobody, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    // 0 is also a valid answer from a window procedure, so the last error is what marks this as a
    // failure.
    EXPECT_EQ(SendMessageW(nobody, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DWORD error = 0;
    // With a null window the thread id is the address. The error comes back through the last
    // argument, not through GetLastError.
    EXPECT_FALSE(win32::PostToOtherProcess(nullptr, 0x7FFFFFF0u, WM_USER, 0, 0, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(CrossProcessTest, DamagedMessagesAreDroppedAndTheEndpointStaysUsable)
{
    // Set only after the endpoint is open, so a value other than 0 tells the test both the address
    // and that somebody listens.
    std::atomic<DWORD> thread{0};
    std::vector<LinkSeen> seen;
    std::thread worker([&] {
        ASSERT_TRUE(win32::OpenThreadToOtherProcesses());
        thread = GetCurrentThreadId();
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT, which ends the loop; the quit message is therefore
        // not recorded in seen.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            seen.emplace_back(msg.message, msg.wParam, msg.lParam);
    });
    while (!thread)
        std::this_thread::yield();

    // A wrong marker, a name longer than any registered one, and a connection closed half-way.
    const auto socketPath = root_ / "ipc" / ("t" + std::to_string(thread.load()));
    // A socket address has room for roughly a hundred characters, and a test folder's path may be
    // longer. Reaching the folder through its descriptor keeps the path short; the descriptor has
    // to stay open until the last connect.
    const int folder = ::open(socketPath.parent_path().c_str(), O_PATH | O_DIRECTORY);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  socketPath.filename().c_str());
    const uint32_t damaged[][4] = {{0xDEADBEEF, 2, WM_USER, 0}, {0x4D58564B, 2, WM_USER, 100000}, {0x4D58564B, 2}};
    for (const auto& header : damaged) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The first two headers have values in both fields and go out as 32 bytes, zeros after the
        // header. The third has 0 in its third field and is cut to 8 bytes, which is the message
        // broken off half-way.
        const size_t size = header[1] && header[2] ? 32 : 8;
        std::vector<char> bytes(size, 0);
        std::memcpy(bytes.data(), header, std::min(size, sizeof header));
        // The receiver may close as soon as it dislikes the header; MSG_NOSIGNAL turns that into
        // an error return instead of a signal that ends the test process.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        char reply = 0;
        // The sending side is already shut down, so the receiver sees the end of a short message
        // and does not wait for more. A result of 0 means it closed the connection without writing
        // a byte.
        EXPECT_EQ(::recv(fd, &reply, 1, 0), 0);  // closed without an answer
        ::close(fd);
    }
    ::close(folder);

    DWORD error = 0;
    // A good message after three bad ones shows that the endpoint still accepts connections.
    EXPECT_TRUE(win32::PostToOtherProcess(nullptr, thread, WM_USER + 16, 3, 4, error)) << error;
    EXPECT_TRUE(win32::PostToOtherProcess(nullptr, thread, WM_QUIT, 0, 0, error)) << error;
    worker.join();
    // The worker fills seen without a lock, so it may be read only after the join. One entry means
    // that nothing of the damaged messages got through.
    EXPECT_EQ(seen, (std::vector<LinkSeen>{{WM_USER + 16, 3, 4}}));
    EXPECT_FALSE(std::filesystem::exists(socketPath));  // the thread's end closed its endpoint
}

}  // namespace
