// The rich edit as a dialog's control: made by its class name, answering text and edit messages through its
// handle, and telling its parent of a clicked link by WM_NOTIFY.
#include "platform/ui/controls.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_types.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/user32.h"
#include "ui_fixture.h"

#include <QTest>
#include <QTextCursor>

#include <string>
#include <vector>

namespace {

// A parent that records the notifications its children send.
class NotifiedParent : public ui::Window {
public:
    // Keeps WM_NOTIFY from the base class and answers 0, so the notes hold what arrived, in order;
    // other messages take the base class's path.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_NOTIFY) {
            const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
            // A note is wParam, sender id, code and mouse message in decimal, split by spaces. The
            // last field is read through ENLINK, so a sender must pass a structure at least that
            // large, as a link notification does.
            notes.push_back(std::to_wstring(wParam) + L" " + std::to_wstring(header.idFrom) + L" " +
                            std::to_wstring(header.code) + L" " +
                            std::to_wstring(reinterpret_cast<const ENLINK*>(lParam)->msg));
            return 0;
        }
        return ui::Window::WindowProc(message, wParam, lParam);
    }
    std::vector<std::wstring> notes;
};

// The parent must already be attached, since its widget is handed on here. The id 1077 is what a
// notification later carries, and the caller owns the returned control.
std::unique_ptr<ui::Window> MakeRichEdit(ui::Window& parent, const std::wstring& className)
{
    return ui::CreateControl(ui::ControlCreate{&parent, parent.Widget(), className, L"", 0,
                                               WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 1077, QRect(0, 0, 400, 120)});
}

TEST_F(UiTest, BothRichEditClassNamesMakeTheRichEditWhateverTheirCase)
{
    ui::Window parent;
    parent.Attach(new QWidget, nullptr, 0, 0, L"owner");
    for (const std::wstring name : {L"RichEdit20W", L"RICHEDIT", L"richedit20w"}) {
        auto control = MakeRichEdit(parent, name);
        // A different control would answer WM_SETTEXT just as well, so the type is settled before
        // any message is sent.
        ASSERT_NE(dynamic_cast<ui::RichEditWindow*>(control.get()), nullptr) << std::string(name.begin(), name.end());
        const HWND h = control->GetSafeHwnd();
        SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Summary of the install"));
        EXPECT_EQ(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0), 22);
        EXPECT_EQ(control->Text(), L"Summary of the install");
        wchar_t text[64] = {};
        // The size 64 counts the terminating null, while the result leaves it out: 22 characters,
        // as from WM_GETTEXTLENGTH.
        EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text)), 22);
        EXPECT_EQ(std::wstring(text), L"Summary of the install");
        // The rich edit's own messages reach the widget through the handle.
        SendMessageW(h, EM_EXLIMITTEXT, 0, 100000);
        EXPECT_EQ(SendMessageW(h, EM_GETLIMITTEXT, 0, 0), 100000);
        SendMessageW(h, EM_SETSEL, 0, 7);
        DWORD start = 0, end = 0;
        // Both ends come back through the two pointers, not through the return value.
        SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 7u);
    }
}

TEST_F(UiTest, AClickedLinkReachesTheRichEditsParentAsANotification)
{
    // Declared before the control, so it is destroyed after it.
    NotifiedParent parent;
    auto* owner = new QWidget;
    owner->resize(420, 140);
    parent.Attach(owner, nullptr, 0, 0, L"owner");
    owner->show();
    auto control = MakeRichEdit(parent, L"RichEdit20W");
    auto* edit = static_cast<ui::RichEditWindow*>(control.get())->Edit();
    const HWND h = control->GetSafeHwnd();
    SendMessageW(h, EM_AUTOURLDETECT, 1, 0);
    SendMessageW(h, EM_SETEVENTMASK, 0, ENM_LINK);
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"See https://example.com/docs, or mail."));

    QTextCursor atLink(edit->document());
    // Position 10 falls between the colon and the first slash of the address, which starts at 4.
    // The click goes one pixel right of that boundary, inside the link.
    atLink.setPosition(10);
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, edit->cursorRect(atLink).center() + QPoint(1, 0));
    ui::ServeMessages();
    // 1803 is EN_LINK, 513 and 514 are the left button going down and up. The whole list is
    // compared, so a further notification, say for a mouse move, would fail the test.
    const std::vector<std::wstring> expected = {L"1077 1077 1803 513", L"1077 1077 1803 514"};
    EXPECT_EQ(parent.notes, expected);
}

}  // namespace
