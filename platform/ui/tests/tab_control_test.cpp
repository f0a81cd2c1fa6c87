// The tab control made from its class name: items by index, the display area and back, a tab chosen with the
// mouse told to the parent (and refused when the parent says so), and a layout that holds what lies on it.
#include "ui_fixture.h"

#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/tab_control.h"

#include <QTabBar>
#include <QTest>

#include <vector>

namespace {

// The dialog that stands as the tab control's parent. It logs the two selection notifications as
// strings in order of arrival, so that a test can compare the whole sequence at once, and it can
// veto a change.
class TabParent : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    using ui::Dialog::Dialog;
    std::vector<std::string> events;
    // While set, each change the control asks about is turned down; it stays set until a test
    // clears it.
    bool refuse = false;

private:
    // Runs before the selection moves. TRUE in the result tells the control to stay on its tab, in
    // which case no "changed" entry should follow.
    void OnChanging(NMHDR* header, LRESULT* result)
    {
        events.push_back("changing " + std::to_string(header->idFrom));
        *result = refuse ? TRUE : FALSE;
    }
    void OnChanged(NMHDR* header, LRESULT*)
    {
        // The selection is asked from the control while the notification is being handled, so the
        // logged index also shows that the change was already made when the parent was told.
        const LRESULT selected = ::SendMessageW(header->hwndFrom, ui::TCM_GETCURSEL, 0, 0);
        events.push_back("changed " + std::to_string(selected));
    }
};

// Both entries are bound to id 1099, which must stay the id that Open gives the control, or the
// log would remain empty.
UI_BEGIN_MESSAGE_MAP(TabParent, ui::Dialog)
    ui::OnNotify<&ThisClass::OnChanging>(1099, ui::TCN_SELCHANGING),
    ui::OnNotify<&ThisClass::OnChanged>(1099, ui::TCN_SELCHANGE),
UI_END_MESSAGE_MAP()

class TabControlTest : public UiTest {
protected:
    // Builds the dialog and a control with three tabs. An ASSERT in here leaves just this
    // function, so the tests check HasFatalFailure right after calling it.
    void Open()
    {
        ASSERT_TRUE(parent_.Create(132, nullptr));
        ShowWindow(parent_.GetSafeHwnd(), SW_SHOW);
        tabs_ = ui::CreateControl({&parent_, parent_.Widget(), L"SysTabControl32", L"", 0,
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 1099, QRect(20, 10, 400, 200)});
        for (const wchar_t* text : {L"First", L"Second && more", L"Third"}) {
            // The item record takes a pointer to writable text, so the literal is copied into a
            // string that lives until the message has returned.
            std::wstring caption = text;
            ui::TCITEMW item{ui::TCIF_TEXT, 0, 0, caption.data(), 0, 0, 40};
            // Index 99 lies past the end, so each tab is appended and the three keep the order of
            // the list.
            tabs_->SendMessage(ui::TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
        }
    }
    // The cast to a reference throws if the class name produced some other control, so a wrong
    // type fails the test instead of handing out a null pointer.
    QTabBar* Bar() const { return dynamic_cast<ui::TabControl&>(*tabs_).Tabs(); }

    // Declared before the tab control, so it is destroyed after it: members go in reverse order.
    TabParent parent_{132, nullptr};
    std::unique_ptr<ui::Window> tabs_;
};

TEST_F(TabControlTest, ItemsGoWhereAskedAndKeepTheirData)
{
    Open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETITEMCOUNT), 3);
    std::wstring caption = L"Zero";
    ui::TCITEMW first{ui::TCIF_TEXT, 0, 0, caption.data(), 0, 0, 7};
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&first)), 0);
    // First was selected at index 0; the insertion in front of it moves it to 1, and the selection
    // index moves along.
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETCURSEL), 1) << "the selection stays on its tab";
    // Four characters hold three letters and the closing null, hence "Sec".
    wchar_t text[4] = {};
    ui::TCITEMW read{ui::TCIF_TEXT, 0, 0, text, 4, 0, 0};
    EXPECT_TRUE(tabs_->SendMessage(ui::TCM_GETITEMW, 2, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(std::wstring(text), L"Sec") << "cut to the buffer";
    EXPECT_EQ(read.lParam, 40);
    // Qt reads a single ampersand as a shortcut mark, so the caption has to keep both in the bar.
    EXPECT_EQ(Bar()->tabText(2), QString("Second && more")) << "one ampersand shown, none marked";
    wchar_t whole[32] = {};
    ui::TCITEMW again{ui::TCIF_TEXT, 0, 0, whole, 32, 0, 0};
    tabs_->SendMessage(ui::TCM_GETITEMW, 2, reinterpret_cast<LPARAM>(&again));
    EXPECT_EQ(std::wstring(whole), L"Second && more");
    // With four tabs the last index is 3, so 4 is the first one out of range.
    EXPECT_FALSE(tabs_->SendMessage(ui::TCM_GETITEMW, 4, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_SETCURSEL, 9), -1);
    // The return value is the previous selection. That it is 1 also shows that the refused index 9
    // changed nothing.
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_SETCURSEL, 3), 1);
    EXPECT_TRUE(parent_.events.empty()) << "a selection by message is not told";
    tabs_->SendMessage(ui::TCM_DELETEALLITEMS);
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETITEMCOUNT), 0);
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETCURSEL), -1);
}

TEST_F(TabControlTest, TheDisplayAreaLiesBelowTheTabsAndMapsBack)
{
    Open();
    ASSERT_FALSE(HasFatalFailure());
    // The control's own rectangle as right and bottom edges: 20 + 400 = 420 and 10 + 200 = 210.
    RECT area{20, 10, 420, 210};
    tabs_->SendMessage(ui::TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    EXPECT_EQ(area.left, 22);
    EXPECT_EQ(area.right, 418);
    // The top edge gives way to the row of tabs plus the same margin of 2 that the other sides
    // have.
    EXPECT_EQ(area.top, 10 + Bar()->sizeHint().height() + 2);
    EXPECT_EQ(area.bottom, 208);
    // TRUE runs the mapping the other way, from display area to window, and must undo the first
    // call exactly.
    tabs_->SendMessage(ui::TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
    EXPECT_EQ(area.left, 20);
    EXPECT_EQ(area.top, 10);
    EXPECT_EQ(area.right, 420);
    EXPECT_EQ(area.bottom, 210);

    // A window on the display area is held by the tab control, not an overlap.
    auto page = ui::CreateControl({&parent_, parent_.Widget(), L"Static", L"Text", 0, WS_CHILD | WS_VISIBLE, 0, 1200,
                                   QRect(22, area.top + 30, 300, 20)});
    // The page begins at y = 40, because the reverse mapping has put area.top back to 10. Faults
    // that do not name the tab control are left out of this check.
    const auto faults = ui::CheckLayout(parent_);
    for (const std::string& fault : faults) EXPECT_EQ(fault.find("1099"), std::string::npos) << fault;
}

TEST_F(TabControlTest, AClickedTabIsToldAndARefusedOneStays)
{
    Open();
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->tabRect(2).center());
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETCURSEL), 2);
    // The order matters: the parent is asked first and told afterwards, when index 2 is already
    // selected.
    EXPECT_EQ(parent_.events, (std::vector<std::string>{"changing 1099", "changed 2"}));
    parent_.events.clear();
    parent_.refuse = true;
    QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->tabRect(0).center());
    EXPECT_EQ(tabs_->SendMessage(ui::TCM_GETCURSEL), 2);
    // The Qt bar is checked as well as the message, since the two could disagree if the bar moved
    // before the parent refused.
    EXPECT_EQ(Bar()->currentIndex(), 2);
    EXPECT_EQ(parent_.events, std::vector<std::string>{"changing 1099"});
}

}  // namespace
