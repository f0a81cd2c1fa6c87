// Panels: loading from the embedded resource or a file, display, attributes, popups, tab
// pages, and discarding a panel from its own callback.
#include <QAbstractButton>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabWidget>
#include <cstdio>
#include <fstream>

#include "test_support.h"

namespace tpx::testing {
namespace {

using PanelTest = EngineTest;

// Loads panels from the sample resource or from files written on the spot, then compares what the
// engine reports with the Qt widget behind the handle. The handle from LoadPanel leads to
// everything else: attributes, popups, tab pages and the menu bar, while bad handles, numbers and
// kinds come back as UIE codes. DiscardSelf serves the test in which a panel goes away during its
// own event; it waits for the commit, so the other events of the click leave the panel standing.
int DiscardSelf(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DiscardPanel(panel);
    return 0;
}

TEST_F(PanelTest, LoadsAPanelOfTheEmbeddedResourceByNumber) {
    int p = LoadPanel(0, "dorvex/../SAMPLE.UIR", MAIN);   // the folder does not matter, the case neither
    ASSERT_GT(p, 0);
    char title[64];
    ASSERT_EQ(GetPanelAttribute(p, ATTR_TITLE, title), 0);
    EXPECT_STREQ(title, "Haupt \"Panel\"");
    // Visible starts at 1, so the 0 expected below proves that the call stored it and that loading
    // alone shows nothing.
    int w = 0, h = 0, visible = 1;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 400);
    EXPECT_EQ(visible, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    EXPECT_TRUE(PanelWidget(p)->isVisible());
    EXPECT_EQ(PanelWidget(p)->windowTitle(), "Haupt \"Panel\"");
    // Two loads of one panel are two panels.
    int q = LoadPanel(0, "sample.uir", MAIN);
    EXPECT_GT(q, 0);
    EXPECT_NE(q, p);
}

TEST_F(PanelTest, FailuresAreNegativeCodes) {
    EXPECT_EQ(LoadPanel(0, "missing.uir", 1), UIEResourceNotFound);
    EXPECT_EQ(LoadPanel(0, "sample.uir", 99), UIEPanelNotFound);
    // Resource and panel number are good here, so the code can come from the unknown parent handle
    // alone.
    EXPECT_EQ(LoadPanel(12345, "sample.uir", MAIN), UIEHandleInvalid);
    std::string path = ::testing::TempDir() + "broken.uir";
    // The panel line is well formed; one control of an unknown kind is enough to refuse the whole
    // file.
    std::ofstream(path) << "panel P 1\ncontrol X joystick\n";
    EXPECT_EQ(LoadPanel(0, path.c_str(), 1), UIEResourceInvalid);
    EXPECT_EQ(DisplayPanel(777), UIEHandleInvalid);
    EXPECT_EQ(SetPanelAttribute(777, ATTR_TITLE, "x"), UIEHandleInvalid);
}

TEST_F(PanelTest, AResourceFileOnDiskLoadsToo) {
    std::string path = ::testing::TempDir() + "ondisk.uir";
    std::ofstream(path) << "panel P 4\n  title = Von Platte\ncontrol B button\n  label = __Los\n";
    int p = LoadPanel(0, path.c_str(), 4);
    ASSERT_GT(p, 0);
    char label[32];
    // The first control of the file answers to number 2. The attribute gives back the label as
    // written, with its two underscores, while the Qt button carries them as its & shortcut mark.
    ASSERT_EQ(GetCtrlAttribute(p, 2, ATTR_LABEL_TEXT, label), 0);
    EXPECT_STREQ(label, "__Los");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(ControlWidget(p, 2))->text(), "&Los");
}

TEST_F(PanelTest, AttributesRoundTrip) {
    int p = LoadPanel(0, "sample.uir", DIALOG);
    ASSERT_EQ(SetPanelAttribute(p, ATTR_TITLE, "Neu"), 0);
    ASSERT_EQ(SetPanelAttribute(p, ATTR_WIDTH, 333), 0);
    // Setting the attribute is enough to show the panel; DisplayPanel is not called in this test.
    ASSERT_EQ(SetPanelAttribute(p, ATTR_VISIBLE, 1), 0);
    char title[16];
    int w = 0, visible = 0;
    GetPanelAttribute(p, ATTR_TITLE, title);
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    EXPECT_STREQ(title, "Neu");
    EXPECT_EQ(w, 333);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(SetPanelAttribute(p, 99999, 1), UIEInvalidAttribute);
}

TEST_F(PanelTest, TabPagesArePanelsOfTheirOwn) {
    int p = LoadPanel(0, "sample.uir", MAIN);
    int page1 = 0, page2 = 0;
    ASSERT_EQ(GetPanelHandleFromTabPage(p, MAIN_PORTS, 0, &page1), 0);
    ASSERT_EQ(GetPanelHandleFromTabPage(p, MAIN_PORTS, 1, &page2), 0);
    EXPECT_NE(page1, page2);
    // Pages count from 0, so with two of them index 2 is the first one out of range.
    EXPECT_EQ(GetPanelHandleFromTabPage(p, MAIN_PORTS, 2, &page2), UIEIndexOutOfRange);
    EXPECT_EQ(GetPanelHandleFromTabPage(p, MAIN_OK, 0, &page2), UIETypeMismatch);
    // A control on a page is reached through the handle of the page, not that of the panel around
    // it.
    ASSERT_EQ(SetCtrlVal(page1, PAGE1_VALUE, 42), 0);
    int v = 0;
    GetCtrlVal(page1, PAGE1_VALUE, &v);
    EXPECT_EQ(v, 42);
    auto tabs = qobject_cast<QTabWidget*>(ControlWidget(p, MAIN_PORTS));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Seite 2");
    // Discarding the panel discards its pages.
    DiscardPanel(p);
    EXPECT_EQ(SetCtrlVal(page1, PAGE1_VALUE, 1), UIEHandleInvalid);
}

TEST_F(PanelTest, APanelMayDiscardItselfFromItsOwnCallback) {
    int p = LoadPanel(0, "sample.uir", DIALOG);
    DisplayPanel(p);
    InstallCtrlCallback(p, DIALOG_JA, DiscardSelf, nullptr);
    // The click has to come back in order although the callback discards the panel while the click
    // is still being delivered.
    ASSERT_TRUE(Click(p, DIALOG_JA));
    // The handle is dead at once, before any further events are processed.
    EXPECT_EQ(DisplayPanel(p), UIEHandleInvalid);
    ProcessSystemEvents();   // the widget goes later, without harm
}

TEST_F(PanelTest, PopupsStackAndOnlyLeaveWhenRemoved) {
    int a = LoadPanel(0, "sample.uir", DIALOG);
    int b = LoadPanel(0, "sample.uir", DIALOG);
    ASSERT_EQ(InstallPopup(a), 0);
    ASSERT_EQ(InstallPopup(b), 0);
    EXPECT_EQ(PanelWidget(b)->windowModality(), Qt::ApplicationModal);
    // With 0 the popup installed last goes, here b, and the one below stays visible.
    ASSERT_EQ(RemovePopup(0), 0);
    EXPECT_FALSE(PanelWidget(b)->isVisible());
    EXPECT_TRUE(PanelWidget(a)->isVisible());
    ASSERT_EQ(RemovePopup(1), 0);
    EXPECT_FALSE(PanelWidget(a)->isVisible());
    // Nothing is left on the stack, which is reported as an error rather than ignored.
    EXPECT_EQ(RemovePopup(0), UIENotAPopup);
    // The panels stay loaded.
    EXPECT_EQ(DisplayPanel(a), 0);
}

TEST_F(PanelTest, MenuBarComesWithThePanel) {
    int p = LoadPanel(0, "sample.uir", MAIN);
    int bar = GetPanelMenuBar(p);
    ASSERT_GT(bar, 0);
    auto window = qobject_cast<QMainWindow*>(PanelWidget(p));
    ASSERT_NE(window->menuBar(), nullptr);
    // QMainWindow makes an empty bar when asked for one it lacks, so the two entries are what
    // prove that the menus were loaded.
    QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&Datei");
    // A panel without a menu bar gives 0, not a negative code.
    EXPECT_EQ(GetPanelMenuBar(LoadPanel(0, "sample.uir", DIALOG)), 0);
}

}  // namespace
}  // namespace tpx::testing
