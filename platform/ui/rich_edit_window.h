// The rich edit as a dialog's control ("RichEdit20W", "RICHEDIT"): its text and edit messages go to the rich-edit
// widget, and its notifications (EN_LINK) reach the parent window as WM_NOTIFY.
#pragma once

#include "platform/ui/controls.h"

#include <memory>

namespace ui {

class RichEditControl;

class RichEditWindow : public Window {
public:
    static std::unique_ptr<Window> Make(const ControlCreate& create);
    RichEditControl* Edit() const { return edit_; }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    RichEditControl* edit_ = nullptr;
};

}  // namespace ui
