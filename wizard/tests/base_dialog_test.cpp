// The dialog base: what an error escaping a handler becomes (report, exit code, whether the program goes on),
// and the rescaling of a dialog whose template names another font than the reference.
#include "platform/ui/tests/ui_fixture.h"

#include "app/InstallerErrors.h"
#include "msi/WindowsError.h"
#include "platform/ui/controls.h"
#include "platform/win32/message_box.h"
#include "wizard/BaseDialog.h"

#include <QFontInfo>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

constexpr UINT kThrow = WM_USER + 200;

// Runs whatever the test put into thrower from inside a message handler, so an exception has to
// get past the base's window procedure. thrower must be set before kThrow is sent, since calling
// an empty std::function throws by itself.
class ThrowingDialog : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    ThrowingDialog() : CBaseDialog(244, nullptr) {}
    std::function<void()> thrower;

protected:
    LRESULT OnThrow(WPARAM, LPARAM)
    {
        thrower();
        // Reached only when thrower returns normally, so 77 tells a completed handler from one cut
        // short, which gives 0.
        return 77;
    }
};

UI_BEGIN_MESSAGE_MAP(ThrowingDialog, CBaseDialog)
    ui::OnMessage<&ThisClass::OnThrow>(kThrow),
UI_END_MESSAGE_MAP()

struct GuardCase {
    const char* name;
    std::function<void()> thrower;
    std::wstring box;  // caption|text, empty for none
    // The exit code the message loop is asked to end with; nullopt means no quit was requested,
    // which differs from a quit with 0.
    std::optional<int> quit;
    LRESULT result;
};

class GuardedProcedure : public UiTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardedProcedure, AnEscapingErrorIsReportedAndEndsTheLoopWithItsCode)
{
    const GuardCase& c = GetParam();
    std::vector<std::wstring> boxes;
    // Collects the boxes instead of showing them, so nothing waits for a click. The handler refers
    // to the local list, which is why the previous one is put back at the end of the test.
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        boxes.push_back(request.caption + L"|" + request.text);
        return IDOK;
    });
    ThrowingDialog dialog;
    ASSERT_TRUE(dialog.Create(244, nullptr));
    dialog.thrower = c.thrower;
    EXPECT_EQ(SendMessageW(dialog.GetSafeHwnd(), kThrow, 0, 0), c.result);
    // Pending messages are served before the quit is looked up, so that one requested by the
    // handler can be seen.
    ui::ServeMessages();
    EXPECT_EQ(ui::TakeQuit(), c.quit);
    if (c.box.empty()) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        // A Windows error's details end with the system's own text, which is the platform's: the start is ours.
        EXPECT_EQ(boxes[0].substr(0, c.box.size()), c.box);
        // Where the system's text follows, the expected string stops at "Windows Error 5: " and
        // only that start is compared; the other boxes must match to the last character.
        if (c.box.find(L"Windows Error") == std::wstring::npos) {
            EXPECT_EQ(boxes[0], c.box);
        }
    }
    win32::SetMessageBoxHandler(previous);
}

// The quit code depends on the thrown type: a WindowsError gives its own number, 5 here,
// std::bad_alloc gives 8 and another standard exception -1. A thrown int is reported too but
// requests no quit, so the program goes on.
INSTANTIATE_TEST_SUITE_P(
    ThrownTypes, GuardedProcedure,
    ::testing::Values(
        GuardCase{"Nothing", [] {}, L"", std::nullopt, 77},
        GuardCase{"UserError", [] { throw MutexNotGrabbed(__FILE__, __LINE__); },
                  L"setup.exe|Error: Another installation/uninstallation session, deployment session, or QV Update "
                  L"Service is running.\nFinish that session and try again.",
                  -12003, 0},
        GuardCase{"WindowsError", [] { throw WindowsError(5, L"opening the log"); },
                  L"setup.exe|Fatal Error. Unhandled Windows Error.\r\n\r\nWindows Error 5: ", 5, 0},
        GuardCase{"OutOfMemory", [] { throw std::bad_alloc(); },
                  L"setup.exe|Not enough memory resources are available to process this command.\r\n\r\n\r\n"
                  L"No details available",
                  8, 0},
        GuardCase{"StandardException", [] { throw std::runtime_error("disk gone"); },
                  L"setup.exe|disk gone\r\n\r\nNo details available", -1, 0},
        GuardCase{"UnknownType", [] { throw 42; }, L"setup.exe|Unknown Error\r\n\r\nNo details available",
                  std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A page-like dialog that places one control itself.
class PlacingDialog : public CBaseDialog {
public:
    using CBaseDialog::CBaseDialog;
    QRect placed{3, 4, 50, 20};

protected:
    BOOL OnInitDialog() override
    {
        CBaseDialog::OnInitDialog();
        ui::Window* own = GetDlgItem(12);
        own->Widget()->setGeometry(placed);
        // The mark tells the base that this control already has its final place; without it the
        // rescaling could change the rectangle just set.
        MarkWindowScaled(own->GetSafeHwnd());
        return TRUE;
    }
};

// Builds a template with three controls in memory, so the font size can be chosen freely; 0 points
// gives a template that names no font.
ui::DialogTemplate TemplateWithFont(int points)
{
    ui::DialogTemplate t;
    t.extended = true;
    t.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
    t.cx = 200;
    t.cy = 100;
    t.caption = L"Scaled";
    t.hasFont = points > 0;
    t.pointSize = static_cast<WORD>(points);
    t.face = L"MS Sans Serif";
    auto item = [](DWORD id, const wchar_t* cls, DWORD style, short x, short y, short cx, short cy) {
        ui::DialogItemTemplate i;
        i.id = id;
        i.className = cls;
        i.style = WS_CHILD | WS_VISIBLE | style;
        i.x = x;
        i.y = y;
        i.cx = cx;
        i.cy = cy;
        i.title = L"Label";
        return i;
    };
    t.items = {item(10, L"Static", 0, 7, 7, 100, 10), item(11, L"Edit", WS_TABSTOP, 7, 20, 100, 14),
               item(12, L"Button", WS_TABSTOP, 120, 40, 50, 14)};
    return t;
}

TEST_F(UiTest, ALargerTemplateFontIsScaledBackToTheReference)
{
    PlacingDialog dialog;
    ASSERT_TRUE(dialog.CreateIndirect(TemplateWithFont(12), nullptr));
    const ui::BaseUnits actual = dialog.ActualUnits();
    const ui::BaseUnits reference = dialog.ReferenceUnits();
    EXPECT_EQ(reference.x, ui::MeasureBaseUnits(ui::QFontFromHandle(ui::DefaultDialogFont())).x);
    EXPECT_GT(actual.x, reference.x);
    EXPECT_GT(actual.y, reference.y);

    const QRect label = dialog.GetDlgItem(10)->Widget()->geometry();
    // The expected value is rounded twice, as the dialog does it: first to pixels of the
    // template's font, then to the reference. With actual.x 7 and reference.x 6, 7 units become 12
    // and then 10, while a direct conversion would give 11.
    EXPECT_EQ(label.left(), MulDiv(MulDiv(7, actual.x, 4), reference.x, actual.x));
    // The right edge is scaled as an edge, 7 + 100 = 107 units, and not as a separate width; the
    // bottom is likewise 7 + 10 = 17.
    EXPECT_EQ(label.left() + label.width(), MulDiv(MulDiv(107, actual.x, 4), reference.x, actual.x));
    EXPECT_EQ(label.top() + label.height(), MulDiv(MulDiv(17, actual.y, 8), reference.y, actual.y));
    // The static takes the application's font; the edit keeps the template's; the placed button its place.
    EXPECT_EQ(QFontInfo(dialog.GetDlgItem(10)->Widget()->font()).pixelSize(),
              QFontInfo(ui::QFontFromHandle(ui::DefaultDialogFont())).pixelSize());
    // 12 points at 96 dpi are 16 pixels.
    EXPECT_EQ(dialog.GetDlgItem(11)->Widget()->font().pixelSize(), MulDiv(12, 96, 72));
    EXPECT_EQ(dialog.GetDlgItem(12)->Widget()->geometry(), dialog.placed);
    EXPECT_TRUE(CBaseDialog::IsWindowScaled(dialog.GetDlgItem(10)->GetSafeHwnd()));

    // Rectangles in dialog units reach the reference scale and come back.
    RECT r{10, 10, 110, 50};
    dialog.MapDialogRectScaled(r);
    EXPECT_EQ(r.right, MulDiv(MulDiv(110, actual.x, 4), reference.x, actual.x));
    dialog.PixelsToDialogUnitsScaled(r);
    // Whole pixels lose a fraction on the way, so the trip back may be off by one unit.
    EXPECT_NEAR(r.right, 110, 1);
    EXPECT_NEAR(r.bottom, 50, 1);

    // A destroyed control leaves the record of scaled windows.
    const HWND label10 = dialog.GetDlgItem(10)->GetSafeHwnd();
    // Windows can give a freed handle value to a new window, so a leftover entry would make an
    // unscaled control pass for a scaled one.
    DestroyWindow(label10);
    EXPECT_FALSE(CBaseDialog::IsWindowScaled(label10));
}

TEST_F(UiTest, WithEqualBaseUnitsNoControlMoves)
{
    CBaseDialog dialog(244, nullptr);
    ASSERT_TRUE(dialog.Create(244, nullptr));
    EXPECT_EQ(dialog.ActualUnits().x, dialog.ReferenceUnits().x);
    EXPECT_EQ(dialog.ActualUnits().y, dialog.ReferenceUnits().y);
    const ui::BaseUnits u = dialog.DialogBaseUnits();
    const QRect later = dialog.GetDlgItem(2)->Widget()->geometry();
    // The width is the difference of two converted edges. With u.x 7, 201 and 271 units become 352
    // and 474, so it is 122, whereas converting 70 units directly would give 123.
    EXPECT_EQ(later, QRect(MulDiv(201, u.x, 4), MulDiv(71, u.y, 8), MulDiv(271, u.x, 4) - MulDiv(201, u.x, 4),
                           MulDiv(85, u.y, 8) - MulDiv(71, u.y, 8)));
}

}  // namespace
