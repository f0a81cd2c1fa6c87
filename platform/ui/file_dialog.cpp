/*
 * Serves the Save dialog request, either through an installed handler or through a modal dialog
 * built in memory. GetSaveFileNameW copies the handler under a lock. Without one, AskUser runs
 * SaveDialog, which starts in StartFolder's folder, lets the user move by typing, and closes with
 * OK once the name has passed the folder, replace and write checks. The answer then gets a default
 * extension if it still lacks one and is copied into the caller's buffer when it fits. The handler
 * is shared by the threads of the process, while the last dialog error belongs to the calling
 * thread.
 */
#include "platform/ui/file_dialog.h"

#include "platform/ui/message_map.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/host_path.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_item.h"
#include "platform/ui/list_view.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/message_box.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Guards saveHandler, and is held just long enough to copy or swap it. The handler itself runs
// without the lock, so it may call SetSaveFileHandler without a deadlock.
std::mutex handlerLock;
ui::SaveFileHandler saveHandler;
// Set to 0 at the start of a GetSaveFileNameW call, so it must be read on the same thread before
// the next request.
thread_local DWORD lastDialogError = 0;

constexpr DWORD kBufferTooSmall = 0x3003;

// Steps through the list by string length plus one for the null. "Text\0*.txt\0All\0*.*\0\0" gives
// two pairs, (Text, *.txt) and (All, *.*); a null list gives none.
std::vector<std::pair<std::wstring, std::wstring>> FilterPairs(LPCWSTR list)
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!list) return pairs;
    while (*list) {
        std::wstring name = list;
        list += name.size() + 1;
        // A name with no pattern after it ends the list here and is dropped. Stepping over an
        // empty pattern would carry the pointer past the closing null.
        if (!*list) break;
        std::wstring pattern = list;
        list += pattern.size() + 1;
        pairs.emplace_back(std::move(name), std::move(pattern));
    }
    return pairs;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, the directory bit among them, so it must be ruled out
    // before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WithSlash(std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// Where the dialog opens, a folder of the machine: the folder of the initial name when it has one, else the user's
// documents, else the profile, else C:. The program's own folder, the distribution's, is often read-only.
std::wstring StartFolder(const OPENFILENAMEW& request)
{
    const std::wstring initial = request.lpstrFile ? request.lpstrFile : L"";
    // The slash stays on the folder: for "C:\a.rtf" this tests "C:\", whereas "C:" alone would
    // mean the drive's current folder.
    if (const size_t slash = initial.find_last_of(L'\\'); slash != std::wstring::npos && IsFolder(initial.substr(0, slash + 1)))
        return WithSlash(initial.substr(0, slash + 1));
    const std::wstring profile = win32::KnownFolderPath(win32::KnownFolder::UserProfile);
    if (!profile.empty() && IsFolder(profile + L"\\Documents")) return profile + L"\\Documents\\";
    if (!profile.empty() && IsFolder(profile)) return WithSlash(profile);
    return L"C:\\";
}

bool IsAbsolute(const std::wstring& path)
{
    // The size is tested first, so short text is not indexed past its end. A leading double
    // backslash, as in a network path, counts as absolute too.
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.rfind(L"\\\\", 0) == 0;
}

// Whether the chosen file may be written, asked the way the write will be: a read-only drive refuses here.
DWORD WriteProbe(const std::wstring& path)
{
    // Asked before the open, because CREATE_NEW makes the file. The answer picks the way of
    // opening and tells whether the probe has a file of its own to remove.
    const bool existed = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // OPEN_EXISTING leaves the contents as they are, so probing does not empty a file. CREATE_NEW
    // fails if the file has appeared in the meantime, so the deletion below applies to a file made
    // here.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              existed ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Zero is the return value for success, so a failure without an error code is reported as
    // access denied.
    if (file == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    CloseHandle(file);
    if (!existed) DeleteFileW(path.c_str());
    return 0;
}

// The single extension a filter's pattern names ("*.rtf" gives "rtf"), or nothing for a pattern of several or of
// any extension.
std::wstring ExtensionOfPattern(const std::wstring& pattern)
{
    // "*.txt;*.log" and "*.*" have a further wildcard or semicolon after the first two characters
    // and give an empty string.
    if (pattern.rfind(L"*.", 0) != 0 || pattern.find_first_of(L"*?;", 2) != std::wstring::npos) return {};
    return pattern.substr(2);
}

// A name without an extension takes the chosen filter's, else the default one.
std::wstring WithDefaultExtension(const std::wstring& path, const OPENFILENAMEW& request, DWORD filterIndex)
{
    // The dot is looked for after the last backslash, so "C:\my.docs\letter" still counts as a
    // name without an extension.
    const size_t nameStart = path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\') + 1;
    if (path.find(L'.', nameStart) != std::wstring::npos || nameStart == path.size()) return path;
    std::wstring extension = request.lpstrDefExt ? request.lpstrDefExt : L"";
    const auto pairs = FilterPairs(request.lpstrFilter);
    // The index counts from 1. Zero or one beyond the list leaves the request's default extension
    // in place, as does a pattern without a single extension.
    if (filterIndex >= 1 && filterIndex <= pairs.size())
        if (const std::wstring chosen = ExtensionOfPattern(pairs[filterIndex - 1].second); !chosen.empty())
            extension = chosen;
    // A default given as ".rtf" or "*.rtf" is cut down to "rtf", so the name does not get two
    // dots.
    const size_t dot = extension.find_last_of(L'.');
    if (dot != std::wstring::npos) extension = extension.substr(dot + 1);
    if (extension.empty() || extension.find_first_of(L"*?") != std::wstring::npos) return path;
    return path + L"." + extension;
}

// The filter whose single "*.ext" pattern the name ends in; else the one chosen.
DWORD FilterOfName(const std::wstring& path, const OPENFILENAMEW& request, DWORD chosen)
{
    const auto pairs = FilterPairs(request.lpstrFilter);
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos)
        for (size_t i = 0; i < pairs.size(); ++i) {
            const std::wstring extension = ExtensionOfPattern(pairs[i].second);
            // With the filters "*.rtf" and "*.txt", the name "a.txt" gives 2 even if 1 was chosen.
            // The first matching filter wins.
            if (!extension.empty() && win32::SameNameNoCase(extension, name.substr(dot + 1))) return static_cast<DWORD>(i + 1);
        }
    return chosen ? chosen : 1;
}

// The dialog's own texts, in the language the thread's system dialogs speak; English for a language without its own.
struct SaveDialogTexts {
    // The low part of a language id, without the country: 0x0407 and 0x0807 both have 0x07 here.
    WORD primaryLanguage;
    const wchar_t* caption;
    const wchar_t* saveIn;
    const wchar_t* fileName;
    const wchar_t* fileType;
    const wchar_t* save;
    const wchar_t* cancel;
    const wchar_t* exists;  // follows the path
};

// English must stay the first entry, because TextsFor falls back to it.
const SaveDialogTexts kSaveDialogTexts[] = {
    {0x09, L"Save As", L"Save in:", L"File &name:", L"Save as &type:", L"&Save", L"Cancel",
     L" already exists.\nDo you want to replace it?"},
    {0x07, L"Speichern unter", L"Speichern in:", L"Datei&name:", L"Datei&typ:", L"&Speichern", L"Abbrechen",
     L" ist bereits vorhanden.\nM\u00F6chten Sie die Datei ersetzen?"},
};

// The reference points into the static table, so SaveDialog can keep it for its whole life.
const SaveDialogTexts& TextsFor(LANGID language)
{
    for (const SaveDialogTexts& texts : kSaveDialogTexts)
        if (texts.primaryLanguage == PRIMARYLANGID(language)) return texts;
    return kSaveDialogTexts[0];
}

// Why a file cannot be saved, in German; English takes the system's texts.
const wchar_t* GermanReason(DWORD error)
{
    switch (error) {
    case ERROR_PATH_NOT_FOUND: return L"Das System kann den angegebenen Pfad nicht finden.\r\n";
    case ERROR_ACCESS_DENIED: return L"Zugriff verweigert.\r\n";
    case ERROR_WRITE_PROTECT: return L"Der Datentr\u00E4ger ist schreibgesch\u00FCtzt.\r\n";
    case ERROR_SHARING_VIOLATION: return L"Die Datei wird von einem anderen Programm verwendet.\r\n";
    case ERROR_FILE_EXISTS: return L"Die Datei ist bereits vorhanden.\r\n";
    case ERROR_DISK_FULL: return L"Auf dem Datentr\u00E4ger ist nicht gen\u00FCgend Speicherplatz verf\u00FCgbar.\r\n";
    case ERROR_INVALID_NAME: return L"Der Dateiname ist ung\u00FCltig.\r\n";
    // Null sends ReasonText to its general sentence, which shows the error's number.
    default: return nullptr;
    }
}

// An unlisted error such as 87 reads "(Fehler 87)" in German. In other languages an error without
// a system text gives an empty string, so the message shows just the path.
std::wstring ReasonText(DWORD error, LANGID language)
{
    if (PRIMARYLANGID(language) == 0x07) {
        if (const wchar_t* reason = GermanReason(error)) return reason;
        return L"Die Datei kann nicht gespeichert werden (Fehler " + std::to_wstring(error) + L").\r\n";
    }
    const wchar_t* reason = win32::SystemErrorText(error);
    return reason ? reason : L"";
}

// Template creates the controls under these ids and the other methods find them by the same ids,
// so they must stay distinct within the dialog.
constexpr int kFolderText = 1137;
constexpr int kFileTypeCombo = 1136;
constexpr int kPlaces = 1120;
constexpr int kFileTypeLabel = 1089;
constexpr int kFileNameLabel = 1090;
constexpr int kLookInLabel = 1091;
constexpr int kFileNameEdit = 1152;

// The Save dialog over the machine: its folder and entries as Windows paths, its drives, a name typed or a path
// of any drive; a typed folder is opened, a file is the answer. The caller's filter is the list of types.
class SaveDialog : public ui::Dialog {
public:
    // Keeps a reference to the request, which must outlive the dialog. A filter index of 0 or
    // beyond the list becomes 1, so with filters present filterIndex_ - 1 is a valid position in
    // filters_.
    SaveDialog(const OPENFILENAMEW& request)
        : request_(request), folder_(StartFolder(request)), language_(GetThreadUILanguage()),
          texts_(TextsFor(language_)), filters_(FilterPairs(request.lpstrFilter)),
          filterIndex_(request.nFilterIndex >= 1 && request.nFilterIndex <= filters_.size() ? request.nFilterIndex : 1)
    {
    }

    ui::DialogTemplate Template() const
    {
        ui::DialogTemplate t;
        t.extended = true;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.cx = 300;
        t.cy = 188;
        t.caption = Caption();
        const auto item = ui::DialogItem;
        t.items = {
            item(kLookInLabel, L"Static", texts_.saveIn, SS_NOPREFIX, 7, 7, 54, 10),
            item(kFolderText, L"Static", L"", SS_NOPREFIX, 64, 7, 229, 10),
            // The name first in the keyboard's order: the dialog opens with the keyboard in it, as the user types.
            item(kFileNameLabel, L"Static", texts_.fileName, 0, 7, 131, 54, 10),
            item(kFileNameEdit, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 64, 129, 229, 14),
        };
        // Without filters the label and the box are left out, so code that looks for the box must
        // expect null, as OnInitDialog does.
        if (!filters_.empty()) {
            t.items.push_back(item(kFileTypeLabel, L"Static", texts_.fileType, 0, 7, 150, 54, 10));
            t.items.push_back(item(kFileTypeCombo, L"ComboBox", L"", ui::CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                                   64, 148, 229, 60));
        }
        // Added after the name and type so that the Tab key reaches the list after them; the order
        // of the items is the keyboard's order.
        t.items.push_back(item(kPlaces, L"SysListView32", L"",
                               LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER | WS_BORDER | WS_TABSTOP, 7, 21, 286, 100));
        t.items.push_back(item(IDOK, L"Button", texts_.save, BS_DEFPUSHBUTTON | WS_TABSTOP, 175, 167, 56, 14));
        t.items.push_back(item(IDCANCEL, L"Button", texts_.cancel, WS_TABSTOP, 237, 167, 56, 14));
        return t;
    }
    // Filled when OnOK accepts a name; it is empty if the dialog was cancelled.
    const std::wstring& Chosen() const { return chosen_; }
    DWORD ChosenFilter() const { return filterIndex_; }

protected:
    BOOL OnInitDialog() override
    {
        ui::Dialog::OnInitDialog();
        // A report view shows its items in columns, so one must exist before Navigate adds
        // entries. Its text is empty and the header is hidden.
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        std::wstring none;
        column.pszText = none.data();
        GetDlgItem(kPlaces)->SendMessage(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        if (ui::Window* types = GetDlgItem(kFileTypeCombo)) {
            for (const auto& filter : filters_) types->SendMessage(ui::CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(filter.first.c_str()));
            // The box counts from 0, the request's filter index from 1.
            types->SendMessage(ui::CB_SETCURSEL, filterIndex_ - 1, 0);
        }
        const std::wstring initial = request_.lpstrFile ? request_.lpstrFile : L"";
        // The name goes in without its folder, "C:\out\a.rtf" as "a.rtf", even when StartFolder
        // had to settle for another folder.
        Navigate(folder_, initial.substr(initial.find_last_of(L'\\') == std::wstring::npos ? 0 : initial.find_last_of(L'\\') + 1));
        ::SetFocus(GetDlgItem(kFileNameEdit)->GetSafeHwnd());
        // FALSE says that the focus has been set here; TRUE would let the dialog move it to its
        // first control.
        return FALSE;
    }
    void OnOK() override
    {
        const std::wstring text = GetDlgItem(kFileNameEdit)->GetWindowText();
        if (text.empty()) return;
        const std::wstring typed = IsAbsolute(text) ? text : folder_ + text;
        // Typing a folder is how the user moves: it is opened, the name is cleared, and the dialog
        // stays.
        if (IsFolder(typed)) {
            Navigate(WithSlash(typed), L"");
            return;
        }
        // The name as it will be saved: the replace question and the write check are about that file.
        const std::wstring path = WithDefaultExtension(typed, request_, filterIndex_);
        const size_t slash = path.find_last_of(L'\\');
        // The path needs a name after its last backslash and a folder that exists. No folder is
        // created: "C:\out\new\a.rtf" is refused while "new" is missing.
        if (slash == std::wstring::npos || slash + 1 == path.size() || !IsFolder(path.substr(0, slash + 1))) {
            Complain(path, ERROR_PATH_NOT_FOUND);
            return;
        }
        const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (exists && (request_.Flags & OFN_OVERWRITEPROMPT)) {
            const std::wstring question = path + texts_.exists;
            // Any answer but Yes returns to the open dialog with the typed name still in place.
            if (MessageBoxW(GetSafeHwnd(), question.c_str(), Caption().c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
                return;
        }
        // Comes after the replace question, so that the file is not opened for writing before the
        // user has agreed.
        if (const DWORD error = WriteProbe(path)) {
            Complain(path, error);
            return;
        }
        chosen_ = path;
        // The name's own extension overrules the selected type, so the caller learns the filter
        // that fits the file.
        filterIndex_ = FilterOfName(path, request_, filterIndex_);
        EndDialog(IDOK);
    }

private:
    // A new type: a typed name that ends in the old type's extension takes the new one's.
    void OnTypeChosen()
    {
        const LRESULT chosen = GetDlgItem(kFileTypeCombo)->SendMessage(ui::CB_GETCURSEL, 0, 0);
        // The box reports a negative value when nothing is selected. Past this test filters_ is
        // not empty, which makes the index in the next line valid.
        if (chosen < 0 || static_cast<size_t>(chosen) >= filters_.size()) return;
        const std::wstring before = ExtensionOfPattern(filters_[filterIndex_ - 1].second);
        const std::wstring after = ExtensionOfPattern(filters_[static_cast<size_t>(chosen)].second);
        // Set before the name is examined, because the new type counts even when the name stays as
        // it is. The old extension had to be read first.
        filterIndex_ = static_cast<DWORD>(chosen + 1);
        std::wstring name = GetDlgItem(kFileNameEdit)->GetWindowText();
        const size_t dot = name.find_last_of(L'.');
        // A backslash after the last dot means that the dot belongs to a folder. From "*.rtf" to
        // "*.txt", "letter.rtf" becomes "letter.txt", while "letter.doc" stays.
        if (before.empty() || after.empty() || dot == std::wstring::npos || name.find(L'\\', dot) != std::wstring::npos ||
            !win32::SameNameNoCase(name.substr(dot + 1), before))
            return;
        name = name.substr(0, dot + 1) + after;
        SetDlgItemTextW(GetSafeHwnd(), kFileNameEdit, name.c_str());
    }
    std::wstring Caption() const { return request_.lpstrTitle ? request_.lpstrTitle : texts_.caption; }
    void Complain(const std::wstring& path, DWORD error)
    {
        const std::wstring text = path + L"\n" + ReasonText(error, language_);
        MessageBoxW(GetSafeHwnd(), text.c_str(), Caption().c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
    void Add(const std::wstring& text)
    {
        ui::Window* list = GetDlgItem(kPlaces);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // The current count is the index after the last item, so entries keep the order in which
        // Navigate adds them.
        item.iItem = static_cast<int>(list->SendMessage(LVM_GETITEMCOUNT, 0, 0));
        // The item's text pointer is not const, so it gets a writable copy that lives until the
        // message has been handled.
        std::wstring copy = text;
        item.pszText = copy.data();
        list->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The folder's entries, then the machine's drives, each as the user would type it.
    void Navigate(const std::wstring& folder, const std::wstring& name)
    {
        // The folder must end in a backslash, because the search pattern below and the typed name
        // in OnOK are appended to it directly.
        folder_ = folder;
        GetDlgItem(kFolderText)->SetWindowText(folder_);
        SetDlgItemTextW(GetSafeHwnd(), kFileNameEdit, name.c_str());
        ui::Window* list = GetDlgItem(kPlaces);
        list->SendMessage(LVM_DELETEALLITEMS, 0, 0);
        std::vector<std::wstring> folders, files;
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((folder_ + L"*").c_str(), &found);
        // A folder that cannot be read leaves its part of the list empty; the drives are still
        // added, so the user has a way out.
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring entry = found.cFileName;
                // In a do-while loop continue goes to the condition, so the search still moves on
                // to the next entry.
                if (entry == L"." || entry == L"..") continue;
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(entry);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        // Sorted by character code, so "Zebra" comes before "apple".
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        for (const std::wstring& entry : folders) Add(entry + L"\\");
        for (const std::wstring& entry : files) Add(entry);
        const DWORD drives = GetLogicalDrives();
        for (int drive = 0; drive < 26; ++drive)
            if (drives & (1u << drive)) Add(std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":\\");
        // Done last, since the automatic width is measured from the items already in the list.
        list->SendMessage(LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
    }

    const OPENFILENAMEW& request_;
    std::wstring folder_;
    LANGID language_;
    const SaveDialogTexts& texts_;
    // Must stay declared before filterIndex_, as language_ before texts_: members are initialised
    // in this order, and the later one is computed from the earlier.
    std::vector<std::pair<std::wstring, std::wstring>> filters_;
    DWORD filterIndex_;
    std::wstring chosen_;

    UI_DECLARE_MESSAGE_MAP()
};

UI_BEGIN_MESSAGE_MAP(SaveDialog, ui::Dialog)
    ui::OnCommand<&ThisClass::OnTypeChosen>(kFileTypeCombo, ui::CBN_SELCHANGE),
UI_END_MESSAGE_MAP()

ui::SaveFileAnswer AskUser(const OPENFILENAMEW& request)
{
    ui::EnsureApplication();
    SaveDialog dialog(request);
    ui::SaveFileAnswer answer;
    // Whatever ends the dialog other than OK returns the default answer, whose accepted is false.
    if (dialog.DoModalIndirect(dialog.Template(), ui::Window::FromHandle(request.hwndOwner)) != IDOK) return answer;
    answer.accepted = true;
    answer.path = dialog.Chosen();
    answer.filterIndex = dialog.ChosenFilter();
    return answer;
}

}  // namespace

namespace ui {

// "Text|*.txt||" becomes "Text\0*.txt\0\0" with one more null. The result holds embedded nulls, so
// copying it through a plain C string pointer would cut it after the first name.
std::wstring FilterListFromBars(const std::wstring& bars)
{
    std::wstring list = bars;
    for (wchar_t& c : list)
        if (c == L'|') c = L'\0';
    // Together with the string's own terminator this gives the double null, even when the closing
    // bars are missing.
    list.push_back(L'\0');
    return list;
}

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler)
{
    std::lock_guard<std::mutex> hold(handlerLock);
    // After the swap the parameter holds the previous handler, which is returned so that the
    // caller can put it back.
    std::swap(saveHandler, handler);
    return handler;
}

}  // namespace ui

extern "C" {

BOOL GetSaveFileNameW(OPENFILENAMEW* request)
{
    lastDialogError = 0;
    // A request without a buffer fails with the dialog error left at 0, just as a cancelled dialog
    // does.
    if (!request || !request->lpstrFile || request->nMaxFile == 0) return FALSE;
    ui::SaveFileHandler handler;
    {
        std::lock_guard<std::mutex> hold(handlerLock);
        handler = saveHandler;
    }
    ui::SaveFileAnswer answer = handler ? handler(*request) : AskUser(*request);
    if (!answer.accepted) return FALSE;
    // Meant for a handler's answer. A path from SaveDialog has been through this already and comes
    // out unchanged.
    answer.path = WithDefaultExtension(answer.path, *request, answer.filterIndex);
    // The terminator needs room too: a path of 10 characters takes a buffer of 11. If it does not
    // fit, buffer and filter index stay untouched.
    if (answer.path.size() + 1 > request->nMaxFile) {
        lastDialogError = kBufferTooSmall;
        return FALSE;
    }
    // copy writes no terminator, hence the next line.
    answer.path.copy(request->lpstrFile, answer.path.size());
    request->lpstrFile[answer.path.size()] = L'\0';
    request->nFilterIndex = answer.filterIndex;
    return TRUE;
}

DWORD CommDlgExtendedError() { return lastDialogError; }

}  // extern "C"
