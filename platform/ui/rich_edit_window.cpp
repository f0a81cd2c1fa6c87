#include "platform/ui/rich_edit_window.h"

#include "platform/ui/rich_edit.h"
#include "platform/ui/user32.h"

namespace ui {

namespace {

// Text, font and clearing, the edit messages (EM_GETSEL to the last edit message) and the rich edit's own
// (from WM_USER on): what the widget answers itself.
bool ForTheRichEdit(UINT message)
{
    return message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH || message == WM_SETFONT ||
           message == 0x0303u || (message >= 0x00B0u && message <= 0x00FFu) || (message >= WM_USER && message < WM_USER + 0x100);
}

}  // namespace

std::unique_ptr<Window> RichEditWindow::Make(const ControlCreate& create)
{
    auto window = std::make_unique<RichEditWindow>();
    auto* edit = new RichEditControl(create.parentWidget, create.style);
    edit->setGeometry(create.rect);
    window->edit_ = edit;
    const HWND handle = window->Attach(edit, create.parent, create.id, create.style, create.className);
    edit->SetNotifyIdentity(handle, static_cast<UINT_PTR>(create.id));
    Window* parent = create.parent;
    edit->SetNotifyHandler([parent](const NMHDR& header) -> LRESULT {
        return parent ? SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
    });
    if (!create.text.empty())
        window->SetWindowText(create.text);
    return window;
}

LRESULT RichEditWindow::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!edit_ || !ForTheRichEdit(message))
        return Window::DefWindowProc(message, wParam, lParam);
    // The window keeps its own copy of the text and font too: the layout checks and GetFont read them.
    if (message == WM_SETTEXT)
        text_ = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
    if (message == WM_SETFONT)
        font_ = reinterpret_cast<HFONT>(wParam);
    return edit_->HandleMessage(message, wParam, lParam);
}

}  // namespace ui
