// The feature-tree page by keys alone, each sent to whatever has the focus: the arrows walk the tree row by row
// (the page's selection check must leave the keyboard where it was), a directory typed while generating an
// answer file comes back when its feature is selected again and is what is written, and Enter after
// "R&estore Feature Defaults" presses that button again, as the page's steps make it the default.
#include "wizard/tests/feature_tree_page_fixture.h"

#include <QLineEdit>

namespace {

using FeatureTreeKeys = tree_page_tests::TreePageFixture;

void PressOnFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the keyboard";
    QTest::keyClick(focus, key, modifiers);
}

TEST_F(FeatureTreeKeys, DownThreeTimesMovesThreeRows)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    // The hidden feature too, so that there are four rows: Suite, Documentation, Extras, Secret.
    Key(*page, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    PressOnFocus(Qt::Key_Home);
    ASSERT_EQ(SelectedKey(*page), L"Secret") << "a hidden feature's Display of 0 puts it first";
    ASSERT_EQ(QApplication::focusWidget(), page->Tree().Widget());
    std::vector<std::wstring> rows;
    for (int i = 0; i < 3; ++i) {
        PressOnFocus(Qt::Key_Down);
        rows.push_back(SelectedKey(*page));
    }
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"Main", L"Docs", L"Extras"}));
    EXPECT_EQ(QApplication::focusWidget(), page->Tree().Widget());
    // Up goes back the same way, and a refused directory keeps both the row and the keyboard.
    PressOnFocus(Qt::Key_Up);
    EXPECT_EQ(SelectedKey(*page), L"Docs");
    AnswerBoxes({IDNO});
    Type(page->DirectoryBox(), "C:\\Bad|Name");
    page->Tree().Widget()->setFocus();
    PressOnFocus(Qt::Key_Up);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(SelectedKey(*page), L"Docs");
    EXPECT_EQ(QApplication::focusWidget(), page->Tree().Widget());
}

TEST_F(FeatureTreeKeys, ATypedAnswerDirectoryComesBackAndIsTheOneWritten)
{
    COrlaInstallerDlg* page = ShowGenerating();
    ASSERT_NE(page, nullptr);
    for (CFeature* f = distribution_->GetFeatureTree()->GetNext(nullptr); f; f = distribution_->GetFeatureTree()->GetNext(f))
        f->specFileOutputState = 5;
    Type(page->DirectoryBox(), "D:\\Suite\\");
    QTest::keyClick(page->DirectoryBox().Widget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), page->Tree().Widget());
    PressOnFocus(Qt::Key_Down);
    EXPECT_EQ(SelectedKey(*page), L"Docs");
    PressOnFocus(Qt::Key_Up);
    EXPECT_EQ(SelectedKey(*page), L"Main");
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), L"D:\\Suite\\");
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
    UiPng(*page, 96);
    // A feature without a directory: the box stays enabled, as the page's steps say, but takes no text.
    PressOnFocus(Qt::Key_Down);
    PressOnFocus(Qt::Key_Down);
    EXPECT_EQ(SelectedKey(*page), L"Extras");
    auto* line = qobject_cast<QLineEdit*>(page->DirectoryBox().Widget());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isEnabled());
    EXPECT_TRUE(line->isReadOnly());
    EXPECT_FALSE(IsWindowEnabled(page->GetDlgItem(COrlaInstallerDlg::kBrowseId)->GetSafeHwnd()));
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(HostFileBytes(L"C:\\answers.ini"),
              Utf16Bom(L"[Directories]\r\nMain=D:\\Suite\\\r\nDocs=" + Target(L"DOCSDIR") +
                       L"\r\n[Features]\r\nMain=\r\nDocs=\r\nExtras=\r\n"));
}

// Enabling a frame button makes it the default button with the focus, and restoring enables the restore
// button last: so Enter after "R&estore Feature Defaults" restores again, as the steps have it.
TEST_F(FeatureTreeKeys, EnterAfterRestoringDefaultsRestoresAgain)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    page->Tree().ExecuteMenuCommand(F(L"Main"), 32783);
    ASSERT_EQ(F(L"Main")->GetActionState(), 2);
    ClickExtra(page->RestoreDefaultsButton());
    EXPECT_EQ(F(L"Main")->GetActionState(), 3);
    const LRESULT defaultId = Frame().SendMessage(DM_GETDEFID);
    EXPECT_EQ(LOWORD(defaultId), page->RestoreDefaultsButton());
    page->Tree().ExecuteMenuCommand(F(L"Main"), 32783);
    PressOnFocus(Qt::Key_Return);
    EXPECT_EQ(F(L"Main")->GetActionState(), 3);
    EXPECT_EQ(Frame().GetCurrentPage(), page);
}

}  // namespace
