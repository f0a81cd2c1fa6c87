// The feature-information pages over a real merged package with a QVExtraFeatureInfo table: which rows each page
// shows and marks in the package, the fatal page, RTF rows with property references, the opt-in controls at three
// applied resolutions, the choice handed to the distribution, links, and the look at two screen densities.
#include "choice_pages_fixture.h"
#include "template_rectangles.h"

#include "config/PartInfo.h"
#include "config/PhoneHomeInfo.h"
#include "msi/InstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/shell.h"
#include "platform/win32/registry.h"
#include "toolbox/IniDocument.h"
#include "wizard/FeatureInfoPage.h"
#include "wizard/NotificationPage.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

using choice_pages::ChoicePages;

// Three features under Main, in this order in the tree.
const char* kFeatureTable =
    "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
    "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\n"
    "Main\t\tMain\t\t2\t1\tINSTALLDIR\t0\n"
    "Alpha\tMain\tAlpha\t\t4\t1\tINSTALLDIR\t0\n"
    "Beta\tMain\tBeta\t\t6\t1\tINSTALLDIR\t0\n"
    "Gamma\tMain\tGamma\t\t8\t1\tINSTALLDIR\t0\n";

// The key columns come first, as the installer's tables keep them.
const char* kInfoColumns =
    "Feature_\tHeader\tCondition\tAttributes\tInfo\ns38\ts255\tS255\ti4\tS0\nQVExtraFeatureInfo\tFeature_\tHeader\n";

// Rows given as feature, condition, attributes, header, info.
std::string InfoTable(const std::vector<std::string>& rows)
{
    // The constant brings the three heading lines: column names, column types, and the table name
    // with its keys. Rows are appended below in that column order.
    std::string text = kInfoColumns;
    for (const std::string& row : rows) {
        std::vector<std::string> f;
        std::stringstream in(row);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        // getline gives no field for text missing at the end, so short rows are padded to five
        // before they are indexed. An empty field in the middle, such as Gamma's missing
        // condition, does come through as an empty string.
        f.resize(5);
        // Puts the header in second place as a key column: Alpha, 1, 2, Early note, Read this
        // first. is written as Alpha, Early note, 1, 2, Read this first.
        text += f[0] + "\t" + f[3] + "\t" + f[1] + "\t" + f[2] + "\t" + f[4] + "\n";
    }
    return text;
}

// Appended to setup.ini by Load. LibPath names the folder under C:\dist that Load fills, and
// DefaultState=1 is why the opt-in box starts checked.
const char* kPhoneHome = "[PhoneHome]\nLibPath=phone\nVisible=1\nDefaultState=1\n";

// Loads a package with the given rows and lets a test walk to a page by its state number. Tests
// call Load first, then check HasFatalFailure, then ShowPage; shell requests made by the pages end
// up in opened_ instead of leaving the test.
class FeatureInfoPages : public ChoicePages {
protected:
    void SetUp() override
    {
        ChoicePages::SetUp();
        // The handler captures this fixture, so the previous one is kept and put back in TearDown
        // before the fixture goes.
        previousShell_ = ui::SetShellHandler([this](const ui::ShellRequest& r) {
            opened_.push_back(r.verb + L" " + r.file);
            return true;
        });
    }
    void TearDown() override
    {
        ui::SetShellHandler(previousShell_);
        ChoicePages::TearDown();
    }

    // Builds the package, populates the feature tree, then adds the optional settings and
    // properties. An assertion that fails in here leaves only Load, so callers have to check
    // HasFatalFailure before they use the pages.
    void Load(const std::vector<std::string>& rows, const std::string& phoneHome = "", const std::wstring& arguments = L"",
              const std::vector<std::pair<const wchar_t*, const wchar_t*>>& properties = {})
    {
        const auto phone = Host(L"C:\\dist\\phone");
        std::filesystem::create_directories(phone);
        for (const char* dll : {"nudgel.dll", "nudgelupdates.dll", "RVKSystemUtility.dll"})
            std::ofstream(phone / dll) << "x";
        LoadPages(choice_pages::kThreeTypes, L"/log C:\\setup.log " + arguments,
                  {{"Feature", kFeatureTable}, {"QVExtraFeatureInfo", InfoTable(rows)}});
        if (HasFatalFailure()) return;
        try {
            distribution_->FeatureTreePopulate();
        } catch (const std::exception& error) {
            FAIL() << distribution_tests::Described(error);
        }
        if (!phoneHome.empty()) {
            // Given after the load, which would otherwise ask the package for the parts' update codes.
            std::ofstream(Host(L"C:\\dist\\setup.ini"), std::ios::app) << phoneHome;
            // The configuration was read before the section was appended, so the document is
            // loaded again from its own path and the phone-home settings are read anew. The path
            // is copied first, so that the argument does not point into the document being
            // replaced.
            auto& document = const_cast<KovoToolbox::IniDocument&>(config_->GetIniDocument());
            ASSERT_TRUE(document.Load(std::wstring(document.GetPath()).c_str(), true));
            IniFileErrors::List problems;
            config_->GetPhoneHomeInfo()->Read(problems);
            ASSERT_TRUE(problems.empty());
        }
        // Set on the session of the merged package, before a page is shown, because the pages
        // format their rows with these values.
        for (const auto& [name, value] : properties)
            config_->GetMergedPartInfo()->GetSession()->SetProperty(name, value);
    }

    // Gives an empty text when the control is not a rich edit, so a test fails on the comparison
    // and not on a null pointer.
    std::wstring RichText(CFeatureInfoDialog& page)
    {
        auto* window = dynamic_cast<ui::RichEditWindow*>(page.GetDlgItem(CFeatureInfoDialog::kRichEdit));
        return window ? window->Edit()->toPlainText().toStdWString() : L"";
    }

    std::vector<std::wstring> Headers(const CFeatureInfoDialog& page)
    {
        std::vector<std::wstring> headers;
        for (const auto& row : page.Rows()) headers.push_back(row.header);
        return headers;
    }

    // The page number a row was marked with in the merged package; empty when it was not.
    std::wstring DisplayComplete(const wchar_t* header)
    {
        auto database = config_->GetMergedPartInfo()->GetDatabase();
        auto record = MsiRecord::Create(1);
        record->SetString(1, header);
        // The loaded table has no such column; it is there only once the page code has added it.
        // The header is bound to the marker as a parameter, so quotes in it need no escaping.
        auto view = database->ExecuteQuery(L"SELECT `DisplayComplete` FROM `QVExtraFeatureInfo` WHERE `Header`=?", record);
        auto row = view->Fetch();
        // Keeps an unmarked row, which gives an empty string, apart from a header that is not in
        // the table.
        return row ? row->GetString(1).GetString() : L"<no row>";
    }

    // Writes the resolution to the user's registry key. That is a different setting from
    // SetScreenDpi: it decides the opt-in margin, so it must be in place before the page is shown.
    static void SetAppliedDpi(int dpi)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  0);
        const DWORD value = static_cast<DWORD>(dpi);
        RegSetValueExW(key, L"AppliedDPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    // Maps the units in its own copy, then turns right and bottom edges into width and height.
    // {40, 50, 358, 206} is 318 by 156 units before the mapping.
    QRect TemplateRect(CBaseDialog& page, RECT units)
    {
        page.MapDialogRectScaled(units);
        return QRect(units.left, units.top, units.right - units.left, units.bottom - units.top);
    }

    PageFactoryRegistration<4, CFeatureInfoDialog> earlyPage_;
    // The same dialog class serves states 4 and 8; which rows it takes depends on the state it is
    // shown for.
    PageFactoryRegistration<8, CFeatureInfoDialog> latePage_;
    PageFactoryRegistration<9, CPhoneHomeDialog> notificationPage_;
    ui::ShellHandler previousShell_;
    std::vector<std::wstring> opened_;
};

// Attribute bit 2 sends a row to page 4 and a row without it waits for page 8. Gamma's empty
// condition counts as true. Beta stays unmarked while only page 4 has been shown and gets its 8
// with the second page.
TEST_F(FeatureInfoPages, ARowForPageFourShowsThereOnlyAndIsMarkedInThePackage)
{
    Load({"Alpha\t1\t2\tEarly note\tRead this first.", "Beta\t1\t0\tLate note\tRead this after the tree.",
          "Gamma\t\t2\tAlways early\tNo condition."});
    ASSERT_FALSE(HasFatalFailure());
    auto* early = ShowPage<CFeatureInfoDialog>(4);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(Headers(*early), (std::vector<std::wstring>{L"Early note", L"Always early"}));
    EXPECT_EQ(early->GetSubtitleId(), 119u);
    EXPECT_EQ(RichText(*early), L"Early note\nRead this first.\n\nAlways early\nNo condition.");
    // The temporary column and the parameterised update, on the package the engine reads.
    EXPECT_EQ(DisplayComplete(L"Early note"), L"4");
    EXPECT_EQ(DisplayComplete(L"Always early"), L"4");
    EXPECT_EQ(DisplayComplete(L"Late note"), L"");

    auto* late = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(Headers(*late), std::vector<std::wstring>{L"Late note"});
    EXPECT_EQ(late->GetSubtitleId(), 120u);
    EXPECT_EQ(RichText(*late), L"Late note\nRead this after the tree.");
    EXPECT_EQ(DisplayComplete(L"Late note"), L"8");
    EXPECT_TRUE(Frame().IsButtonEnabled(CTopDialog::kNextId));
    EXPECT_EQ(Frame().ExtraButtonCount(), 1u);
}

TEST_F(FeatureInfoPages, NoApplyingRowAndNoOptInLeavesBothPagesOut)
{
    // A condition of 0 is false, and so is the bare name of a property that is not set. The fatal
    // bit on Beta therefore has no effect.
    Load({"Alpha\t0\t2\tNever\tCondition false.", "Beta\tNOSUCHPROPERTY\t1\tNot fatal here\tCondition false."});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ShowPage<CFeatureInfoDialog>(4), nullptr);
    EXPECT_EQ(ShowPage<CFeatureInfoDialog>(8), nullptr);
}

struct FatalCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::wstring> shown;
    // String id: 122 for one fatal row, 123 for several, 120 when the late page has only
    // information.
    UINT subtitle;
    bool next;
};

class FeatureInfoFatal : public FeatureInfoPages, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FeatureInfoFatal, OnlyFatalRowsShowAndNextStaysOff)
{
    const FatalCase& c = GetParam();
    Load(c.rows);
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Headers(*page), c.shown);
    EXPECT_EQ(page->GetSubtitleId(), c.subtitle);
    LOGFONTW font{};
    std::wstring title, subtitle;
    RECT rect{};
    UINT format = 0;
    COLORREF colour = 0;
    page->GetTextItem(page->GetDialogInfo(), 0, font, title, rect, font, format, colour);
    page->GetTextItem(page->GetDialogInfo(), 1, font, subtitle, rect, font, format, colour);
    EXPECT_EQ(title, c.next ? L"Product Notifications" : L"Installation Cannot Proceed");
    EXPECT_EQ(subtitle, CNestedInstallerDialog::LoadPageString(c.subtitle));
    EXPECT_EQ(Frame().IsButtonEnabled(CTopDialog::kNextId), c.next);
    // Enter does not pass a fatal page.
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    QApplication::processEvents();
    // A fatal page must still be at state 8. Where Next is enabled, Enter may have moved on, so
    // whatever state the frame reports is accepted.
    EXPECT_EQ(Frame().GetCurrentState(), c.next ? Frame().GetCurrentState() : 8);
}

// Attributes are added bits: 1 is fatal, 4 is RTF, so 5 is a fatal RTF row. The last case gives
// its rows as Gamma, Alpha, Beta and expects the tree's order, Alpha, Beta, Gamma.
INSTANTIATE_TEST_SUITE_P(
    Rows, FeatureInfoFatal,
    ::testing::Values(
        FatalCase{"OneFatalTwoInformational",
                  {"Alpha\t1\t0\tFirst info\tx", "Beta\t1\t1\tThe fatal one\ty", "Gamma\t1\t0\tSecond info\tz"},
                  {L"The fatal one"},
                  122,
                  false},
        FatalCase{"TwoFatal",
                  {"Alpha\t1\t1\tFirst fatal\tx", "Beta\t1\t0\tAn info\ty", "Gamma\t1\t5\tSecond fatal\t{\\rtf1 z}"},
                  {L"First fatal", L"Second fatal"},
                  123,
                  false},
        FatalCase{"NoneFatalInTreeOrder",
                  {"Gamma\t1\t0\tThird\tz", "Alpha\t1\t0\tFirst\tx", "Beta\t1\t0\tSecond\ty"},
                  {L"First", L"Second", L"Third"},
                  120,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExpandCase {
    const char* name;
    const wchar_t* text;
    const wchar_t* expanded;
};

class RtfReferences : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(RtfReferences, ReferencesAreFormattedAndEscaped)
{
    // The stand-in formatter names what it was given.
    const auto format = [](const std::wstring& piece) {
        // Holds braces, a backslash and a tab, so that a{b}\c, a tab and d have to come out as
        // a\{b\}\\c\tab d.
        if (piece == L"[NAME]") return std::wstring(L"a{b}\\c\td");
        if (piece == L"[[INNER]]") return std::wstring(L"nested");
        // Marks the piece it was handed, so the expected text shows where the expansion cut the
        // reference out.
        return L"<" + piece + L">";
    };
    std::wstring text = GetParam().text;
    CFeatureInfoDialog::ExpandRtfReferences(text, format);
    EXPECT_EQ(text, GetParam().expanded);
}

// A nested pair is handed over whole, as [[INNER]]. In [A\]B] the escaped bracket does not close
// the reference, and the backslash in the returned piece is doubled. The result <[X]> still holds
// brackets but is not scanned again, and an opening bracket without a partner leaves the rest as
// it stands.
INSTANTIATE_TEST_SUITE_P(
    Texts, RtfReferences,
    ::testing::Values(ExpandCase{"Escaped", L"{\\b [NAME]} end", L"{\\b a\\{b\\}\\\\c\\tab d} end"},
                      ExpandCase{"Nested", L"x [[INNER]] y", L"x nested y"},
                      ExpandCase{"EscapedBracketsAreText", L"\\[NAME\\] and [NAME]", L"\\[NAME\\] and a\\{b\\}\\\\c\\tab d"},
                      ExpandCase{"EscapedCloseInside", L"[A\\]B]", L"<[A\\\\]B]>"},
                      ExpandCase{"UnmatchedEndsTheWork", L"[NAME] [open", L"a\\{b\\}\\\\c\\tab d [open"},
                      ExpandCase{"ValueIsNotExpandedAgain", L"[X][NAME]", L"<[X]>a\\{b\\}\\\\c\\tab d"},
                      ExpandCase{"NoReference", L"plain {\\i text}", L"plain {\\i text}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfEscape, BackslashesFirstThenBracesThenTabs)
{
    // Braces handled first would have the backslashes put before them doubled by the next step.
    // The space after \tab ends the control word, so following text is not read as part of it.
    EXPECT_EQ(CFeatureInfoDialog::EscapeRtf(L"\\{}\t"), L"\\\\\\{\\}\\tab ");
}

TEST_F(FeatureInfoPages, AnRtfRowShowsItsPropertyInBoldAndPlainRowsAreFormatted)
{
    // 6 is the RTF bit 4 with the page bit 2, so both rows land on page 4. NESTED holds [SHORT] as
    // its value, and that has to appear literally.
    Load({"Alpha\t1\t6\tRTF [SHORT]\t{\\rtf1\\ansi Value: {\\b [BRACED]} done.}",
          "Beta\t1\t2\tPlain [SHORT]\tPath [NESTED]"},
         "", L"", {{L"SHORT", L"Suite"}, {L"BRACED", L"x{y}\\z"}, {L"NESTED", L"[SHORT] 2"}});
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CFeatureInfoDialog>(4);
    ASSERT_NE(page, nullptr);
    // The row's text is formatted after it is put in the record; a property's value is not formatted again.
    EXPECT_EQ(RichText(*page), L"RTF Suite\nValue: x{y}\\z done.\n\n\nPlain Suite\nPath [SHORT] 2");
    auto* window = dynamic_cast<ui::RichEditWindow*>(page->GetDlgItem(CFeatureInfoDialog::kRichEdit));
    QTextEdit* edit = window->Edit();
    const int at = edit->toPlainText().indexOf("x{y}");
    ASSERT_GE(at, 0);
    QTextCursor cursor(edit->document());
    // charFormat describes the character before the cursor, so the position one past the start
    // reads the format of the first letter.
    cursor.setPosition(at + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(edit->toPlainText().indexOf("Value") + 1);
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(edit->toPlainText().indexOf("Plain") + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold) << "headers are bold";
}

TEST(FeatureInfoMargin, AppliedResolutionGivesTheMargin)
{
    // From 96 to 144 the margin grows by 26 for every 24 of resolution: 155, 181, 207. A
    // resolution of 72 keeps 155, and 192 and 480 both give 240.
    const std::pair<DWORD, int> cases[] = {{96, 155}, {120, 181}, {144, 207}, {192, 240}, {480, 240}, {72, 155}};
    for (const auto& [dpi, margin] : cases) EXPECT_EQ(CFeatureInfoDialog::NotificationMargin(dpi), margin) << dpi;
}

class FeatureInfoOptIn : public FeatureInfoPages, public ::testing::WithParamInterface<int> {};

TEST_P(FeatureInfoOptIn, TheTextGivesUpItsMarginAndTheOptInShowsBelow)
{
    const int dpi = GetParam();
    SetAppliedDpi(dpi);
    Load({"Alpha\t1\t0\tA note\tSome text."}, kPhoneHome);
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->IsOptInShown());
    const int margin = dpi == 96 ? 155 : dpi == 144 ? 207 : 240;
    const QRect text = TemplateRect(*page, {40, 50, 358, 206});
    // Only the bottom edge moves up by the margin; the margin is in pixels and is taken off after
    // the units are mapped.
    EXPECT_EQ(page->GetDlgItem(1077)->Widget()->geometry(), text.adjusted(0, 0, 0, -margin));
    EXPECT_EQ(page->GetDlgItem(1124)->Widget()->geometry(), TemplateRect(*page, {40, 134, 358, 162}));
    EXPECT_EQ(page->GetDlgItem(1125)->Widget()->geometry(), TemplateRect(*page, {40, 176, 160, 186}).translated(0, 5));
    EXPECT_EQ(page->GetDlgItem(1124)->GetWindowText(),
              L"Search for important messages and updates on the Quorvant products you are installing. To perform "
              L"this search, your IP address will be collected in accordance with the Quorvant Privacy Policy.");
    EXPECT_EQ(page->GetDlgItem(1140)->GetWindowText(),
              L"Note: You will be given the opportunity to select the updates you want to install.");
    EXPECT_EQ(page->GetDlgItem(1125)->GetWindowText(), L"Privacy Policy");
    EXPECT_TRUE(page->GetDlgItem(1140)->Widget()->font().bold());
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AppliedDpi, FeatureInfoOptIn, ::testing::Values(96, 144, 192),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param); });

TEST_F(FeatureInfoPages, WithoutRowsTheOptInMovesUpInPlaceOfTheText)
{
    // The table is there but has no rows. Page 4 then has nothing to show, while page 8 stays for
    // the opt-in alone.
    Load({}, kPhoneHome);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ShowPage<CFeatureInfoDialog>(4), nullptr);
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->GetDlgItem(1077)->Widget()->isHidden());
    EXPECT_EQ(page->GetDlgItem(1124)->Widget()->geometry(), TemplateRect(*page, {40, 134, 358, 162}).translated(0, -130));
    EXPECT_EQ(page->GetDlgItem(1140)->Widget()->geometry(), TemplateRect(*page, {40, 164, 358, 174}).translated(0, -130));
    EXPECT_EQ(Frame().ExtraButtonCount(), 0u) << "nothing to save";
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
    // FeatureInfoPages_1.png: the opt-in alone.
    UiPng(*page, 1);
}

TEST_F(FeatureInfoPages, TheOptInByKeyboardReachesTheDistribution)
{
    Load({"Alpha\t1\t0\tA note\tSome text."}, kPhoneHome);
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    ui::Window* box = page->GetDlgItem(CFeatureInfoDialog::kOptIn);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), BST_CHECKED) << "DefaultState=1";
    EXPECT_EQ(page_tests::TabOrderIds(*page), (std::vector<int>{1077, 1124}));
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
    // FeatureInfoPages_2.png: a row above the opt-in.
    UiPng(*page, 2);
    // Tab to the box, Space clears it, Enter is Next.
    box->Widget()->setFocus();
    QTest::keyClick(box->Widget(), Qt::Key_Space);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), BST_UNCHECKED);
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    // Lets posted messages run, so that the page has been left before the distribution's state is
    // read.
    QApplication::processEvents();
    const auto& state = distribution_->GetNotificationState();
    EXPECT_TRUE(state.choiceMade);
    EXPECT_FALSE(state.showPage);
    EXPECT_FALSE(state.checkEnabled);
}

TEST_F(FeatureInfoPages, TheInstallCacheGetsTheRowsFormattedWhenThePageIsConsideredAgain)
{
    Load({"Alpha\t1\t0\tHeader [SHORT]\tPlain [SHORT]", "Beta\t1\t4\tRTF [SHORT]\t{\\b [BRACED]}"}, "",
         L"/cache:f C:\\cache.xml", {{L"SHORT", L"Suite"}, {L"BRACED", L"x{y}\\z"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(ShowPage<CFeatureInfoDialog>(8), nullptr);
    ASSERT_TRUE(Frame().ShowDialogState(2));
    ASSERT_NE(ShowPage<CFeatureInfoDialog>(8), nullptr);
    using Attributes = COrlaInstallerApp::AttributeMap;
    std::vector<Attributes> elements;
    for (const auto& [name, attributes] : app_->GetInstallCacheElements())
        if (name == L"featureInfo") elements.push_back(attributes);
    // The page was shown twice with two rows; two elements and not four show that a second visit
    // adds no duplicates.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].at(L"header"), L"Header Suite");
    EXPECT_EQ(elements[0].at(L"source"), L"FeatureInfo");
    // Flags that do not apply are left out of the element instead of being written as false.
    EXPECT_EQ(elements[0].count(L"isRtf"), 0u);
    EXPECT_EQ(elements[0].count(L"isFatal"), 0u);
    EXPECT_EQ(elements[1].at(L"header"), L"RTF Suite");
    EXPECT_EQ(elements[1].at(L"isRtf"), L"true");
    const std::string file = kovo_testing::Utf16FileAsLatin1(Host(L"C:\\cache.xml"));
    EXPECT_NE(file.find("Plain Suite"), std::string::npos);
    // The property value x{y}\z is escaped before it enters the RTF text, so the file holds
    // x\{y\}\\z.
    EXPECT_NE(file.find("{\\b x\\{y\\}\\\\z}"), std::string::npos) << file;
}

TEST_F(FeatureInfoPages, GeneratingAnAnswerFileWritesTheOptInAndWhetherItShows)
{
    Load({"Alpha\t1\t0\tA note\tSome text."}, kPhoneHome, L"/generatespecfile C:\\answers.ini");
    ASSERT_FALSE(HasFatalFailure());
    answers_.outputPath = L"C:\\answers.ini";
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->GetDlgItem(1077)->Widget()->isHidden()) << "no rows while generating";
    EXPECT_EQ(Frame().ExtraButtonCount(), 0u);
    auto* help = page->GetSpecFileHelp();
    ASSERT_NE(help, nullptr);
    ui::Window* show = help->GetDlgItem(CNestedInstallerDialog::CSpecFileGenHelpDlg::kCheckboxId);
    EXPECT_EQ(show->GetWindowText(), L"Show the above checkbox, allowing the user to modify its value.");
    EXPECT_TRUE(help->IsChecked());
    // The page's own box gives DefaultState and this help box gives Visible. Clearing only the
    // second must write 1 and 0.
    ClickBox(show);
    EXPECT_FALSE(help->IsChecked());
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    QApplication::processEvents();
    wchar_t value[16] = {};
    // The default of - tells a missing key apart from a written 0.
    GetPrivateProfileStringW(L"PhoneHome", L"DefaultState", L"-", value, 16, L"C:\\answers.ini");
    EXPECT_STREQ(value, L"1");
    GetPrivateProfileStringW(L"PhoneHome", L"Visible", L"-", value, 16, L"C:\\answers.ini");
    EXPECT_STREQ(value, L"0");
    EXPECT_FALSE(distribution_->GetNotificationState().choiceMade) << "a generating run installs nothing";
}

TEST_F(FeatureInfoPages, ALinkOpensOnlyForWebAndMailAddresses)
{
    Load({"Alpha\t1\t0\tLinks\tSee https://kovo.example/info or file:///etc/passwd"});
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CFeatureInfoDialog>(8);
    ASSERT_NE(page, nullptr);
    auto* window = dynamic_cast<ui::RichEditWindow*>(page->GetDlgItem(CFeatureInfoDialog::kRichEdit));
    QTextEdit* edit = window->Edit();
    for (const char* link : {"https://kovo.example/info", "file:///etc/passwd"}) {
        const int at = edit->toPlainText().indexOf(link);
        ASSERT_GE(at, 0);
        QTextCursor cursor(edit->document());
        // Three characters in lies inside the address. cursorRect answers in viewport coordinates,
        // which is why the click goes to the viewport.
        cursor.setPosition(at + 3);
        const QPoint point = edit->cursorRect(cursor).center();
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, point);
    }
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"open https://kovo.example/info"});
    EXPECT_EQ(LogLinesStartingWith("Link not opened"),
              std::vector<std::string>{"Link not opened, only web and mail addresses are: file:///etc/passwd"});
}

TEST_F(FeatureInfoPages, LooksWholeAtTwoResolutions)
{
    Load({"Alpha\t1\t2\tEarly note\tRead this first; it is long enough to wrap over more than one line of the text "
          "area, so that the page shows its scroll bar only when it needs it."});
    ASSERT_FALSE(HasFatalFailure());
    for (int dpi : {96, 144}) {
        SetScreenDpi(dpi);
        // The old frame was laid out for the previous density; dropping it makes ShowPage build a
        // new one.
        frame_.reset();
        auto* page = ShowPage<CFeatureInfoDialog>(4);
        ASSERT_NE(page, nullptr);
        page_tests::ExpectTemplateRectangles(*page, CFeatureInfoDialog::kTemplate);
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        EXPECT_EQ(page_tests::TabOrderIds(*page), std::vector<int>{1077});
        UiPng(*page, dpi);
        UiPng(Frame(), dpi + 1);
    }
}

}  // namespace

