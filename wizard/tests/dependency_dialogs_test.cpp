// The dependency dialogs over a feature tree of real model nodes: the dependents listed once each as their path
// of titles, the outside product that takes "&Deselect All" away, the row shown when nothing is listed, a row
// click selecting its feature in the tree, and the header and buttons laid out as the text needs.
#include "wizard/tests/feature_dialogs_support.h"

#include "config/ConfigInfo.h"
#include "engine/BrokenDependency.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/QVPartInfo.h"
#include "msi/QVProductList.h"
#include "platform/installer/product_store.h"
#include "platform/ui/layout_check.h"
#include "wizard/DependencyDialogs.h"

#include <QApplication>

#include <memory>
#include <utility>

namespace {

using feature_dialogs::ClickControl;

// The page's tree as the dialogs see it: its window, and what they asked of it.
class RecordingTree : public IFeatureTreeView {
public:
    // The dialogs get this window from TreeWindow() as their parent, and the centring test
    // measures against its geometry, so it has to be a real widget with a size. The destructor
    // takes it down again.
    RecordingTree()
    {
        window_.Attach(new QWidget, nullptr, 0, 0, L"tree");
        window_.Widget()->resize(500, 400);
        window_.Widget()->show();
    }
    ~RecordingTree() override { window_.DestroyWindow(); }
    ui::Window* TreeWindow() override { return &window_; }
    void SelectFeature(CFeature* feature) override { selected.push_back(feature); }
    // The command is only noted, nothing is carried out, so a feature's state after "&Deselect
    // All" is the same as before. Tests compare the whole vector, which also shows that no second
    // command was sent.
    void ExecuteMenuCommand(CFeature* feature, UINT command) override { commands.emplace_back(feature, command); }
    void RefreshAllItems() override { ++refreshes; }

    std::vector<CFeature*> selected;
    std::vector<std::pair<CFeature*, UINT>> commands;
    // Counts over the life of the fixture and is never set back, so a test that loops has to
    // expect a running total.
    int refreshes = 0;

private:
    ui::Window window_;
};

// Suite (Core, Tools), Docs (Viewer), Extras: every feature on its part, shown and to be installed.
class DependencyDialogs : public UiTest {
protected:
    // The tree's widget is made after the base set-up and, in TearDown, goes before the base
    // tear-down. Parents are made before their children, because Node links the new feature to a
    // parent that must already exist.
    void SetUp() override
    {
        UiTest::SetUp();
        treeView_ = std::make_unique<RecordingTree>();
        suite_ = Node(L"Suite", L"Kovo Suite", nullptr);
        core_ = Node(L"Core", L"Core Files", suite_);
        tools_ = Node(L"Tools", L"Tools", suite_);
        docs_ = Node(L"Docs", L"Documentation", nullptr);
        viewer_ = Node(L"Viewer", L"Viewer", docs_);
        extras_ = Node(L"Extras", L"Extras", nullptr);
    }
    // Makes a feature, enters it in part_ and hangs it in the tree, and returns a plain pointer
    // that stays good as long as the fixture. A null parent makes a root. The first call of a test
    // must make a root, because later roots are chained from nodes_.front().
    CFeature* Node(const wchar_t* key, const wchar_t* title, CFeature* parent)
    {
        auto node = std::make_unique<CFeature>();
        node->name = key;
        node->title = title;
        // Taken from the count before this node is added, so the numbers are even, rising and
        // without repeats: Suite 2, Core 4, Tools 6, Docs 8, Viewer 10, Extras 12.
        node->display = static_cast<int>(2 * nodes_.size() + 2);
        node->level = 1;
        // 3 makes the feature count as being installed. A test writes 2 here for one that is going
        // away and must drop out of the lists.
        node->actionState = 3;
        node->installedState = 2;
        node->part = &part_;
        part_.features.push_back(node.get());
        if (parent) parent->InsertChildBefore(node.get(), nullptr);
        else if (!nodes_.empty()) nodes_.front()->GetLastSibling()->InsertAfter(node.get());
        // part_ and the tree already hold the plain pointer. Moving the unique_ptr hands over
        // ownership without moving the feature, so those pointers stay valid, also when the vector
        // grows.
        nodes_.push_back(std::move(node));
        return nodes_.back().get();
    }
    void TearDown() override
    {
        // Reset by hand because a member would otherwise live until after TearDown, and its window
        // would be destroyed later than the base fixture's clean-up.
        treeView_.reset();
        UiTest::TearDown();
    }
    RecordingTree& Tree() { return *treeView_; }
    // The link is stored on the feature that is needed and points to the one that needs it.
    // Swapping the arguments would still compile and silently turn the dependency round.
    static void Needs(CFeature* needed, CFeature* dependent) { needed->dependents.push_back({dependent, 0, 0}); }
    // The cast to a reference throws std::bad_cast when the id belongs to another kind of control,
    // so a wrong id fails the test at once and does not look like an empty list.
    static std::vector<std::wstring> Rows(const ui::Dialog& dialog, int id)
    {
        return feature_dialogs::ListRows(dynamic_cast<ui::ListViewControl&>(*dialog.GetDlgItem(id)));
    }
    // Under Win32 rules a control counts as visible only if its parents are visible too, so the
    // dialog has to go through Show before this is asked.
    static bool Shown(const ui::Dialog& dialog, int id) { return IsWindowVisible(dialog.GetDlgItem(id)->GetSafeHwnd()); }
    // The dialog made visible as the page makes it, active for keys.
    static void Show(ui::Dialog& dialog)
    {
        // The window is shown first and then made Qt's active window by hand. Without an active
        // window QApplication::focusWidget() has nothing to report, and the focus and key checks
        // would fail.
        ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
        dialog.Widget()->activateWindow();
        QApplication::setActiveWindow(dialog.Widget());
    }

    // Declared before nodes_, so that it is destroyed after the features that point to it.
    CPart part_;
    std::vector<std::unique_ptr<CFeature>> nodes_;
    CFeature *suite_, *core_, *tools_, *docs_, *viewer_, *extras_;
    std::unique_ptr<RecordingTree> treeView_;
};

TEST_F(DependencyDialogs, DependentsInTheDistributionAreListedOnceEachByTheirPathOfTitles)
{
    // For Suite the links gathered from its subtree are Tools, Viewer and Suite (from Core),
    // Viewer (from Tools) and Extras (from Suite itself). Without its own subtree, the second
    // Viewer and the departing Extras, one row is left.
    Needs(core_, tools_);
    Needs(core_, viewer_);
    Needs(tools_, viewer_);  // reached twice: one row
    Needs(suite_, extras_);  // the descendants' dependents count too
    Needs(core_, suite_);    // the feature's own subtree never lists
    extras_->actionState = 2;  // going away: not listed
    CFeatureDependenciesDlg dialog(Tree(), nullptr);
    ASSERT_TRUE(dialog.Create());
    dialog.ShowFeature(suite_);
    Show(dialog);
    EXPECT_EQ(Rows(dialog, 1057), (std::vector<std::wstring>{L"Documentation -> Viewer"}));
    // The same dialog is filled again. The second call has to replace the first list: had it added
    // to it, "Documentation -> Viewer" would stand in front of Tools.
    dialog.ShowFeature(core_);
    // Each dependent in the order of the links, an ancestor of the feature too: only its subtree is left out.
    EXPECT_EQ(Rows(dialog, 1057), (std::vector<std::wstring>{L"Kovo Suite -> Tools", L"Documentation -> Viewer",
                                                              L"Kovo Suite"}));
    EXPECT_EQ(dialog.HeaderText(),
              L"The following features require the \"Core Files\" feature.  You may not deselect \"Core Files\" "
              L"without first deselecting all of the features listed below.");
    // Offered because the dependents are all features of this tree and Core may be absent.
    // DependentsOffer covers the cases that take the button away.
    EXPECT_TRUE(Shown(dialog, 3));
    EXPECT_EQ(dialog.GetDlgItem(3)->GetWindowText(), L"&Deselect All");
    EXPECT_EQ(QApplication::focusWidget(), dialog.GetDlgItem(2)->Widget());
    // Compared with an empty vector instead of asking empty(), so that a failure prints the faults
    // found.
    EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
    UiTest::Grab(dialog.Widget(), "dependent_features_242");

    // A click on a row selects its feature in the tree; "&Deselect All" removes the shown one and ends with 3.
    feature_dialogs::ClickRow(dynamic_cast<ui::ListViewControl&>(*dialog.GetDlgItem(1057)), 1);
    // Rows count from zero: 0 is Tools, 1 is Viewer, 2 is Suite.
    EXPECT_EQ(Tree().selected, (std::vector<CFeature*>{viewer_}));
    ClickControl(dialog, 3);
    // The command names Core, the feature shown, and not Viewer, although Viewer was the last one
    // selected in the tree.
    EXPECT_EQ(Tree().commands, (std::vector<std::pair<CFeature*, UINT>>{{core_, 32783}}));
    EXPECT_TRUE(dialog.Ended());
    EXPECT_FALSE(dialog.Widget()->isVisible());
}

// One arrangement of dependents and what the dialog must make of it. The arrangement runs against
// a fresh fixture, before the dialog exists.
struct OfferCase {
    const char* name;
    std::function<void(DependencyDialogs&, CFeature*, CFeature*)> arrange;  // (the fixture, shown, dependent)
    // Not empty even when there are no dependents: the dialog then shows one fixed row, and the
    // deselect button stays.
    std::vector<std::wstring> rows;
    bool deselectAll;
};

// Joins the fixture to the parameter. Needs is protected in the base, and the using declaration
// makes it public because the case lambdas below are not members and could not call it otherwise.
class DependentsOffer : public DependencyDialogs, public ::testing::WithParamInterface<OfferCase> {
public:
    using DependencyDialogs::Needs;
};

TEST_P(DependentsOffer, RowsAndTheDeselectButtonFollowWhereTheDependentsAre)
{
    const OfferCase& c = GetParam();
    // The links have to be in place before ShowFeature fills the list. Viewer is the dependent in
    // each case that adds a tree feature, hence the repeated "Documentation -> Viewer" row.
    c.arrange(*this, core_, viewer_);
    CFeatureDependenciesDlg dialog(Tree(), nullptr);
    ASSERT_TRUE(dialog.Create());
    dialog.ShowFeature(core_);
    Show(dialog);
    EXPECT_EQ(Rows(dialog, 1057), c.rows);
    EXPECT_EQ(Shown(dialog, 3), c.deselectAll);
    // The buttons sit centred: one alone, or two around a gap of five dialog units.
    const int width = dialog.Widget()->width();
    const QRect close = dialog.GetDlgItem(2)->Widget()->geometry();
    if (c.deselectAll) {
        const QRect second = dialog.GetDlgItem(3)->Widget()->geometry();
        // Button 3 stands to the left of button 2. QRect::right() is the last pixel inside the
        // rectangle, so one is added to reach the first free pixel; the gap is converted from
        // dialog units, as its pixel count changes with font and resolution.
        EXPECT_EQ(close.left() - (second.right() + 1), dialog.MapDialogRect(0, 0, 5, 0).right);
        // Equal margins mean that the left edge of the pair plus its right edge gives the dialog's
        // width. One pixel of tolerance covers an odd remainder.
        EXPECT_NEAR(second.left() + close.right() + 1, width, 1);
    } else {
        // The same rule for one button. For example, 75 pixels in a width of 400 start at 162, and
        // 162 * 2 + 75 is 399, one off through rounding.
        EXPECT_NEAR(close.left() * 2 + close.width(), width, 1);
    }
    EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DependentsOffer,
    ::testing::Values(
        OfferCase{"OutsideProduct",
                  [](DependencyDialogs&, CFeature* shown, CFeature* dependent) {
                      DependentsOffer::Needs(shown, dependent);
                      auto* outside = new CFeature;  // an installed product's stand-in, outside the tree
                      outside->fakeType = 3;
                      outside->name = L"Outside";
                      // Linked after Viewer. The dialog shows a general sentence for it instead of
                      // its name, and its presence alone withdraws the deselect button.
                      DependentsOffer::Needs(shown, outside);
                      // The link holds a plain pointer that the dialog reads after this lambda has
                      // returned, so the feature must outlive the call. A repeated run frees the
                      // previous one, whose fixture is gone by then.
                      static std::unique_ptr<CFeature> keep;
                      keep.reset(outside);
                  },
                  {L"Documentation -> Viewer", L"Installed products not in this distribution."}, false},
        OfferCase{"NothingListed", [](DependencyDialogs&, CFeature*, CFeature*) {},
                  {L"Quorvant system components"}, true},
        OfferCase{"AbsentNotAllowed",
                  [](DependencyDialogs&, CFeature* shown, CFeature* dependent) {
                      DependentsOffer::Needs(shown, dependent);
                      // The dependents are ordinary here; the button goes because the feature
                      // shown may not be made absent.
                      shown->DisallowAbsent();
                  },
                  {L"Documentation -> Viewer"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DependencyDialogs, TemplatesLandOnTheirDialogUnitsAndKeysReachTheButtons)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // Set before the dialogs are created, and they are created anew in each pass, so that both
        // resolutions go through the whole conversion from template to pixels.
        SetScreenDpi(dpi);
        CFeatureDependenciesDlg dependents(Tree(), nullptr);
        ASSERT_TRUE(dependents.Create());
        // Checked before ShowFeature, which may move controls to suit the header's length; only an
        // unfilled dialog can be held against its template.
        EXPECT_EQ(feature_dialogs::TemplateRectFaults(dependents, 242), std::vector<std::string>{});
        EXPECT_EQ(dependents.GetWindowText(), L"Dependent Features");
        CFeatureBrokenDepDlg broken(Tree());
        ASSERT_TRUE(broken.Create());
        EXPECT_EQ(feature_dialogs::TemplateRectFaults(broken, 243), std::vector<std::string>{});
        EXPECT_EQ(broken.GetWindowText(), L"Dependency Warning");

        // Nothing broken is covered: "&Fix it" is offered and its sentence joins the header.
        broken.ShowFeature(core_);
        Show(broken);
        EXPECT_EQ(broken.HeaderText(),
                  L"If feature 'Core Files' is installed it will break dependencies of the following products.  This "
                  L"may result in loss of functionality in these products.  Click 'Fix it' to have the installer "
                  L"attempt to reconfigure your feature selections to avoid this problem.");
        EXPECT_TRUE(Shown(broken, 1079));
        EXPECT_TRUE(Rows(broken, 1080).empty());
        auto& list = dynamic_cast<ui::ListViewControl&>(*broken.GetDlgItem(1080));
        EXPECT_EQ(list.ColumnTitle(0), L"Installed Products");
        EXPECT_EQ(ui::CheckLayout(broken), std::vector<std::string>{});
        // The list starts five dialog units under the header.
        const QRect header = broken.Header()->Widget()->geometry();
        // Vertical dialog units are eighths of the base height, while horizontal ones are quarters
        // of the base width, so five units here need not be as many pixels as five between the
        // buttons.
        EXPECT_EQ(list.Widget()->geometry().top(), header.bottom() + 1 + broken.MapDialogRect(0, 0, 0, 5).bottom);
        UiTest::Grab(broken.Widget(), "dependency_warning_243_" + std::to_string(dpi));
        // Keyboard only: the focus starts on "&Close"; Tab reaches the list and "&Fix it"; Escape hides.
        EXPECT_EQ(QApplication::focusWidget(), broken.GetDlgItem(1)->Widget());
        // Three presses from button 1 visit the list and "&Fix it" and come back to the start,
        // which proves that the ring is closed. The focus is on "&Close" again when Escape
        // follows.
        EXPECT_EQ(feature_dialogs::TabWalk(broken, 1, 3), (std::vector<int>{1080, 1079, 1}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(broken.Widget()->isVisible());
        // "&Fix it" with no product rows asks nothing of the model, refreshes the tree and ends with 1079.
        Show(broken);
        // Escape only hid the window. It was shown again without a new Create, which is how one
        // dialog serves several features.
        ClickControl(broken, 1079);
        EXPECT_TRUE(broken.Ended());
        // One refresh in each pass. The recording tree belongs to the fixture and survives the
        // loop, so the second pass sees 2.
        EXPECT_EQ(Tree().refreshes, dpi == 96 ? 1 : 2);

        // Extras has no dependents, so the list holds just the fixed row and button 3 stays a tab
        // stop.
        dependents.ShowFeature(extras_);
        Show(dependents);
        EXPECT_EQ(feature_dialogs::TabWalk(dependents, 2, 3), (std::vector<int>{1057, 3, 2}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_FALSE(dependents.Widget()->isVisible());
        UiTest::Grab(dependents.Widget(), "dependent_features_242_" + std::to_string(dpi));
        dependents.DestroyWindow();
        broken.DestroyWindow();
    }
}

TEST_F(DependencyDialogs, EachOpensCentredOnItsParent)
{
    QWidget* parent = Tree().TreeWindow()->Widget();
    // Placed before the dialogs are created. Neither is shown in this test, so Create alone has to
    // do the centring.
    parent->setGeometry(310, 170, 640, 480);
    CFeatureDependenciesDlg dependents(Tree(), nullptr);
    ASSERT_TRUE(dependents.Create());
    CFeatureBrokenDepDlg broken(Tree());
    ASSERT_TRUE(broken.Create());
    for (ui::Dialog* dialog : {static_cast<ui::Dialog*>(&dependents), static_cast<ui::Dialog*>(&broken)}) {
        const QPoint centre = dialog->Widget()->geometry().center();
        const QPoint wanted = parent->frameGeometry().center();
        // manhattanLength() adds the horizontal and vertical distances, so one pixel in one
        // direction is the whole allowance for rounding.
        EXPECT_LE((centre - wanted).manhattanLength(), 1) << dialog->GetWindowText();
    }
    dependents.DestroyWindow();
    broken.DestroyWindow();
}

// ---- Installed products whose dependencies break ----

const wchar_t kStudioCode[] = L"{BD100000-0000-4000-8000-0000000000A1}";
const wchar_t kAnalyzerCode[] = L"{BD100000-0000-4000-8000-0000000000A2}";
const wchar_t kHiddenCode[] = L"{BD100000-0000-4000-8000-0000000000A3}";
const wchar_t kPartOneCode[] = L"{BD100000-0000-4000-8000-0000000000D1}";
const wchar_t kPartTwoCode[] = L"{BD100000-0000-4000-8000-0000000000D2}";
const wchar_t kPartThreeCode[] = L"{BD100000-0000-4000-8000-0000000000D3}";
// Shared by the three installed parts and by the distribution's part "Upgrade" in the last test.
// The match is what lets that part stand in for an installed one.
const wchar_t kDependentUpgrade[] = L"{BD100000-0000-4000-8000-00000000D0D0}";

// Installed parts that need the distribution's part, in products of the machine's catalogue: "Kovo Studio" 3.1
// holds the first two, "analyzer" (no version) the third; a hidden product, later in the catalogue, the third too.
class BrokenProducts : public DependencyDialogs {
protected:
    void SetUp() override
    {
        DependencyDialogs::SetUp();
        for (const wchar_t* code : {kStudioCode, kAnalyzerCode, kHiddenCode}) {
            msi_service::ProductEntry product;
            product.productCode = code;
            // Not the name that is shown: the expected rows read "Kovo Studio (3.1)" and
            // "analyzer", which come from the catalogue rows.
            product.name = L"Product";
            product.state = 5;
            msi_service::ProductStore::PutProduct(product);
        }
        // The shared list goes before the catalogue is exchanged, here and in TearDown, so that a
        // list made over one catalogue is not used with another.
        delete QVProductList::Instance();
        QVProductList::SetCatalogue(kCatalogue);
        config_ = std::make_unique<CConfigInfo>();
        distribution_ = std::make_unique<CDistribution>(*config_);
    }
    void TearDown() override
    {
        // core_ belongs to the base fixture and outlives broken_, a member of this one. Cutting
        // the link first leaves no feature pointing to a destroyed dependency.
        core_->brokenDependencies.clear();
        // The distribution was built on a reference to the configuration, so it has to go first.
        distribution_.reset();
        config_.reset();
        delete QVProductList::Instance();
        QVProductList::SetCatalogue(nullptr);
        DependencyDialogs::TearDown();
    }
    // Makes a dependency on part_, fills it from the installed parts and hangs it on Core by plain
    // pointer. Call it once per test: a second call would free the object Core still points to.
    // Parts that are to replace an installed one must be in the distribution before the call.
    CBrokenDependency& Broken(std::initializer_list<QVPartInfo*> dependents)
    {
        broken_ = std::make_unique<CBrokenDependency>(&part_);
        for (QVPartInfo* dependent : dependents) broken_->Populate(dependent, *distribution_);
        core_->AddBrokenDependency(broken_.get());
        return *broken_;
    }

    static inline const wchar_t* const kStudioParts[] = {kPartOneCode, kPartTwoCode, L""};
    static inline const wchar_t* const kAnalyzerParts[] = {kPartThreeCode, L""};
    // Claims the same part as "analyzer" but carries 0 where the two shown products carry 1. It
    // must not appear in the dialog.
    static inline const QVProductCatalogueRow kHidden{kHiddenCode, L"", L"1.0", L"Hidden", 0, L"1033", kAnalyzerParts, 1};
    static inline const QVProductCatalogueRow kStudio{kStudioCode, L"", L"3.1", L"Kovo Studio", 1, L"1033", kStudioParts, 1};
    static inline const QVProductCatalogueRow kAnalyzer{kAnalyzerCode, L"", L"", L"analyzer", 1, L"1033", kAnalyzerParts, 1};
    static inline const QVProductCatalogueRow* const kCatalogue[] = {&kStudio, &kAnalyzer, &kHidden, nullptr};

    QVPartInfo one_{kPartOneCode, L"", L"1033", L"One", L"1.0", kDependentUpgrade};
    QVPartInfo two_{kPartTwoCode, L"", L"1033", L"Two", L"1.0", kDependentUpgrade};
    QVPartInfo three_{kPartThreeCode, L"", L"1033", L"Three", L"1.0", kDependentUpgrade};
    std::unique_ptr<CConfigInfo> config_;
    std::unique_ptr<CDistribution> distribution_;
    std::unique_ptr<CBrokenDependency> broken_;
};

TEST_F(BrokenProducts, EachProductOnceByNameAndAnUncoveredDependencyOffersNoFix)
{
    // Three parts lead to two products, and nothing in the distribution replaces them. A capital K
    // (0x4B) sorts before a small a (0x61); an order that ignored case would put "analyzer" first.
    Broken({&one_, &two_, &three_});
    ASSERT_FALSE(AreBrokenDependenciesCovered(*core_));
    CFeatureBrokenDepDlg dialog(Tree());
    ASSERT_TRUE(dialog.Create());
    dialog.ShowFeature(core_);
    Show(dialog);
    // Two parts of one product give one row; the names order as written (capitals first).
    EXPECT_EQ(Rows(dialog, 1080), (std::vector<std::wstring>{L"Kovo Studio (3.1)", L"analyzer"}));
    EXPECT_EQ(dialog.HeaderText(),
              L"If feature 'Core Files' is installed it will break dependencies of the following products.  This "
              L"may result in loss of functionality in these products.");
    EXPECT_FALSE(Shown(dialog, 1079));
    const QRect close = dialog.GetDlgItem(1)->Widget()->geometry();
    EXPECT_NEAR(close.left() * 2 + close.width(), dialog.Widget()->width(), 1);
    EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
    UiTest::Grab(dialog.Widget(), "dependency_warning_243_products");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dialog.Widget()->isVisible());
    EXPECT_TRUE(Tree().commands.empty());
}

TEST_F(BrokenProducts, FixItAsksTheReplacingPartsFeaturesAndEndsTheDialog)
{
    // The installed part one of "Kovo Studio" is replaced by the distribution's part "Upgrade".
    msi_service::ProductEntry installed;
    installed.productCode = kPartOneCode;
    installed.upgradeCode = kDependentUpgrade;
    installed.version = L"1.0";
    installed.language = 1033;
    installed.state = 5;
    installed.packageCode = L"{BD100000-0000-4000-8000-0000000000E1}";
    installed.name = L"One";
    msi_service::ProductStore::PutProduct(installed);
    // Handed to the distribution by AdoptPart below; the test does not delete it.
    auto* upgrade = new CPart();
    upgrade->productCode = L"{BD100000-0000-4000-8000-0000000000F1}";
    upgrade->productName = L"Upgrade";
    upgrade->upgradeCode = kDependentUpgrade;
    upgrade->productVersion = L"2.0.0.0";
    upgrade->language = 1033;
    CPart::UpgradeTable::Row own;
    own.ownUpgradeCode = true;
    own.upgradeCode = kDependentUpgrade;
    // The upper end is 2 in the top sixteen bits, the packed form of the part's own 2.0.0.0. The
    // installed 1.0 packs to 1 << 48 and so lies inside the range.
    own.versionRange = {0, uint64_t{2} << 48, true, false};
    upgrade->ReadRelatedParts(CPart::UpgradeTable(*upgrade, {own}));
    CFeature* replacing = Node(L"Upgrade", L"Upgrade", nullptr);
    // Node has put the feature on part_; from here it belongs to the replacing part.
    replacing->part = upgrade;
    // Starts as not being installed, so the 3 at the end can only come from the request that "&Fix
    // it" makes.
    replacing->actionState = 2;
    upgrade->features = {replacing, replacing};  // a feature named twice is asked once
    // Must come before Broken, which populates the dependency against the distribution. Without
    // the adopted part the dependency would be uncovered, as in the test before.
    distribution_->AdoptPart(upgrade);
    Broken({&one_});
    ASSERT_TRUE(AreBrokenDependenciesCovered(*core_));

    CFeatureBrokenDepDlg dialog(Tree());
    ASSERT_TRUE(dialog.Create());
    dialog.ShowFeature(core_);
    Show(dialog);
    EXPECT_EQ(Rows(dialog, 1080), (std::vector<std::wstring>{L"Kovo Studio (3.1)"}));
    EXPECT_TRUE(Shown(dialog, 1079));
    EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
    // Alt+F is the mnemonic of "&Fix it". It is sent to the dialog and not to the button, so the
    // dialog itself has to find the control.
    QTest::keyClick(dialog.Widget(), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_EQ(Tree().refreshes, 1);
    EXPECT_FALSE(replacing->HasRequest()) << "the request was committed or dropped, never left pending";
    EXPECT_EQ(replacing->GetActionState(), 3);
}

}  // namespace
