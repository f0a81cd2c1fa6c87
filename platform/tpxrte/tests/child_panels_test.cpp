// A panel loaded into another is a child panel: it lies inside its parent with a frame and a title bar of its
// own, which the user drags to move it; the pages of a tab control stay unframed. The layout check reads a
// child's title and its place in its parent. With TPX_PNG_DIR set, the parent is grabbed to child_panel.png.
#include <QMainWindow>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace tpx::testing {
namespace {

using ChildPanelTest = EngineTest;

// A child of MAIN at a place with room for its frame and title bar, shown with its parent.
struct ShownChild {
    int parent = 0;
    int child = 0;
};

ShownChild ShowChildInMain(int top, int left, int width, int height) {
    ShownChild shown;
    shown.parent = LoadPanel(0, "sample.uir", MAIN);
    shown.child = LoadPanel(shown.parent, "sample.uir", DIALOG);
    SetPanelAttribute(shown.child, ATTR_TOP, top);
    SetPanelAttribute(shown.child, ATTR_LEFT, left);
    SetPanelAttribute(shown.child, ATTR_WIDTH, width);
    SetPanelAttribute(shown.child, ATTR_HEIGHT, height);
    DisplayPanel(shown.parent);
    DisplayPanel(shown.child);
    QApplication::processEvents();
    return shown;
}

TEST_F(ChildPanelTest, AChildPanelHasAFrameAndATitleBarOfItsOwnInsideItsParent) {
    const ShownChild shown = ShowChildInMain(80, 120, 300, 220);
    ASSERT_GT(shown.child, 0);
    QWidget* window = PanelWidget(shown.child);
    QWidget* canvas = window->parentWidget();
    ASSERT_NE(canvas, nullptr);
    EXPECT_TRUE(LayoutProblems(shown.child).empty());
    for (const std::string& problem : LayoutProblems(shown.child)) ADD_FAILURE() << problem;

    // The panel's inside keeps the place and size its attributes give; frame and title bar lie around it.
    QWidget* ja = ControlWidget(shown.child, DIALOG_JA);
    const QPoint jaInParent = ja->mapTo(canvas, QPoint(0, 0));
    EXPECT_EQ(jaInParent, QPoint(120 + 20, 80 + 20));
    const QRect frame = window->geometry();
    EXPECT_LT(frame.top(), 80 - QFontMetrics(window->font()).height());
    EXPECT_EQ(frame.left(), 120 - 3);
    EXPECT_EQ(frame.width(), 300 + 2 * 3);

    // The title bar shows in the highlight colour with the title's text in it; the panel's inside does not.
    const QImage picture = PanelWidget(shown.parent)->grab().toImage();
    const QPoint origin = canvas->mapTo(PanelWidget(shown.parent), QPoint(0, 0));
    const QColor bar = window->palette().color(QPalette::Active, QPalette::Highlight);
    const int barY = origin.y() + 80 - 3 - QFontMetrics(window->font()).height() / 2 - 2;
    EXPECT_EQ(picture.pixelColor(origin.x() + 120 + 250, barY), bar);
    int textPixels = 0;
    for (int x = origin.x() + 120; x < origin.x() + 120 + 80; ++x)
        for (int y = barY - 5; y <= barY + 5; ++y)
            textPixels += picture.pixelColor(x, y) != bar;
    EXPECT_GT(textPixels, 10);
    // The inside is the panel's own, opaque over the parent's controls beneath it.
    const QColor inside = window->palette().color(QPalette::Window);
    for (const QPoint at : {QPoint(250, 150), QPoint(150, 190), QPoint(10, 100)})
        EXPECT_EQ(picture.pixelColor(origin + QPoint(120, 80) + at), inside) << at.x() << "," << at.y();
    if (const char* dir = std::getenv("TPX_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        picture.save(QString::fromStdString((std::filesystem::path(dir) / "child_panel.png").string()));
    }
}

TEST_F(ChildPanelTest, TheUserDragsAChildByItsTitleBar) {
    const ShownChild shown = ShowChildInMain(80, 120, 300, 220);
    QWidget* window = PanelWidget(shown.child);
    const QPoint grip(60, 3 + QFontMetrics(window->font()).height() / 2);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(window, grip + QPoint(30, 25));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip + QPoint(30, 25));
    int top = 0, left = 0;
    GetPanelAttribute(shown.child, ATTR_TOP, &top);
    GetPanelAttribute(shown.child, ATTR_LEFT, &left);
    EXPECT_EQ(top, 80 + 25);
    EXPECT_EQ(left, 120 + 30);
    // A press on the panel's inside moves nothing.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QTest::mouseMove(window, QPoint(190, 190));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(190, 190));
    GetPanelAttribute(shown.child, ATTR_TOP, &top);
    EXPECT_EQ(top, 80 + 25);
}

TEST_F(ChildPanelTest, TheLayoutCheckFindsACutTitleAndAChildOutsideItsParent) {
    const ShownChild narrow = ShowChildInMain(80, 120, 300, 220);
    SetPanelAttribute(narrow.child, ATTR_TITLE, "Ein Titel, der viel zu lang ist für die schmale Titelleiste des Panels");
    bool cut = false;
    for (const std::string& problem : LayoutProblems(narrow.child)) cut = cut || problem.rfind("DIALOG: title needs", 0) == 0;
    EXPECT_TRUE(cut);
    SetPanelAttribute(narrow.child, ATTR_TITLE, "Dialog");
    SetPanelAttribute(narrow.child, ATTR_LEFT, 500);
    bool outside = false;
    for (const std::string& problem : LayoutProblems(narrow.child))
        outside = outside || problem.find("reaches out of its parent") != std::string::npos;
    EXPECT_TRUE(outside);
}

TEST_F(ChildPanelTest, TabPagesStayUnframed) {
    int p = LoadPanel(0, "sample.uir", MAIN);
    int page = 0;
    ASSERT_EQ(GetPanelHandleFromTabPage(p, MAIN_PORTS, 0, &page), 0);
    auto window = qobject_cast<QMainWindow*>(PanelWidget(page));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->contentsMargins(), QMargins());
}

}  // namespace
}  // namespace tpx::testing
