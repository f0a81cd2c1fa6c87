// The frame's door for other processes, with real peer processes: a child of this installer reaches the frame
// with "QVInstallerSpawn" and the current page with a pointer-free 1027; a pointer or an unknown message is
// refused at the door, and a spawn message from a process this installer did not start is refused and said.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/win32/cross_process_messages.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/winerror.h"
#include "platform/win32/sync.h"
#include "wizard/LinkedWindowPlace.h"
#include "wizard/tests/link_peer_process.h"
#include "wizard/tests/fake_pages.h"

#include <QApplication>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

using fake_pages::Events;
using fake_pages::Script;
using fake_pages::ScopedPages;
using fake_pages::TestRun;

class FrameLink : public UiTest {
protected:
    static HANDLE StartPeer(const std::string& arguments) { return StartLinkPeer(arguments); }
    // The peer's exit code; the window thread serves the peer's messages meanwhile.
    static DWORD ExitCodeServing(HANDLE process)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline) {
            ui::ServeMessages();
            QApplication::processEvents();
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }
    // A process this installer started, alive until EndStartedChild.
    DWORD StartedChild()
    {
        go_ = root_ / "go";
        started_ = StartPeer("hold:" + go_.string() + ":0");
        return GetProcessId(started_);
    }
    void EndStartedChild()
    {
        std::ofstream(go_) << "go";
        ExitCodeServing(started_);
    }
    HANDLE started_ = nullptr;
    std::filesystem::path go_;

    static std::string Hex(HWND window)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
        return text;
    }
};

TEST_F(FrameLink, OnlyPointerFreeMessagesAndAChildsSpawnPassTheDoor)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    std::mutex lock;
    std::vector<std::wstring> refused;
    CTopDialog::Environment environment = run.Environment();
    environment.refusedMessage = [&](const std::wstring& text) {
        std::lock_guard<std::mutex> hold(lock);
        refused.push_back(text);
    };
    CTopDialog frame(nullptr, environment);
    ASSERT_TRUE(frame.Create(CTopDialog::kTemplate, nullptr));
    const HWND door = frame.GetSharedWindow();
    ASSERT_TRUE(win32::IsSharedWindowHandle(door));
    const std::string h = Hex(door);

    // A child of ours hands over: the frame keeps what it sent for message 1046.
    EXPECT_EQ(ExitCodeServing(StartPeer("spawn:" + h + ":7:4242")), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    LPARAM lParam = 0;
    WPARAM wParam = 0;
    while (lParam == 0 && std::chrono::steady_clock::now() < deadline) {
        ui::ServeMessages();
        QApplication::processEvents();
        frame.GetSpawnParameters(lParam, wParam);
    }
    EXPECT_EQ(lParam, 4242);
    EXPECT_EQ(wParam, 7u);
    // A pointer-free 1027 reaches the current page, whose answer comes back.
    EXPECT_EQ(ExitCodeServing(StartPeer("send:" + h + ":1027:0:0")), 6u);
    EXPECT_EQ(Events().back(), "1:1027 0 0");
    // A pointer, a code or a message the door does not know: the sender is refused (5) and the page hears nothing.
    EXPECT_EQ(ExitCodeServing(StartPeer("send:" + h + ":1027:0:140737488355328")), 5u);
    EXPECT_EQ(ExitCodeServing(StartPeer("send:" + h + ":1027:1603:0")), 5u);
    EXPECT_EQ(ExitCodeServing(StartPeer("send:" + h + ":1048:0:0")), 5u);
    EXPECT_EQ(Events().back(), "1:1027 0 0");
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[2].rfind(L"The installer's window refused message 1048 (wParam 0, lParam 0) from process ", 0), 0u);
}

TEST_F(FrameLink, AStrangersSpawnMessageIsRefusedAndSaid)
{
    std::vector<std::wstring> said;
    CFrameMailbox door({nullptr, nullptr, [&](const std::wstring& text) { said.push_back(text); }});
    const UINT spawn = RegisterWindowMessageW(L"QVInstallerSpawn");
    // Our own parent reaches our sockets, but it is no child this installer started; nor is the first process.
    const DWORD parent = static_cast<DWORD>(::getppid());
    EXPECT_FALSE(door.Admits(spawn, 0, 4242, parent));
    EXPECT_FALSE(door.Admits(spawn, 0, 4242, 1));
    EXPECT_FALSE(door.Admits(spawn, 0, 4242, static_cast<DWORD>(::getpid())));
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], L"The installer's window refused the message QVInstallerSpawn from process " +
                           std::to_wstring(parent) + L", which this installer did not start.");
    // The messages that name the sender's window take a window handle or nothing, never another value.
    EXPECT_TRUE(door.Admits(1034, 0, 0, parent));
    EXPECT_FALSE(door.Admits(1039, 0, 0x7fff12345678, parent));
}


// What a linked child's load and hand-over may carry through the door: counts and a frame's place, each in the
// shape it has, from a child of this installer only.
TEST_F(FrameLink, TheLoadCountsAndAFramesPlacePassOnlyInTheirShape)
{
    const DWORD child = StartedChild();
    const DWORD parent = static_cast<DWORD>(::getppid());
    CFrameMailbox door({nullptr, nullptr, nullptr});
    const UINT place = LinkedPlaceMessage();
    const WPARAM somewhere = static_cast<WPARAM>(PackLinkedPlace({10, 20, SW_SHOWNORMAL, true}));
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        DWORD sender;
        bool passes;
    } cases[] = {
        {1035, 0, 400, parent, true},
        {1035, 500, 400, parent, false},
        {1035, 0, -1, parent, false},
        {1035, 0, 0x100000000ll, parent, false},
        {1038, 1, 0, parent, true},
        {1038, 0x7fff12345678, 0, parent, false},
        {1037, 0, 0, parent, true},
        {1037, 0, 1, parent, false},
        {place, 0, kLinkedPlaceQuestion, child, true},
        {place, somewhere, kLinkedPlaceReport, child, true},
        {place, somewhere, kLinkedPlaceReport, parent, false},
        {place, 0x7fff12345678, kLinkedPlaceReport, child, false},
        {place, 5, kLinkedPlaceQuestion, child, false},
        {place, somewhere, 2, child, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(door.Admits(c.message, c.wParam, c.lParam, c.sender), c.passes)
            << c.message << " " << c.wParam << " " << c.lParam << " from " << c.sender;
    EndStartedChild();
}

}  // namespace
