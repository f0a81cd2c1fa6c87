// The disk-usage dialog as a user meets it: the volume list with its sizes, the warning that only a short check
// shows, the end code each way out gives (by mouse, keys and the close box), the layout at two resolutions, and
// the engine's disk-space check reaching it through a page on a distribution bigger than its drive.
#include "wizard/tests/feature_dialogs_support.h"

#include "engine/FeatureTree.h"
#include "engine/tests/distribution_test_fixture.h"
#include "engine/tests/part_population_fixture.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/machine_settings.h"
#include "wizard/DiskUsageDialog.h"
#include "wizard/SizeFormatter.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <map>

namespace {

using feature_dialogs::ClickControl;
using feature_dialogs::ListRows;

// Fills the shared formatter that the dialog's sizes go through. Each unit is 1024 of the one
// before, and three significant digits give 2048 as "2.00 KB", 123456 as "121 KB" and 900 as "900
// Bytes".
void FillStartUpSizeUnits()
{
    CSizeFormatter& formatter = GetSizeFormatter();
    const wchar_t* units[] = {L"Bytes", L"KB", L"MB", L"GB"};
    for (int i = 0; i < 4; ++i) formatter.SetAtGrow(i, units[i]);
    formatter.SetSignificantDigits(3);
}

// What one volume needs and has, in bytes. An available size of -1 means it could not be
// determined; such a volume does not count as short.
struct Volume {
    int64_t required;
    int64_t available;
};

// The dialog over volumes the test sets; a recalculation reads them again.
class ScriptedDiskCostDlg : public CDiskCostDlg {
public:
    using CDiskCostDlg::CDiskCostDlg;
    std::map<std::wstring, Volume> volumes;
    // Opening the dialog already calculates once, so the first "&Recalculate" brings this to 2.
    int calculations = 0;
    // While it calculates: the dialog's cursor and its answer to the set-cursor message.
    std::vector<std::pair<Qt::CursorShape, LRESULT>> busy;

protected:
    // Stands in for the engine's costing and gives back ERROR_DISK_FULL (112) when at least one
    // volume is short, otherwise 0. A volume with room that comes later does not clear the result.
    UINT CalculateCosts(DriveCostMap& costs) override
    {
        ++calculations;
        // Both have to be read from inside the calculation, because the dialog puts the ordinary
        // cursor back as soon as this returns.
        busy.emplace_back(Widget()->cursor().shape(), SendMessageW(GetSafeHwnd(), WM_SETCURSOR, 0, 0));
        UINT result = 0;
        for (const auto& [name, volume] : volumes) {
            // Made on the first calculation and refilled on later ones. The list rows carry
            // pointers to these entries as their data.
            VolumeCost& cost = costs[name];
            cost.requiredBytes = volume.required;
            cost.availableBytes = volume.available;
            if (!cost.HasEnoughSpace()) result = ERROR_DISK_FULL;
        }
        return result;
    }
};

// Only C: is short: 900 less 2048 is -1148 bytes, shown as "-1.12 KB". D: is undetermined, and E:
// has room to spare.
const std::map<std::wstring, Volume> kShortC = {
    {L"E:\\", {123456, 1503238554}}, {L"C:\\", {2048, 900}}, {L"D:\\", {5, -1}}};
const std::map<std::wstring, Volume> kEnough = {{L"C:\\", {2048, 4096}}, {L"D:\\", {1 << 30, -1}}};

class DiskUsageDialog : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        FillStartUpSizeUnits();
        pageWidget_ = new QWidget;
        // The page serves as the dialog's parent window, so it has to exist before the dialog and
        // is destroyed only after DoModal has returned.
        page_.Attach(pageWidget_, nullptr, 0, 0, L"page");
        pageWidget_->resize(640, 480);
        pageWidget_->show();
    }
    void TearDown() override
    {
        page_.DestroyWindow();
        UiTest::TearDown();
    }
    // Runs the dialog modally; `act` runs once it shows. A dialog left open ends with -5.
    INT_PTR Run(ScriptedDiskCostDlg& dialog, const std::function<void(ScriptedDiskCostDlg&)>& act)
    {
        // DoModal does not return until the dialog ends, so the work is queued first and runs once
        // the modal loop turns. The captured references stay good because this function is still
        // waiting in DoModal at that time.
        QTimer::singleShot(0, [&] {
            QApplication::setActiveWindow(dialog.Widget());
            EXPECT_TRUE(dialog.Widget()->isEnabled());
            EXPECT_TRUE(dialog.GetDlgItem(2)->Widget()->isEnabled());
            act(dialog);
        });
        // The deadline goes with this call, so that it never fires on a dialog of a test gone by.
        QObject deadline;
        QTimer::singleShot(20000, &deadline, [&] {
            // Ends only a dialog that is still open. -5 is none of the codes the tests expect, so
            // a forgotten close shows up as a wrong result and not as a hang.
            if (dialog.GetSafeHwnd() && !dialog.Ended()) dialog.EndDialog(-5);
        });
        return dialog.DoModal();
    }

    ui::Window page_;
    QWidget* pageWidget_ = nullptr;
};

TEST_F(DiskUsageDialog, EachRowShowsItsOwnVolumeSortedWithUndeterminedAndNegativeSpace)
{
    ScriptedDiskCostDlg dialog(&page_, CDiskCostDlg::kFeatureTreePage, nullptr, false);
    dialog.volumes = kShortC;
    Run(dialog, [](ScriptedDiskCostDlg& d) {
        auto& list = dynamic_cast<ui::ListViewControl&>(*d.GetDlgItem(1049));
        EXPECT_EQ(ListRows(list), (std::vector<std::wstring>{
                                      L"C:\\\t900 Bytes\t2.00 KB\t-1.12 KB",
                                      L"D:\\\tUnable to determine.\t5.00 Bytes\tUnable to determine.",
                                      L"E:\\\t1.40 GB\t121 KB\t1.40 GB"}));
        // A column must be wide enough for its widest cell as well as for its title, which is
        // checked further down; otherwise texts would be cut short.
        for (int row = 0; row < list.RowCount(); ++row)
            for (int column = 0; column < 3; ++column)
                EXPECT_GE(list.ColumnWidth(column), list.TextWidthInCell(list.CellText(row, column))) << row << "," << column;
        std::vector<std::wstring> titles;
        for (int c = 0; c < list.ColumnCount(); ++c) {
            titles.push_back(list.ColumnTitle(c));
            EXPECT_GE(list.ColumnWidth(c), list.TextWidthInCell(list.ColumnTitle(c)));
        }
        EXPECT_EQ(titles, (std::vector<std::wstring>{L"Volume", L"Space Available", L"Space Required", L"Space Remaining"}));
        // Each row's data is its own volume's cost.
        for (int row = 0; row < 3; ++row) {
            // Only the row's parameter is asked for; the mask tells the control which field to
            // fill in.
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = row;
            SendMessageW(list.GetSafeHwnd(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            // Addresses are compared, not values: the row must point to the entry in Costs()
            // itself, under the name shown in its first cell.
            EXPECT_EQ(reinterpret_cast<const VolumeCost*>(item.lParam), &d.Costs().at(list.CellText(row, 0)));
        }
        // The hourglass shows while the costs are calculated, and only then.
        EXPECT_EQ(d.busy, (std::vector<std::pair<Qt::CursorShape, LRESULT>>{{Qt::WaitCursor, TRUE}}));
        EXPECT_EQ(d.Widget()->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(SendMessageW(d.GetSafeHwnd(), WM_SETCURSOR, 0, 0), FALSE);
        // Opened to look, a short volume shows no warning; "&Close" just closes.
        EXPECT_TRUE(d.IsShort());
        EXPECT_FALSE(d.IsWarningLayout());
        ClickControl(d, 2);
    });
}

// One way of leaving the dialog. A check that finds a short volume starts in the warning layout;
// without the check flag the same volumes start plain.
struct EndCase {
    const char* name;
    bool check;
    std::map<std::wstring, Volume> volumes;
    std::function<void(ScriptedDiskCostDlg&)> act;
    bool warning;  // the layout when the user acts
    INT_PTR code;
};

class DiskUsageEnds : public DiskUsageDialog, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DiskUsageEnds, TheWayOutGivesTheEndCode)
{
    const EndCase& c = GetParam();
    ScriptedDiskCostDlg dialog(&page_, CDiskCostDlg::kFeatureTreePage, nullptr, c.check);
    dialog.volumes = c.volumes;
    bool warning = false;
    const INT_PTR code = Run(dialog, [&](ScriptedDiskCostDlg& d) {
        // Read before the action, which may recalculate and so change the layout, or end the
        // dialog.
        warning = d.IsWarningLayout();
        c.act(d);
    });
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(code, c.code);
}

// Gives the control the focus and then sends the key to whatever widget Qt says has it, so the key
// takes the way a user's would.
void PressOn(ScriptedDiskCostDlg& d, int id, Qt::Key key)
{
    SetFocus(d.GetDlgItem(id)->GetSafeHwnd());
    QTest::keyClick(QApplication::focusWidget(), key);
}

void FreeSpaceAndRecalculate(ScriptedDiskCostDlg& d)
{
    // 1 MB against the 2048 bytes needed. With C: settled no volume is short, and the
    // recalculation must take the warning away.
    d.volumes[L"C:\\"].available = 1 << 20;
    ClickControl(d, 1048);
    EXPECT_FALSE(d.IsWarningLayout());
    EXPECT_EQ(d.GetDlgItem(2)->GetWindowText(), L"&Close");
    EXPECT_FALSE(IsWindowVisible(d.GetDlgItem(3)->GetSafeHwnd()));
    EXPECT_EQ(d.calculations, 2);
    // The button that read "&Continue Install" is "&Close" again, and with enough space it ends
    // with 0.
    ClickControl(d, 2);
}

// 112 (ERROR_DISK_FULL) means that space is short and the user did not choose to go on; 0 means
// carry on. In the warning layout button 2 and Escape give 0, while button 3 and the close box
// give 112. Without the check, closing just reports the state found.
INSTANTIATE_TEST_SUITE_P(
    CheckShortButton, DiskUsageEnds,
    ::testing::Values(
        EndCase{"LookingCloseWhileShort", false, kShortC, [](auto& d) { ClickControl(d, 2); }, false, 112},
        EndCase{"LookingCloseWithSpace", false, kEnough, [](auto& d) { ClickControl(d, 2); }, false, 0},
        EndCase{"CheckContinueInstall", true, kShortC, [](auto& d) { ClickControl(d, 2); }, true, 0},
        EndCase{"CheckEscapeContinues", true, kShortC, [](auto& d) { PressOn(d, 1049, Qt::Key_Escape); }, true, 0},
        EndCase{"CheckReturnToFeatures", true, kShortC, [](auto& d) { ClickControl(d, 3); }, true, 112},
        EndCase{"CheckReturnByKeys", true, kShortC, [](auto& d) { PressOn(d, 3, Qt::Key_Space); }, true, 112},
        EndCase{"CheckCloseBox", true, kShortC, [](auto& d) { d.Widget()->close(); }, true, 112},
        EndCase{"CheckUndeterminedIsEnough", true, {{L"D:\\", {1 << 30, -1}}}, [](auto& d) { ClickControl(d, 2); },
                false, 0},
        EndCase{"CheckFreedAndRecalculated", true, kShortC, FreeSpaceAndRecalculate, true, 0},
        EndCase{"CheckEnterRecalculates", true, kShortC,
                [](auto& d) {
                    d.volumes[L"C:\\"].available = 4096;
                    // Enter on the list must press "&Recalculate", not "&Continue Install"; the
                    // second calculation proves it.
                    PressOn(d, 1049, Qt::Key_Return);
                    EXPECT_EQ(d.calculations, 2);
                    EXPECT_FALSE(d.IsWarningLayout());
                    // The close box gives 112 while the warning stands, but 0 here, since the
                    // recalculation found enough room.
                    d.Widget()->close();
                },
                true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskUsageDialog, TheWarningGrowsTheDialogAndPutsItsTextsWholeAt96And144Dpi)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        SetScreenDpi(dpi);
        // The plain dialog comes first. Its rectangles must match the template, which is also what
        // the warning layout has to return to at the end of the pass.
        ScriptedDiskCostDlg plain(&page_, CDiskCostDlg::kFeatureTreePage, nullptr, false);
        plain.volumes = kShortC;
        Run(plain, [&](ScriptedDiskCostDlg& d) {
            EXPECT_EQ(feature_dialogs::TemplateRectFaults(d, 178), std::vector<std::string>{});
            EXPECT_EQ(d.GetWindowText(), L"Disk Usage");
            EXPECT_EQ(d.GetDlgItem(1048)->GetWindowText(), L"&Recalculate");
            EXPECT_EQ(ui::CheckLayout(d), std::vector<std::string>{});
            // Keyboard only: the list, then the buttons left to right; the hidden one is passed over.
            EXPECT_EQ(feature_dialogs::TabWalk(d, 1049, 3), (std::vector<int>{1048, 2, 1049}));
            Grab(d.Widget(), "disk_usage_178_" + std::to_string(dpi));
            // The action has to end the dialog itself, or DoModal would wait for the deadline and
            // return -5.
            d.EndDialog(0);
        });

        ScriptedDiskCostDlg check(&page_, CDiskCostDlg::kFeatureTreePage, nullptr, true);
        check.volumes = kShortC;
        Run(check, [&](ScriptedDiskCostDlg& d) {
            const ui::BaseUnits u = d.DialogBaseUnits();
            const int width = MulDiv(238, u.x, 4);
            // The template's 238 units are turned into pixels first, and a third of that is added.
            // With a base width of 6 that is 357 + 119 = 476.
            EXPECT_EQ(d.Widget()->width(), width + width / 3);
            const QRect close = d.GetDlgItem(2)->Widget()->geometry();
            const QRect back = d.GetDlgItem(3)->Widget()->geometry();
            const QRect recalculate = d.GetDlgItem(1048)->Widget()->geometry();
            const QRect text = d.GetDlgItem(1051)->Widget()->geometry();
            const QRect list = d.GetDlgItem(1049)->Widget()->geometry();
            // Each edge is converted by itself and the size is their difference. With a base width
            // of 7, 122 becomes 214 and 200 becomes 350, 136 pixels apart, while converting the 78
            // units directly would round to 137.
            EXPECT_EQ(back, QRect(MulDiv(122, u.x, 4), MulDiv(111, u.y, 8), MulDiv(200, u.x, 4) - MulDiv(122, u.x, 4),
                                  MulDiv(125, u.y, 8) - MulDiv(111, u.y, 8)));
            // The other two buttons lie equally far from button 3, measured between left edges on
            // one side and between right edges on the other.
            EXPECT_EQ(close.left() - back.left(), back.right() - recalculate.right());
            // Equal margins left and right: in a width of 476 a control from pixel 8 to pixel 467
            // gives 8 + 467 + 1.
            EXPECT_EQ(text.left() + text.right() + 1, d.Widget()->width());
            EXPECT_EQ(list.left() + list.right() + 1, d.Widget()->width());
            // One to get past the last pixel of the text and a gap of two. The gap is in pixels
            // and stays the same at both resolutions.
            EXPECT_EQ(list.top(), text.bottom() + 1 + 2);
            auto& view = dynamic_cast<ui::ListViewControl&>(*d.GetDlgItem(1049));
            EXPECT_EQ(view.ColumnWidth(0) + view.ColumnWidth(1) + view.ColumnWidth(2) + view.ColumnWidth(3),
                      list.width() - 4);
            EXPECT_EQ(d.GetDlgItem(2)->GetWindowText(), L"&Continue Install");
            EXPECT_EQ(d.GetDlgItem(3)->GetWindowText(), L"&Return to Features");
            EXPECT_EQ(d.GetDlgItem(1051)->GetWindowText(),
                      L"You may have insufficient disk space on one or more volumes. Free some disk space on these "
                      L"volumes and select \"Recalculate\" to continue. Select \"Return to Features\" to select "
                      L"different destination drives or to install fewer features.\n\nBecause the disk usage amount "
                      L"is estimated, you can also select \"Continue Install\" to proceed without changes. However, "
                      L"the installation will fail if you run out of disk space.");
            EXPECT_EQ(ui::CheckLayout(d), std::vector<std::string>{});
            // One press more than in the plain layout, as button 3 now takes part.
            EXPECT_EQ(feature_dialogs::TabWalk(d, 1049, 4), (std::vector<int>{1048, 2, 3, 1049}));
            Grab(d.Widget(), "disk_usage_178_warning_" + std::to_string(dpi));
            // Back to plain, everything is where it was.
            d.SetWarningLayout(false);
            EXPECT_EQ(feature_dialogs::TemplateRectFaults(d, 178), std::vector<std::string>{});
            EXPECT_EQ(d.GetDlgItem(2)->GetWindowText(), L"&Close");
            // Disabled as well as hidden, so that it cannot be reached from the plain layout.
            EXPECT_FALSE(IsWindowEnabled(d.GetDlgItem(3)->GetSafeHwnd()));
            d.EndDialog(0);
        });
    }
}

TEST_F(DiskUsageDialog, WithoutAPageTheWarningOffersCancelAndLeavesOutTheFeaturesSentence)
{
    // No parent window and no page. Button 3 has no feature page to return to, so its text
    // changes, yet its end code is still 112.
    ScriptedDiskCostDlg dialog(nullptr, 0, nullptr, true);
    dialog.volumes = kShortC;
    const INT_PTR code = Run(dialog, [](ScriptedDiskCostDlg& d) {
        EXPECT_TRUE(d.IsWarningLayout());
        EXPECT_EQ(d.GetDlgItem(3)->GetWindowText(), L"&Cancel");
        EXPECT_EQ(d.GetDlgItem(1051)->GetWindowText(),
                  L"You may have insufficient disk space on one or more volumes. Free some disk space on these "
                  L"volumes and select \"Recalculate\" to continue. Because the disk usage amount is estimated, you "
                  L"can also select \"Continue Install\" to proceed without changes. However, the installation will "
                  L"fail if you run out of disk space.");
        EXPECT_EQ(ui::CheckLayout(d), std::vector<std::string>{});
        ClickControl(d, 3);
    });
    EXPECT_EQ(code, 112);
}

// ---- Reached from the engine ----

// A page as the page base answers the engine: 1058 by the dialog's end code, 1059 recorded.
class DiskCheckPage : public ui::Window {
    UI_DECLARE_MESSAGE_MAP()

public:
    // Must be set before the check runs, because the handler for 1058 dereferences it.
    CDistribution* distribution = nullptr;
    std::vector<WPARAM> waitCursor;

private:
    // The dialog runs modally inside this handler, so the engine's check waits for the user, and
    // the returned value is its answer.
    LRESULT OnDiskUsage(WPARAM, LPARAM) { return AnswerDiskUsageCheck(this, 7, *distribution); }
    LRESULT OnWaitCursor(WPARAM on, LPARAM)
    {
        waitCursor.push_back(on);
        return 0;
    }
};

// Ties the two message numbers to the handlers. The engine knows the page only by its window
// handle, so the messages are its one way in.
UI_BEGIN_MESSAGE_MAP(DiskCheckPage, ui::Window)
    ui::OnMessage<&ThisClass::OnDiskUsage>(1058),
    ui::OnMessage<&ThisClass::OnWaitCursor>(1059),
UI_END_MESSAGE_MAP()

class EngineDiskCheck : public part_population::PartPopulation {
protected:
    void SetUp() override
    {
        PartPopulation::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // This fixture does not derive from UiTest and has to provide the application itself. Qt
        // reads the platform variable when the application is created, so it had to be set before
        // this call.
        ui::EnsureApplication();
        FillStartUpSizeUnits();
    }
    void TearDown() override
    {
        // Whatever the closed windows left queued is dealt with while the population still exists.
        ui::ServeMessages();
        QApplication::processEvents();
        PartPopulation::TearDown();
    }
    void SetFreeBytes(int64_t bytes)
    {
        // The current settings are read, changed for drive C and saved whole, so the other
        // settings are kept.
        auto settings = win32::MachineSettings::Current();
        settings.drives[L'C'].freeBytesOverride = bytes;
        settings.Save();
    }
    // The open disk-usage dialog, once the check shows it.
    static CDiskCostDlg* OpenDialog()
    {
        // Gives null when nothing is modal and also when the modal window is of another kind; the
        // caller has to check before using it.
        QWidget* modal = QApplication::activeModalWidget();
        return modal ? dynamic_cast<CDiskCostDlg*>(ui::Window::FromWidget(modal)) : nullptr;
    }
};

TEST_F(EngineDiskCheck, APackageBiggerThanItsDriveAsksThePageWhoseDialogDecides)
{
    UseCountingApp(L"/q");
    Load(false);
    // A fatal assertion inside Load leaves only Load, so the test has to look for the failure
    // itself before going on.
    ASSERT_FALSE(HasFailure());
    try {
        distribution_->RunCostingActions();
    } catch (const std::exception& error) {
        FAIL() << distribution_tests::Described(error);
    }
    ASSERT_NE(distribution_->GetFeatureTree(), nullptr);
    CFeatureTree& tree = *distribution_->GetFeatureTree();
    for (CFeature* feature = tree.GetNext(nullptr); feature; feature = tree.GetNext(feature)) {
        // Each feature in the tree is marked as not installed and to be installed, so that the
        // whole package asks for space.
        feature->installedState = 2;
        feature->actionState = 3;
    }
    // One byte free makes C: too small whatever the package needs, and is shown as "1.00 Bytes".
    SetFreeBytes(1);
    DiskCheckPage page;
    page.Attach(new QWidget, nullptr, 0, 0, L"page");
    page.Widget()->resize(640, 480);
    page.Widget()->show();
    page.distribution = distribution_.get();

    struct Case {
        const char* what;
        int button;
        bool passed;
    };
    // Both cases use the same page and distribution, so the second also shows that an earlier
    // refusal does not stick.
    for (const Case& c : {Case{"the user goes back", 3, false}, Case{"the user goes on anyway", 2, true}}) {
        page.waitCursor.clear();
        std::vector<std::wstring> shown;
        // Queued before CheckDiskSpace, which does not return until the dialog is closed; the
        // click inside is what lets the check go on.
        QTimer::singleShot(0, [&] {
            CDiskCostDlg* dialog = OpenDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->IsWarningLayout());
            const VolumeCost& drive = dialog->Costs().at(L"C:\\");
            EXPECT_GT(drive.requiredBytes, drive.availableBytes);
            shown = ListRows(dynamic_cast<ui::ListViewControl&>(*dialog->GetDlgItem(1049)));
            UiTest::Grab(dialog->Widget(), "disk_usage_178_from_engine");
            ClickControl(*dialog, c.button);
        });
        EXPECT_EQ(distribution_->CheckDiskSpace(page.GetSafeHwnd()), c.passed) << c.what;
        EXPECT_EQ(distribution_->GetDiskSpaceCheckResult(), c.passed) << c.what;
        // The engine asks for the wait cursor once and takes it back once, whichever button was
        // pressed.
        EXPECT_EQ(page.waitCursor, (std::vector<WPARAM>{1, 0})) << c.what;
        // An assertion in the lambda leaves only the lambda, so an empty list is caught here
        // before its first row is read.
        ASSERT_FALSE(shown.empty()) << c.what;
        // The drive, a tab, the ten characters of "1.00 Bytes" and another tab make 15. The
        // required size after them depends on the package and is not compared.
        EXPECT_EQ(shown[0].substr(0, 15), L"C:\\\t1.00 Bytes\t") << c.what;
    }
    // With room on the drive nobody is asked.
    SetFreeBytes(int64_t(1) << 40);
    EXPECT_TRUE(distribution_->CheckDiskSpace(page.GetSafeHwnd()));
    page.DestroyWindow();
}

}  // namespace
