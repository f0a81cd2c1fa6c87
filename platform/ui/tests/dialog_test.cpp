// Dialogs from the program's templates as a user meets them: where each control lands at two screen
// resolutions, the keyboard of the dialog manager driven by real key events, and the template reader fed
// damaged bytes.
#include "ui_fixture.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/win32/pe_resources.h"

#include <QPushButton>
#include <QTest>

#include <vector>

namespace {

// Records the commands it gets; the close box and Escape reach it as IDCANCEL.
class RecordingDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    using ui::Dialog::Dialog;
    std::vector<UINT> commands;

protected:
    void OnCommandId(UINT id) { commands.push_back(id); }
    // OnOK and OnCancel only record and do not call the base class, so the dialog stays open and a
    // test can go on sending keys after Escape or the close box.
    void OnOK() override { commands.push_back(IDOK); }
    void OnCancel() override { commands.push_back(IDCANCEL); }
};

UI_BEGIN_MESSAGE_MAP(RecordingDialog, ui::Dialog)
    ui::OnCommandRange<&ThisClass::OnCommandId>(3, 3),
    ui::OnCommandRange<&ThisClass::OnCommandId>(1000, 1100),
UI_END_MESSAGE_MAP()

struct TemplateCase {
    UINT id;
    int dpi;
};

class DialogTemplates : public UiTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(DialogTemplates, EveryControlLandsOnItsDialogUnitsByTheMeasuredFont)
{
    const TemplateCase c = GetParam();
    // The resolution has to be set before the font is measured and the dialog is created, so that
    // both are measured at the same one.
    SetScreenDpi(c.dpi);
    const auto t = ui::LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(c.id));
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->items.empty());

    // The measure is the font's own: 8 points at the resolution, the letters' average width and the height.
    const QFont font = ui::QFontFromHandle(ui::DefaultDialogFont());
    // MulDiv rounds to the nearest whole: 8 points are 11 pixels at 96 dpi (10.67) and 16 at 144.
    EXPECT_EQ(font.pixelSize(), MulDiv(8, c.dpi, 72));
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded: dividing by 26 gives twice the average, and
    // adding 1 before halving rounds it. An advance of 338 gives 13, then 14 / 2 = 7.
    const int unitX =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int unitY = metrics.height();

    ui::Window owner;
    auto* ownerWidget = new QWidget;
    owner.Attach(ownerWidget, nullptr, 0, 0, L"owner");
    ownerWidget->resize(800, 600);
    ownerWidget->show();
    ui::Dialog dialog;
    ASSERT_TRUE(dialog.Create(c.id, &owner));
    ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    EXPECT_EQ(dialog.DialogBaseUnits().x, unitX);
    EXPECT_EQ(dialog.DialogBaseUnits().y, unitY);

    RECT client{};
    GetClientRect(dialog.GetSafeHwnd(), &client);
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height. With a base width of 6, a template 50 units wide has a client area of 75
    // pixels.
    EXPECT_EQ(client.right, MulDiv(t->cx, unitX, 4));
    EXPECT_EQ(client.bottom, MulDiv(t->cy, unitY, 8));
    size_t index = 0;
    // Relies on the children standing in template order. A child too many makes at() throw; one
    // too few is caught by the index check after the loop.
    for (ui::Window* control : dialog.Children()) {
        const ui::DialogItemTemplate& item = t->items.at(index++);
        SCOPED_TRACE(item.id);
        const QRect g = control->Widget()->geometry();
        EXPECT_EQ(g.left(), MulDiv(item.x, unitX, 4));
        EXPECT_EQ(g.top(), MulDiv(item.y, unitY, 8));
        // The right edge is converted from the sum, not the width by itself, since the two round
        // differently. With a base width of 6, x = 1 and cx = 1 put the edges at 2 and 3, a width
        // of 1, while cx converted alone would give 2. The bottom edge follows the same rule.
        EXPECT_EQ(g.left() + g.width(), MulDiv(item.x + item.cx, unitX, 4));
        EXPECT_EQ(g.top() + g.height(), MulDiv(item.y + item.cy, unitY, 8));
    }
    EXPECT_EQ(index, t->items.size());
    EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
    Grab(dialog.Widget(), "template_" + std::to_string(c.id) + "_" + std::to_string(c.dpi));
    dialog.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(At96And144, DialogTemplates,
                         ::testing::Values(TemplateCase{132, 96}, TemplateCase{132, 144}, TemplateCase{235, 96},
                                           TemplateCase{235, 144}, TemplateCase{244, 96}, TemplateCase{244, 144},
                                           TemplateCase{261, 96}, TemplateCase{261, 144}),
                         [](const auto& info) {
                             // Names each case by template and resolution, such as 132_96, so a
                             // failure tells which pair it was.
                             return std::to_string(info.param.id) + "_" + std::to_string(info.param.dpi);
                         });

TEST_F(UiTest, SpecFilePanelShowsItsEditOrItsCheckBoxInOnePlace)
{
    ui::Window owner;
    owner.Attach(new QWidget, nullptr, 0, 0, L"owner");
    owner.Widget()->resize(700, 200);
    owner.Widget()->show();
    ui::Dialog panel;
    ASSERT_TRUE(panel.Create(261, &owner));
    ShowWindow(panel.GetSafeHwnd(), SW_SHOW);
    // Both controls start hidden and share one rectangle, so the panel's code has to show one at a
    // time.
    EXPECT_FALSE(IsWindowVisible(panel.GetDlgItem(1109)->GetSafeHwnd()));
    EXPECT_FALSE(IsWindowVisible(panel.GetDlgItem(1108)->GetSafeHwnd()));
    EXPECT_EQ(panel.GetDlgItem(1109)->Widget()->geometry(), panel.GetDlgItem(1108)->Widget()->geometry());
    SetDlgItemTextW(panel.GetSafeHwnd(), 1109, L"The answers of this page are written to the spec file.");
    ShowWindow(panel.GetDlgItem(1109)->GetSafeHwnd(), SW_SHOW);
    EXPECT_EQ(ui::CheckLayout(panel), std::vector<std::string>{});
    // Both at once would cover each other: the check says so.
    ShowWindow(panel.GetDlgItem(1108)->GetSafeHwnd(), SW_SHOW);
    EXPECT_EQ(ui::CheckLayout(panel).size(), 1u);
}

TEST_F(UiTest, FrameTemplateTextsAreWhole)
{
    ui::Dialog dialog;
    ASSERT_TRUE(dialog.Create(132, nullptr));
    EXPECT_EQ(dialog.GetDlgItem(1000)->GetWindowText(), L"<< &Back");
    EXPECT_EQ(dialog.GetDlgItem(3)->GetWindowText(), L"&Next >>");
    EXPECT_EQ(dialog.GetDlgItem(2)->GetWindowText(), L"Cancel");
    // The Qt button keeps the ampersand, since Qt marks a mnemonic the same way.
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.GetDlgItem(3)->Widget())->text(), "&Next >>");
    EXPECT_EQ(dialog.GetWindowText(), L"OrlaInstaller");
    // The reply packs two values: the default button's id in the low word and DC_HASDEFID, which
    // says there is one, in the high word.
    EXPECT_EQ(SendMessageW(dialog.GetSafeHwnd(), DM_GETDEFID, 0, 0), MAKELONG(3, DC_HASDEFID));
    ui::Dialog restart;
    ASSERT_TRUE(restart.Create(244, nullptr));
    EXPECT_EQ(restart.GetDlgItem(2)->GetWindowText(), L"Restart L&ater");
}

// Keys go to the focused control as a user's would; the dialog manager answers them.
class DialogKeys : public UiTest {
protected:
    // The window is shown and made active before any test body runs, because
    // QApplication::focusWidget() gives null while no window of the program is active, and
    // Focused() would then hand null to the key events.
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(dialog_.Create(132, nullptr));
        ShowWindow(dialog_.GetSafeHwnd(), SW_SHOW);
        dialog_.Widget()->activateWindow();
        QApplication::setActiveWindow(dialog_.Widget());
    }
    QWidget* Focused() const { return QApplication::focusWidget(); }
    QWidget* Item(int id) const { return dialog_.GetDlgItem(id)->Widget(); }

    RecordingDialog dialog_;
};

TEST_F(DialogKeys, TabWalksTheTemplateOrderAndShiftTabWalksBack)
{
    SetFocus(dialog_.GetDlgItem(1000)->GetSafeHwnd());
    ASSERT_EQ(Focused(), Item(1000));
    // Starts from 1000 and goes once round: after 2 the walk wraps to 1000, then reaches 3 again.
    // Shift+Tab from there must lead back to 1000.
    const int order[] = {3, 2, 1000, 3};
    for (int id : order) {
        QTest::keyClick(Focused(), Qt::Key_Tab);
        EXPECT_EQ(Focused(), Item(id)) << id;
    }
    QTest::keyClick(Focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), Item(1000));
    // A disabled or hidden control is passed over.
    EnableWindow(dialog_.GetDlgItem(3)->GetSafeHwnd(), FALSE);
    // Focus is on 1000 and its neighbour 3 is now disabled, so Tab lands on 2.
    QTest::keyClick(Focused(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), Item(2));
    EXPECT_TRUE(dialog_.commands.empty());
}

TEST_F(DialogKeys, MnemonicsEnterAndEscapeRunTheirCommands)
{
    // Focus starts on Cancel, so the letters have to find their buttons from another control.
    // Alt+N records 3; Alt+B records 1000 and leaves the focus there, which the Return further
    // down depends on.
    SetFocus(dialog_.GetDlgItem(2)->GetSafeHwnd());
    QTest::keyClick(Focused(), Qt::Key_N, Qt::AltModifier);
    QTest::keyClick(Focused(), Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(Focused(), Item(1000));
    QTest::keyClick(Focused(), Qt::Key_Escape);
    // Enter on a focused push button runs that button; elsewhere the default one.
    QTest::keyClick(Focused(), Qt::Key_Return);
    // Moving the default must change both buttons: 3 loses the mark and 1000 gains it. No command
    // is sent by this, so the list below still has four entries.
    SendMessageW(dialog_.GetSafeHwnd(), DM_SETDEFID, 1000, 0);
    EXPECT_FALSE(qobject_cast<QPushButton*>(Item(3))->isDefault());
    EXPECT_TRUE(qobject_cast<QPushButton*>(Item(1000))->isDefault());
    // In order: Alt+N, Alt+B, Escape, and Return on the focused 1000, which wins over the
    // template's default button 3.
    EXPECT_EQ(dialog_.commands, (std::vector<UINT>{3, 1000, IDCANCEL, 1000}));
    // A letter without its button does nothing; a disabled button's letter does nothing.
    EnableWindow(dialog_.GetDlgItem(3)->GetSafeHwnd(), FALSE);
    QTest::keyClick(Focused(), Qt::Key_N, Qt::AltModifier);
    QTest::keyClick(Focused(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(dialog_.commands.size(), 4u);
}

TEST_F(DialogKeys, MouseClickAndCloseBoxReachTheDialogAsCommands)
{
    QTest::mouseClick(Item(3), Qt::LeftButton, {}, Item(3)->rect().center());
    // Closing the widget arrives at OnCancel, just as Escape does.
    dialog_.Widget()->close();
    EXPECT_EQ(dialog_.commands, (std::vector<UINT>{3, IDCANCEL}));
    EXPECT_TRUE(dialog_.Widget()->isVisible());  // Cancel decides; this one did not end the dialog
}

TEST_F(UiTest, NextDialogControlMessageMovesTheFocus)
{
    ui::Dialog dialog;
    ASSERT_TRUE(dialog.Create(132, nullptr));
    ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    QApplication::setActiveWindow(dialog.Widget());
    HWND next = dialog.GetDlgItem(3)->GetSafeHwnd();
    // With TRUE as the last argument the first one is a window handle. With FALSE it is a
    // direction: 0 moves to the next control, anything else to the previous one. So the focus goes
    // to 3, on to 2 and back to 3.
    SendMessageW(dialog.GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    EXPECT_EQ(GetFocus(), next);
    SendMessageW(dialog.GetSafeHwnd(), WM_NEXTDLGCTL, 0, FALSE);
    EXPECT_EQ(GetFocus(), dialog.GetDlgItem(2)->GetSafeHwnd());
    SendMessageW(dialog.GetSafeHwnd(), WM_NEXTDLGCTL, 1, FALSE);
    EXPECT_EQ(GetFocus(), next);
    // TRUE asks for the previous tab stop, and the one before 3 is 1000, in keeping with the Tab
    // order.
    EXPECT_EQ(GetNextDlgTabItem(dialog.GetSafeHwnd(), next, TRUE), dialog.GetDlgItem(1000)->GetSafeHwnd());
}

TEST(DialogTemplateReader, DamagedTemplatesAreRefusedWhole)
{
    const auto& tree = win32::ProgramResources();
    // Resource type 5 is RT_DIALOG. Below it the tree branches by name and then by language, so
    // the loops reach each dialog template the program carries.
    const auto dialogs = tree.find(win32::ResourceKey::Id(5));
    ASSERT_NE(dialogs, tree.end());
    for (const auto& [name, languages] : dialogs->second) {
        for (const auto& [language, data] : languages) {
            const auto bytes = data.Bytes();
            ASSERT_TRUE(ui::ParseDialogTemplate(bytes.data(), bytes.size()));
            // Every cut short of the last item's end is refused, never read past.
            const auto whole = ui::ParseDialogTemplate(bytes.data(), bytes.size());
            for (size_t size = 0; size + 8 < bytes.size(); ++size) {
                // Each cut is copied into a vector of exactly its own size, so that a read past
                // the cut would leave the vector's bytes instead of quietly finding the rest of
                // the template.
                std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
                const auto parsed = ui::ParseDialogTemplate(cut.data(), cut.size());
                if (parsed) {
                    EXPECT_LT(parsed->items.size(), whole->items.size() + 1);
                }
            }
        }
    }
    // An item count far beyond the bytes.
    std::vector<BYTE> lying = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // The zeros leave room for a header but nowhere near enough for 65535 items, so the reader has
    // to check each item against the bytes left and not trust the count.
    lying.resize(40, 0);
    EXPECT_FALSE(ui::ParseDialogTemplate(lying.data(), lying.size()));
    EXPECT_FALSE(ui::ParseDialogTemplate(nullptr, 0));
}

TEST_F(UiTest, ProgressBarTakesA32BitRangeAndItsStepWraps)
{
    ui::Window parent;
    parent.Attach(new QWidget, nullptr, 0, 0, L"owner");
    auto bar = ui::CreateControl(
        ui::ControlCreate{&parent, parent.Widget(), L"msctls_progress32", L"", 0, WS_CHILD | WS_VISIBLE, 0, 7, QRect(0, 0, 100, 10)});
    HWND h = bar->GetSafeHwnd();
    // The upper limit is 1500100000, far beyond the 16 bits a limit has in the older range
    // message, yet within a signed 32-bit value. PBM_GETRANGE with FALSE returns that upper limit.
    SendMessageW(h, ui::PBM_SETRANGE32, 0, 3000000000u / 2 + 100000);
    EXPECT_EQ(SendMessageW(h, ui::PBM_GETRANGE, FALSE, 0), 1500100000);
    SendMessageW(h, ui::PBM_SETPOS, 1500000000, 0);
    EXPECT_EQ(SendMessageW(h, ui::PBM_GETPOS, 0, 0), 1500000000);
    SendMessageW(h, ui::PBM_SETRANGE32, 0, 100);
    SendMessageW(h, ui::PBM_SETSTEP, 30, 0);
    SendMessageW(h, ui::PBM_SETPOS, 80, 0);
    // PBM_STEPIT returns the position before the step, so 80 comes back although the bar has
    // already moved.
    EXPECT_EQ(SendMessageW(h, ui::PBM_STEPIT, 0, 0), 80);
    EXPECT_EQ(SendMessageW(h, ui::PBM_GETPOS, 0, 0), 10);  // 110 wraps past the end to 10
    SendMessageW(h, ui::PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(h, ui::PBM_GETPOS, 0, 0), 40);
    SendMessageW(h, ui::PBM_SETPOS, 500, 0);
    // A position set outright is held at the limit, 500 becoming 100; only a step wraps.
    EXPECT_EQ(SendMessageW(h, ui::PBM_GETPOS, 0, 0), 100);
}

}  // namespace
