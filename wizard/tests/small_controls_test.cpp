// The small controls of the pages: a picture whose top-left colour is transparent, a link label clicked with
// the mouse, and a progress bar in its owner's colour.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/dialog.h"
#include "platform/ui/shell.h"
#include "wizard/Label.h"
#include "wizard/OrlaProgress.h"
#include "wizard/TransBmp.h"

#include <QLabel>
#include <QTest>

namespace {

const QRgb kRed = qRgb(255, 0, 0);

TEST_F(UiTest, APictureDrawsWithEveryPixelOfItsTopLeftColourClear)
{
    // Red ground, a green square, one blue pixel; the red must vanish wherever it is.
    QImage picture(10, 8, QImage::Format_RGB32);
    picture.fill(kRed);
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 7; ++x) picture.setPixel(x, y, qRgb(0, 160, 0));
    picture.setPixel(9, 7, qRgb(0, 0, 255));
    picture.setPixel(5, 0, kRed);
    CTransBmp bitmap(picture);
    EXPECT_EQ(bitmap.GetWidth(), 10);
    EXPECT_EQ(bitmap.GetHeight(), 8);

    // The ground is a checkerboard of two colours that the picture does not contain, so a clear
    // pixel that failed to show the ground beneath it would be noticed.
    ui::Bitmap screen = ui::Bitmap::Colour(24, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) screen.Image().setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 0) : qRgb(90, 90, 90));
    // Keeps the ground as it was before drawing; the expected colour of each clear pixel is taken
    // from it.
    const QImage before = screen.Image();
    ui::DC dc;
    dc.SelectBitmap(&screen);
    bitmap.DrawTransparent(dc, 7, 5);
    bitmap.DrawTransparent(dc, 0, 13);  // a second draw, beside the first, reuses the mask

    auto* shown = new QLabel;
    // Enlarges each pixel to a block of 10 by 10, so 24 by 20 becomes 240 by 200. The check below
    // samples the middle of each block, away from its edges.
    shown->setPixmap(QPixmap::fromImage(screen.Image().scaled(240, 200)));
    shown->resize(240, 200);
    const QImage grab = QImage(Grab(shown, "transparent_picture").c_str()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grab.size(), QSize(240, 200));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            const QRgb on = grab.pixel(x * 10 + 5, y * 10 + 5);
            // The masks drop the alpha byte, so only the colours are compared. Red must not appear
            // anywhere on the screen, which is also the check made on the draw at 0, 13.
            EXPECT_NE(on & 0xFFFFFF, kRed & 0xFFFFFF) << x << "," << y;
            // Inside the second picture: its own pixels where it is not red, the ground where it is.
            if (x >= 7 && x < 17 && y >= 5 && y < 13) {
                const QRgb own = picture.pixel(x - 7, y - 5);
                EXPECT_EQ(on & 0xFFFFFF, ((own == kRed) ? before.pixel(x, y) : own) & 0xFFFFFF) << x << "," << y;
            }
        }
    }
    delete shown;
}

// Puts a label over a static control in a dialog built in memory, and records what a click asks
// the shell to open, so nothing is really started.
class LinkLabel : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The handler is global and captures this fixture, so the previous one is kept and put
        // back in TearDown. Returning true tells the caller that the request succeeded.
        previous_ = ui::SetShellHandler([this](const ui::ShellRequest& request) {
            opened_.push_back(request.verb + L"|" + request.file + L"|" + std::to_wstring(request.show));
            return true;
        });
        ui::DialogTemplate t;
        t.style = WS_POPUP | WS_CAPTION;
        t.cx = 200;
        t.cy = 60;
        ui::DialogItemTemplate item;
        item.id = 40;
        item.className = L"Static";
        item.title = L"https://example.com/kovo";
        // The style leaves out SS_NOTIFY, without which a static control does not report clicks;
        // the tests can thus see SetLink add it.
        item.style = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
        item.x = 7;
        item.y = 7;
        item.cx = 180;
        item.cy = 10;
        t.items = {item};
        ASSERT_TRUE(dialog_.CreateIndirect(t, nullptr));
        ShowWindow(dialog_.GetSafeHwnd(), SW_SHOW);
        // Attaches the label to the control that already has this id, so the dialog has to be
        // created first.
        ASSERT_TRUE(label_.SubclassDlgItem(40, &dialog_));
    }
    void TearDown() override
    {
        ui::SetShellHandler(previous_);
        UiTest::TearDown();
    }
    void ClickLabel()
    {
        QTest::mouseClick(label_.Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    }

    ui::Dialog dialog_;
    CLabel label_;
    std::vector<std::wstring> opened_;

private:
    ui::ShellHandler previous_;
};

TEST_F(LinkLabel, ALinkWithoutTargetOpensItsOwnText)
{
    label_.SetLink(true);
    EXPECT_TRUE(label_.Style() & SS_NOTIFY);
    EXPECT_EQ(label_.TextColor(), RGB(0, 0, 255));
    EXPECT_TRUE(label_.Widget()->font().underline());
    EXPECT_TRUE(label_.Widget()->font().bold());
    EXPECT_EQ(label_.Widget()->cursor().shape(), Qt::PointingHandCursor);
    ClickLabel();
    // The last part is the show command; 1 is SW_SHOWNORMAL.
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"open|https://example.com/kovo|1"});
    Grab(dialog_.Widget(), "link_label");
}

TEST_F(LinkLabel, ALinkWithATargetOpensTheTarget)
{
    label_.SetLink(true, L"C:\\Docs\\readme.txt");
    ClickLabel();
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"open|C:\\Docs\\readme.txt|1"});
    // Turning the link off takes away the click notification but does not restore the earlier
    // colour.
    label_.SetLink(false);
    EXPECT_FALSE(label_.Style() & SS_NOTIFY);
    EXPECT_EQ(label_.TextColor(), RGB(0, 0, 255));  // it keeps the look of a link
}

TEST_F(UiTest, ABoldLabelRedrawsInBold)
{
    ui::Window parent;
    parent.Attach(new QWidget, nullptr, 0, 0, L"owner");
    auto plain = ui::CreateControl(ui::ControlCreate{&parent, parent.Widget(), L"Static", L"Title", 0,
                                                     WS_CHILD | WS_VISIBLE, 0, 5, QRect(0, 0, 100, 20)});
    CLabel label;
    ASSERT_TRUE(label.SubclassWindow(plain->GetSafeHwnd()));
    // Checked in both directions, so the weight has to be taken back as well as set.
    label.SetFontBold(true);
    EXPECT_TRUE(label.Widget()->font().bold());
    label.SetFontBold(false);
    EXPECT_FALSE(label.Widget()->font().bold());
}

TEST_F(UiTest, AProgressBarFillsItsBackgroundWithItsOwnersColour)
{
    ui::Window parent;
    parent.Attach(new QWidget, nullptr, 0, 0, L"owner");
    auto made = ui::CreateControl(ui::ControlCreate{&parent, parent.Widget(), L"msctls_progress32", L"", 0,
                                                    WS_CHILD | WS_VISIBLE, 0, 1045, QRect(0, 0, 120, 16)});
    COrlaProgress bar;
    ASSERT_TRUE(bar.SubclassWindow(made->GetSafeHwnd()));
    // The colour is a plain field set by the owner, and ApplyBackground then carries it to the
    // control, so the call has to follow the assignment.
    bar.background = RGB(10, 120, 200);
    bar.ApplyBackground();
    const QImage grab = bar.Widget()->grab().toImage();
    // RGB keeps red in the lowest byte and a Qt pixel keeps it in the third, so the expected value
    // is built with qRgb instead of being compared with the field.
    EXPECT_EQ(grab.pixel(0, 0) & 0xFFFFFF, qRgb(10, 120, 200) & 0xFFFFFF);
}

}  // namespace
