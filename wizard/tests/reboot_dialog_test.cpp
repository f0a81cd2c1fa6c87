// The restart question driven by mouse and keys: each button's request as the machine records it, the code the
// install ends with, and the close box, which requests nothing.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/layout_check.h"
#include "platform/win32/shutdown.h"
#include "wizard/RebootDialog.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs a real modal dialog once per table row and compares three results with that row: the value
// DoModal returns, the shutdown requests recorded, and the exit code derived from that value.
// DoModal blocks, so the input is queued on a timer beforehand and runs inside the dialog's own
// event loop. A second, fixture-based test checks the texts and layout at two screen resolutions.
struct RebootCase {
    const char* name;
    std::function<void(CRebootDialog&)> act;
    // When false, the test drops SeShutdownPrivilege from the machine settings before the dialog
    // opens.
    bool privilegeHeld;
    INT_PTR answer;
    // Compared whole, so an empty list demands that nothing was requested.
    std::vector<std::string> requests;
    int exitCode;  // after an install that ended with 3010
};

class RebootAnswers : public UiTest, public ::testing::WithParamInterface<RebootCase> {};

// The click goes through the widget's own mouse handling; rect() is in the button's local
// coordinates, as QTest expects.
void Click(CRebootDialog& dialog, int id)
{
    QWidget* button = dialog.GetDlgItem(id)->Widget();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

TEST_P(RebootAnswers, TheChosenButtonIsRequestedAndEndsTheDialog)
{
    const RebootCase& c = GetParam();
    if (!c.privilegeHeld) {
        auto settings = win32::MachineSettings::Current();
        settings.privileges.erase(L"SeShutdownPrivilege");
        settings.Save();
    }
    CRebootDialog dialog(nullptr);
    dialog.SetTitle(L"Kovo Suite 7");
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(dialog.GetWindowText(), L"Kovo Suite 7");
        EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
        // Comes last because the action ends the dialog; the title and layout must be checked
        // while it is still up.
        c.act(dialog);
    });
    // The guard cancels the time-out when the dialog has gone, so it never reaches a later test.
    QObject timeoutGuard;
    // No row expects -5, so a dialog that ignores its input fails on the answer after 20 seconds
    // instead of blocking the run.
    QTimer::singleShot(20000, &timeoutGuard, [&] { dialog.EndDialog(-5); });
    const INT_PTR answer = dialog.DoModal();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(win32::ShutdownRequests(), c.requests);
    EXPECT_EQ(dialog.ExitCodeAfter(answer, 3010), c.exitCode);
}

const std::string kReboot = "ExitWindowsEx flags=0x00000002 reason=0x80040002";
const std::string kShutDown = "ExitWindowsEx flags=0x00000001 reason=0x80040002";

// The answer is the pressed button's id, and Escape, Alt+A and the close box all count as 2. In
// RestartRefused the answer is still 3, yet with no request recorded 3010 stays 3010 instead of
// becoming 1641. Names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Buttons, RebootAnswers,
    ::testing::Values(
        RebootCase{"Restart", [](CRebootDialog& d) { Click(d, 3); }, true, 3, {kReboot}, 1641},
        RebootCase{"ShutDown", [](CRebootDialog& d) { Click(d, 1083); }, true, 1083, {kShutDown}, 1641},
        RebootCase{"Later", [](CRebootDialog& d) { Click(d, 2); }, true, 2, {}, 3010},
        RebootCase{"AltA", [](CRebootDialog& d) { QTest::keyClick(d.Widget(), Qt::Key_A, Qt::AltModifier); }, true, 2, {}, 3010},
        RebootCase{"Enter", [](CRebootDialog& d) { QTest::keyClick(d.GetDlgItem(1110)->Widget(), Qt::Key_Return); }, true, 3, {kReboot}, 1641},
        RebootCase{"Escape", [](CRebootDialog& d) { QTest::keyClick(d.Widget(), Qt::Key_Escape); }, true, 2, {}, 3010},
        RebootCase{"CloseBox", [](CRebootDialog& d) { d.Widget()->close(); }, true, 2, {}, 3010},
        RebootCase{"RestartRefused", [](CRebootDialog& d) { Click(d, 3); }, false, 3, {}, 3010}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiTest, RestartDialogShowsItsExplanationWhole)
{
    for (int dpi : {96, 144}) {
        // Set before the dialog is constructed, so that it is built at this resolution.
        SetScreenDpi(dpi);
        CRebootDialog dialog(nullptr);
        QTimer::singleShot(0, [&] {
            auto* edit = qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(1110)->Widget());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->toPlainText().toStdWString(),
                      L"You must restart your computer to complete this operation.\n\nIf you need to install hardware "
                      L"now, shut down the computer. If you choose to restart later, restart your computer before "
                      L"running any of this software.");
            EXPECT_EQ(dialog.GetWindowText(), L"Restart");
            // The ampersand makes A the mnemonic that the AltA row presses.
            EXPECT_EQ(dialog.GetDlgItem(2)->GetWindowText(), L"Restart L&ater");
            EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
            Grab(dialog.Widget(), "restart_" + std::to_string(dpi));
            dialog.EndDialog(2);
        });
        EXPECT_EQ(dialog.DoModal(), 2);
    }
}

}  // namespace
