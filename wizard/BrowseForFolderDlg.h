// Choosing a folder, also one that does not exist yet: the folders of the initial path that are missing are
// made for the time of the dialog and removed afterwards; Enter on a typed missing folder offers to make it, OK
// takes the typed path as it is; a path too long for the dialog's buffer is refused, never cut. The dialog is
// ours, with the common dialog's ids.
#pragma once

#include "platform/ui/dialog.h"

#include <functional>
#include <string>
#include <vector>

class CBrowseForFolderDlg {
public:
    explicit CBrowseForFolderDlg(ui::Window* owner);
    virtual ~CBrowseForFolderDlg();
    virtual void ShowCreateError(const std::wstring& path, DWORD error);
    virtual void ShowInitialFolderError(const std::wstring& path, DWORD error);

    void SetPathMustExist(bool mustExist) { pathMustExist_ = mustExist; }
    // The caller's texts; the dialog's own stay where one is empty.
    void SetTexts(const std::wstring& title, const std::wstring& folderLabel, const std::wstring& lookInLabel,
                  const std::wstring& okLabel);
    bool PathMustExist() const { return pathMustExist_; }
    // True when the user chose a folder; its full path in chosen.
    bool Browse(const std::wstring& initial, std::wstring& chosen);

    const std::wstring& InitialFolder() const { return initialFolder_; }
    const std::vector<std::wstring>& CreatedFolders() const { return created_; }
    DWORD ExtendedError() const { return extendedError_; }
    const std::wstring& Title() const { return title_; }
    const std::wstring& FolderLabel() const { return folderLabel_; }
    const std::wstring& LookInLabel() const { return lookInLabel_; }
    const std::wstring& OkLabel() const { return okLabel_; }
    ui::Window* Owner() const { return owner_; }

    // The dialog's OK with the edit's text: true when it is the result; otherwise what to tell the user was
    // shown and the dialog stays. An OK that only navigated (Enter in the edit) never ends it, and is cleared.
    bool Accept(const std::wstring& text, bool& navigated);
    // Enter on a typed text: a missing folder may be made (when it need not exist). False when the text was
    // refused or could not be made.
    bool OfferCreation(const std::wstring& text);
    const std::wstring& Result() const { return result_; }

    // How the dialog runs: our folder dialog, or in tests an answer given through this hook.
    using Runner = std::function<bool(CBrowseForFolderDlg&)>;
    static Runner SetRunner(Runner runner);

private:
    void PrepareInitialFolder(const std::wstring& path);
    bool CreateMissing(const std::wstring& path);
    void RemoveCreatedFolders();
    void ShowPathError(DWORD error);

    ui::Window* owner_;
    std::vector<std::wstring> created_;
    std::wstring title_ = L"Select a folder";
    std::wstring folderLabel_ = L"Folder:";
    std::wstring lookInLabel_ = L"Look in:";
    std::wstring okLabel_ = L"Select";
    std::wstring initialFolder_;
    std::wstring result_;
    DWORD extendedError_ = 0;
    bool pathMustExist_ = false;
};
