// The feature tree control over the feature-model package built with wixl: the picture (key and flags) of each
// feature by its states, with a broken dependency, compared whole; each picture composed once per image list;
// selection and state changes told to the page with their features; a menu choice made with real keys.
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/tests/popup_keys.h"

#include "app/OrlaInstallerApp.h"
#include "engine/BrokenDependency.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/DistributionUtilities.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "msi/MsiDatabase.h"
#include "msi/QVPartInfo.h"
#include "platform/installer/product_store.h"
#include "platform/win32/command_line.h"
#include "testing/distribution_fixture.h"
#include "platform/ui/dialog_font.h"
#include "wizard/FeatureTreeCtrl.h"

#include <QTest>

#include <map>
#include <set>
#include <sstream>

namespace {

namespace model = kovo_testing::feature_model;

// Records the feature tree's notifications by code with the features' keys; may refuse a selection change.
class FeaturePage : public ui::Window {
    // UI_BEGIN_MESSAGE_MAP below fills this map with one entry, WM_NOTIFY, so what the tree
    // control reports to its parent page ends in OnNotifyMessage.
    UI_DECLARE_MESSAGE_MAP()

public:
    // One string for each notification in order of arrival: code, old feature, new feature, with
    // "-" for a null feature. A first selection of A, for instance, reads "1026 - A". Tests clear
    // the list after their setup steps so that they can compare it whole.
    std::vector<std::wstring> notes;
    // Affects FTN_SELCHANGING alone; the other codes are recorded and answered with 0 whatever it
    // holds.
    bool refuse = false;

    // The cast comes before any look at the code, so whatever sends WM_NOTIFY to this page must
    // pass an NMFEATURETREE. A plain NMHDR would make the two feature pointers read past its end.
    LRESULT OnNotifyMessage(WPARAM, LPARAM lParam)
    {
        const auto* nm = reinterpret_cast<const NMFEATURETREE*>(lParam);
        auto key = [](const CFeature* f) { return f ? f->name : std::wstring(L"-"); };
        notes.push_back(std::to_wstring(nm->hdr.code) + L" " + key(nm->oldFeature) + L" " + key(nm->newFeature));
        // The condition groups as (code is FTN_SELCHANGING and refuse) ? 1 : 0. The note is
        // already recorded by then, so a refused change still leaves its trace in notes.
        return nm->hdr.code == FTN_SELCHANGING && refuse ? 1 : 0;
    }
};

UI_BEGIN_MESSAGE_MAP(FeaturePage, ui::Window)
    ui::OnMessage<&ThisClass::OnNotifyMessage>(WM_NOTIFY),
UI_END_MESSAGE_MAP()

class FeatureTreeCtrlTest : public UiTest {
protected:
    // One package for the suite: building it is most of a test's time.
    static void SetUpTestSuite()
    {
        // The package file lies in this folder, so the folder has to live until the last test of
        // the suite. It is a raw pointer so that TearDownTestSuite decides when it goes, rather
        // than the end of the process.
        suiteFolder_ = new kovo_testing::ScratchFolder("feature-tree-ctrl");
        package_ = kovo_testing::BuildFeatureModelPackage(*suiteFolder_, "tree.msi", false);
    }
    static void TearDownTestSuite()
    {
        delete suiteFolder_;
        suiteFolder_ = nullptr;
    }
    // The parts go into the distribution before the tree is built over it, and the control is
    // created last, on a page that already has its widget. The control starts empty: each test
    // sets its states first and then populates it, so the first pictures already follow them.
    void SetUp() override
    {
        UiTest::SetUp();
        // A failed ASSERT here leaves SetUp early and the test body is skipped, but TearDown still
        // runs. TearDown therefore has to cope with members that were never filled.
        ASSERT_FALSE(package_.empty());
        folder_ = std::make_unique<kovo_testing::ScratchFolder>("feature-tree-ctrl-machine");
        a_ = AddPart(model::kPartA, model::kUpgradeA, 5);
        b_ = AddPart(model::kPartB, model::kUpgradeB, -1);
        c_ = AddPart(model::kPartC, model::kUpgradeC, -1);
        c_->runsOwnInstaller = true;
        msi_service::ProductEntry product;
        product.productCode = model::kPartA;
        product.upgradeCode = model::kUpgradeA;
        product.version = L"1.0";
        product.name = L"Part A";
        // The record carries the same product and upgrade codes as a_, the one part whose
        // installed state differs from -1, so the store and the distribution agree on which part
        // is installed.
        msi_service::ProductStore::PutProduct(product);
        tree_ = std::make_unique<CFeatureTree>(distribution_, rows_);
        tree_->Populate(MsiDatabase::Open(package_.wstring().c_str())->OpenSession());
        // An installed product that depends on part A and that no part of the distribution replaces.
        broken_.Populate(&dependent_, distribution_);
        // The feature is given the address of a fixture member, so broken_ has to outlive the
        // tree; TearDown resets tree_ while the members still exist. This one dependency is behind
        // both triangles the tests look for: the yellow one on A_Docs and the grey one on A above
        // it.
        tree_->FindFeature(L"A_Docs")->AddBrokenDependency(&broken_);

        auto* widget = new QWidget;
        widget->resize(360, 300);
        page_.Attach(widget, nullptr, 0, 0, L"page");
        // With page_ as parent the control's notifications reach FeaturePage::OnNotifyMessage. Id
        // 1001 keeps it apart from the second control, 1002, that one test creates on the same
        // page.
        ASSERT_TRUE(control_.Create(WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                                    QRect(8, 8, 340, 280), &page_, 1001));
        widget->show();
    }
    // Teardown runs from the users to what they use: first the popup hook, then the linked
    // feature, the control with its items, the application, the page, and at last the tree whose
    // features the items showed.
    void TearDown() override
    {
        // Some tests leave their hook installed, and it captures their local variables by
        // reference. Left in place, a popup in a later test would call into a stack frame that is
        // gone.
        ui::SetPopupShownHook(nullptr);
        // Main is the last top-level feature of the package, so a null nextSibling restores the
        // chain as Populate built it. It does no harm either when AddLinkedFeature stopped at its
        // ASSERT, before the insertion.
        if (linked_) {
            // Out of the tree again before the tree goes: the tree does not own it.
            F(L"Main")->nextSibling = nullptr;
            linked_.reset();
        }
        control_.DestroyWindow();
        if (app_) {
            app_.reset();
            win32::SetProcessCommandLine(L"setup.exe");
            // A null value removes the variable from the process environment; an empty string
            // would be another thing to ask for.
            SetEnvironmentVariableW(L"TMP", nullptr);
        }
        page_.DestroyWindow();
        tree_.reset();
        folder_.reset();
        UiTest::TearDown();
    }
    // Nothing in the fixture deletes the part: AdoptPart takes it over, and the returned pointer
    // is only for changing its fields later, as with runsOwnInstaller. The codes and the state are
    // set before the distribution sees the part.
    CPart* AddPart(const wchar_t* code, const wchar_t* upgrade, int installedState)
    {
        auto* part = new CPart();
        part->productCode = code;
        part->upgradeCode = upgrade;
        part->installedState = installedState;
        distribution_.AdoptPart(part);
        return part;
    }
    // The result is used without a null check throughout, so a key the package does not have ends
    // the test with a crash rather than a failed expectation.
    CFeature* F(const wchar_t* key) { return tree_->FindFeature(key); }
    // The order counts: TMP and the command line belong to the process and are set before the
    // application object is built, and ParseCommandLine then works on what GetCmdLine returns.
    // Tests that depend on a mode, such as spec-file generation, call this before they populate
    // the control.
    void StartApp(const wchar_t* arguments)
    {
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        // The result is ignored on purpose of reuse: when the folder already exists the call fails
        // and the folder serves as it is.
        CreateDirectoryW(L"C:\\Temp", nullptr);
        win32::SetProcessCommandLine(std::wstring(L"setup.exe ") + arguments);
        app_ = std::make_unique<COrlaInstallerApp>();
        app_->ParseCommandLine(app_->GetCmdLine());
    }
    // The linked distribution's fake feature of the package, after Main at the top level.
    void AddLinkedFeature() { AddLinkedFeature(package_); }
    // Call it before Populate, otherwise the control has no item for the feature. The tree only
    // links to it; linked_ stays the owner, which is why TearDown has to unlink it. fakeType 2 is
    // what makes CLinkedDistFeatureMenu build a menu for it, and the alternatives come from the
    // tables of the given package.
    void AddLinkedFeature(const std::filesystem::path& package)
    {
        linkedInfo_.GetLinkedDistributions()[L"Second"] = CLinkedDistribution();
        linked_ = std::make_unique<CFeature>();
        linked_->name = L"Linked";
        linked_->title = L"Second distribution";
        linked_->display = 1;
        linked_->level = 1;
        linked_->fakeType = 2;
        linked_->fakeChoices = LinkedDistFakeFeatureChoices::Create(MsiDatabase::Open(package.wstring().c_str())->OpenSession(),
                                                                    *linked_, false, cache_, &linkedInfo_, 3);
        ASSERT_NE(linked_->fakeChoices, nullptr);
        F(L"Main")->InsertAfter(linked_.get());
    }
    // Opens the selected item's menu with Space and picks the command with arrows and Enter; the commands offered.
    std::vector<UINT> Pick(UINT command)
    {
        std::vector<UINT> offered;
        // The hook runs inside the keyClick below, while the menu is open, so the choice is made
        // and offered is filled by the time that call returns. If no menu opens, the result is an
        // empty vector.
        ui::SetPopupShownHook([&](QWidget* popup) { offered = ui_test::ChooseWithKeys(popup, command); });
        control_.Widget()->setFocus();
        QTest::keyClick(control_.Widget(), Qt::Key_Space);
        // The hook refers to this function's locals and must be gone before the function returns.
        ui::SetPopupShownHook(nullptr);
        return offered;
    }
    // Every feature in tree order as "key key/flags".
    std::wstring Pictures(bool showHidden)
    {
        // Works on the features alone, without the control: LookBelow gathers what the subfeatures
        // contribute, and ChooseImageKey joins that with the feature's own states into a key and
        // flags. The text holds one line per feature, so a mismatch shows the whole tree at once.
        std::wostringstream text;
        for (CFeature* f = tree_->GetNext(nullptr); f; f = tree_->GetNext(f)) {
            bool mixed = false;
            bool brokenBelow = false;
            CMsiFeatureTreeCtrlItem::LookBelow(*f, showHidden, mixed, brokenBelow);
            // ChooseImageKey is expected to write both values; a -1 in the text would show that it
            // left one alone.
            int key = -1;
            int flags = -1;
            CMsiFeatureTreeCtrlItem::ChooseImageKey(*f, false, mixed, brokenBelow, key, flags);
            text << f->name << L" " << key << L"/" << flags << L"\n";
        }
        return text.str();
    }
    // Only the features named are changed; the others keep what an earlier call gave them. In the
    // third scenario B and Main are not named, so they still show 4/1 and 3/0 from the states of
    // the second.
    void States(std::map<std::wstring, std::pair<int, int>> states)
    {
        for (const auto& [key, s] : states) {
            F(key.c_str())->installedState = s.first;
            F(key.c_str())->actionState = s.second;
        }
    }
    // TRUE asks for the rectangle of the label only, so a click at its centre lands on the text
    // and not on the expand button. RECT excludes its right and bottom edges, which makes the
    // differences the exact width and height QRect wants.
    QRect TextRect(CMenuTreeCtrlItem* item)
    {
        RECT r{};
        control_.GetItemRect(item, &r, TRUE);
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    static inline kovo_testing::ScratchFolder* suiteFolder_ = nullptr;
    static inline std::filesystem::path package_;
    std::unique_ptr<kovo_testing::ScratchFolder> folder_;
    // Declared before distribution_ and linkedInfo_, which are both constructed from it; members
    // are built in order of declaration.
    CConfigInfo config_;
    CDistribution distribution_{config_};
    // Stays empty: the tree gets no dependency rows, so the one broken dependency is the one SetUp
    // attaches by hand.
    std::vector<CQvDependencyRow> rows_;
    CPart* a_ = nullptr;
    CPart* b_ = nullptr;
    CPart* c_ = nullptr;
    std::unique_ptr<CFeatureTree> tree_;
    QVPartInfo dependent_{L"{BD000000-0000-0000-0000-0000000000D1}", L"", L"1033", L"Dependent", L"1.0",
                          L"{BD000000-0000-0000-0000-00000000D0D0}"};
    CBrokenDependency broken_{a_};
    FeaturePage page_;
    CFeatureTreeCtrl control_;
    std::unique_ptr<COrlaInstallerApp> app_;
    MergedTableCache cache_;
    CConfigInfo::LinkedDistributionInfo linkedInfo_{&config_};
    // Declared last and so destroyed first, before cache_ and linkedInfo_, which were handed to
    // its choices when they were created.
    std::unique_ptr<CFeature> linked_;
};

TEST_F(FeatureTreeCtrlTest, EachFeaturesPictureFollowsItsStatesItsSubfeaturesAndItsBrokenDependency)
{
    // One step of the walk through the states: what to set, whether hidden features count, and the
    // text Pictures must return for the whole tree.
    struct Scenario {
        const char* what;
        std::map<std::wstring, std::pair<int, int>> states;  // key -> (installed, action)
        bool showHidden;
        const wchar_t* pictures;
    };
    // The container has no part and nothing below it that can install: unavailable for reason 1.
    const Scenario scenarios[] = {
        {"A kept with a new subfeature, a source one and a broken dependency below",
         {{L"A", {3, 3}}, {L"A_Tools", {2, 3}}, {L"A_Docs", {2, 3}}, {L"A_Deep", {4, 4}}, {L"A_Off", {2, 2}},
          {L"B", {2, 1}}, {L"B'Quote", {2, 2}}, {L"C3", {4, 2}}, {L"Main", {2, 3}}, {L"Container", {2, 2}}},
         false,
         L"Container 7/0\nA 3/5\nA_Tools 1/0\nA_Docs 1/3\nA_Deep 4/0\nA_Off 2/0\nB 6/1\nB'Quote 2/0\nC3 2/0\nMain 1/0\n"},
        {"A removed: no broken dependency counts, nothing mixed below an absent feature",
         {{L"A", {3, 2}}, {L"A_Tools", {2, 2}}, {L"A_Docs", {2, 2}}, {L"A_Deep", {4, 3}}, {L"A_Off", {2, 3}},
          {L"B", {2, 4}}, {L"B'Quote", {2, 5}}, {L"C3", {4, 3}}, {L"Main", {3, -7}}},
         false,
         L"Container 7/0\nA 0/0\nA_Tools 2/0\nA_Docs 2/0\nA_Deep 1/0\nA_Off 1/0\nB 4/1\nB'Quote 2/0\nC3 1/0\nMain 3/0\n"},
        {"a hidden subfeature counts only when hidden features are shown",
         {{L"A", {3, 3}}, {L"A_Tools", {3, 3}}, {L"A_Docs", {3, 2}}, {L"A_Deep", {3, 2}}, {L"A_Off", {2, 4}}},
         true,
         L"Container 7/0\nA 3/1\nA_Tools 3/0\nA_Docs 0/0\nA_Deep 0/0\nA_Off 4/0\nB 4/1\nB'Quote 2/0\nC3 1/0\nMain 3/0\n"},
    };
    // The scenarios build on each other and cannot be reordered freely, since States leaves
    // unnamed features alone. In the second, A {3, 2} is installed and goes, which gives key 0,
    // while A_Tools {2, 2} was not there and stays away, which gives 2. In the third A_Docs is
    // removed, so its broken dependency no longer counts and A's flags fall from 5 to 1.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        States(s.states);
        EXPECT_EQ(Pictures(s.showHidden), s.pictures);
    }
    // Part B cannot install: its features show the check mark, without marker, keeping the grey background.
    b_->status.RaiseUpgradeMode(5);
    // The same {2, 3} gives key 1 for A_Tools, whose part can install. Here it has to give 7, the
    // key that Container has as well.
    States({{L"B", {2, 3}}, {L"B'Quote", {2, 2}}});
    int key = -1;
    int flags = -1;
    // The mixed argument is passed as true instead of being taken from LookBelow, so the flag for
    // the grey background is tested whatever the subfeatures hold.
    CMsiFeatureTreeCtrlItem::ChooseImageKey(*F(L"B"), false, true, false, key, flags);
    EXPECT_EQ(key, 7);
    EXPECT_EQ(flags, 1);
}

TEST_F(FeatureTreeCtrlTest, EachPictureIsComposedOncePerImageListAndShowsItsParts)
{
    States({{L"A", {3, 3}}, {L"A_Tools", {2, 3}}, {L"A_Docs", {2, 3}}, {L"A_Deep", {4, 4}}, {L"B", {2, 3}},
            {L"B'Quote", {2, 3}}, {L"Main", {2, 3}}, {L"Container", {2, 2}}});
    // Set before Populate so that every feature of the tree gets an item and the loop below can
    // ask for each one's image.
    control_.SetShowHidden(true);
    ASSERT_TRUE(control_.Populate(tree_.get()));
    // The shown features' pictures: (5,3) A, (0,1) A_Tools B'Quote Main, (3,1) A_Docs, (0,4) A_Deep, (0,2) and
    // more for the others; as many pictures as different pairs.
    std::set<std::pair<int, int>> pairs;
    // Together with pairs this proves a one-to-one match. The map catches one image used for two
    // different pairs; the comparison of the counts further down catches one pair composed twice.
    std::map<int, std::pair<int, int>> pairOfImage;
    for (CFeature* f = tree_->GetNext(nullptr); f; f = tree_->GetNext(f)) {
        CFeatureTreeCtrlItem* item = control_.FindItem(f);
        ASSERT_NE(item, nullptr) << "hidden features are shown";
        bool mixed = false;
        bool below = false;
        CMsiFeatureTreeCtrlItem::LookBelow(*f, true, mixed, below);
        int key = 0;
        int flags = 0;
        CMsiFeatureTreeCtrlItem::ChooseImageKey(*f, false, mixed, below, key, flags);
        pairs.insert({flags, key});
        int image = -1;
        int selected = -1;
        control_.GetItemImage(item, image, selected);
        EXPECT_EQ(image, selected);
        // emplace leaves an existing entry as it is, so known.first is the pair first seen with
        // this image. A second feature with the same image but another pair fails the comparison
        // that follows.
        const auto known = pairOfImage.emplace(image, std::make_pair(flags, key));
        EXPECT_EQ(known.first->second, std::make_pair(flags, key)) << "one picture, one pair";
    }
    const int composed = ImageList_GetImageCount(control_.GetImageList());
    EXPECT_EQ(composed, static_cast<int>(pairs.size()));
    // A full refresh and a rebuild without hidden features both ask for pictures again. An
    // unchanged count shows that they come from those already in the list.
    control_.RefreshItems(true);
    control_.SetShowHidden(false);
    EXPECT_EQ(ImageList_GetImageCount(control_.GetImageList()), composed) << "later items reuse the pictures";
    EXPECT_EQ(control_.FindItem(F(L"A_Off")), nullptr);
    EXPECT_TRUE(control_.GetItemState(control_.FindItem(F(L"A")), TVIS_BOLD) == 0);

    // The parts of a picture: marker, background, warning overlay.
    const ui::ImageList* list = ui::ImageList::FromHandle(control_.GetImageList());
    // Returns the image by value, so the pixels can be read on their own. The key must belong to a
    // feature that still has an item, which rules out A_Off now that hidden features are off.
    auto picture = [&](const wchar_t* key) {
        int image = -1;
        int selected = -1;
        control_.GetItemImage(control_.FindItem(F(key)), image, selected);
        return *list->Image(image);
    };
    EXPECT_EQ(picture(L"A_Tools").pixel(27, 7), qRgba(0, 0, 0, 255)) << "the menu marker";
    EXPECT_EQ(qAlpha(picture(L"A_Tools").pixel(31, 0)), 0) << "outside every icon stays transparent";
    EXPECT_EQ(picture(L"A_Tools").pixel(19, 2), qRgba(255, 255, 255, 255)) << "the white box";
    EXPECT_EQ(picture(L"A").pixel(19, 2), qRgba(200, 200, 200, 255)) << "the grey box of a mixed parent";
    const QRgb warning = picture(L"A_Docs").pixel(5, 13);
    EXPECT_GT(qRed(warning), 200);
    EXPECT_GT(qGreen(warning), 150);
    EXPECT_LT(qBlue(warning), 100) << "the yellow triangle of its own broken dependency";
    // The same spot as in A_Docs's picture. Equal red and green tell the grey triangle from the
    // yellow one, where blue is far below both.
    const QRgb grey = picture(L"A").pixel(5, 13);
    EXPECT_EQ(qRed(grey), qGreen(grey)) << "the grey triangle of one below";

    UiTest::Grab(page_.Widget(), "feature_tree_ctrl");
    // Another control has its own image list and composes its own pictures; it goes with its items, window
    // and all, when it is deleted.
    auto other = std::make_unique<CFeatureTreeCtrl>();
    ASSERT_TRUE(other->Create(WS_VISIBLE, QRect(0, 0, 100, 100), &page_, 1002));
    other->Populate(tree_.get());
    EXPECT_GT(ImageList_GetImageCount(other->GetImageList()), 0);
    // Counted while the second control still exists, so its deletion must lower the number by
    // exactly one: its window leaves the page, and the first control stays.
    const size_t children = page_.Children().size();
    other.reset();
    EXPECT_EQ(page_.Children().size(), children - 1);
}

TEST_F(FeatureTreeCtrlTest, SelectionChangesReachThePageWithTheirFeaturesAndARefusalKeepsTheSelection)
{
    control_.Populate(tree_.get());
    EXPECT_TRUE(page_.notes.empty()) << "nothing is told while populating";
    CFeatureTreeCtrlItem* a = control_.FindItem(F(L"A"));
    CFeatureTreeCtrlItem* main = control_.FindItem(F(L"Main"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(main, nullptr);
    QTest::mouseClick(control_.Widget(), Qt::LeftButton, {}, TextRect(a).center());
    // From here the page answers 1 to FTN_SELCHANGING, so the click on Main is asked about and
    // then dropped.
    page_.refuse = true;
    QTest::mouseClick(control_.Widget(), Qt::LeftButton, {}, TextRect(main).center());
    EXPECT_EQ(control_.GetSelectedItem(), a);
    page_.refuse = false;
    EXPECT_TRUE(control_.SelectItem(nullptr));
    // The accepted click on A gives 1026, the question, and then 1025, the completed change. The
    // refused click on Main leaves only its 1026. Clearing the selection is again a pair, with "-"
    // as the new feature. Five notes in all, and the old feature is A in the last three because
    // the refusal kept it selected.
    EXPECT_EQ(page_.notes, (std::vector<std::wstring>{L"1026 - A", L"1025 - A", L"1026 A Main", L"1026 A -", L"1025 A -"}));
}

TEST_F(FeatureTreeCtrlTest, AMenuChoiceMadeWithKeysChangesTheStateRefreshesThePictureAndTellsThePage)
{
    States({{L"Main", {2, 3}}});
    control_.Populate(tree_.get());
    CFeatureTreeCtrlItem* main = control_.FindItem(F(L"Main"));
    ASSERT_TRUE(control_.SelectItem(main));
    page_.notes.clear();
    std::vector<UINT> offered;
    std::string shot;
    // Runs while the menu is open, inside the keyClick that opened it. It stays installed for the
    // second menu at the end of the test, and because it appends to offered, that vector has to be
    // cleared in between.
    ui::SetPopupShownHook([&](QWidget* popup) {
        for (const auto& e : ui::PopupEntries(popup)) offered.push_back(e.id);
        shot = UiTest::Grab(popup, "feature_menu");
        // Down to "Remove this feature", counting the entries that are not separators.
        for (UINT id : offered) {
            // Id 0 is a separator, which the Down key passes over, so it must not cost a key
            // press.
            if (id == 0) continue;
            QTest::keyClick(popup, Qt::Key_Down);
            if (id == 32783) break;
        }
        QTest::keyClick(popup, Qt::Key_Return);
        // If Return did not close the menu, Escape does; otherwise the open menu would hold up the
        // test.
        if (popup->isVisible()) QTest::keyClick(popup, Qt::Key_Escape);
    });
    control_.Widget()->setFocus();
    QTest::keyClick(control_.Widget(), Qt::Key_Space);
    ASSERT_FALSE(offered.empty());
    EXPECT_NE(std::find(offered.begin(), offered.end(), 32783u), offered.end());
    EXPECT_EQ(F(L"Main")->GetActionState(), 2);
    // One note only, 1027, with the changed feature in the first place and nothing in the second.
    // The selection did not move, so neither 1026 nor 1025 appears.
    EXPECT_EQ(page_.notes, (std::vector<std::wstring>{L"1027 Main -"}));
    int image = -1;
    int selected = -1;
    control_.GetItemImage(main, image, selected);
    int key = 0;
    int flags = 0;
    CMsiFeatureTreeCtrlItem::ChooseImageKey(*F(L"Main"), false, false, false, key, flags);
    EXPECT_EQ(key, 2) << "not installed and staying so: the grey cross";
    const QImage now = *ui::ImageList::FromHandle(control_.GetImageList())->Image(image);
    EXPECT_EQ(now.pixel(27, 7), qRgba(0, 0, 0, 255));

    // Choosing what is already chosen changes nothing and tells nobody.
    page_.notes.clear();
    offered.clear();
    // Alt+Down opens the same menu as Space. The hook picks the removal again, but the action
    // state is already 2, so no note may follow.
    QTest::keyClick(control_.Widget(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(page_.notes.empty());
}

TEST_F(FeatureTreeCtrlTest, InSpecFileGenerationEveryCommandTellsThePageEvenWhenNothingChanges)
{
    StartApp(L"/q /generatespecfile C:\\out.spec");
    ASSERT_TRUE(IsSpecFileGenerationMode());
    control_.Populate(tree_.get());
    ASSERT_TRUE(control_.SelectItem(control_.FindItem(F(L"Main"))));
    page_.notes.clear();
    // 33051 sets the action state to 5. The menu must offer it once and must leave out 33046, the
    // entry that a broken dependency brings outside this mode.
    const std::vector<UINT> offered = Pick(33051);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 33046u), 0);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 33051u), 1);
    // The same command again leaves the state at 5, yet the page is told a second time. Outside
    // this mode a repeated choice is silent.
    Pick(33051);
    EXPECT_EQ(F(L"Main")->GetActionState(), 5);
    EXPECT_EQ(page_.notes, (std::vector<std::wstring>{L"1027 Main -", L"1027 Main -"}));
}

TEST_F(FeatureTreeCtrlTest, ChoosingTheSelectedAlternativeOfALinkedDistributionChangesNothingAndTellsNobody)
{
    StartApp(L"/q");
    AddLinkedFeature();
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(linked_->fakeChoices);
    // Starts from a known choice, so that picking 32787, the command of index 0, is a choice of
    // what is already selected.
    choices->Select(0);
    control_.Populate(tree_.get());
    CFeatureTreeCtrlItem* item = control_.FindItem(linked_.get());
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(control_.SelectItem(item));
    page_.notes.clear();
    // The commands count up from 32787 by index, so two alternatives give 32787 and 32788. The
    // first is already selected, and no note may follow.
    EXPECT_EQ(Pick(32787), (std::vector<UINT>{32787, 32788}));
    EXPECT_TRUE(page_.notes.empty());
    Pick(32788);
    EXPECT_EQ(choices->GetSelectedIndex(), 1);
    EXPECT_EQ(page_.notes, (std::vector<std::wstring>{L"1027 Linked -"}));
    // Index 1 is now the selected one, so this repeat must leave the single note from the pick
    // before it.
    Pick(32788);
    EXPECT_EQ(page_.notes.size(), 1u);
    int image = -1;
    int selected = -1;
    control_.GetItemImage(item, image, selected);
    const QImage picture = *ui::ImageList::FromHandle(control_.GetImageList())->Image(image);
    EXPECT_EQ(picture.pixel(27, 7), qRgba(0, 0, 0, 255)) << "the marker";
}

TEST_F(FeatureTreeCtrlTest, ALinkedAlternativeOfAnUnknownTypeLeavesTheItemsPictureAsItWas)
{
    StartApp(L"/q");
    // Works on a copy, because package_ is shared by the whole suite and the import below changes
    // the tables.
    const std::filesystem::path package = suiteFolder_->Path() / "type4.msi";
    std::filesystem::copy_file(package_, package, std::filesystem::copy_options::overwrite_existing);
    // The rows are given out of sequence; the Order column decides the index. I1 of type 1 becomes
    // index 0, I2 of type 0 index 1 and I3 of type 4 index 2, which is what the ASSERT on
    // GetChoiceType(2) confirms.
    kovo_testing::ImportTables(
        package, {kovo_testing::TabTable("QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_", "s72\ts72", "Menu_\tMenuItem_",
                                         {"M1\tI1", "M1\tI2", "M1\tI3"}),
                  kovo_testing::TabTable("QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder",
                                         "s72\tL64\ti2\ti4\ti2", "MenuItem",
                                         {"I2\tSkip\t0\t-1\t2", "I1\tInstall\t1\t100\t1", "I3\tOther\t4\t100\t3"})});
    AddLinkedFeature(package);
    auto* choices = dynamic_cast<LinkedDistFakeFeatureChoices*>(linked_->fakeChoices);
    ASSERT_EQ(choices->GetCount(), 3u);
    ASSERT_EQ(choices->GetChoiceType(2), 4);
    choices->Select(0);
    control_.Populate(tree_.get());
    CFeatureTreeCtrlItem* item = control_.FindItem(linked_.get());
    ASSERT_NE(item, nullptr);
    int before = -1, selectedBefore = -1;
    control_.GetItemImage(item, before, selectedBefore);
    ASSERT_GE(before, 0);
    // Index 2 comes first, while the item still has the picture of index 0, so "unchanged" can be
    // compared with before. Index 1 then shows that the item does take a new picture as soon as
    // the type has one.
    for (const size_t choice : {size_t(2), size_t(1)}) {
        choices->Select(choice);
        int image = -1, selected = -1;
        // GetImages returns whether it has a picture to give: false for type 4, true for type 0.
        EXPECT_EQ(item->GetImages(image, selected), choice == 1) << choice;
        control_.RefreshItems(true);
        control_.GetItemImage(item, image, selected);
        if (choice == 2)
            EXPECT_EQ(image, before) << "Type 4 gives no picture: the node keeps its own";
        else
            EXPECT_NE(image, before);
    }
}

TEST_F(FeatureTreeCtrlTest, TheOwnerDrawnMenuTakesItsMetricsFromTheSystemsMenuFontAndEveryTextFits)
{
    CFeature* main = F(L"Main");
    main->installedState = 3;
    main->actionState = 3;
    // Windows Installer's valid states are bits, 1 shifted left by the state: 2 for advertised, 8
    // for local, 16 for source. The bit for absent, 4, is not set, and the menu still ends with
    // the removal entry.
    main->validStates = 2 | 8 | 16;
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // The resolution is set before the control is filled and the metrics are read, so the menu
        // and the expected values are based on the same one.
        SetScreenDpi(dpi);
        control_.Populate(tree_.get());
        ASSERT_TRUE(control_.SelectItem(control_.FindItem(main)));
        NONCLIENTMETRICSW metrics{};
        // SystemParametersInfoW requires the size in the structure before the call and takes it as
        // the second argument too.
        metrics.cbSize = kNonClientMetricsShortSize;
        ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
        const QFontMetrics font(ui::QFontFromLogFont(metrics.lfMenuFont));
        const std::map<UINT, QString> texts{
            {32772, "Leave this feature installed locally"}, {32775, "Install this feature to run from the source"},
            {32781, "Install this feature on first use"},    {32783, "Remove this feature"},
        };
        std::vector<ui::PopupEntryGeometry> entries;
        // The entries are read first. Down then highlights one for the picture, and Escape leaves
        // without a choice, so the feature has the same states when the second resolution is
        // tried.
        ui::SetPopupShownHook([&](QWidget* popup) {
            entries = ui::PopupEntries(popup);
            QTest::keyClick(popup, Qt::Key_Down);
            UiTest::Grab(popup, "feature_menu_owner_drawn_" + std::to_string(dpi));
            QTest::keyClick(popup, Qt::Key_Escape);
        });
        control_.Widget()->setFocus();
        QTest::keyClick(control_.Widget(), Qt::Key_Down, Qt::ControlModifier);
        std::vector<UINT> ids;
        for (const auto& e : entries) ids.push_back(e.id);
        EXPECT_EQ(ids, (std::vector<UINT>{32772, 0, 32775, 0, 32781, 0, 32783}));
        int widest = 0;
        for (const auto& [id, text] : texts) widest = std::max(widest, font.horizontalAdvance(text));
        for (const auto& e : entries) {
            SCOPED_TRACE(e.id);
            if (e.id == 0) {
                // Half the menu height by integer division: 18 / 2 = 9 at 96 dpi, and 27 / 2 = 13
                // at 144 dpi.
                EXPECT_EQ(e.rect.height(), metrics.iMenuHeight / 2);
                continue;
            }
            EXPECT_EQ(e.rect.height(), font.height() + 6);
            // The widest text decides: 43 beside it, less the check mark the menu adds back.
            EXPECT_EQ(e.rect.width(), widest + 43);
            EXPECT_GE(e.rect.width() - 34, font.horizontalAdvance(texts.at(e.id))) << "the text fits right of its icon";
        }
        // MulDiv(18, 144, 96) is 27, so the metrics did follow SetScreenDpi and the second pass is
        // not a repeat of the first.
        EXPECT_EQ(metrics.iMenuHeight, MulDiv(18, dpi, 96));
    }
}

TEST_F(FeatureTreeCtrlTest, AFeatureChainThousandsDeepIsShownFoundAndRefreshedWithoutRecursion)
{
    // Owns the features for the length of the test; tree_ knows nothing of them. The vector may
    // move its unique_ptrs as it grows, but the features stay where they are, so the parent and
    // firstChild pointers remain valid.
    std::vector<std::unique_ptr<CFeature>> chain;
    for (int i = 0; i < 2000; ++i) {
        chain.push_back(std::make_unique<CFeature>());
        CFeature* f = chain.back().get();
        f->name = f->title = L"Level " + std::to_wstring(i);
        f->display = 1;
        f->level = 1;
        f->part = a_;
        f->installedState = 2;
        f->actionState = 3;
        // Each feature is the only child of the one before it, which gives 2000 levels with a
        // single feature on each.
        if (i > 0) {
            f->parent = chain[static_cast<size_t>(i) - 1].get();
            f->parent->firstChild = f;
        }
    }
    ASSERT_TRUE(control_.PopulateFrom(chain.front().get()));
    EXPECT_EQ(control_.GetCount(), 2000u);
    CFeature* deepest = chain.back().get();
    ASSERT_NE(control_.FindItem(deepest), nullptr);
    // The levels above keep action state 3, so this one change at the bottom makes every ancestor
    // a mixed parent.
    deepest->actionState = 2;
    control_.MarkForRefresh(deepest);
    // With false only marked items are redone. The topmost item can turn grey only if marking the
    // deepest one also reached its ancestors.
    control_.RefreshItems(false);
    int image = -1;
    int selected = -1;
    control_.GetItemImage(control_.FindItem(chain.front().get()), image, selected);
    EXPECT_EQ(ui::ImageList::FromHandle(control_.GetImageList())->Image(image)->pixel(19, 2), qRgba(200, 200, 200, 255))
        << "the top knows of the change at the bottom";
    // The items must go before chain does: control_ lives on until TearDown, while the features
    // they show end with this function.
    EXPECT_TRUE(control_.DeleteAllItems());
    EXPECT_EQ(control_.FindItem(deepest), nullptr);
}

// One case for RowsFor: the facts and the mode go in, the complete list of rows comes out.
struct FactsCase {
    const char* what;
    CMsiFeatureMenu::Facts facts;
    bool generating;
    // A row is the command, its text, its icon and a flag, which is set here only for 32784, the
    // removal entry of a feature that others depend on. Rows with text and icon 0 are the
    // separators. Command 32772 keeps icon 156 but changes its text from 235 to 243 once the
    // feature is installed locally.
    std::vector<CMsiFeatureMenu::Row> rows;
};

TEST(FeatureMenus, TheFactsChooseTheRowsTheirTextsAndIcons)
{
    using Facts = CMsiFeatureMenu::Facts;
    // The five leading letters stand for local, source, advertise, absent and children, in that
    // order; swapping two would compile and quietly test another case.
    auto facts = [](bool l, bool s, bool v, bool a, bool c, int installed, int dependents, bool broken) {
        Facts f;
        f.local = l;
        f.source = s;
        f.advertise = v;
        f.absent = a;
        f.children = c;
        f.installed = installed;
        f.dependents = dependents;
        f.broken = broken;
        return f;
    };
    // Everything else is allowed and a broken dependency is present, so an empty list can only
    // come from the unavailable flag. In spec-file generation the same facts still give six rows.
    Facts unavailable = facts(true, true, true, true, true, 2, 0, true);
    unavailable.unavailable = true;
    const FactsCase cases[] = {
        {"local only", facts(true, false, false, false, false, 2, 0, false), false, {{32772, 235, 156, false}}},
        {"others depend on it",
         facts(true, false, true, true, false, 2, 2, false),
         false,
         {{32772, 235, 156, false}, {32774, 0, 0, false}, {32784, 250, 154, true}, {33045, 273, 504, false}}},
        {"everything allowed, installed locally, a broken dependency",
         facts(true, true, true, true, true, 3, 0, true),
         false,
         {{32772, 243, 156, false}, {32773, 244, 160, false}, {32774, 0, 0, false}, {32775, 237, 157, false},
          {32776, 238, 161, false}, {32777, 0, 0, false}, {32781, 241, 159, false}, {32782, 0, 0, false},
          {32783, 242, 154, false}, {33046, 275, 507, false}}},
        {"not installed: the grey cross for removal",
         facts(false, true, false, true, false, 2, 0, false),
         false,
         {{32775, 237, 157, false}, {32777, 0, 0, false}, {32783, 250, 249, false}}},
        {"run from source and advertised",
         facts(false, true, true, false, true, 4, 0, false),
         false,
         {{32775, 245, 157, false}, {32776, 246, 161, false}, {32777, 0, 0, false}, {32781, 241, 159, false}}},
        {"unavailable", unavailable, false, {}},
        {"unavailable in spec-file generation",
         unavailable,
         true,
         {{33047, 286, 156, false}, {33048, 6, 160, false}, {33049, 7, 172, false}, {33050, 8, 249, false},
          {33051, 10, 287, false}, {33052, 11, 288, false}}},
        {"spec-file generation never offers the broken dependencies",
         facts(true, true, true, true, true, 3, 1, true),
         true,
         {{33047, 286, 156, false}, {33048, 6, 160, false}, {33050, 8, 249, false}, {33051, 10, 287, false},
          {33052, 11, 288, false}, {33045, 273, 504, false}}},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The vectors are compared whole, so the order of the rows and the place of each separator
        // count as much as their texts.
        EXPECT_EQ(CMsiFeatureMenu::RowsFor(c.facts, c.generating), c.rows);
    }
}

// A linked distribution's menu over a list of alternatives the test gives.
class GivenAlternativesMenu : public CLinkedDistFeatureMenu {
public:
    GivenAlternativesMenu(CMenuTreeCtrl* tree, std::vector<Alternative> given) : CLinkedDistFeatureMenu(tree), given_(std::move(given)) {}

protected:
    // Replaces the source of the list only; the limit, the separators and the icons still come
    // from CLinkedDistFeatureMenu.
    std::vector<Alternative> Alternatives() override { return given_; }

private:
    std::vector<Alternative> given_;
};

// The least a menu needs from its tree: a place to register its commands. No window is created and
// no item is made; the overrides only make the class concrete.
class RegistersOnly : public CMenuTreeCtrl {
public:
    CMenuTreeCtrlItem* CreateItem(void*) override { return nullptr; }
    void DestroyItem(CMenuTreeCtrlItem* item) override { delete item; }
    LRESULT OnMenuCommand(UINT, CMenuTreeCtrlItem*) override { return 1; }
};

TEST(FeatureMenus, ALinkedDistributionOffersAtMost256AlternativesWithSeparatorsAndTypeIcons)
{
    CFeature linked;
    linked.fakeType = 2;
    linked.title = L"Linked";
    std::vector<CLinkedDistFeatureMenu::Alternative> alternatives;
    // Types run through 0 to 4 by index, except that index 1 is a separator. Entry 0 thus has type
    // 0 and entry 4 has type 4, the two the icon checks look at, and 300 is well above the limit
    // of 256.
    for (int i = 0; i < 300; ++i) alternatives.push_back({L"Choice " + std::to_wstring(i), i == 1 ? -1 : i % 5});
    RegistersOnly tree;
    // The returned value serves as a count of the registered commands. Registering 1 again adds
    // nothing, so the second call shows only what the menu's constructor added: 33043 - 32787 + 1
    // = 257.
    const size_t before = tree.RegisterMenuCommand(1);
    GivenAlternativesMenu menu(&tree, alternatives);
    EXPECT_EQ(tree.RegisterMenuCommand(1), before + (33043 - 32787 + 1)) << "32787 to 33043 registered";
    menu.SetFeature(&linked);
    ASSERT_TRUE(menu.Build());
    const auto& entries = menu.Entries();
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[1].id, 0u) << "Type -1 is a separator";
    // The separator takes up one of the 256 places and ids follow the index, so the last entry has
    // 32787 + 255 = 33042.
    EXPECT_EQ(entries.back().id, 32787u + 255);
    EXPECT_EQ(entries[0].record->text, L"Choice 0");
    EXPECT_NE(entries[0].record->icon, nullptr) << "Type 0: the grey cross";
    EXPECT_EQ(entries[4].record->icon, nullptr) << "Type 4: no icon";
    EXPECT_EQ(GetMenuItemCount(menu.GetSafeHmenu()), 256);

    // Only a linked distribution's fake feature has these entries.
    CFeature plain;
    GivenAlternativesMenu other(&tree, alternatives);
    other.SetFeature(&plain);
    EXPECT_FALSE(other.Build());
}

TEST_F(FeatureTreeCtrlTest, TheAlternativesALinkedMenuLeavesOutAreLogged)
{
    StartApp(L"/q /l C:\\menu.log");
    app_->OpenLog();
    CFeature linked;
    linked.fakeType = 2;
    linked.title = L"Second distribution";
    // All are of type 1, so no separator is involved: 300 are offered, 256 shown, and these two
    // numbers must appear in the logged line.
    std::vector<CLinkedDistFeatureMenu::Alternative> alternatives(300, {L"Choice", 1});
    GivenAlternativesMenu menu(&control_, alternatives);
    menu.SetFeature(&linked);
    ASSERT_TRUE(menu.Build());
    EXPECT_EQ(menu.Entries().size(), 256u);
    // The application goes first so that its log is finished before the file is read.
    app_.reset();
    // The engine's lines are compared as a whole, so the message must appear exactly once and
    // carry the feature's title, not its name.
    EXPECT_EQ(kovo_testing::EngineLogLines(kovo_testing::Utf16FileAsLatin1(win32::ToHostPath(L"C:\\menu.log"))), 
              "KovoInstaller: Linked distribution Second distribution offers 300 choices; the menu shows the first 256.\r\n");
}

}  // namespace
