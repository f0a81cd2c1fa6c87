// Popups: message, confirm, prompt and the file and folder dialogs, all through one
// replaceable handler; the folder history of the file dialogs.
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <algorithm>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx {
namespace {

PopupHandler& Handler() {
    static PopupHandler h;
    return h;
}

std::vector<std::string>& History() {
    static std::vector<std::string> h;
    return h;
}

using detail::FromQt;
using detail::ToQt;

PopupAnswer AskQt(const PopupRequest& r) {
    detail::EnsureApplication();
    PopupAnswer a;
    switch (r.kind) {
        case PopupKind::Message: QMessageBox::information(nullptr, ToQt(r.title), ToQt(r.message)); break;
        case PopupKind::Confirm:
            a.result = QMessageBox::question(nullptr, ToQt(r.title), ToQt(r.message)) == QMessageBox::Yes ? 1 : 0;
            break;
        case PopupKind::Prompt: {
            bool ok = false;
            QString t = QInputDialog::getText(nullptr, ToQt(r.title), ToQt(r.message), QLineEdit::Normal, {}, &ok);
            a.result = ok ? 1 : 0;
            a.text = FromQt(t);
            break;
        }
        case PopupKind::FileSelect: {
            QString dir = ToQt(r.defaultDirectory.empty() && !r.directoryHistory.empty() ? r.directoryHistory.front()
                                                                                           : r.defaultDirectory);
            QString filter = ToQt(r.defaultFileSpec.empty() ? "*.*" : r.defaultFileSpec);
            QString path = r.buttonLabel == VAL_SAVE_BUTTON
                               ? QFileDialog::getSaveFileName(nullptr, ToQt(r.title), dir, filter)
                               : QFileDialog::getOpenFileName(nullptr, ToQt(r.title), dir, filter);
            if (!path.isEmpty()) {
                a.text = FromQt(path);
                a.result = QFileInfo::exists(path) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
            }
            break;
        }
        case PopupKind::DirSelect: {
            QString path = QFileDialog::getExistingDirectory(nullptr, ToQt(r.title), ToQt(r.defaultDirectory));
            if (!path.isEmpty()) {
                a.text = FromQt(path);
                a.result = VAL_DIRECTORY_SELECTED;
            }
            break;
        }
    }
    return a;
}

PopupAnswer Ask(PopupRequest r) {
    r.directoryHistory = History();
    PopupAnswer a = Handler() ? Handler()(r) : AskQt(r);
    if (!r.allowCancel && (r.kind == PopupKind::FileSelect || r.kind == PopupKind::DirSelect) && a.result == 0)
        qWarning("tpxrte: popup '%s' was cancelled although cancelling is not allowed", r.title.c_str());
    return a;
}

// Copies a chosen path into a caller buffer of MAX_PATHNAME_LEN bytes; a longer one is refused.
bool CopyPath(const std::string& path, char* out) {
    if (path.size() >= MAX_PATHNAME_LEN) {
        qWarning("tpxrte: chosen path longer than %d bytes refused", MAX_PATHNAME_LEN - 1);
        return false;
    }
    if (out) std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

std::string Str(const char* s) { return s ? s : ""; }

}  // namespace

void SetPopupHandler(PopupHandler handler) { Handler() = std::move(handler); }

}  // namespace tpx

using namespace tpx;

extern "C" {

int MessagePopup(const char* title, const char* message) {
    PopupRequest r;
    r.kind = PopupKind::Message;
    r.title = Str(title);
    r.message = Str(message);
    Ask(r);
    return 0;
}

int ConfirmPopup(const char* title, const char* message) {
    PopupRequest r;
    r.kind = PopupKind::Confirm;
    r.title = Str(title);
    r.message = Str(message);
    return Ask(r).result == 1 ? 1 : 0;
}

int PromptPopup(const char* title, const char* message, char* responseBuffer, int maxResponseLength) {
    PopupRequest r;
    r.kind = PopupKind::Prompt;
    r.title = Str(title);
    r.message = Str(message);
    PopupAnswer a = Ask(r);
    if (a.result == 0) return VAL_NO_FILE_SELECTED - 1;   // cancelled: -1
    if (responseBuffer && maxResponseLength > 0) {
        size_t n = std::min(a.text.size(), static_cast<size_t>(maxResponseLength));
        std::memcpy(responseBuffer, a.text.data(), n);
        responseBuffer[n] = '\0';
    }
    return 0;
}

int FileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                    const char* title, int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char* pathName) {
    PopupRequest r;
    r.kind = PopupKind::FileSelect;
    r.title = Str(title);
    r.defaultDirectory = Str(defaultDirectory);
    r.defaultFileSpec = Str(defaultFileSpec);
    r.fileTypeList = Str(fileTypeList);
    r.buttonLabel = buttonLabel;
    r.allowCancel = allowCancel != 0;
    r.allowMakeDirectory = allowMakeDirectory != 0;
    (void)restrictDirectory;
    (void)restrictExtension;
    PopupAnswer a = Ask(r);
    if (a.result != VAL_EXISTING_FILE_SELECTED && a.result != VAL_NEW_FILE_SELECTED) return VAL_NO_FILE_SELECTED;
    if (a.text.empty() || !CopyPath(a.text, pathName)) return VAL_NO_FILE_SELECTED;
    return a.result;
}

int DirSelectPopup(const char* defaultDirectory, const char* title, int allowCancel, int allowMakeDirectory,
                   char* pathName) {
    PopupRequest r;
    r.kind = PopupKind::DirSelect;
    r.title = Str(title);
    r.defaultDirectory = Str(defaultDirectory);
    r.allowCancel = allowCancel != 0;
    r.allowMakeDirectory = allowMakeDirectory != 0;
    PopupAnswer a = Ask(r);
    if (a.result != VAL_DIRECTORY_SELECTED || a.text.empty() || !CopyPath(a.text, pathName))
        return VAL_NO_DIRECTORY_SELECTED;
    return VAL_DIRECTORY_SELECTED;
}

int AddToFilePopupDirHistory(const char* directory) {
    if (!directory || !*directory) return -1;
    auto& h = History();
    h.erase(std::remove(h.begin(), h.end(), std::string(directory)), h.end());
    h.insert(h.begin(), directory);   // most recent first
    return 0;
}

int ClearFilePopupDirHistory(void) {
    History().clear();
    return 0;
}

}  // extern "C"

namespace tpx {
std::vector<std::string> FilePopupDirHistory() { return History(); }
}  // namespace tpx
