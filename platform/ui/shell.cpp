/*
 * Turns each ShellExecuteW call into a ShellRequest and gives it to the installed handler or, when
 * there is none, to OpenInMachine, which decides whether the target can be opened and appends a
 * line to shell.log. The one stored handler is shared by all callers and is read and swapped under
 * handlerLock.
 */
#include "platform/ui/shell.h"

#include "platform/win32/host_path.h"

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace ui {
namespace {

std::mutex handlerLock;
ShellHandler& Handler()
{
    static ShellHandler handler;
    return handler;
}

// The machine is a model: what it opens is recorded in it, and nothing reaches the host's desktop.
bool OpenInMachine(const ShellRequest& request)
{
    const QString file = QString::fromStdWString(request.file);
    const QUrl url(file);
    // An address is taken on its scheme alone; anything else must exist as a file under its host
    // path.
    bool taken = url.isValid() && (url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto");
    if (!taken) {
        const std::string host = win32::ToHostPath(request.file);
        std::error_code error;
        taken = !host.empty() && std::filesystem::exists(host, error);
    }
    // One request a line, whatever the caller's text holds.
    auto field = [](QString text) {
        // Tabs separate the log's fields and a newline ends the entry.
        for (QChar& c : text)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        return text;
    };
    const QString line = field(QString::fromStdWString(request.verb)) + '\t' + field(file) + '\t' +
                         field(QString::fromStdWString(request.parameters)) + '\t' + QString::number(request.show) +
                         '\t' + (taken ? "taken" : "not found") + '\n';
    std::ofstream(win32::MachineRoot() / "shell.log", std::ios::app) << line.toStdString();
    return taken;
}

}  // namespace

ShellHandler SetShellHandler(ShellHandler handler)
{
    std::lock_guard guard(handlerLock);
    ShellHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

}  // namespace ui

extern "C" HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int show)
{
    const ui::ShellRequest request{verb ? verb : L"open", file ? file : L"", parameters ? parameters : L"", show};
    // The handler is copied under the lock but called after its release, so it may itself call
    // SetShellHandler or ShellExecuteW without deadlock.
    ui::ShellHandler handler;
    {
        std::lock_guard guard(ui::handlerLock);
        handler = ui::Handler();
    }
    const bool taken = handler ? handler(request) : ui::OpenInMachine(request);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(taken ? 42 : 2));
}
