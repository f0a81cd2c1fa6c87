// Popups: message, confirm, prompt and the file and folder dialogs, all through one
// replaceable handler; the folder history of the file dialogs.
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx {
namespace {

// Empty until SetPopupHandler fills it; while it is empty, Ask opens the Qt dialogs.
PopupHandler& Handler() {
    static PopupHandler h;
    return h;
}

// Folders for the file dialogs, most recent first and without duplicates, kept for the life of the
// process.
std::vector<std::string>& History() {
    static std::vector<std::string> h;
    return h;
}

using detail::FromQt;
using detail::ToQt;

// The program speaks German: its standard buttons and dialog texts do too.
constexpr const char* kYes = "&Ja";
constexpr const char* kNo = "&Nein";
constexpr const char* kCancel = "Abbrechen";

// Tells a pattern such as "*.bin" from a plain file name such as "data.bin".
bool IsPattern(const std::string& fileSpec) { return fileSpec.find_first_of("*?") != std::string::npos; }

// "*.bin;*.hex;*.rom" as a Qt name filter: the patterns blank-separated, so that each is one.
QString NameFilter(const std::string& fileSpec) {
    // "*.bin; *.hex" becomes "*.bin;*.hex (*.bin *.hex)": the text before the bracket is for the
    // reader, the patterns inside it are what Qt matches.
    QStringList patterns = ToQt(fileSpec).split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    // Taken literally, "*.*" would need a dot in the name and hide files without one, so it
    // becomes "*".
    if (patterns == QStringList{"*.*"}) return QStringLiteral("Alle Dateien (*)");
    return patterns.join(';') + " (" + patterns.join(' ') + ")";
}

// The file list's size, type and date as a German user reads them, whatever the machine's locale:
// Qt writes sizes and dates in the system's locale, and a file's type in the MIME database's English.
class GermanFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // Only the displayed text of columns 1 to 3 is replaced. The name column, icons, alignment
        // and other roles pass through unchanged.
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        // The index belongs to this proxy, and the file model understands only its own, hence
        // mapToSource.
        const QFileInfo info = files->fileInfo(mapToSource(index));
        const QLocale german(QLocale::German, QLocale::Germany);
        switch (index.column()) {
            case 1:
                if (info.isDir()) return QString();
                // Below 1024 the exact count is shown: 1 gives "1 Byte", 512 gives "512 Bytes".
                // From there on one decimal with a German comma is used, so 1536 reads as 1,5 of
                // the next unit.
                if (info.size() < 1024) return german.toString(info.size()) + (info.size() == 1 ? " Byte" : " Bytes");
                return german.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
            case 2:
                if (info.isDir()) return QStringLiteral("Ordner");
                // "fw.hex" shows as "HEX-Datei", and a file without a suffix as plain "Datei".
                return info.suffix().isEmpty() ? QStringLiteral("Datei") : info.suffix().toUpper() + "-Datei";
            // Column 3, the date; the test at the top lets no other column get here.
            default: return german.toString(info.lastModified(), "dd.MM.yyyy HH:mm");
        }
    }
};

// The file dialog FileSelectPopup opens: its default file pattern is either the patterns listed first or
// a file name proposed in the name box; each entry of the type list is a choice of its own.
void ConfigureFileDialog(QFileDialog& d, const PopupRequest& r) {
    // The labels, the proxy model and the child widgets looked up below need Qt's own dialog; a
    // native one does not offer them.
    d.setOption(QFileDialog::DontUseNativeDialog);
    const bool save = r.buttonLabel == VAL_SAVE_BUTTON;
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet; opening accepts only an existing one.
    d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // ReadOnly takes away the creation of folders, and with it renaming and deleting in the
    // dialog.
    if (!r.allowMakeDirectory) d.setOption(QFileDialog::ReadOnly);
    QStringList filters;
    std::string proposed;
    // The default pattern stays one entry even when it lists several patterns, while the loop
    // below makes one entry of each type.
    if (IsPattern(r.defaultFileSpec)) filters << NameFilter(r.defaultFileSpec);
    else proposed = r.defaultFileSpec;
    for (const QString& type : ToQt(r.fileTypeList).split(';', Qt::SkipEmptyParts)) {
        QString f = NameFilter(FromQt(type.trimmed()));
        // With default "*.bin" and types "*.bin;*.hex" the list is "*.bin (*.bin)", "*.hex
        // (*.hex)" and "Alle Dateien (*)": the repeated pattern is not listed twice.
        if (!filters.contains(f)) filters << f;
    }
    // Guarantees at least one entry, which filters.front() below relies on. The text must match
    // what NameFilter returns for "*.*", or the entry would appear twice.
    if (!filters.contains("Alle Dateien (*)")) filters << "Alle Dateien (*)";
    d.setNameFilters(filters);
    d.selectNameFilter(filters.front());
    // A given folder wins, then the most recent one of the history. With neither, Qt chooses the
    // starting folder.
    QString dir = ToQt(r.defaultDirectory.empty() && !r.directoryHistory.empty() ? r.directoryHistory.front()
                                                                                   : r.defaultDirectory);
    if (!dir.isEmpty()) d.setDirectory(dir);
    if (!proposed.empty()) d.selectFile(ToQt(proposed));
    QStringList history;
    for (const auto& h : r.directoryHistory) history << ToQt(h);
    d.setHistory(history);
    d.setLabelText(QFileDialog::LookIn, "Suchen in:");
    d.setLabelText(QFileDialog::FileName, "Dateiname:");
    d.setLabelText(QFileDialog::FileType, "Dateityp:");
    d.setLabelText(QFileDialog::Accept, save ? "&Speichern" : "Ö&ffnen");
    // The dialog does not take ownership of a proxy model, so it is made the parent here and
    // deletes it at its end.
    d.setProxyModel(new GermanFileColumns(&d));
    // Qt would open in the view the last dialog of any Qt program left behind in its settings.
    d.setViewMode(QFileDialog::Detail);
    // Qt restores column widths that any Qt program's dialog left in the user's settings, made for other
    // texts: the German sizes, types and dates take their own width, the name the rest.
    if (auto tree = d.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = tree->header();
        // Otherwise the last column would take the spare width that is meant for the name.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Must follow the line before, which sets the mode of all columns and would undo this one.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // The same settings may hold a narrow side bar.
    if (auto places = d.findChild<QListView*>("sidebar"))
        places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth() + 4);
    d.setLabelText(QFileDialog::Reject, kCancel);
    d.setWindowTitle(ToQt(r.title));
}

// Shows the Qt dialog for the request and blocks until the user closes it. The answer's result
// code depends on the kind of popup, and the calling functions below translate it.
PopupAnswer AskQt(const PopupRequest& r) {
    detail::EnsureApplication();
    PopupAnswer a;
    switch (r.kind) {
        case PopupKind::Message: {
            QMessageBox box(QMessageBox::Information, ToQt(r.title), ToQt(r.message), QMessageBox::Ok);
            // The button texts are set by hand so that they do not depend on Qt's translations or
            // the system language.
            box.button(QMessageBox::Ok)->setText("OK");
            box.exec();
            break;
        }
        case PopupKind::Confirm: {
            QMessageBox box(QMessageBox::Question, ToQt(r.title), ToQt(r.message), QMessageBox::Yes | QMessageBox::No);
            box.button(QMessageBox::Yes)->setText(kYes);
            box.button(QMessageBox::No)->setText(kNo);
            // Only Yes counts as 1; closing the box or pressing Escape gives 0, like No.
            a.result = box.exec() == QMessageBox::Yes ? 1 : 0;
            break;
        }
        case PopupKind::Prompt: {
            QInputDialog d;
            d.setWindowTitle(ToQt(r.title));
            d.setLabelText(ToQt(r.message));
            d.setOkButtonText("OK");
            d.setCancelButtonText(kCancel);
            a.result = d.exec() == QDialog::Accepted ? 1 : 0;
            // The text is filled in even after a cancel, so callers look at the result first.
            a.text = FromQt(d.textValue());
            break;
        }
        case PopupKind::FileSelect: {
            QFileDialog d;
            ConfigureFileDialog(d, r);
            if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
                QString path = d.selectedFiles().front();
                a.text = FromQt(path);
                // In save mode the user can type a new name, so the disk decides which of the two
                // codes is returned.
                a.result = QFileInfo::exists(path) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
            }
            break;
        }
        case PopupKind::DirSelect: {
            QFileDialog d;
            d.setOption(QFileDialog::DontUseNativeDialog);
            d.setFileMode(QFileDialog::Directory);
            d.setOption(QFileDialog::ShowDirsOnly);
            d.setWindowTitle(ToQt(r.title));
            if (!r.defaultDirectory.empty()) d.setDirectory(ToQt(r.defaultDirectory));
            d.setLabelText(QFileDialog::Accept, "Auswählen");
            d.setLabelText(QFileDialog::Reject, kCancel);
            if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
                a.text = FromQt(d.selectedFiles().front());
                a.result = VAL_DIRECTORY_SELECTED;
            }
            break;
        }
    }
    return a;
}

// Every popup goes through here. The request is taken by value because the folder history is added
// to it, so a replacement handler sees the same history as the Qt dialogs.
PopupAnswer Ask(PopupRequest r) {
    r.directoryHistory = History();
    PopupAnswer a = Handler() ? Handler()(r) : AskQt(r);
    // Only file and folder requests carry allowCancel, hence the test of the kind. The cancelled
    // answer still goes back to the caller.
    if (!r.allowCancel && (r.kind == PopupKind::FileSelect || r.kind == PopupKind::DirSelect) && a.result == 0)
        qWarning("tpxrte: popup '%s' was cancelled although cancelling is not allowed", r.title.c_str());
    return a;
}

// Copies a chosen path into a caller buffer of MAX_PATHNAME_LEN bytes; a longer one is refused.
bool CopyPath(const std::string& path, char* out) {
    // The terminator needs the last byte, so the longest accepted path has MAX_PATHNAME_LEN - 1
    // bytes. A longer one is refused, not shortened, since a cut path would name a different file.
    if (path.size() >= MAX_PATHNAME_LEN) {
        qWarning("tpxrte: chosen path longer than %d bytes refused", MAX_PATHNAME_LEN - 1);
        return false;
    }
    // A null buffer is allowed: the choice still counts, but the path is not handed over.
    if (out) std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// Turns a null pointer into an empty text, as a std::string must not be built from null.
std::string Str(const char* s) { return s ? s : ""; }

}  // namespace

// An empty handler brings the Qt dialogs back.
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
    // A replacement handler may return other numbers; anything but 1 counts as No.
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
        // maxResponseLength counts the text without its terminator, so the buffer needs one byte
        // more. With a limit of 10, an answer of 15 bytes is cut to 10 and the terminator goes to
        // index 10.
        size_t n = std::min(a.text.size(), static_cast<size_t>(maxResponseLength));
        std::memcpy(responseBuffer, a.text.data(), n);
        responseBuffer[n] = '\0';
    }
    return 0;
}

// Returns whether an existing or a new file was chosen, and writes pathName only in those two
// cases.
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
    // Any other code, such as one from a replacement handler, counts as no selection.
    if (a.result != VAL_EXISTING_FILE_SELECTED && a.result != VAL_NEW_FILE_SELECTED) return VAL_NO_FILE_SELECTED;
    // An empty path, or one too long for the buffer, is reported like a cancel.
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
    // CopyPath comes last in the condition, so pathName is left untouched unless a folder was
    // really chosen.
    if (a.result != VAL_DIRECTORY_SELECTED || a.text.empty() || !CopyPath(a.text, pathName))
        return VAL_NO_DIRECTORY_SELECTED;
    return VAL_DIRECTORY_SELECTED;
}

int AddToFilePopupDirHistory(const char* directory) {
    if (!directory || !*directory) return -1;
    auto& h = History();
    // An entry already present is taken out first, so adding it again only moves it to the front:
    // with B, A in the list, adding A gives A, B. The texts are compared exactly, so two spellings
    // of one folder are two entries.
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
// Hands out a copy, so a caller can keep or change it without touching the list itself.
std::vector<std::string> FilePopupDirHistory() { return History(); }
}  // namespace tpx
