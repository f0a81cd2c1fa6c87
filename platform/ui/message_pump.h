// The thread queues of platform/win32 joined to Qt's event loop: messages posted or sent to the window thread
// are served in whatever Qt loop runs (the program's, a modal dialog's, a message box's), and keyboard and mouse
// input passes through the windows' PreTranslateMessage before the widgets see it.
#pragma once

#include "platform/win32/message_queue.h"

#include <functional>
#include <optional>

class QEventLoop;

namespace ui {

// Creates the application object (offscreen when no display is set) and hooks the queues; the calling thread
// becomes the window thread.
void EnsureApplication();

// Serves what waits in the window thread's queue now: sent messages, then posted ones and due timers.
void ServeMessages();

// Offers a key or mouse message to its window and that window's ancestors, innermost first.
bool PreTranslateChain(MSG& message);

// Messages posted to the window thread itself (no window) go to this hook while one is set: true when it took
// the message. Without a hook they are dropped, as a window-less dispatch drops them.
void SetThreadMessageHook(std::function<bool(const MSG&)> hook);

// Runs a nested loop until the loop is exited or the thread is told to quit; false after a quit.
bool RunModalLoop(QEventLoop& loop);
// Runs until WM_QUIT; its exit code.
int RunMessageLoop();
// A WM_QUIT that ended loops and was not yet taken: its exit code. Taking it lets modal loops run again.
std::optional<int> TakeQuit();
bool QuitPending();

}  // namespace ui
