/*
 * Checks a typed directory in two stages: IsValidPath reports bad syntax by throwing, then the
 * distribution applies its restrictions. The second stage runs only for a text that passed the
 * first, and either one can supply the message shown with a refusal.
 */
#include "wizard/PathEdit.h"

#include "app/PathUtilities.h"
#include "engine/Distribution.h"
#include "msi/WindowsError.h"
#include "platform/ui/user32.h"
#include "platform/win32/message_box.h"
#include "wizard/PageServices.h"

#include <QWidget>

void CPathEdit::SetPath(const std::wstring& path)
{
    lastPath_ = path;
    SetWindowText(path);
}

bool CPathEdit::ValidatePath(const wchar_t* directory, const std::wstring& previous, const std::wstring& caption,
                             bool ask, bool setTarget)
{
    const std::wstring text = GetWindowText();
    std::wstring message;
    bool candidate = true;
    try {
        IsValidPath(text.c_str());
    } catch (const WindowsError& error) {
        // A folder that does not exist yet is still a candidate: the install makes it.
        const DWORD code = error.GetCode();
        if (code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            candidate = false;
            message = error.GetContext();
        }
    }
    if (candidate) {
        CDistribution* distribution = PageDistribution();
        // Without a distribution there are no restrictions to apply, and the text is accepted.
        if (!distribution || distribution->CheckDirectoryRestrictions(directory, text.c_str(), message, setTarget))
            return true;
    }
    if (!ask) return false;
    const std::wstring question = message + L"\n" + PageString(128);
    if (MessageBoxW(GetSafeHwnd(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES) {
        // The previous path is put back without another check, so the caller must pass one it
        // already accepts.
        SetPath(previous);
        return true;
    }
    SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
    // A control inside a disabled window cannot take the focus, so the parent is enabled first.
    if (Parent()) EnableWindow(Parent()->GetSafeHwnd(), TRUE);
    SetFocus(GetSafeHwnd());
    return false;
}
