// The feature-tree page over a wixl package with four features (Suite with Documentation under it, Extras, a
// hidden Secret): dialog 102 at two resolutions, the keyboard (Tab, the item menus, Ctrl+Shift+A), the directory
// check when the selection leaves a feature, which later pages it keeps away, the action texts and pictures,
// the spec-file answers, and the disk-space check of Next.
#include "wizard/tests/feature_tree_page_fixture.h"

#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "platform/installer/product_store.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tests/popup_keys.h"
#include "platform/win32/crt_mbcp.h"
#include "platform/win32/file_api.h"
#include "platform/win32/locale.h"
#include "toolbox/GeneralUtilities.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/DiskUsageDialog.h"
#include "wizard/FeatureTreePage.h"
#include "wizard/PageServices.h"
#include "wizard/tests/template_rectangles.h"

#include <QLineEdit>
#include <QTimer>

namespace {

using FeatureTreePage = tree_page_tests::TreePageFixture;

TEST_F(FeatureTreePage, Dialog102StandsOnItsDialogUnitsWithItsTextsWhole)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        SetScreenDpi(dpi);
        frame_.reset();
        COrlaInstallerDlg* page = ShowTree();
        ASSERT_NE(page, nullptr);
        page_tests::ExpectTemplateRectangles(*page, COrlaInstallerDlg::kTemplate);
        EXPECT_EQ(ExtraButtonTexts(), (std::vector<std::wstring>{L"&Disk Cost", L"R&estore Feature Defaults"}));
        EXPECT_EQ(SelectedKey(*page), L"Main");
        EXPECT_TRUE(GetWindowLongW(page->Tree().GetSafeHwnd(), GWL_STYLE) & TVS_SHOWSELALWAYS);
        EXPECT_EQ(Text(*page, 1003), L"The programs of the suite.");
        EXPECT_EQ(Text(*page, 1004), L"Directory for Suite");
        EXPECT_EQ(Text(*page, 1006), L"B&rowse...");
        EXPECT_EQ(page->DirectoryBox().GetWindowText(), Target(L"INSTALLDIR"));
        EXPECT_TRUE(IsWindowEnabled(page->GetDlgItem(1006)->GetSafeHwnd()));
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        // The picture sits between description and action text, centred on the description.
        const QRect picture = page->GetActionPictureRect();
        const QRect description = page->GetDlgItem(1003)->Widget()->geometry();
        const QRect action = page->GetDlgItem(1002)->Widget()->geometry();
        EXPECT_EQ(picture.size(), QSize(125, 32));
        EXPECT_EQ(picture.center().x(), description.center().x());
        EXPECT_GE(picture.top(), description.bottom());
        EXPECT_LE(picture.bottom(), action.top());
        UiPng(*page, dpi);
    }
}

TEST_F(FeatureTreePage, TheKeyboardAloneWalksTheTabOrderOpensMenusAndShowsHiddenFeatures)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    // Tab goes tree, directory box, Browse.
    std::vector<int> order;
    for (ui::Window* w : Frame().TabOrder())
        if (w->Parent() == page) order.push_back(w->GetDlgCtrlID());
    EXPECT_EQ(order, (std::vector<int>{1001, 1005, 1006}));
    page->Tree().Widget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->DirectoryBox().Widget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->GetDlgItem(1006)->Widget());

    // Space and Alt+Down open the selected item's menu; arrows and Enter pick "Remove this feature" (32783).
    for (const auto& opener : {std::make_pair(Qt::Key_Space, Qt::KeyboardModifiers{}),
                               std::make_pair(Qt::Key_Down, Qt::KeyboardModifiers{Qt::AltModifier})}) {
        F(L"Main")->RequestState(3, 2, false);
        std::vector<UINT> offered;
        ui::SetPopupShownHook([&](QWidget* popup) { offered = ui_test::ChooseWithKeys(popup, 32783); });
        Key(*page, opener.first, opener.second);
        ui::SetPopupShownHook(nullptr);
        EXPECT_NE(std::find(offered.begin(), offered.end(), 32783u), offered.end());
        EXPECT_EQ(F(L"Main")->GetActionState(), 2);
        EXPECT_EQ(Text(*page, 1002), L"This feature will not be installed.");
        // Put back for the next opener.
        page->Tree().ExecuteMenuCommand(F(L"Main"), 32773);
    }

    // Ctrl+Shift+A shows the hidden feature, a second press hides it again.
    const UINT shown = page->Tree().GetCount();
    Key(*page, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(page->Tree().GetShowHidden());
    EXPECT_EQ(page->Tree().GetCount(), shown + 1);
    EXPECT_NE(page->Tree().FindItem(F(L"Secret")), nullptr);
    Key(*page, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(page->Tree().GetShowHidden());
    EXPECT_EQ(page->Tree().GetCount(), shown);
    // Ctrl+Shift+D opens the feature peek on the shown feature.
    Key(*page, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(page->DebugDialog(), nullptr);
    EXPECT_TRUE(page->DebugDialog()->Widget()->isVisible());
    page->DebugDialog()->DestroyWindow();
}

TEST_F(FeatureTreePage, LeavingAFeatureChecksItsDirectoryAndGivesItTheTypedOne)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    const std::wstring before = Target(L"INSTALLDIR");
    AnswerBoxes({IDNO});
    Type(page->DirectoryBox(), "C:\\Bad|Name");
    Key(*page, Qt::Key_Down);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].substr(boxes_[0].rfind(L'\n') + 1), PageString(128));
    EXPECT_EQ(SelectedKey(*page), L"Main") << "declining keeps the feature selected";
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), L"C:\\Bad|Name");
    EXPECT_EQ(Target(L"INSTALLDIR"), before);

    // A good directory goes to the feature being left, and the next feature's own shows.
    boxes_.clear();
    Type(page->DirectoryBox(), "C:\\Suite\\");
    Key(*page, Qt::Key_Down);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(SelectedKey(*page), L"Docs");
    EXPECT_EQ(Target(L"INSTALLDIR"), L"C:\\Suite\\");
    std::wstring path;
    F(L"Main")->GetDirectoryPath(path);
    EXPECT_EQ(path, L"C:\\Suite\\");
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), Target(L"DOCSDIR"));
    EXPECT_EQ(Text(*page, 1004), L"Directory for Documentation");
    EXPECT_EQ(page->ShownFeature(), F(L"Docs"));

    // Extras has no directory: its box is read-only and Browse off.
    Key(*page, Qt::Key_Down);
    EXPECT_EQ(SelectedKey(*page), L"Extras");
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), L"");
    EXPECT_FALSE(IsWindowEnabled(page->GetDlgItem(1006)->GetSafeHwnd()));
}

TEST_F(FeatureTreePage, AnInstalledProductShowsItsDirectoryReadOnly)
{
    msi_service::ProductEntry product;
    product.productCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}";
    product.upgradeCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1002}";
    product.version = L"1.0.0";
    product.name = L"Fixture";
    msi_service::ProductStore::PutProduct(product);
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), Target(L"INSTALLDIR"));
    EXPECT_FALSE(IsWindowEnabled(page->GetDlgItem(1006)->GetSafeHwnd()));
    auto* line = qobject_cast<QLineEdit*>(page->DirectoryBox().Widget());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isReadOnly());
}

TEST_F(FeatureTreePage, BrowsePutsTheChosenFolderInTheBoxUnderTheLocalesCodePage)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    CreateDirectoryW(L"C:\\Chosen", nullptr);
    const int before = _getmbcp();
    int during = -1;
    std::wstring started;
    CBrowseForFolderDlg::SetRunner([&](CBrowseForFolderDlg& dialog) {
        during = _getmbcp();
        started = dialog.InitialFolder();
        bool navigated = false;
        return dialog.Accept(L"C:\\Chosen", navigated);
    });
    QWidget* browse = page->GetDlgItem(1006)->Widget();
    QTest::mouseClick(browse, Qt::LeftButton, {}, browse->rect().center());
    EXPECT_EQ(during, KovoToolbox::GetAnsiCodePageForLocale(GetUserDefaultLCID()));
    EXPECT_EQ(_getmbcp(), before);
    EXPECT_EQ(page->DirectoryBox().GetWindowText(), L"C:\\Chosen\\");
    EXPECT_EQ(page->StoredDirectory(), L"C:\\Chosen\\");
}

TEST_F(FeatureTreePage, BackWithARefusedDirectoryStaysAndLeavingTheBoxKeepsOnlyAGoodOne)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    const std::wstring first = page->StoredDirectory();
    EXPECT_EQ(first, Target(L"INSTALLDIR"));
    // Leaving the box checks the text without asking: a good one is kept, a refused one is not.
    AnswerBoxes({});
    Type(page->DirectoryBox(), "C:\\Kept\\");
    QTest::keyClick(page->DirectoryBox().Widget(), Qt::Key_Tab);
    EXPECT_EQ(page->StoredDirectory(), L"C:\\Kept\\");
    Type(page->DirectoryBox(), "C:\\Bad|Name");
    QTest::keyClick(page->DirectoryBox().Widget(), Qt::Key_Tab);
    EXPECT_EQ(page->StoredDirectory(), L"C:\\Kept\\");
    EXPECT_TRUE(boxes_.empty());
    // Back with the refused text asks; No stays on the page with the feature selected.
    AnswerBoxes({IDNO});
    EXPECT_FALSE(page->OnBack());
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(SelectedKey(*page), L"Main");
    // Yes puts the kept directory back, and it goes to the feature as the tree is left.
    AnswerBoxes({IDYES});
    EXPECT_TRUE(page->OnBack());
    EXPECT_EQ(SelectedKey(*page), L"-");
    EXPECT_EQ(Target(L"INSTALLDIR"), L"C:\\Kept\\");
}

TEST_F(FeatureTreePage, AFeatureThatMayNotBeAbsentLocksItsParentToo)
{
    LoadTree(L"/log C:\\setup.log", true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(F(L"Main")->IsAbsentAllowed());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(F(L"Docs")->IsAbsentAllowed());
    EXPECT_FALSE(F(L"Main")->IsAbsentAllowed());
    EXPECT_TRUE(F(L"Extras")->IsAbsentAllowed());
    // The locked features' menus offer no way to remove them; the others' still do.
    auto offersRemoval = [&](const wchar_t* key) {
        for (const auto& row : CMsiFeatureMenu::RowsFor(CMsiFeatureMenu::FactsOf(*F(key)), false))
            if (row.command == 32783) return true;
        return false;
    };
    EXPECT_FALSE(offersRemoval(L"Main"));
    EXPECT_FALSE(offersRemoval(L"Docs"));
    EXPECT_TRUE(offersRemoval(L"Extras"));
    // As the user sees it: Space on the selected Suite opens its menu, without "Remove this feature".
    std::vector<UINT> offered;
    ui::SetPopupShownHook([&](QWidget* popup) {
        for (const auto& e : ui::PopupEntries(popup)) offered.push_back(e.id);
        QTest::keyClick(popup, Qt::Key_Escape);
    });
    Key(*page, Qt::Key_Space);
    ui::SetPopupShownHook(nullptr);
    EXPECT_EQ(offered, (std::vector<UINT>{32772, 32773, 0, 32781}));
}

}  // namespace
