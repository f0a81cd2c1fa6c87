#include "platform/ui/shell.h"

#include "platform/win32/host_path.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>

namespace ui {
namespace {

std::mutex handlerLock;
ShellHandler& Handler()
{
    static ShellHandler handler;
    return handler;
}

bool OpenOnDesktop(const ShellRequest& request)
{
    const QString file = QString::fromStdWString(request.file);
    const QUrl url(file);
    if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto"))
        return QDesktopServices::openUrl(url);
    // A path of the machine opens its host file.
    const std::string host = win32::ToHostPath(request.file);
    return !host.empty() && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(host)));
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
    ui::ShellHandler handler;
    {
        std::lock_guard guard(ui::handlerLock);
        handler = ui::Handler();
    }
    const bool taken = handler ? handler(request) : ui::OpenOnDesktop(request);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(taken ? 42 : 2));
}
