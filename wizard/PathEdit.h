// CPathEdit: the edit box of a directory row. It shows a directory and checks what the user typed: its syntax,
// then the distribution's restrictions for the directory, which set the accepted path as the target.
#pragma once

#include "platform/ui/window.h"

#include <string>

class CPathEdit : public ui::Window {
public:
    // Shows the text and keeps it as the last path set.
    void SetPath(const std::wstring& path);
    const std::wstring& GetLastPath() const { return lastPath_; }

    // True when the text is accepted. A refused text, with ask set, shows the refusal and asks whether to put
    // the previous path back: Yes does and accepts, No selects the text for correcting and refuses.
    bool ValidatePath(const wchar_t* directory, const std::wstring& previous, const std::wstring& caption, bool ask,
                      bool setTarget);

private:
    std::wstring lastPath_;
};
