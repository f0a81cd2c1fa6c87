// The templates of the confirm-start (138) and end-executes (259) pages, made as child dialogs at two
// resolutions: every control on its dialog units, the texts whole, nothing overlapping.
#include "platform/ui/layout_check.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/user32.h"
#include "wizard/tests/template_rectangles.h"

namespace {

// One run of the test: a dialog template and the screen resolution it is laid out at.
struct PageTemplateCase {
    UINT id;
    int dpi;
};

class PageTemplates : public UiTest, public ::testing::WithParamInterface<PageTemplateCase> {};

TEST_P(PageTemplates, ControlsStandOnTheirDialogUnits)
{
    const PageTemplateCase c = GetParam();
    // The resolution is set before owner and page are made, so both are made at it.
    SetScreenDpi(c.dpi);
    ui::Window owner;
    owner.Attach(new QWidget, nullptr, 0, 0, L"owner");
    owner.Widget()->resize(900, 700);
    // Qt shows a child only while its parent is visible, so the owner has to be shown first.
    owner.Widget()->show();
    CBaseDialog page(c.id, &owner);
    ASSERT_TRUE(page.Create(c.id, &owner));
    ShowWindow(page.GetSafeHwnd(), SW_SHOW);
    page_tests::ExpectTemplateRectangles(page, c.id);
    // An empty list means no finding; comparing the lists prints the findings themselves when the
    // test fails.
    EXPECT_EQ(ui::CheckLayout(page), std::vector<std::string>{});
    Grab(page.Widget(), "page_template_" + std::to_string(c.id) + "_" + std::to_string(c.dpi));
    page.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(At96And144, PageTemplates,
                         ::testing::Values(PageTemplateCase{138, 96}, PageTemplateCase{138, 144},
                                           PageTemplateCase{259, 96}, PageTemplateCase{259, 144}),
                         [](const auto& info) {
                             // Gives names such as 138_96, since googletest allows only letters,
                             // digits and underscores here.
                             return std::to_string(info.param.id) + "_" + std::to_string(info.param.dpi);
                         });

}  // namespace
