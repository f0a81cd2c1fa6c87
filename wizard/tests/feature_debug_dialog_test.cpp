// The feature debug window over real model nodes: every row compared whole for a root container without part,
// a feature of a part under its parent, and the same in spec-file generation; the mode names with the values
// outside their lists; the layout at two resolutions and after the user resizes it.
#include "wizard/tests/feature_dialogs_support.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "platform/ui/layout_check.h"
#include "platform/win32/command_line.h"
#include "wizard/FeatureDebugDialog.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QScrollBar>

#include <functional>
#include <memory>

namespace {

// Suite (Tools, on the part "Kovo Tools"), Shared: Tools needs Shared, and Suite needs Tools.
class FeatureDebug : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        part_.productName = L"Kovo Tools";
        part_.installedState = 5;
        part_.status.upgradeMode = 1;
        part_.status.versionMode = 0;
        part_.status.languageMode = 2;
        // Suite has to be added first: Add chains later roots behind the first node, so Shared
        // becomes Suite's sibling while Tools hangs below Suite.
        suite_ = Add(L"Suite", L"Kovo Suite", nullptr, nullptr);
        tools_ = Add(L"Tools", L"Tools", suite_, &part_);
        shared_ = Add(L"Shared", L"Shared Files", nullptr, nullptr);
        tools_->originalKey = L"Tools_A1";
        tools_->description = L"Command-line tools";
        tools_->directory = L"TOOLSDIR";
        tools_->directoryValue = L"C:\\Kovo\\Tools\\";
        // Read back by the rows of the Tools case: action state 3 as Local, installed state 2 as
        // Absent and last request 3 as Local.
        tools_->actionState = 3;
        tools_->installedState = 2;
        tools_->lastUserRequest = 3;
        // The links point at nodes made above, so they can be set only after the three Add calls.
        tools_->selectedDependencies.insert({shared_, 0, 0});
        tools_->dependents.push_back({suite_, 0, 0});
        suite_->level = 0;
        suite_->specFileOutputState = 5;
    }
    // Builds a node with the shared defaults and links it: under its parent when one is given,
    // otherwise behind the last sibling of the first node. The very first node has nothing to be
    // linked to.
    CFeature* Add(const wchar_t* key, const wchar_t* title, CFeature* parent, CPart* part)
    {
        auto node = std::make_unique<CFeature>();
        node->name = key;
        node->title = title;
        node->display = 3;
        node->level = 1;
        node->part = part;
        if (parent) parent->InsertChildBefore(node.get(), nullptr);
        else if (!nodes_.empty()) nodes_.front()->GetLastSibling()->InsertAfter(node.get());
        // Moving the pointer leaves node empty, so the result is taken from the vector. When the
        // vector grows it moves the owners and not the features, so raw pointers given out earlier
        // stay valid.
        nodes_.push_back(std::move(node));
        return nodes_.back().get();
    }
    static std::vector<std::wstring> Rows(const CFeatureDebugDlg& dialog)
    {
        return feature_dialogs::ListRows(dynamic_cast<const ui::ListViewControl&>(*dialog.PropertyList()));
    }

    // Declared before the nodes, and therefore destroyed after them, because Tools points at it.
    CPart part_;
    std::vector<std::unique_ptr<CFeature>> nodes_;
    CFeature *suite_ = nullptr, *tools_ = nullptr, *shared_ = nullptr;
};

struct PeekCase {
    const char* name;
    bool specFileGeneration;
    // A function instead of a pointer, because the cases are built before a fixture, and with it
    // the features, exists.
    std::function<CFeature*(FeatureDebug&)> pick;
    std::wstring title, key;
    std::vector<std::wstring> rows;
};

// Opens the protected nodes to the pick functions, which are not members. Their static_cast holds
// because the test hands over itself, and it derives from this class.
class FeaturePeekRows : public FeatureDebug, public ::testing::WithParamInterface<PeekCase> {
public:
    CFeature* Suite() const { return suite_; }
    CFeature* Tools() const { return tools_; }
};

TEST_P(FeaturePeekRows, EveryRowOfTheFeatureAndItsPart)
{
    const PeekCase& c = GetParam();
    std::unique_ptr<COrlaInstallerApp> app;
    if (c.specFileGeneration) {
        // Set before the application object is made, so that the line it goes on to parse holds
        // the switch.
        win32::SetProcessCommandLine(L"setup.exe /generatespecfile C:\\answers.ini");
        app = std::make_unique<COrlaInstallerApp>();
        app->ParseCommandLine(app->GetCmdLine());
    }
    CFeatureDebugDlg dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.Create());
    dialog.ShowFeature(c.pick(*this));
    EXPECT_EQ(dialog.GetDlgItem(1062)->GetWindowText(), c.title);
    EXPECT_EQ(dialog.GetDlgItem(1063)->GetWindowText(), c.key);
    // Tools has level 1 and is still expected to show 0 here, so the field does not repeat the
    // level of the feature; that stands in the Level row.
    EXPECT_EQ(dialog.GetDlgItem(1064)->GetWindowText(), L"0");
    EXPECT_EQ(Rows(dialog), c.rows);
    dialog.DestroyWindow();
    app.reset();
    // The command line belongs to the process, so the plain one is put back for the tests that
    // follow.
    win32::SetProcessCommandLine(L"setup.exe");
}

const std::vector<std::wstring> kSuiteRows = {
    L"Original Key\t", L"Parent\t<Root>", L"Description\t", L"Display\t3", L"Hidden\tTrue", L"Level\t0",
    L"Directory\t", L"Directory Value\t"};
// Action State must stay first: the spec-file case brings its own and takes these rows from the
// second on.
const std::vector<std::wstring> kSuiteStateRows = {
    L"Action State\tAbsent", L"Current State\tAbsent", L"Last User Req.\tAbsent", L"Transitive\tFalse",
    L"Part\t<No Part>", L"Selected Dependencies\t", L"Dependents\t"};

// Takes its first list by value, so the shared constants keep their rows.
std::vector<std::wstring> Joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A feature without part gets one Part row, one with a part gets five. That makes 15 rows for
// Suite, 16 in spec-file generation, where the output state is added, and 19 for Tools.
INSTANTIATE_TEST_SUITE_P(
    PartOrNoneSpecFileRoot, FeaturePeekRows,
    ::testing::Values(
        PeekCase{"RootContainerWithoutPart", false, [](FeatureDebug& f) { return static_cast<FeaturePeekRows&>(f).Suite(); },
                 L"Kovo Suite", L"Suite", Joined(kSuiteRows, kSuiteStateRows)},
        PeekCase{"RootInSpecFileGeneration", true, [](FeatureDebug& f) { return static_cast<FeaturePeekRows&>(f).Suite(); },
                 L"Kovo Suite", L"Suite",
                 // The model answers the recorded state as the action state while a spec file is written.
                 Joined(Joined(kSuiteRows, {L"Specfile Output State\tDefault", L"Action State\tDefault"}),
                        std::vector<std::wstring>(kSuiteStateRows.begin() + 1, kSuiteStateRows.end()))},
        PeekCase{"FeatureOfAPartUnderItsParent", false,
                 [](FeatureDebug& f) { return static_cast<FeaturePeekRows&>(f).Tools(); }, L"Tools", L"Tools",
                 {L"Original Key\tTools_A1", L"Parent\tSuite", L"Description\tCommand-line tools", L"Display\t3",
                  L"Hidden\tTrue", L"Level\t1", L"Directory\tTOOLSDIR", L"Directory Value\tC:\\Kovo\\Tools\\",
                  L"Action State\tLocal", L"Current State\tAbsent", L"Last User Req.\tLocal", L"Transitive\tFalse",
                  L"Part\tKovo Tools", L"Part State\tDefault", L"Part Upgrade Mode\tMajor Upgrade",
                  L"Part Version Mode\tNo other verison",
                  L"Part Language Mode\tOther language(s) installed (non-exclusive)",
                  L"Selected Dependencies\tShared", L"Dependents\tSuite"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeatureDebug, ModeNamesKeepTheirTextsAndAnswerInvalidOutsideTheirLists)
{
    // The lists differ in length: upgrade and version names run from 0 to 5, language names from 0
    // to 3, so 4 and 5 are valid for two of them and invalid for the third. 6 lies just past the
    // longer lists, -1 just before the start.
    const struct {
        int mode;
        const wchar_t* upgrade;
        const wchar_t* version;
        const wchar_t* language;
    } cases[] = {
        {0, L"Fresh Install", L"No other verison", L"No other language"},
        {1, L"Major Upgrade", L"Lower version installed (non-exclusive)", L"Same language installed"},
        {2, L"Reinstall", L"Lower version installed (exclusive)", L"Other language(s) installed (non-exclusive)"},
        {3, L"Minor Upgrade", L"Same version installed", L"Other language(s) installed (exclusive)"},
        {4, L"XKB Dev Part Upgrade", L"Higher version installed (non-exclusive)", L"<Invalid Variable>"},
        {5, L"Differing parts have identical package codes!", L"Higher version installed (exclusive)",
         L"<Invalid Variable>"},
        {6, L"<Invalid Variable>", L"<Invalid Variable>", L"<Invalid Variable>"},
        {-1, L"<Invalid Variable>", L"<Invalid Variable>", L"<Invalid Variable>"},
        {INT32_MIN, L"<Invalid Variable>", L"<Invalid Variable>", L"<Invalid Variable>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFeatureDebugDlg::GetUpgradeModeName(c.mode), c.upgrade) << c.mode;
        EXPECT_EQ(CFeatureDebugDlg::GetVersionModeName(c.mode), c.version) << c.mode;
        EXPECT_EQ(CFeatureDebugDlg::GetLanguageModeName(c.mode), c.language) << c.mode;
    }
}

// The borderless read-only edits of the template are taller than their one line and reach into the next row;
// their lines of text do not meet (the PNG shows it). Nothing else may overlap.
const std::vector<std::string> kTemplateOverlaps = {"1062 (Tools) overlaps 1063 (Tools)",
                                                    "1063 (Tools) overlaps -1 (Current Install Level:)",
                                                    "1063 (Tools) overlaps 1064 (0)"};

TEST_F(FeatureDebug, TheWindowLandsOnItsTemplateAndStretchesWithTheUser)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // The density is changed before the dialog is created, and a new dialog is made for each
        // one, so its units are worked out for that density.
        SetScreenDpi(dpi);
        CFeatureDebugDlg dialog(nullptr, nullptr);
        ASSERT_TRUE(dialog.Create());
        ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
        EXPECT_EQ(feature_dialogs::TemplateRectFaults(dialog, 233), std::vector<std::string>{});
        EXPECT_EQ(dialog.GetWindowText(), L"Feature Peek");
        EXPECT_EQ(dialog.PropertyList()->GetDlgCtrlID(), 1061);
        dialog.ShowFeature(tools_);
        // Runs after ShowFeature because the expected lines quote the control texts Tools and 0.
        EXPECT_EQ(ui::CheckLayout(dialog), kTemplateOverlaps);
        auto& list = dynamic_cast<ui::ListViewControl&>(*dialog.PropertyList());
        for (int row = 0; row < list.RowCount(); ++row)
            for (int column = 0; column < 2; ++column)
                EXPECT_GE(list.ColumnWidth(column), list.TextWidthInCell(list.CellText(row, column))) << row;
        QApplication::processEvents();
        // More rows than room: the list scrolls to the last one.
        auto* area = qobject_cast<QAbstractScrollArea*>(list.Widget());
        ASSERT_NE(area, nullptr);
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        QApplication::processEvents();
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
        Grab(dialog.Widget(), "feature_peek_233_" + std::to_string(dpi));

        // Keyboard only: the list made in the placeholder's place comes last, after "&Close"; Escape hides it.
        EXPECT_EQ(feature_dialogs::TabWalk(dialog, 2, 5), (std::vector<int>{1061, 1062, 1063, 1064, 2}));
        EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1062)->Widget())->isReadOnly());

        const QRect before = list.Widget()->geometry();
        // QRect::bottom is the last row inside the rectangle, so one is added to reach the edge.
        // Taken before the resize for comparison after it.
        const int closeMargin = dialog.Widget()->height() - (dialog.GetDlgItem(2)->Widget()->geometry().bottom() + 1);
        const int editMargin = dialog.Widget()->width() - (dialog.GetDlgItem(1062)->Widget()->geometry().right() + 1);
        dialog.Widget()->resize(dialog.Widget()->width() + 120, dialog.Widget()->height() + 80);
        const QRect after = list.Widget()->geometry();
        // The list takes up the whole growth in both directions, while the button keeps its
        // distance from the bottom and the edits keep their right margin.
        EXPECT_EQ(after.width(), before.width() + 120);
        EXPECT_EQ(after.height(), before.height() + 80);
        const QRect close = dialog.GetDlgItem(2)->Widget()->geometry();
        // Centred means left twice plus width equals the dialog's width; one pixel is allowed for
        // an odd remainder. A button 50 wide in a dialog of 401 sits at 175, which gives 400.
        EXPECT_NEAR(close.left() * 2 + close.width(), dialog.Widget()->width(), 1);
        EXPECT_EQ(dialog.Widget()->height() - (close.bottom() + 1), closeMargin);
        for (int id : {1062, 1063, 1064})
            EXPECT_EQ(dialog.Widget()->width() - (dialog.GetDlgItem(id)->Widget()->geometry().right() + 1), editMargin) << id;
        EXPECT_EQ(ui::CheckLayout(dialog), kTemplateOverlaps);
        Grab(dialog.Widget(), "feature_peek_233_resized_" + std::to_string(dpi));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(dialog.Widget()->isVisible());
        // Escape only hides the window, so it is destroyed explicitly before the next density.
        dialog.DestroyWindow();
    }
}

}  // namespace
