// The welcome page in the real frame while the load posts its progress: the bar's range, steps and the range that
// comes after the bar is full, Next after the load by UI mode, auto-advance only from the current page, Cancel
// during and after the load, and the page as it looks with its loading text.
#include "platform/ui/controls.h"
#include "platform/ui/layout_check.h"
#include "config/PageSettings.h"
#include "wizard/WelcomePage.h"
#include "wizard/tests/page_fixture.h"

#include <thread>

namespace {

using page_tests::PageFixture;

const char kWelcome[] = "[Installation Types]\nTypical\n[Typical]\nLevel=3\n[Strings]\nWelcomeTitle=1000;60,20\nWelcomeText=Welcome to the installer of Kovo Suite 7.\n"
                        "[InitProgress]\nleft=60\ntop=200\nright=320\nbottom=210\nred=0\ngreen=128\nblue=255\n";
// Appended to kWelcome by the auto-advance test; the other tests run without it and stay on the
// page after the load.
const char kAutoAdvance[] = "[Settings]\nWelcomeAutoAdvance=1\n";

class WelcomePage : public PageFixture {
protected:
    // Looks the page up in the open frame at every call, since the tests close and reopen the
    // frame. The cast relies on realPage_ having put the real page behind this state.
    CWelcomeDialog& Page() { return *static_cast<CWelcomeDialog*>(frame_->GetPage(CWelcomeDialog::kState)); }
    ui::ProgressControl& Bar() { return *static_cast<ui::ProgressControl*>(Page().GetDlgItem(CWelcomeDialog::kProgressBar)); }
    // The load posts from its own thread, as the application's load thread does.
    void PostFromLoad(std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages)
    {
        // The handle is fetched on the test's thread and the messages are copied into the lambda,
        // so the posting thread does not touch the page object.
        const HWND page = Page().GetSafeHwnd();
        std::thread load([page, messages] {
            for (const auto& [m, w, l] : messages) PostMessageW(page, m, w, l);
        });
        // Waiting for the thread first means that the whole batch is queued before any of it is
        // handled, which keeps the checks after this call free of timing.
        load.join();
        QApplication::processEvents();
        ui::ServeMessages();
    }
    // Held by the fixture so that the real page is registered before a test opens its frame.
    page_tests::ScopedRealPage realPage_{CWelcomeDialog::kState, &MakePage<CWelcomeDialog>};
};

struct WelcomeModeCase {
    const char* name;
    std::wstring arguments;
    bool nextAfterLoad;
};

class WelcomeModes : public WelcomePage, public ::testing::WithParamInterface<WelcomeModeCase> {};

TEST_P(WelcomeModes, TheLoadFillsTheBarAndThenNextComesOnByMode)
{
    const WelcomeModeCase& c = GetParam();
    Load(c.arguments, kWelcome);
    OpenFrame();
    ASSERT_EQ(frame_->GetCurrentState(), 1);
    EXPECT_FALSE(FrameEnabled(3));
    EXPECT_FALSE(FrameEnabled(1000));
    EXPECT_TRUE(FrameEnabled(2));
    // 1035 sets the end of the range to 10, 1038 sets the step to 4 and each 1037 moves one step,
    // so two of them give 8.
    PostFromLoad({{1035, 0, 10}, {1038, 4, 0}, {1037, 0, 0}, {1037, 0, 0}});
    EXPECT_EQ(Bar().Position(), 8);
    // The last step stops at the end; a range that comes after the bar is full is ignored.
    PostFromLoad({{1037, 0, 0}, {1035, 0, 100}, {1037, 0, 0}});
    EXPECT_EQ(Bar().High(), 10);
    EXPECT_EQ(Bar().Position(), 10);
    // A full bar does not count as loaded; only message 1039 ends the load.
    EXPECT_FALSE(Page().Loaded());
    // The third item is the loading text, which is dropped together with the bar once the load is
    // over.
    EXPECT_EQ(Page().GetTextItemCount(Page().GetDialogInfo()), 3u);
    PostFromLoad({{1039, 0, 0}});
    EXPECT_TRUE(Page().Loaded());
    EXPECT_FALSE(IsWindowVisible(Bar().GetSafeHwnd()));
    EXPECT_EQ(Page().GetTextItemCount(Page().GetDialogInfo()), 2u);
    EXPECT_EQ(FrameEnabled(3), c.nextAfterLoad);
    EXPECT_EQ(frame_->GetCurrentState(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    UiModes, WelcomeModes,
    ::testing::Values(WelcomeModeCase{"Full", L"", true},
                      WelcomeModeCase{"Basic", L"/qb /acceptlicenses yes", false},
                      WelcomeModeCase{"BasicThenFullEnd", L"/qf /acceptlicenses yes", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WelcomePage, AutoAdvanceLeavesOnlyFromTheCurrentPage)
{
    // Puts a scripted page behind state 2, so the frame has somewhere to go when it leaves the
    // welcome page.
    fake_pages::ScopedPages next(std::map<eDialogState, fake_pages::Script>{{2, fake_pages::Script{}}});
    for (bool current : {true, false}) {
        SCOPED_TRACE(current);
        Load(L"", std::string(kWelcome) + kAutoAdvance);
        OpenFrame();
        ASSERT_EQ(frame_->GetCurrentState(), 1);
        ASSERT_TRUE(realPage_.Registered());
        ASSERT_NE(frame_->GetPage(1), nullptr);
        EXPECT_FALSE(FrameVisible(3));
        EXPECT_FALSE(FrameVisible(1000));
        if (!current) {
            // Leaves the welcome page before the load ends. The page object stays in the frame, so
            // the message below still reaches it, and it must not advance a second time.
            ASSERT_TRUE(frame_->ShowDialogState(2));
        }
        PostFromLoad({{1039, 0, 0}});
        EXPECT_EQ(frame_->GetCurrentState(), 2);
        EXPECT_TRUE(FrameVisible(3));
        // Both passes end in state 2, so the history tells them apart: advancing from the welcome
        // page records one entry, while the direct jump records none.
        EXPECT_EQ(frame_->GetHistory().size(), current ? 1u : 0u);
        CloseFrame();
    }
}

TEST_F(WelcomePage, CancelStopsTheLoadOnlyWhileItRuns)
{
    // Answering no changes nothing, and answering yes ends the frame in both states, but it
    // cancels a load only if one is still running. The counts are per pass: the last row expects 0
    // although the row before it expects 1.
    const struct {
        bool loaded;
        int answer;
        int loadsCancelled;
        bool ended;
    } cases[] = {{false, IDNO, 0, false}, {false, IDYES, 1, true}, {true, IDYES, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.loaded) + " " + std::to_string(c.answer));
        Load(L"", kWelcome);
        OpenFrame();
        if (c.loaded) PostFromLoad({{1039, 0, 0}});
        // The reply has to be in place before the click, because the question is asked and
        // answered while the click is being handled.
        answers_ = {c.answer};
        asked_.clear();
        ClickFrame(2);
        EXPECT_EQ(asked_, std::vector<std::wstring>{L"Are you sure you want to cancel?"});
        EXPECT_EQ(App().loadsCancelled, c.loadsCancelled);
        EXPECT_EQ(frame_->Ended(), c.ended);
        if (c.ended) {
            EXPECT_EQ(frame_->GetExitCode(), 1602);
        }
        CloseFrame();
    }
}

TEST_F(WelcomePage, LooksAsConfiguredAndEnterIsNext)
{
    fake_pages::ScopedPages next(std::map<eDialogState, fake_pages::Script>{{2, fake_pages::Script{}}});
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        // The density is saved before the frame is opened, so that the page is laid out with it.
        settings.Save();
        Load(L"", kWelcome);
        OpenFrame();
        PostFromLoad({{1035, 0, 10}, {1038, 3, 0}, {1037, 0, 0}});
        // The bar where the configuration puts it; the loading text in a band ten units high above it.
        RECT bar{60, 200, 320, 210};
        Page().MapDialogRectScaled(bar);
        EXPECT_EQ(Bar().Widget()->geometry(), QRect(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top));
        const RECT band = Page().LoadingTextRect();
        // The band is compared with the same numbers at both densities, so it is in dialog units,
        // unlike the bar's geometry above. Its bottom edge meets the bar's top at 200, give or
        // take one unit.
        EXPECT_NEAR(band.bottom, 200, 1);
        EXPECT_EQ(band.bottom - band.top, 10);
        std::wstring text;
        RECT rect{};
        LOGFONTW font{};
        UINT format = 0;
        COLORREF colour = 0;
        // Index 2 is the third item, counted from zero, and exists only while the load runs, so it
        // is read before 1039 is posted.
        ASSERT_TRUE(Page().GetTextItem(Page().GetDialogInfo(), 2, LOGFONTW{}, text, rect, font, format, colour));
        EXPECT_EQ(text, L"Please wait while the installer initializes.");
        EXPECT_EQ(format, static_cast<UINT>(DT_CENTER));
        EXPECT_EQ(colour, GetSysColor(COLOR_WINDOWTEXT));
        EXPECT_EQ(ui::CheckLayout(Page()), std::vector<std::string>{});
        UiTest::Grab(frame_->Widget(), "welcome_134_loading_" + std::to_string(dpi));
        PostFromLoad({{1039, 0, 0}});
        UiTest::Grab(frame_->Widget(), "welcome_134_loaded_" + std::to_string(dpi));
        // Next has the focus: Enter moves on.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame_->Widget(), Qt::Key_Return);
        EXPECT_EQ(frame_->GetCurrentState(), 2);
        CloseFrame();
    }
}

}  // namespace
