#include "platform/ui/file_dialog.h"

#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/host_path.h"

#include <QDir>
#include <QFileDialog>
#include <QWindow>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

std::mutex handlerLock;
ui::SaveFileHandler saveHandler;
thread_local DWORD lastDialogError = 0;

constexpr DWORD kBufferTooSmall = 0x3003;

std::vector<std::pair<std::wstring, std::wstring>> FilterPairs(LPCWSTR list)
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!list) return pairs;
    while (*list) {
        std::wstring name = list;
        list += name.size() + 1;
        if (!*list) break;
        std::wstring pattern = list;
        list += pattern.size() + 1;
        pairs.emplace_back(std::move(name), std::move(pattern));
    }
    return pairs;
}

// Where the dialog opens: the folder of the initial name when it has one, else the user's documents (or the
// nearest folder above them that exists), which the user can write; the program's own folder, the
// distribution's, is often read-only.
QString StartFolder(const OPENFILENAMEW& request)
{
    const std::wstring initial = request.lpstrFile ? request.lpstrFile : L"";
    std::wstring folder;
    if (const size_t slash = initial.find_last_of(L'\\'); slash != std::wstring::npos) folder = initial.substr(0, slash + 1);
    if (folder.empty()) {
        const std::wstring profile = win32::KnownFolderPath(win32::KnownFolder::UserProfile);
        if (!profile.empty()) folder = profile + L"\\Documents";
    }
    std::error_code error;
    for (std::filesystem::path host = folder.empty() ? std::string() : win32::ToHostPath(folder);
         !host.empty() && host != host.parent_path(); host = host.parent_path())
        if (std::filesystem::is_directory(host, error) && ::access(host.c_str(), W_OK) == 0)
            return QString::fromStdString(host.string());
    return QDir::homePath();
}

ui::SaveFileAnswer AskUser(const OPENFILENAMEW& request)
{
    ui::EnsureApplication();
    const auto pairs = FilterPairs(request.lpstrFilter);
    QStringList filters;
    for (const auto& [name, pattern] : pairs) {
        QString patterns = QString::fromStdWString(pattern);
        patterns.replace(';', ' ');
        filters << QString::fromStdWString(name).section(" (", 0, 0) + " (" + patterns + ")";
    }
    // Not a child of the owner's widget: the keys of a child would be the owner's dialog keys (a letter its
    // mnemonic, Return its default button, Escape its Cancel). Modal and kept above the owner instead.
    ui::Window* owner = ui::Window::FromHandle(request.hwndOwner);
    QWidget* ownerWindow = owner && owner->Widget() ? owner->Widget()->window() : nullptr;
    QFileDialog dialog(nullptr, request.lpstrTitle ? QString::fromStdWString(request.lpstrTitle) : QString());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (ownerWindow) {
        dialog.winId();
        if (dialog.windowHandle() && ownerWindow->windowHandle())
            dialog.windowHandle()->setTransientParent(ownerWindow->windowHandle());
        dialog.adjustSize();
        dialog.move(ownerWindow->frameGeometry().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(StartFolder(request));
    dialog.setNameFilters(filters);
    const DWORD index = request.nFilterIndex ? request.nFilterIndex : 1;
    if (index <= static_cast<DWORD>(filters.size())) dialog.selectNameFilter(filters[static_cast<int>(index - 1)]);
    if (!(request.Flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    ui::SaveFileAnswer answer;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
    answer.accepted = true;
    answer.path = win32::FromHostPath(dialog.selectedFiles().front().toStdString());
    answer.filterIndex = static_cast<DWORD>(filters.indexOf(dialog.selectedNameFilter()) + 1);
    return answer;
}

}  // namespace

namespace ui {

std::wstring FilterListFromBars(const std::wstring& bars)
{
    std::wstring list = bars;
    for (wchar_t& c : list)
        if (c == L'|') c = L'\0';
    list.push_back(L'\0');
    return list;
}

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler)
{
    std::lock_guard<std::mutex> hold(handlerLock);
    std::swap(saveHandler, handler);
    return handler;
}

}  // namespace ui

extern "C" {

BOOL GetSaveFileNameW(OPENFILENAMEW* request)
{
    lastDialogError = 0;
    if (!request || !request->lpstrFile || request->nMaxFile == 0) return FALSE;
    ui::SaveFileHandler handler;
    {
        std::lock_guard<std::mutex> hold(handlerLock);
        handler = saveHandler;
    }
    ui::SaveFileAnswer answer = handler ? handler(*request) : AskUser(*request);
    if (!answer.accepted) return FALSE;
    // A name without an extension takes the chosen filter's, else the default one.
    const size_t nameStart = answer.path.find_last_of(L'\\') == std::wstring::npos ? 0 : answer.path.find_last_of(L'\\') + 1;
    if (answer.path.find(L'.', nameStart) == std::wstring::npos) {
        std::wstring extension = request->lpstrDefExt ? request->lpstrDefExt : L"";
        const auto pairs = FilterPairs(request->lpstrFilter);
        if (answer.filterIndex >= 1 && answer.filterIndex <= pairs.size()) {
            const std::wstring& pattern = pairs[answer.filterIndex - 1].second;
            if (pattern.rfind(L"*.", 0) == 0 && pattern.find_first_of(L"*?;", 2) == std::wstring::npos) extension = pattern;
        }
        const size_t dot = extension.find_last_of(L'.');
        if (dot != std::wstring::npos) extension = extension.substr(dot + 1);
        if (!extension.empty() && extension.find_first_of(L"*?") == std::wstring::npos) answer.path += L"." + extension;
    }
    if (answer.path.size() + 1 > request->nMaxFile) {
        lastDialogError = kBufferTooSmall;
        return FALSE;
    }
    answer.path.copy(request->lpstrFile, answer.path.size());
    request->lpstrFile[answer.path.size()] = L'\0';
    request->nFilterIndex = answer.filterIndex;
    return TRUE;
}

DWORD CommDlgExtendedError() { return lastDialogError; }

}  // extern "C"
