/*
 * Lets the user choose a folder, with missing folders made for the time of the dialog. Browse
 * prepares the initial folder, runs either the installed runner or FolderDialog, restores the
 * current directory and removes what was made. FolderDialog keeps only the state of its edit and
 * asks the browser object for decisions: Enter goes to OfferCreation and then to Accept, OK
 * straight to Accept, which stores the result. Both the preparation and Enter add to the same list
 * of created folders, which is emptied when Browse ends.
 */
#include "wizard/BrowseForFolderDlg.h"

#include "app/PathUtilities.h"
#include "engine/DistributionUtilities.h"
#include "msi/WindowsError.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_item.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"
#include "wizard/PageServices.h"

#include <QWidget>

namespace {

// The terminator counts: 259 characters fit, 260 are refused.
constexpr DWORD kBufferCharacters = MAX_PATH;
constexpr int kFileNameEdit = 1152;
constexpr int kFileNameLabel = 1090;
constexpr int kLookInLabel = 1091;
constexpr int kFileTypeCombo = 1136;
constexpr int kFileTypeLabel = 1089;
constexpr int kReadOnlyCheck = 1040;
constexpr UINT kCancelText = 138;
constexpr UINT kCreateQuestion = 126;
constexpr UINT kInvalidInitialFolder = 51802;
constexpr UINT kUnableToCreate = 51804;
constexpr UINT kErrorCaption = 5002;

CBrowseForFolderDlg::Runner& CurrentRunner()
{
    // One runner serves the whole process; while it is empty, Browse shows the real dialog.
    static CBrowseForFolderDlg::Runner runner;
    return runner;
}

std::wstring ProgramText(UINT id)
{
    return PageString(id);
}

std::wstring BrowseErrorText(DWORD error)
{
    const wchar_t* text = win32::SystemErrorText(error);
    return text ? text : L"";
}

// "%s" inserts in order.
std::wstring Filled(std::wstring format, const std::vector<std::wstring>& inserts)
{
    size_t at = 0;
    for (const std::wstring& insert : inserts) {
        at = format.find(L"%s", at);
        if (at == std::wstring::npos) break;
        format.replace(at, 2, insert);
        // The search goes on behind the inserted text, so a "%s" inside a path is not filled: "%s:
        // %s" with "C:\%s" and "x" gives "C:\%s: x".
        at += insert.size();
    }
    return format;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, the directory bit too, so it must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ParentOf(const std::wstring& path)
{
    // Starting at the last but one character skips a closing backslash: "C:\a\b\" gives "C:\a\".
    // The result keeps its backslash, so callers trim it; a path without any gives an empty
    // string, which ends their loops.
    const size_t slash = path.find_last_of(L'\\', path.size() > 1 ? path.size() - 2 : 0);
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring RootOf(const std::wstring& path)
{
    // A share's root ends at the fourth backslash, a drive's at the first: "\\server\share\dir"
    // gives "\\server\share\", "C:\a" gives "C:\". A path with fewer is its own root.
    size_t count = path.rfind(L"\\\\", 0) == 0 ? 4 : 1;
    size_t at = 0;
    while (count-- > 0) {
        at = path.find(L'\\', at);
        if (at == std::wstring::npos) return path;
        ++at;
    }
    return path.substr(0, at);
}

// Stops at the root's length, since "C:" without its backslash would mean the drive's current
// directory.
void TrimSlash(std::wstring& path, const std::wstring& root)
{
    while (path.size() > root.size() && path.back() == L'\\') path.pop_back();
}

// The folder dialog: the common dialog's ids, a file-name edit that takes a typed path, Select and Cancel.
class FolderDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    explicit FolderDialog(CBrowseForFolderDlg& browser) : browser_(browser) {}

    static ui::DialogTemplate Template(const CBrowseForFolderDlg& browser)
    {
        ui::DialogTemplate t;
        t.extended = true;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.cx = 280;
        t.cy = 86;
        t.caption = browser.Title();
        const auto item = ui::DialogItem;
        // The order matters: the text with id -1 shows the current folder, and Navigate finds it
        // as child 1.
        t.items = {
            item(kLookInLabel, L"Static", browser.LookInLabel().c_str(), SS_NOPREFIX, 7, 7, 50, 10),
            item(-1, L"Static", L"", SS_NOPREFIX, 60, 7, 213, 10),
            item(kFileNameLabel, L"Static", browser.FolderLabel().c_str(), 0, 7, 26, 50, 10),
            item(kFileNameEdit, L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL, 60, 24, 213, 14),
            item(kFileTypeLabel, L"Static", L"Files of type:", 0, 7, 44, 50, 10),
            item(kFileTypeCombo, L"ComboBox", L"", WS_TABSTOP, 60, 42, 100, 14),
            item(kReadOnlyCheck, L"Button", L"Open as &read-only", BS_AUTOCHECKBOX | WS_TABSTOP, 170, 44, 100, 10),
            item(IDOK, L"Button", browser.OkLabel().c_str(), BS_DEFPUSHBUTTON | WS_TABSTOP, 155, 65, 56, 14),
            item(IDCANCEL, L"Button", L"&Cancel", WS_TABSTOP, 217, 65, 56, 14),
        };
        return t;
    }
    std::wstring LookIn() const { return lookIn_; }

protected:
    BOOL OnInitDialog() override
    {
        ui::Dialog::OnInitDialog();
        // These controls exist for their ids only and play no part in the choice.
        for (int hidden : {kFileTypeCombo, kFileTypeLabel, kReadOnlyCheck})
            ShowWindow(GetDlgItem(hidden)->GetSafeHwnd(), SW_HIDE);
        SetDlgItemTextW(GetSafeHwnd(), IDCANCEL, ProgramText(kCancelText).c_str());
        Navigate(browser_.InitialFolder());
        return TRUE;
    }
    void OnOK() override
    {
        const std::wstring text = GetDlgItem(kFileNameEdit)->GetWindowText();
        if (text.empty()) return;
        // Accept clears the flag through its reference, so the old value is kept for the decision
        // below.
        const bool navigating = navigateOnly_;
        if (browser_.Accept(text, navigateOnly_)) {
            EndDialog(IDOK);
            return;
        }
        // After Enter an existing folder becomes the current one; anything else refused puts the
        // last folder back into the edit.
        Navigate(navigating && IsFolder(text) ? text : lookIn_);
    }
    // The edit wants Enter for itself: a typed text is offered for creation, then OK only navigates.
    BOOL PreTranslateMessage(MSG* message) override
    {
        const bool inEdit = message->hwnd == GetDlgItem(kFileNameEdit)->GetSafeHwnd();
        if (inEdit && message->wParam == VK_RETURN && (message->message == WM_KEYDOWN || message->message == WM_KEYUP)) {
            // The key press is swallowed too, so that it cannot reach the default button; the work
            // is done once, on release.
            if (message->message == WM_KEYUP) OnEditEnter();
            return TRUE;
        }
        // Any other key pressed in the edit counts as typing, even one that changes no text.
        if (inEdit && message->message == WM_KEYDOWN) typed_ = true;
        return ui::Dialog::PreTranslateMessage(message);
    }

private:
    void OnEditEnter()
    {
        // Enter with nothing typed since the last Enter acts as OK. So after typing a path, the
        // first Enter goes there and a second one chooses it.
        if (!typed_) {
            OnOK();
            return;
        }
        typed_ = false;
        const std::wstring text = GetDlgItem(kFileNameEdit)->GetWindowText();
        if (!browser_.OfferCreation(text)) {
            Navigate(lookIn_);
            return;
        }
        navigateOnly_ = true;
        OnOK();
    }
    void Navigate(const std::wstring& folder)
    {
        lookIn_ = folder;
        Children().at(1)->SetWindowText(folder);
        SetDlgItemTextW(GetSafeHwnd(), kFileNameEdit, folder.c_str());
    }

    CBrowseForFolderDlg& browser_;
    // The folder last navigated to, restored when a typed text is refused.
    std::wstring lookIn_;
    bool typed_ = false;
    // Set by Enter for the one OnOK call that follows; Accept resets it.
    bool navigateOnly_ = false;
};

UI_BEGIN_MESSAGE_MAP(FolderDialog, ui::Dialog)
UI_END_MESSAGE_MAP()

bool RunFolderDialog(CBrowseForFolderDlg& browser)
{
    FolderDialog dialog(browser);
    return dialog.DoModalIndirect(FolderDialog::Template(browser), browser.Owner()) == IDOK;
}

}  // namespace

CBrowseForFolderDlg::CBrowseForFolderDlg(ui::Window* owner) : owner_(owner) {}
CBrowseForFolderDlg::~CBrowseForFolderDlg() = default;

CBrowseForFolderDlg::Runner CBrowseForFolderDlg::SetRunner(Runner runner)
{
    // The previous runner is handed back so that a caller can reinstall it.
    Runner previous = std::move(CurrentRunner());
    CurrentRunner() = std::move(runner);
    return previous;
}

void CBrowseForFolderDlg::ShowInitialFolderError(const std::wstring& path, DWORD error)
{
    // No message appears in this mode; the caller still gives up the initial folder.
    if (IsSpecFileGenerationMode()) return;
    const std::wstring text = Filled(ProgramText(kInvalidInitialFolder), {path, BrowseErrorText(error)});
    MessageBoxW(owner_ ? owner_->GetSafeHwnd() : nullptr, text.c_str(), ProgramText(kErrorCaption).c_str(),
                MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

void CBrowseForFolderDlg::ShowCreateError(const std::wstring& path, DWORD error)
{
    const std::wstring text = Filled(ProgramText(kUnableToCreate), {path, BrowseErrorText(error)});
    MessageBoxW(owner_ ? owner_->GetSafeHwnd() : nullptr, text.c_str(), ProgramText(kErrorCaption).c_str(),
                MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

void CBrowseForFolderDlg::PrepareInitialFolder(const std::wstring& path)
{
    // Cleared first, so every early return leaves the dialog without an initial folder instead of
    // one from an earlier call.
    initialFolder_.clear();
    if (path.empty()) return;
    if (path.size() >= kBufferCharacters) {
        // The dialog's buffer cannot hold it: refused whole rather than opened somewhere else.
        ShowInitialFolderError(path, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    const std::wstring root = RootOf(path);
    // The root must answer before any folder is looked for or made on it.
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        ShowInitialFolderError(root, GetLastError());
        return;
    }
    std::wstring walk = path;
    TrimSlash(walk, root);
    std::vector<std::wstring> missing;
    // Climbs to the nearest existing folder, deepest missing one first: for "C:\a\b\c" with only
    // "C:\a" present, the list is "C:\a\b\c", "C:\a\b". A file in the way ends the preparation.
    while (walk.size() > root.size()) {
        const DWORD attributes = GetFileAttributesW(walk.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ShowInitialFolderError(walk, ERROR_DIRECTORY);
                return;
            }
            break;
        }
        missing.push_back(walk);
        walk = ParentOf(walk);
        TrimSlash(walk, root);
    }
    // Backwards through the list, because a parent must exist before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            ShowInitialFolderError(*it, GetLastError());
            return;
        }
        // Noted at once, so that folders made before a later failure are removed as well.
        created_.push_back(*it);
    }
    initialFolder_ = path;
    TrimSlash(initialFolder_, root);
}

bool CBrowseForFolderDlg::CreateMissing(const std::wstring& path)
{
    const std::wstring root = RootOf(path);
    std::wstring walk = path;
    TrimSlash(walk, root);
    std::vector<std::wstring> missing;
    // A file in the way counts as missing here; creating a folder of that name then fails and is
    // reported.
    while (walk.size() > root.size() && !IsFolder(walk)) {
        missing.push_back(walk);
        walk = ParentOf(walk);
        TrimSlash(walk, root);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            ShowCreateError(*it, GetLastError());
            return false;
        }
        created_.push_back(*it);
    }
    return true;
}

void CBrowseForFolderDlg::RemoveCreatedFolders()
{
    // Deepest first, as RemoveDirectoryW takes only empty folders; one that has gained contents
    // stays on disk.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RemoveDirectoryW(it->c_str());
    created_.clear();
}

void CBrowseForFolderDlg::ShowPathError(DWORD error)
{
    MessageBoxW(nullptr, BrowseErrorText(error).c_str(), title_.c_str(), MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

bool CBrowseForFolderDlg::Accept(const std::wstring& text, bool& navigated)
{
    const bool navigateOnly = navigated;
    // Reset on every path, so an Enter affects a single OK.
    navigated = false;
    if (text.empty()) return false;
    if (text.size() >= kBufferCharacters) {
        ShowPathError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    try {
        IsValidPath(text.c_str());
    } catch (const WindowsError& error) {
        const DWORD code = error.GetCode();
        // These codes refuse the text in any case; other errors, such as a missing folder, matter
        // only when the path must exist.
        if (code == ERROR_INVALID_DRIVE || code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY) {
            ShowPathError(code);
            return false;
        }
        if (pathMustExist_) {
            ShowPathError(ERROR_PATH_NOT_FOUND);
            return false;
        }
    }
    // Checked after the validation, so that Enter on a bad path still shows its error.
    if (navigateOnly) return false;
    result_ = text;
    return true;
}

bool CBrowseForFolderDlg::OfferCreation(const std::wstring& text)
{
    // True means carry on, not that a folder was made: Accept runs next and reports what is wrong
    // with the text.
    if (text.empty() || pathMustExist_) return true;
    DWORD code = 0;
    try {
        IsValidPath(text.c_str());
    } catch (const WindowsError& error) {
        code = error.GetCode();
    }
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return true;
    const std::wstring question = Filled(ProgramText(kCreateQuestion), {text});
    if (MessageBoxW(nullptr, question.c_str(), title_.c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES)
        return false;
    return CreateMissing(text);
}

void CBrowseForFolderDlg::SetTexts(const std::wstring& title, const std::wstring& folderLabel,
                                   const std::wstring& lookInLabel, const std::wstring& okLabel)
{
    if (!title.empty()) title_ = title;
    if (!folderLabel.empty()) folderLabel_ = folderLabel;
    if (!lookInLabel.empty()) lookInLabel_ = lookInLabel;
    if (!okLabel.empty()) okLabel_ = okLabel;
}

bool CBrowseForFolderDlg::Browse(const std::wstring& initial, std::wstring& chosen)
{
    PrepareInitialFolder(initial);
    const std::wstring savedFolder = GetCurrentDirectoryString();
    extendedError_ = 0;
    result_.clear();
    const bool chose = CurrentRunner() ? CurrentRunner()(*this) : RunFolderDialog(*this);
    // Comes before the removal, because Windows does not remove a folder that is a process's
    // current directory.
    RestoreCurrentDirectory(savedFolder.c_str());
    // The caller's string is left alone on cancel. On success it may name a folder that the next
    // step removes again, so the path need not exist afterwards.
    if (chose) chosen = result_;
    RemoveCreatedFolders();
    return chose;
}
