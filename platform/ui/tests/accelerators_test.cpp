// The program's accelerator table 234 driven by real key events: Ctrl+Shift+A and Ctrl+Shift+D reach the
// window as commands; the same letters without both keys, or with Alt, do not.
#include "ui_fixture.h"

#include "platform/ui/accelerators.h"
#include "platform/ui/dialog.h"
#include "platform/win32/pe_resources.h"

#include <QTest>

namespace {

// Takes its table from the program's own resources when the object is built, before the window
// exists; the window handle is needed only later, when a message is translated.
class KeyedDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    std::vector<UINT> commands;
    HACCEL keys = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(234));

    BOOL PreTranslateMessage(MSG* message) override
    {
        // The table gets each message first. A translated key returns TRUE and goes no further, so
        // the dialog manager's handling in the base class sees only what the table left alone.
        if (TranslateAcceleratorW(GetSafeHwnd(), keys, message)) return TRUE;
        return ui::Dialog::PreTranslateMessage(message);
    }

protected:
    void OnKeyCommand(UINT id) { commands.push_back(id); }
};

UI_BEGIN_MESSAGE_MAP(KeyedDialog, ui::Dialog)
    ui::OnCommandRange<&ThisClass::OnKeyCommand>(32785, 32786),
UI_END_MESSAGE_MAP()

TEST_F(UiTest, TheProgramsKeysBecomeCommands)
{
    KeyedDialog dialog;
    ASSERT_NE(dialog.keys, nullptr);
    ASSERT_TRUE(dialog.Create(244, nullptr));
    ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    QApplication::setActiveWindow(dialog.Widget());
    QWidget* focus = dialog.GetDlgItem(3)->Widget();
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // The A press gives 32786 and the D press 32785, in the order typed. The last two presses, one
    // without Shift and one with Alt added, leave no entry.
    EXPECT_EQ(dialog.commands, (std::vector<UINT>{32786, 32785}));
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
}

TEST(AcceleratorTables, ACutTableGivesTheEntriesReadSoFar)
{
    // Two entries of eight bytes and one stray byte. The second entry's flags carry the 0x80 mark
    // of a last entry, which the parser takes off: 0x8D comes back as 0x0D.
    const BYTE bytes[] = {0x0D, 0, 'A', 0, 0x12, 0x80, 0, 0, 0x8D, 0, 'D', 0, 0x11, 0x80, 0, 0, 0x01};
    const auto all = ui::ParseAccelerators(bytes, sizeof bytes);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].command, 0x8011);
    EXPECT_EQ(all[1].flags, 0x0D);
    // Twelve bytes hold the first entry and half of the second, so only the first is given.
    EXPECT_EQ(ui::ParseAccelerators(bytes, 12).size(), 1u);
    EXPECT_TRUE(ui::ParseAccelerators(nullptr, 0).empty());
}

}  // namespace
