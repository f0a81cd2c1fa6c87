// The frame's window as the window system sees it: the distribution's title as caption (also when the title
// arrives after the window), icon 128 as large and small icon, Maximize greyed in the system menu and the size
// held against the user; flashing for attention; the hand-over of the window place between two frames; and the
// shell's window utilities over real windows.
#include "platform/ui/tests/ui_fixture.h"

#include "app/WindowUtilities.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/window_frame.h"
#include "platform/win32/builtin_modules.h"
#include "wizard/TopDialog.h"
#include "wizard/WindowPlacementCopy.h"
#include "wizard/tests/fake_pages.h"

#include <QApplication>
#include <QIcon>

namespace {

using fake_pages::Script;
using fake_pages::ScopedPages;
using fake_pages::TestRun;

class FrameWindowTest : public UiTest {
protected:
    std::unique_ptr<CTopDialog> OpenFrame(CTopDialog::Environment environment)
    {
        auto frame = std::make_unique<CTopDialog>(nullptr, std::move(environment));
        EXPECT_TRUE(frame->Create(CTopDialog::kTemplate, nullptr));
        ShowWindow(frame->GetSafeHwnd(), SW_SHOW);
        return frame;
    }
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        UiTest::TearDown();
    }
};

std::wstring Caption(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

TEST_F(FrameWindowTest, CaptionIconAndGreyedMaximizeReadBackFromTheWindow)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    auto frame = OpenFrame(run.Environment());
    const HWND window = frame->GetSafeHwnd();
    QWidget* widget = frame->Widget();

    EXPECT_EQ(Caption(window), L"Kovo Suite 7");
    EXPECT_EQ(widget->windowTitle(), QStringLiteral("Kovo Suite 7"));

    const auto big = reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0));
    const auto small = reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(small, big);
    auto* resource = static_cast<HICON>(LoadImageW(ui::Dialog::ResourceModule(), MAKEINTRESOURCEW(128), IMAGE_ICON, 0, 0, 0));
    ASSERT_NE(resource, nullptr) << "the program has no icon 128";
    EXPECT_EQ(big->image, resource->image);
    DestroyIcon(resource);
    ASSERT_FALSE(widget->windowIcon().isNull());
    EXPECT_FALSE(widget->windowIcon().availableSizes().isEmpty());

    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    struct Entry {
        UINT command;
        bool greyed;
    };
    for (const Entry& e : {Entry{SC_MOVE, false}, Entry{SC_SIZE, true}, Entry{SC_MINIMIZE, false},
                           Entry{SC_MAXIMIZE, true}, Entry{SC_CLOSE, false}})
        EXPECT_EQ((GetMenuState(menu, e.command, MF_BYCOMMAND) & MF_GRAYED) != 0, e.greyed) << std::hex << e.command;
    EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(widget->isVisible()) << "changing the window's flags must not leave it hidden";

    // The user cannot size it: the window manager is told minimum = maximum, and a request is refused.
    const QSize size = widget->size();
    EXPECT_EQ(widget->minimumSize(), size);
    EXPECT_EQ(widget->maximumSize(), size);
    widget->resize(size.width() + 200, size.height() + 150);
    EXPECT_EQ(widget->size(), size);

    // The program still sizes it (a linked install grows the frame and restores it).
    const QRect g = widget->geometry();
    frame->MoveTopDialog(RECT{g.left(), g.top(), g.left() + g.width() + 40, g.top() + g.height() + 30});
    EXPECT_EQ(widget->size(), QSize(g.width() + 40, g.height() + 30));
    frame->RestoreTopDialog();
    EXPECT_EQ(widget->size(), size);
    EXPECT_EQ(widget->maximumSize(), size);
    Grab(widget, "frame_window");
}

TEST_F(FrameWindowTest, CaptionFollowsTheTitleTheLoadReads)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    std::wstring title;
    CTopDialog::Environment environment = run.Environment();
    environment.distributionTitle = [&title] { return title; };
    auto frame = OpenFrame(environment);
    EXPECT_EQ(Caption(frame->GetSafeHwnd()), L"OrlaInstaller");
    title = L"Kovo Demo Suite";
    frame->ShowDistributionTitle();
    EXPECT_EQ(Caption(frame->GetSafeHwnd()), L"Kovo Demo Suite");
    EXPECT_EQ(frame->Widget()->windowTitle(), QStringLiteral("Kovo Demo Suite"));
}

// The frame flashes five times when another window has the user, not when it has him itself; without
// FlashWindowEx it flashes once.
TEST_F(FrameWindowTest, BringToAttentionFlashesOnlyWhenAnotherWindowIsInFront)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    auto frame = OpenFrame(run.Environment());
    auto other = OpenFrame(run.Environment());
    struct Case {
        const char* name;
        bool frameActive;
        bool withholdEx;
        UINT flashes;
    };
    for (const Case& c : {Case{"frame in front", true, false, 0}, Case{"another window in front", false, false, 5},
                          Case{"no FlashWindowEx", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        if (c.withholdEx) win32::WithholdFunction(L"user32.dll", "FlashWindowEx");
        QApplication::setActiveWindow(c.frameActive ? frame->Widget() : other->Widget());
        FLASHWINFO stop{sizeof(FLASHWINFO), frame->GetSafeHwnd(), FLASHW_STOP, 0, 0};
        FlashWindowEx(&stop);
        frame->BringToAttention();
        EXPECT_EQ(ui::FlashesAsked(frame->GetSafeHwnd()), c.flashes);
    }
}

TEST_F(FrameWindowTest, TopLevelWindowAndDialogUnitsOfRealWindows)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    auto frame = OpenFrame(run.Environment());
    const HWND window = frame->GetSafeHwnd();
    const HWND page = frame->GetCurrentPage()->GetSafeHwnd();
    const HWND next = GetDlgItem(window, CTopDialog::kNextId);
    EXPECT_EQ(GetTopLevelWindow(window), window);
    EXPECT_EQ(GetTopLevelWindow(page), window);
    EXPECT_EQ(GetTopLevelWindow(next), window);
    EXPECT_EQ(GetTopLevelWindow(nullptr), nullptr);

    // Template 132's size in pixels comes back as its dialog units.
    RECT rect{0, 0, 385, 258};
    ASSERT_TRUE(MapDialogRect(window, &rect));
    ASSERT_TRUE(DialogUnitsFromPixels(window, rect));
    EXPECT_NEAR(rect.right, 385, 1);
    EXPECT_NEAR(rect.bottom, 258, 1);
    EXPECT_EQ(rect.left, 0);
    RECT unknown{0, 0, 10, 10};
    EXPECT_FALSE(DialogUnitsFromPixels(reinterpret_cast<HWND>(0x7fff0001), unknown));
    EXPECT_EQ(unknown.right, 10);
}

// A child's frame takes the master's place: the master's corner with its own size, shown as the master was
// without taking the activation, in front when the master was; hidden when asked.
TEST_F(FrameWindowTest, PlacementCopyPutsTheOwnFrameWhereTheMasterStood)
{
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    auto master = OpenFrame(run.Environment());
    auto own = OpenFrame(run.Environment());
    MoveWindow(master->GetSafeHwnd(), 120, 90, master->Widget()->width(), master->Widget()->height(), TRUE);
    MoveWindow(own->GetSafeHwnd(), 10, 10, own->Widget()->width() - 30, own->Widget()->height() - 20, TRUE);
    const QSize ownSize = own->Widget()->size();

    for (bool masterInFront : {true, false}) {
        SCOPED_TRACE(masterInFront ? "master in front" : "master behind");
        QApplication::setActiveWindow(masterInFront ? master->Widget() : own->Widget());
        CWindowPlacementCopy copy;
        copy.Capture(master->GetSafeHwnd(), own->GetSafeHwnd());
        EXPECT_EQ((copy.PositionFlags() & SWP_NOACTIVATE) != 0, !masterInFront);
        EXPECT_EQ(copy.Placement().showCmd, static_cast<UINT>(SW_SHOWNORMAL));
        copy.Apply(true);
        QApplication::processEvents();
        EXPECT_TRUE(own->Widget()->isVisible());
        EXPECT_EQ(own->Widget()->geometry().topLeft(), QPoint(120, 90));
        EXPECT_EQ(own->Widget()->size(), ownSize);
        if (masterInFront) {
            EXPECT_EQ(GetForegroundWindow(), own->GetSafeHwnd());
        }
        copy.Apply(false);
        EXPECT_FALSE(own->Widget()->isVisible());
        ShowWindow(own->GetSafeHwnd(), SW_SHOW);
    }
}

}  // namespace
