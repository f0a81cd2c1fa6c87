// What the feature-tree page decides over the wixl package of its page tests: the sentence and picture for each
// pair of states, which later pages it keeps away, the spec file a generating run writes, "R&estore Feature
// Defaults" renewing the shown feature, and Next asking the engine's disk-space check, whose dialog decides.
#include "wizard/tests/feature_tree_page_fixture.h"

#include "engine/FeatureTree.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/list_view.h"
#include "wizard/DiskUsageDialog.h"
#include "wizard/FeatureTreePage.h"

#include <QTimer>

namespace {

using tree_page_tests::TreePageFixture;

// An empty subclass, so that these tests run under a suite name of their own while the loading,
// showing and typing helpers stay in the shared fixture; googletest builds a fresh fixture object
// for each test.
class FeatureTreePageAnswers : public TreePageFixture {};

// One row of the table below: a feature's installed and action state, then the sentence's number
// and the picture expected. A picture is either one number in single with from and to at 0, or
// single at 0 with a from and to pair joined by an arrow. A text of 0 means that there is no
// sentence.
struct ActionCase {
    int installed;
    int action;
    UINT text;
    int single;
    int from;
    int to;
};

TEST_F(FeatureTreePageAnswers, EachPairOfStatesHasItsSentenceAndPicture)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    // The states are written straight into the feature, and the two Choose functions are asked
    // directly, so the table needs no selection and no menu command. Only the later steps go
    // through the page.
    CFeature& f = *F(L"Extras");
    // Equal states give a single picture, different ones a pair. State 2 has three pictures: 230
    // alone, 232 as the start and 228 as the end, so 2 to 3 gives 232 and 227 while 3 to 2 gives
    // 227 and 228. An installed state of -1 going to 3 has the sentence of 1 but the start picture
    // of 2. The unknown action 5 has no sentence and repeats the start picture, 227 to 227.
    const ActionCase cases[] = {
        {2, 1, 201, 0, 232, 229},  {2, 2, 226, 230, 0, 0}, {2, 3, 203, 0, 232, 227}, {2, 4, 202, 0, 232, 225},
        {3, 1, 215, 0, 227, 229},  {3, 2, 214, 0, 227, 228}, {3, 3, 217, 227, 0, 0}, {3, 4, 216, 0, 227, 225},
        {4, 1, 211, 0, 225, 229},  {4, 2, 210, 0, 225, 228}, {4, 3, 213, 0, 225, 227}, {4, 4, 212, 225, 0, 0},
        {1, 1, 206, 229, 0, 0},    {1, 2, 205, 0, 229, 228}, {1, 3, 208, 0, 229, 227}, {1, 4, 207, 0, 229, 225},
        {-1, 3, 208, 0, 232, 227}, {-1, -1, 0, 230, 0, 0},  {3, 5, 0, 0, 227, 227},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.installed) + " -> " + std::to_string(c.action));
        f.installedState = c.installed;
        f.actionState = c.action;
        EXPECT_EQ(COrlaInstallerDlg::ChooseActionText(f, false), c.text);
        const COrlaInstallerDlg::ActionPicture p = COrlaInstallerDlg::ChooseActionPicture(f, false);
        EXPECT_EQ(std::vector<int>({p.single, p.from, p.to, p.icon}), std::vector<int>({c.single, c.from, c.to, 0}));
    }
    // In spec-file generation the recorded state decides.
    const std::pair<int, std::pair<UINT, int>> generating[] = {
        {2, {7, 228}}, {3, {286, 227}}, {-7, {8, 230}}, {5, {0, 298}}};
    // The table's last row leaves the feature at 3 and 5, and these answers still differ from each
    // other, so they come from specFileOutputState alone. State 5 has a picture, 298, but no
    // sentence.
    for (const auto& [state, expected] : generating) {
        f.specFileOutputState = state;
        EXPECT_EQ(COrlaInstallerDlg::ChooseActionText(f, true), expected.first) << state;
        EXPECT_EQ(COrlaInstallerDlg::ChooseActionPicture(f, true).single, expected.second) << state;
    }
    // What the page shows follows the feature's change.
    f.installedState = 3;
    // The pair 3 and 2 is the table's 214, checked here as the sentence the user reads.
    f.actionState = 2;
    page->Tree().SelectFeature(&f);
    EXPECT_EQ(page->GetDlgItem(COrlaInstallerDlg::kActionTextId)->GetWindowText(), L"This feature will be completely removed.");
    // The arrow picture: the from-picture, the arrow and the to-picture, each with its teal left out.
    const QImage picture = page->PictureBitmap().Image();
    ASSERT_EQ(picture.size(), QSize(125, 32));
    // The top right corner serves as the background colour, against which the middle of the 125 by
    // 32 picture must differ.
    const QRgb face = picture.pixel(124, 0);
    EXPECT_NE(picture.pixel(62, 16), face) << "the arrow";
    for (int x = 0; x < 125; ++x)
        for (int y = 0; y < 32; ++y) ASSERT_NE(QColor(picture.pixel(x, y)), QColor(0, 128, 128)) << x << "," << y;
    // The arrow stays left of the to-picture, which is drawn over its right part: none of it sticks out there.
    for (const std::pair<int, int>& change : {std::pair{2, 4}, std::pair{2, 3}, std::pair{3, 2}, std::pair{4, 1}}) {
        f.installedState = change.first;
        f.actionState = change.second;
        // Going by way of Main makes the next call a real change of selection. The states were
        // changed behind the page's back, and selecting the feature already selected might leave
        // the old picture standing.
        page->Tree().SelectFeature(F(L"Main"));
        page->Tree().SelectFeature(&f);
        const QImage changed = page->PictureBitmap().Image();
        int arrow = 0;
        // The scan starts at column 50, past the from-picture, and looks for the arrow's yellow.
        // The to-picture takes the last 50 columns, 75 to 124, so the arrow may show only in 50 to
        // 74.
        for (int x = 50; x < 125; ++x)
            for (int y = 0; y < 32; ++y)
                if (QColor(changed.pixel(x, y)) == QColor(255, 220, 0)) {
                    EXPECT_LT(x, 75) << change.first << " -> " << change.second << " at " << x << "," << y;
                    ++arrow;
                }
        // Without this count the test would also pass with no arrow drawn at all. The 25 open
        // columns hold 25 * 32 = 800 pixels, of which more than 100 must be yellow.
        EXPECT_GT(arrow, 100) << change.first << " -> " << change.second;
    }
}

// A linked distribution's fake feature, its menu offering one alternative of each type: the sentence and the
// picture follow the selected alternative's type, the icons drawn whole at (46, 0) and nothing else.
TEST_F(FeatureTreePageAnswers, ALinkedDistributionsFeatureShowsItsSelectedAlternative)
{
    // Each extra table is given as exported text: column names, column types, table name with its
    // keys, then the rows. The rows form a chain: Linked, of type 2, refers to RL, RL names menu
    // M1 and the distribution Second, M1 starts on I1 and lists I0 to I3, and those have the types
    // 0 to 3 in their display order.
    LoadTree(L"/log C:\\setup.log", false,
             {{"QVFakeFeature", "Feature_\tType\tReference_\ns38\ti2\ts72\nQVFakeFeature\tFeature_\nLinked\t2\tRL\n"},
              {"QVFakeFeatureLinkDist", "Reference\tMenu_\tLinkedDistribution\ns72\ts72\ts72\nQVFakeFeatureLinkDist\tReference\n"
                                        "RL\tM1\tSecond\n"},
              {"QVFakeFeatureMenu", "Menu\tDefaultMenuItem_\ns72\tS72\nQVFakeFeatureMenu\tMenu\nM1\tI1\n"},
              {"QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_\ns72\ts72\nQVFakeFeatureMenuMenuItem\tMenu_\tMenuItem_\n"
                                            "M1\tI0\nM1\tI1\nM1\tI2\nM1\tI3\n"},
              {"QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder\ns72\tL64\ti2\ti4\ti2\nQVFakeFeatureMenuItem\tMenuItem\n"
                                        "I0\tSkip\t0\t-1\t1\nI1\tAll\t1\t100\t2\nI2\tTypical\t2\t3\t3\nI3\tChoose\t3\t3\t4\n"}});
    ASSERT_FALSE(HasFatalFailure());
    CConfigInfo::LinkedDistributionInfo* linkedInfo = config_->GetLinkedDistributionInfo();
    ASSERT_NE(linkedInfo, nullptr);
    // The name must match the LinkedDistribution column above. The entry is made before the
    // choices are created, as they are handed this same linkedInfo.
    linkedInfo->GetLinkedDistributions()[L"Second"] = CLinkedDistribution();
    // This feature lives on the stack but is hung into the distribution's own tree further down,
    // so it has to be taken out again before the test returns.
    CFeature linked;
    linked.name = L"Linked";
    linked.title = L"Second distribution";
    linked.display = 1;
    linked.level = 1;
    linked.fakeType = 2;
    MergedTableCache cache;
    linked.fakeChoices = LinkedDistFakeFeatureChoices::Create(distribution_->GetSession(), linked, false, cache, linkedInfo, 3);
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(linked.fakeChoices);
    ASSERT_NE(choices, nullptr);
    // All four menu items become alternatives, the one with level -1 included, so the index used
    // below runs in step with the types 0 to 3.
    ASSERT_EQ(choices->GetCount(), 4u);
    CFeature* main = F(L"Main");
    // Kept so that the sibling chain can be put back at the end. The insertion comes before
    // ShowTree so that the page fills its tree with the linked feature already in place.
    CFeature* after = main->nextSibling;
    main->InsertAfter(&linked);
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    struct Expected {
        const wchar_t* text;
        int single;
        int icon;
    };
    // In the menu's order: Skip, All, Typical, Choose. Only Skip uses a bitmap, the 230 of a
    // feature that stays uninstalled; the other three use an icon, and none has an arrow pair.
    const Expected expected[] = {
        {L"You will not be prompted to insert this distribution.", 230, 0},
        {L"This distribution will install with all options.", 0, 236},
        {L"This distribution will install with the typical options.", 0, 237},
        {L"You will be prompted to select features to install from this distribution.", 0, 503},
    };
    for (size_t i = 0; i < choices->GetCount(); ++i) {
        SCOPED_TRACE("alternative " + std::to_string(i));
        choices->Select(i);
        const COrlaInstallerDlg::ActionPicture chosen = COrlaInstallerDlg::ChooseActionPicture(linked, false);
        EXPECT_EQ(std::vector<int>({chosen.single, chosen.from, chosen.to, chosen.icon}),
                  std::vector<int>({expected[i].single, 0, 0, expected[i].icon}));
        // Select changes only the choices object, so the selection leaves the feature and returns
        // to make the page read the new alternative.
        page->Tree().SelectFeature(main);
        page->Tree().SelectFeature(&linked);
        EXPECT_EQ(page->GetDlgItem(COrlaInstallerDlg::kActionTextId)->GetWindowText(), expected[i].text);
        const QImage picture = page->PictureBitmap().Image();
        std::filesystem::create_directories(std::filesystem::path(KOVO_BINARY_DIR) / "screens");
        // A copy enlarged four times, for looking at by eye; no check depends on it.
        picture.scaled(500, 128).save(QString::fromStdString(
            (std::filesystem::path(KOVO_BINARY_DIR) / "screens" / ("tree_page_linked_" + std::to_string(i) + ".png")).string()));
        // The bottom right corner is background in both layouts, as the bitmap ends before column
        // 87 and the icon before column 78.
        const QRgb face = picture.pixel(124, 31);
        // Where the picture draws: the bitmap's 50 columns from 37 or the icon's 32 from 46; its colours reach
        // both ends of the drawn rows' span.
        const int left = expected[i].icon ? 46 : 37;
        // Both are centred in the 125 columns, rounded down: (125 - 32) / 2 = 46 and (125 - 50) /
        // 2 = 37.
        const int width = expected[i].icon ? 32 : 50;
        int drawn = 0;
        for (int x = 0; x < 125; ++x)
            for (int y = 0; y < 32; ++y) {
                // A pixel of the picture that happens to have the background colour is not
                // counted, so the total is a lower bound, and the limit of 150 lies well under the
                // icon's 32 * 32 = 1024.
                if (picture.pixel(x, y) == face) continue;
                ASSERT_NE(QColor(picture.pixel(x, y)), QColor(0, 128, 128)) << x << "," << y;
                EXPECT_TRUE(x >= left && x < left + width) << x << "," << y;
                ++drawn;
            }
        EXPECT_GT(drawn, 150);
    }
    // The order matters: first the chain is closed over the local feature, then the tree is filled
    // again, so that neither the distribution nor the page still points at it when it goes out of
    // scope.
    main->nextSibling = after;
    linked.nextSibling = nullptr;
    page->Tree().Populate(distribution_->GetFeatureTree());
    linkedInfo->GetLinkedDistributions().erase(L"Second");
}

TEST_F(FeatureTreePageAnswers, NothingToChangeKeepsTheLicencesAndTheProgressPageAway)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    // Asks the page about three later states and puts each answer into words. VetoState returns
    // whether the page has an opinion and gives the verdict through show, which starts as true, so
    // "skipped" proves that the page itself set it to false.
    auto vetoes = [&] {
        std::vector<std::string> answers;
        for (int state : {10, 11, 16}) {
            bool show = true;
            const bool veto = page->VetoState(state, show);
            answers.push_back(std::to_string(state) + (veto ? (show ? " shown" : " skipped") : " no opinion"));
        }
        // State 15 is asked on every call, whatever the features are set to, and must never be
        // vetoed. EXPECT is needed here, as a fatal ASSERT cannot stand in a lambda that returns a
        // value.
        bool show = true;
        EXPECT_FALSE(page->VetoState(15, show));
        return answers;
    };
    // Every feature goes local: the part changes.
    EXPECT_EQ(vetoes(), (std::vector<std::string>{"10 no opinion", "11 no opinion", "16 no opinion"}));
    // Nothing installed and nothing chosen: nothing changes.
    for (CFeature* f = distribution_->GetFeatureTree()->GetNext(nullptr); f; f = distribution_->GetFeatureTree()->GetNext(f))
        f->actionState = f->installedState = 2;
    // With both states at 2 in every feature, no action differs from what is installed.
    EXPECT_EQ(vetoes(), (std::vector<std::string>{"10 skipped", "11 skipped", "16 skipped"}));
    // A linked distribution to install still needs the first licence page and the progress page.
    CConfigInfo::LinkedDistributionInfo* linked = config_->GetLinkedDistributionInfo();
    ASSERT_NE(linked, nullptr);
    // The index operator creates the entry. The features still change nothing, so this flag alone
    // turns 10 and 16 back to "no opinion" while 11 stays skipped.
    linked->GetLinkedDistributions()[L"Second"].SetInstall(true);
    EXPECT_EQ(vetoes(), (std::vector<std::string>{"10 no opinion", "11 skipped", "16 no opinion"}));
    linked->GetLinkedDistributions().erase(L"Second");
}

TEST_F(FeatureTreePageAnswers, AGeneratingRunWritesDirectoriesThenFeaturesWithDefaultsLastAndNoHiddenOne)
{
    COrlaInstallerDlg* page = ShowGenerating();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ExtraButtonTexts(), std::vector<std::wstring>{L"R&estore Feature Defaults"});
    ASSERT_NE(page->GetSpecFileHelp(), nullptr);
    EXPECT_EQ(page->GetSpecFileHelp()->GetDlgItem(1109)->GetWindowText(),
              L"All features that might be visible are displayed above. A feature marked as Default will behave as in "
              L"normal installation mode.\r\n\r\nLeave the directory location blank to use the default directory at "
              L"installation.");
    EXPECT_EQ(ui::CheckLayout(*page->GetSpecFileHelp()), std::vector<std::string>{});
    // One state for each outcome in the file: 3 is written as Local, -7 as NoChange and 5 as an
    // empty value. Secret has a state that could be written, yet must be missing because it is
    // hidden.
    F(L"Main")->specFileOutputState = 3;
    F(L"Docs")->specFileOutputState = 5;
    F(L"Extras")->specFileOutputState = -7;
    F(L"Secret")->specFileOutputState = 2;
    // Nothing is checked while generating: any text is the answer.
    Type(page->DirectoryBox(), "C:\\Bad|Name");
    // Leaving Main has to store the text just typed for it before the box shows the directory of
    // Docs; both texts are expected in the file.
    Key(*page, Qt::Key_Down);
    EXPECT_EQ(SelectedKey(*page), L"Docs");
    Type(page->DirectoryBox(), "D:\\Docs\\");
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(SelectedKey(*page), L"-");
    // Extras comes before Docs although the tree has them the other way round, because the
    // default, Docs, is moved to the end. Extras has no line under [Directories], as it has no
    // directory of its own.
    EXPECT_EQ(HostFileBytes(L"C:\\answers.ini"),
              Utf16Bom(L"[Directories]\r\nMain=C:\\Bad|Name\r\nDocs=D:\\Docs\\\r\n[Features]\r\nMain=Local\r\n"
                       L"Extras=NoChange\r\nDocs=\r\n"));
}

TEST_F(FeatureTreePageAnswers, RestoringDefaultsRenewsTheFirstFeatureThoughTheSelectionStays)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(SelectedKey(*page), L"Main");
    // The menu command takes Main to action state 2, which gives the button something to restore.
    page->Tree().ExecuteMenuCommand(F(L"Main"), 32783);
    EXPECT_EQ(F(L"Main")->GetActionState(), 2);
    EXPECT_EQ(Text(*page, COrlaInstallerDlg::kActionTextId), L"This feature will not be installed.");
    ClickExtra(page->RestoreDefaultsButton());
    // Main is selected before and after, so no change of selection can renew the sentence;
    // restoring has to do that itself, or the text would still say that the feature will not be
    // installed.
    EXPECT_EQ(SelectedKey(*page), L"Main");
    EXPECT_EQ(F(L"Main")->GetActionState(), 3);
    EXPECT_EQ(Text(*page, COrlaInstallerDlg::kActionTextId), L"This feature will be installed on the local hard drive.");
    // The buttons are back as they were.
    EXPECT_TRUE(IsWindowEnabled(Frame().GetDlgItem(static_cast<int>(page->RestoreDefaultsButton()))->GetSafeHwnd()));
    EXPECT_TRUE(IsWindowEnabled(Frame().GetDlgItem(static_cast<int>(page->DiskCostButton()))->GetSafeHwnd()));
    EXPECT_TRUE(IsWindowEnabled(page->GetDlgItem(COrlaInstallerDlg::kBrowseId)->GetSafeHwnd()));
    EXPECT_TRUE(IsWindowEnabled(Frame().GetDlgItem(3)->GetSafeHwnd()));
    // The tree's "Show dependent features..." and "Show broken dependencies..." reach their dialogs through the page.
    PostMessageW(page->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(kShowDependentsCommand, 0), 0);
    // PostMessageW only queues the command, so the dialog does not exist until the queue is
    // served.
    ui::ServeMessages();
    ASSERT_NE(page->DependentsDialog(), nullptr);
    EXPECT_TRUE(page->DependentsDialog()->Widget()->isVisible());
    EXPECT_EQ(page->DependentsDialog()->ShownFeature(), F(L"Main"));
    PostMessageW(page->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(kShowBrokenDependenciesCommand, 0), 0);
    ui::ServeMessages();
    ASSERT_NE(page->BrokenDependencyDialog(), nullptr);
    EXPECT_TRUE(page->BrokenDependencyDialog()->Widget()->isVisible());
    EXPECT_EQ(page->BrokenDependencyDialog()->ShownFeature(), F(L"Main"));
}

TEST_F(FeatureTreePageAnswers, NextAsksTheEnginesDiskCheckWhoseDialogDecides)
{
    LoadTree();
    ASSERT_FALSE(HasFatalFailure());
    COrlaInstallerDlg* page = ShowTree();
    ASSERT_NE(page, nullptr);
    for (CFeature* f = distribution_->GetFeatureTree()->GetNext(nullptr); f; f = distribution_->GetFeatureTree()->GetNext(f)) {
        // Nothing is installed and everything goes local, so every feature counts as an
        // installation that needs room.
        f->installedState = 2;
        f->actionState = 3;
    }
    // The part's installer copy alone is more than the drive holds.
    distribution_->GetPart(0)->packageSize = 1 << 20;
    // One byte free against a packageSize of 1048576 makes the check fail whatever the features
    // themselves need.
    SetFreeBytes(1);
    FillSizeUnits();
    // Button 3 reads "Return to Features" and must keep the page; button 2 reads "Continue
    // Install" and must let Next go on in spite of the missing room.
    struct Case {
        int button;
        bool leaves;
    };
    for (const Case c : {Case{3, false}, Case{2, true}}) {
        SCOPED_TRACE(c.button);
        std::vector<std::wstring> texts;
        // Set only once the right dialog has been found. The checks inside the callback end just
        // the callback, so this flag tells the test that they were reached.
        bool opened = false;
        // The timer is tied to this object: if the case ends before the timer fires, the callback
        // is dropped and cannot touch the locals it holds by reference.
        QObject scope;
        // Must be set up before OnNext, which does not return while the modal dialog is open. The
        // timer then fires in the dialog's own event loop, where the callback reads the texts and
        // presses the button.
        QTimer::singleShot(0, &scope, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = modal ? dynamic_cast<CDiskCostDlg*>(ui::Window::FromWidget(modal)) : nullptr;
            ASSERT_NE(dialog, nullptr);
            opened = true;
            EXPECT_TRUE(dialog->IsWarningLayout());
            // The texts are copied before the click, since the click closes the dialog.
            texts = {dialog->GetDlgItem(3)->GetWindowText(), dialog->GetDlgItem(2)->GetWindowText()};
            QWidget* button = dialog->GetDlgItem(c.button)->Widget();
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        });
        const bool went = page->OnNext();
        EXPECT_TRUE(opened);
        EXPECT_EQ(texts, (std::vector<std::wstring>{L"&Return to Features", L"&Continue Install"}));
        EXPECT_EQ(went, c.leaves);
        // Enters the page again, so that the second case and the last check start from an active
        // page whatever the button did.
        page->OnActivatePage();
    }
    // With room on the drive Next goes on without a dialog.
    SetFreeBytes(int64_t(1) << 40);
    // No timer is waiting to press a button this time, so a dialog would hold this call up and the
    // test would not come back.
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
