#include "platform/ui/file_dialog.h"

#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/host_path.h"

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_item.h"
#include "platform/ui/list_view.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <mutex>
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

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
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
    if (const size_t slash = initial.find_last_of(L'\\'); slash != std::wstring::npos && IsFolder(initial.substr(0, slash + 1)))
        return WithSlash(initial.substr(0, slash + 1));
    const std::wstring profile = win32::KnownFolderPath(win32::KnownFolder::UserProfile);
    if (!profile.empty() && IsFolder(profile + L"\\Documents")) return profile + L"\\Documents\\";
    if (!profile.empty() && IsFolder(profile)) return WithSlash(profile);
    return L"C:\\";
}

bool IsAbsolute(const std::wstring& path)
{
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.rfind(L"\\\\", 0) == 0;
}

// Whether the chosen file may be written, asked the way the write will be: a read-only drive refuses here.
DWORD WriteProbe(const std::wstring& path)
{
    const bool existed = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              existed ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    CloseHandle(file);
    if (!existed) DeleteFileW(path.c_str());
    return 0;
}

constexpr int kFolderText = 1137;
constexpr int kPlaces = 1120;
constexpr int kFileNameLabel = 1090;
constexpr int kLookInLabel = 1091;
constexpr int kFileNameEdit = 1152;

// The Save dialog over the machine: its folder and entries as Windows paths, its drives, a name typed or a path
// of any drive; a typed folder is opened, a file is the answer.
class SaveDialog : public ui::Dialog {
public:
    SaveDialog(const OPENFILENAMEW& request) : request_(request), folder_(StartFolder(request)) {}

    static ui::DialogTemplate Template(const std::wstring& title)
    {
        ui::DialogTemplate t;
        t.extended = true;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.cx = 300;
        t.cy = 186;
        t.caption = title;
        const auto item = ui::DialogItem;
        t.items = {
            item(kLookInLabel, L"Static", L"Save in:", SS_NOPREFIX, 7, 7, 50, 10),
            item(kFolderText, L"Static", L"", SS_NOPREFIX, 60, 7, 233, 10),
            // The name first in the keyboard's order: the dialog opens with the keyboard in it, as the user types.
            item(kFileNameLabel, L"Static", L"File &name:", 0, 7, 143, 50, 10),
            item(kFileNameEdit, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 141, 233, 14),
            item(kPlaces, L"SysListView32", L"", LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER | WS_BORDER | WS_TABSTOP,
                 7, 21, 286, 112),
            item(IDOK, L"Button", L"&Save", BS_DEFPUSHBUTTON | WS_TABSTOP, 175, 165, 56, 14),
            item(IDCANCEL, L"Button", L"Cancel", WS_TABSTOP, 237, 165, 56, 14),
        };
        return t;
    }
    const std::wstring& Chosen() const { return chosen_; }

protected:
    BOOL OnInitDialog() override
    {
        ui::Dialog::OnInitDialog();
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        std::wstring none;
        column.pszText = none.data();
        GetDlgItem(kPlaces)->SendMessage(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        const std::wstring initial = request_.lpstrFile ? request_.lpstrFile : L"";
        Navigate(folder_, initial.substr(initial.find_last_of(L'\\') == std::wstring::npos ? 0 : initial.find_last_of(L'\\') + 1));
        ::SetFocus(GetDlgItem(kFileNameEdit)->GetSafeHwnd());
        return FALSE;
    }
    void OnOK() override
    {
        const std::wstring text = GetDlgItem(kFileNameEdit)->GetWindowText();
        if (text.empty()) return;
        std::wstring path = IsAbsolute(text) ? text : folder_ + text;
        if (IsFolder(path)) {
            Navigate(WithSlash(path), L"");
            return;
        }
        const size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 == path.size() || !IsFolder(path.substr(0, slash + 1))) {
            Complain(path, ERROR_PATH_NOT_FOUND);
            return;
        }
        const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (exists && (request_.Flags & OFN_OVERWRITEPROMPT)) {
            const std::wstring question = path + L" already exists.\nDo you want to replace it?";
            if (MessageBoxW(GetSafeHwnd(), question.c_str(), Caption().c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
                return;
        }
        if (const DWORD error = WriteProbe(path)) {
            Complain(path, error);
            return;
        }
        chosen_ = path;
        EndDialog(IDOK);
    }

private:
    std::wstring Caption() const { return request_.lpstrTitle ? request_.lpstrTitle : L"Save As"; }
    void Complain(const std::wstring& path, DWORD error)
    {
        const wchar_t* reason = win32::SystemErrorText(error);
        const std::wstring text = path + L"\n" + (reason ? reason : L"");
        MessageBoxW(GetSafeHwnd(), text.c_str(), Caption().c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
    void Add(const std::wstring& text)
    {
        ui::Window* list = GetDlgItem(kPlaces);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(list->SendMessage(LVM_GETITEMCOUNT, 0, 0));
        std::wstring copy = text;
        item.pszText = copy.data();
        list->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The folder's entries, then the machine's drives, each as the user would type it.
    void Navigate(const std::wstring& folder, const std::wstring& name)
    {
        folder_ = folder;
        GetDlgItem(kFolderText)->SetWindowText(folder_);
        SetDlgItemTextW(GetSafeHwnd(), kFileNameEdit, name.c_str());
        ui::Window* list = GetDlgItem(kPlaces);
        list->SendMessage(LVM_DELETEALLITEMS, 0, 0);
        std::vector<std::wstring> folders, files;
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((folder_ + L"*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring entry = found.cFileName;
                if (entry == L"." || entry == L"..") continue;
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(entry);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        for (const std::wstring& entry : folders) Add(entry + L"\\");
        for (const std::wstring& entry : files) Add(entry);
        const DWORD drives = GetLogicalDrives();
        for (int drive = 0; drive < 26; ++drive)
            if (drives & (1u << drive)) Add(std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":\\");
        list->SendMessage(LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
    }

    const OPENFILENAMEW& request_;
    std::wstring folder_;
    std::wstring chosen_;
};

// The filter whose single "*.ext" pattern the name ends in; else the one asked for.
DWORD FilterOfName(const std::wstring& path, const OPENFILENAMEW& request)
{
    const auto pairs = FilterPairs(request.lpstrFilter);
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos)
        for (size_t i = 0; i < pairs.size(); ++i) {
            const std::wstring& pattern = pairs[i].second;
            if (pattern.rfind(L"*.", 0) == 0 && win32::SameNameNoCase(pattern.substr(1), name.substr(dot))) return static_cast<DWORD>(i + 1);
        }
    return request.nFilterIndex ? request.nFilterIndex : 1;
}

ui::SaveFileAnswer AskUser(const OPENFILENAMEW& request)
{
    ui::EnsureApplication();
    SaveDialog dialog(request);
    const std::wstring title = request.lpstrTitle ? request.lpstrTitle : L"Save As";
    ui::SaveFileAnswer answer;
    if (dialog.DoModalIndirect(SaveDialog::Template(title), ui::Window::FromHandle(request.hwndOwner)) != IDOK) return answer;
    answer.accepted = true;
    answer.path = dialog.Chosen();
    answer.filterIndex = FilterOfName(answer.path, request);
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
