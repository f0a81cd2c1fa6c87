// The installation-type page over a loaded distribution: a hidden preset type applied without the page, the
// rows laid out and drawn at two screen densities, and a type chosen with the mouse or the keyboard deciding the
// install level and whether the feature tree follows.
#include "choice_pages_fixture.h"

#include "config/PageSettings.h"
#include "wizard/ChoicePages.h"
#include "wizard/FeatureTreePage.h"
#include "wizard/InstallationTypeDialog.h"
#include "wizard/LicenseDialog.h"

namespace {

using choice_pages::ChoicePages;

class InstallationTypePage : public ChoicePages {
protected:
    // The reference cast throws std::bad_cast if page 6's record is of another type, so a test
    // never goes on with the wrong one. Call it after LoadPages; what a test changes through the
    // reference is the configuration's own record.
    CConfigInfo::InstallTypeDialogInfo& Record()
    {
        CConfigInfo::DialogInfo* record = nullptr;
        config_->GetDialogInfo(6, record);
        return dynamic_cast<CConfigInfo::InstallTypeDialogInfo&>(*record);
    }
};

struct PresetCase {
    const char* name;
    const wchar_t* preset;  // null: no default type
    bool hidden;
    bool shown;
    // -1 stands for "unchanged": the test then compares with the level read before the page was
    // made.
    int level;
    bool treeShown;
    // Whether the answers list page 7 as disabled, which is separate from the page's own veto:
    // ShownComplete vetoes the tree but disables nothing.
    bool treeDisabled;
};

class InstallationTypePresets : public InstallationTypePage, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(InstallationTypePresets, AHiddenDefaultIsAppliedWithoutThePage)
{
    const PresetCase& c = GetParam();
    LoadPages(choice_pages::kThreeTypes);
    // A fatal assertion inside LoadPages only leaves LoadPages itself, so the test has to stop
    // here or it would use a distribution that was not loaded.
    ASSERT_FALSE(HasFatalFailure());
    const int before = distribution_->GetInstallLevel();
    if (c.preset) {
        ASSERT_TRUE(Record().SelectInstallType(c.preset));
    }
    // The preset and the hidden flag go into the record before the page is constructed, since both
    // decide what ShouldShow answers.
    Record().hidden = c.hidden;

    CInstallationTypeDialog page(6, &Frame());
    EXPECT_EQ(page.ShouldShow(), c.shown);
    // HiddenComplete expects 1000 here although nobody pressed Next: a hidden preset takes effect
    // without the page. HiddenCustomKeepsTheLevel has -1 and expects the level from before.
    EXPECT_EQ(distribution_->GetInstallLevel(), c.level < 0 ? before : c.level);
    // Starts as the opposite of the expected answer, so a VetoState that returns true without
    // writing the flag fails.
    bool treeShown = !c.treeShown;
    EXPECT_TRUE(page.VetoState(7, treeShown));
    EXPECT_EQ(treeShown, c.treeShown);
    EXPECT_EQ(answers_.IsDialogDisabled(7), c.treeDisabled);
    bool untouched = true;
    EXPECT_FALSE(page.VetoState(8, untouched)) << "only the feature tree gets an opinion";
}

// Hiding works only with a default: without one the page is shown although its record says hidden.
// A shown Complete already vetoes the tree through its preselection, but the level waits for Next.
INSTANTIATE_TEST_SUITE_P(
    Presets, InstallationTypePresets,
    ::testing::Values(PresetCase{"HiddenComplete", L"Complete", true, false, 1000, false, true},
                      PresetCase{"HiddenCustomKeepsTheLevel", L"Custom", true, false, -1, true, false},
                      PresetCase{"ShownComplete", L"Complete", false, true, -1, false, false},
                      PresetCase{"HiddenWithoutDefault", nullptr, true, true, -1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTypePage, RowsStackFromTheLeftPositionWithTheirTextsWhole)
{
    LoadPages(choice_pages::kThreeTypes);
    ASSERT_FALSE(HasFatalFailure());
    // The pixel positions expected below are the same numbers at both densities; only the heights
    // taken from the widgets may differ.
    for (int dpi : {96, 144}) {
        SetScreenDpi(dpi);
        // Dropped after the density has changed, so that this pass does not look at a page laid
        // out for the previous one.
        frame_.reset();
        auto* shown = ShowPage<CInstallationTypeDialog>(6);
        ASSERT_NE(shown, nullptr);
        CInstallationTypeDialog& page = *shown;
        const auto& rows = page.Rows();
        ASSERT_EQ(rows.size(), 3u);
        const std::vector<std::wstring> labels = {L"&Typical", L"C&omplete", L"C&ustom"};
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& row = *rows[i];
            EXPECT_EQ(row.radio->GetWindowText(), labels[i]);
            const QRect radio = row.radio->Widget()->geometry();
            EXPECT_EQ(radio.x(), 50);
            // QRect::bottom() is the last row inside the rectangle, hence the + 1. A radio button
            // at y 100 with height 20 has bottom 119, so its icon starts at 120 and its label at
            // 122.
            EXPECT_EQ(row.iconRect, QRect(50, radio.bottom() + 1, 48, 48));
            EXPECT_EQ(row.label->Widget()->geometry().left(), 100);
            EXPECT_EQ(row.label->Widget()->geometry().top(), radio.bottom() + 1 + 2);
            EXPECT_EQ(row.lineEnd.x(), page.Widget()->width() - 50);
            if (i > 0) {
                EXPECT_EQ(radio.y(), rows[i - 1]->rowBottom) << "each row starts where the last ended";
            }
        }
        // Centred below the page's banner by the heights the rows had when measured at the page's left edge.
        EXPECT_GT(page.BannerBottom(), 0);
        // With a page 400 high, a banner ending at 60 and rows measuring 200, the first row starts
        // at (400 + 60 - 5 - 5 - 200) / 2 = 125. The division drops a remainder, so the page must
        // round the same way.
        EXPECT_EQ(rows.front()->origin.y(),
                  (page.Widget()->height() + page.BannerBottom() - 5 - 5 - page.MeasuredHeight()) / 2);
        EXPECT_EQ(ui::CheckLayout(page), std::vector<std::string>{});
        EXPECT_TRUE(rows[0]->radio->Widget()->hasFocus()) << "showing the page focuses the checked type";
        UiPng(page, dpi);
    }
}

// The checked type, focused as the page shows, draws its focus frame at once: it looks as it does once the user
// has tabbed away and back.
TEST_F(InstallationTypePage, TheFocusedTypeShowsItsFocusFrameBeforeAnyKey)
{
    LoadPages(choice_pages::kThreeTypes);
    ASSERT_FALSE(HasFatalFailure());
    auto* shown = ShowPage<CInstallationTypeDialog>(6);
    ASSERT_NE(shown, nullptr);
    QWidget* radio = shown->Rows().front()->radio->Widget();
    ASSERT_TRUE(radio->hasFocus());
    const QImage first = radio->grab().toImage();
    UiTest::Grab(radio->window(), "installation_type_focus_at_start");
    // Keys go to whichever widget has the focus, as the window system would send them; the
    // assertions on hasFocus prove that the focus really left and came back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_FALSE(radio->hasFocus());
    const QImage unfocused = radio->grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(radio->hasFocus());
    EXPECT_EQ(first, radio->grab().toImage()) << "the frame differs from the keyboard's";
    // Without this the comparison above would also pass if neither picture had a focus frame.
    EXPECT_NE(first, unfocused) << "no focus frame drawn";
}

TEST_F(InstallationTypePage, TheChosenTypeSetsTheLevelAndDecidesTheFeatureTree)
{
    LoadPages(choice_pages::kThreeTypes);
    ASSERT_FALSE(HasFatalFailure());
    // Set before the page is shown. The levels expected below are still 1000 and 3, so the user's
    // choice wins over this one.
    pagesApp_->commandLineLevel = 7;
    auto* shown = ShowPage<CInstallationTypeDialog>(6);
    ASSERT_NE(shown, nullptr);
    CInstallationTypeDialog& page = *shown;
    const auto& rows = page.Rows();
    ASSERT_EQ(rows.size(), 3u);

    // A click on Complete's radio button.
    Click(rows[1]->radio);
    // The level is read only after OnNext, which takes over the type that the click merely
    // checked.
    EXPECT_TRUE(page.OnNext());
    EXPECT_EQ(page.GetSelectedIndex(), 1);
    EXPECT_EQ(distribution_->GetInstallLevel(), 1000);
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"1000");
    bool tree = true;
    page.VetoState(7, tree);
    EXPECT_FALSE(tree);

    // A click on Custom's icon selects it as its radio button would, and leaves the level.
    distribution_->ClearSelectionChanged();
    // The icon is painted on the page and is no widget of its own, so the click goes to the page
    // at the icon's centre.
    ClickAt(page.Widget(), rows[2]->iconRect.center());
    EXPECT_EQ(rows[2]->radio->SendMessage(BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(rows[1]->radio->SendMessage(BM_GETCHECK), 0);
    EXPECT_TRUE(distribution_->IsSelectionChanged());
    EXPECT_TRUE(page.OnNext());
    // Still Complete's 1000 from the step before: Custom brings no level of its own.
    EXPECT_EQ(distribution_->GetInstallLevel(), 1000);
    // The flag is false from Complete's veto, so reading true afterwards shows that the page wrote
    // it.
    page.VetoState(7, tree);
    EXPECT_TRUE(tree);

    // Keys alone: Alt and Typical's marked letter choose it, and its level is taken.
    QTest::keyClick(page.Widget(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(page.OnNext());
    EXPECT_EQ(page.GetSelectedIndex(), 0);
    // Typical replaces the 1000 that had survived the Custom step, so a level can also go down
    // again.
    EXPECT_EQ(distribution_->GetInstallLevel(), 3);
}

TEST_F(InstallationTypePage, AGeneratingRunWritesTheChoiceAndLeavesTheLevel)
{
    LoadPages(choice_pages::kThreeTypes, L"/generatespecfile C:\\answers.ini");
    ASSERT_FALSE(HasFatalFailure());
    answers_.outputPath = L"C:\\answers.ini";
    const int before = distribution_->GetInstallLevel();
    auto* shown = ShowPage<CInstallationTypeDialog>(6);
    ASSERT_NE(shown, nullptr);
    CInstallationTypeDialog& page = *shown;
    Click(page.Rows()[1]->radio);
    // The help panel under the frame offers to hide the page; the user ticks it.
    ASSERT_NE(page.GetSpecFileHelp(), nullptr);
    ui::Window* hide = page.GetSpecFileHelp()->GetDlgItem(1108);
    EXPECT_EQ(hide->GetWindowText(),
              L"Check this box to hide this dialog at install time and use the installation option selected above.");
    Click(hide);
    EXPECT_TRUE(page.OnNext());
    // In a generating run Next records the answer only; the same click on Complete in an ordinary
    // run sets 1000.
    EXPECT_EQ(distribution_->GetInstallLevel(), before);
    wchar_t value[64] = {};
    // The default is empty, so a missing key reads as an empty string and fails the comparison
    // below.
    GetPrivateProfileStringW(L"InstallationType", L"DefaultRadioButton", L"", value, 64, L"C:\\answers.ini");
    // The file holds the type's name, not its label "C&omplete" with the marked letter.
    EXPECT_EQ(std::wstring(value), L"Complete");
    GetPrivateProfileStringW(L"InstallationType", L"HideDialog", L"", value, 64, L"C:\\answers.ini");
    EXPECT_EQ(std::wstring(value), L"1");
}

}  // namespace

namespace {

TEST(ChoicePageRegistration, EachPageNumberMakesItsOwnPageAndATakenNumberKeepsItsFactory)
{
    page_tests::ScopedPageState pageState;
    // Captures nothing, so it converts to a plain PageFactoryFunction and can be compared by
    // address below.
    auto fake = [](int, CTopDialog*) -> CNestedInstallerDialog* { return nullptr; };
    // Must come before RegisterChoicePages: the point is that a number already taken keeps its
    // first factory.
    ASSERT_TRUE(RegisterPageFactory(13, fake));
    RegisterChoicePages();
    EXPECT_EQ(FindPageFactory(13), static_cast<PageFactoryFunction>(fake));
    const struct {
        int page;
        // A reference, because type_info objects cannot be copied.
        const std::type_info& type;
    } pages[] = {{2, typeid(CUserInfoDialog)}, {5, typeid(CSingleDirectoryDialog)},
                 {6, typeid(CInstallationTypeDialog)}, {7, typeid(COrlaInstallerDlg)}, {14, typeid(CWinFastStartupDialog)}};
    for (const auto& entry : pages) {
        PageFactoryFunction factory = FindPageFactory(entry.page);
        ASSERT_NE(factory, nullptr) << entry.page;
        std::unique_ptr<CNestedInstallerDialog> page(factory(entry.page, nullptr));
        // Dereferencing first makes typeid report the object's dynamic type; on the pointer it
        // would name the base class for every page.
        EXPECT_EQ(typeid(*page), entry.type) << entry.page;
        EXPECT_EQ(page->GetDialogState(), entry.page);
    }
    // Three numbers share one class, so only the number passed to the factory can tell these pages
    // apart.
    for (int page : {10, 11, 12}) {
        PageFactoryFunction factory = FindPageFactory(page);
        ASSERT_NE(factory, nullptr) << page;
        std::unique_ptr<CNestedInstallerDialog> licence(factory(page, nullptr));
        EXPECT_EQ(typeid(*licence), typeid(CLicenseDialog)) << page;
    }
}

}  // namespace
