// The user-information page over a loaded distribution: where each field's start value comes from, the typed
// values (blanks trimmed) handed to the session or written to a generated answer file, and the page's look.
#include "choice_pages_fixture.h"

#include "wizard/UserInfoDialog.h"

namespace {

using choice_pages::ChoicePages;

class UserInfoPage : public ChoicePages {
protected:
    static std::wstring Text(CUserInfoDialog& page, int id) { return page.GetDlgItem(id)->GetWindowText(); }
};

// One row gives a value for each source of the two fields and the text the page must then show in
// user and company. An empty string stands for a source that gives nothing, so the page has to
// fall through to the next one.
struct PrecedenceCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the list and made
    // of letters and digits.
    const char* name;
    const char* sections;        // [UserInfoDialog] keys
    const wchar_t* answerUser;   // [UserInfo] of the answer file
    const wchar_t* answerCompany;
    const wchar_t* sessionUser;  // MYUSER in the session
    const wchar_t* sessionCompany;
    const wchar_t* user;
    const wchar_t* company;
};

class UserInfoPrecedence : public UserInfoPage, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(UserInfoPrecedence, EachFieldStartsWithItsFirstGivenSource)
{
    const PrecedenceCase& c = GetParam();
    LoadPages(choice_pages::kThreeTypes + std::string(c.sections));
    // A fatal assertion inside a helper ends only that helper, so the test has to check for it and
    // stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    // The answer file's values and the properties are set before ShowPage, because the page takes
    // its start values from them when it is shown.
    answers_.userName = c.answerUser;
    answers_.companyName = c.answerCompany;
    distribution_->SetProperty(L"MYUSER", c.sessionUser);
    distribution_->SetProperty(L"MYCOMPANY", c.sessionCompany);
    auto* shown = ShowPage<CUserInfoDialog>(2);
    ASSERT_NE(shown, nullptr);
    CUserInfoDialog& page = *shown;
    EXPECT_EQ(Text(page, 1033), c.user);
    EXPECT_EQ(Text(page, 1034), c.company);
}

// Names the page's own properties but gives no User or Company, so those properties come next
// after the answer file.
const char* kOwnProperties = "[UserInfoDialog]\nRegUserProp=MYUSER\nRegCompanyProp=MYCOMPANY\n";
// Adds default texts to the same two property names, which lets a row show that the defaults win
// over filled properties.
const char* kDefaults = "[UserInfoDialog]\nRegUserProp=MYUSER\nRegCompanyProp=MYCOMPANY\nUser=Ini User\nCompany=Ini Co\n";

// The sources rank as answer file, configured defaults, own property, session. In the last row the
// name comes from the answer file while the empty company falls through to MYCOMPANY, so a source
// given for one field must not decide the other.
INSTANTIATE_TEST_SUITE_P(
    Sources, UserInfoPrecedence,
    ::testing::Values(
        PrecedenceCase{"AnswerFileBeforeDefaults", kDefaults, L"Answer User", L"Answer Co", L"Prop User", L"Prop Co",
                       L"Answer User", L"Answer Co"},
        PrecedenceCase{"DefaultsBeforeOwnProperty", kDefaults, L"", L"", L"Prop User", L"Prop Co", L"Ini User", L"Ini Co"},
        PrecedenceCase{"OwnPropertyBeforeSession", kOwnProperties, L"", L"", L"Prop User", L"Prop Co", L"Prop User",
                       L"Prop Co"},
        PrecedenceCase{"SessionLast", kOwnProperties, L"", L"", L"", L"", L"Session User", L"Session Company"},
        PrecedenceCase{"EachFieldOnItsOwn", kOwnProperties, L"Answer User", L"", L"", L"Prop Co", L"Answer User",
                       L"Prop Co"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserInfoPage, TypedValuesReachTheSessionWithoutTheirBlanks)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kOwnProperties));
    ASSERT_FALSE(HasFatalFailure());
    auto* shown = ShowPage<CUserInfoDialog>(2);
    ASSERT_NE(shown, nullptr);
    CUserInfoDialog& page = *shown;
    QWidget* name = page.GetDlgItem(1033)->Widget();
    EXPECT_TRUE(name->hasFocus()) << "showing the page focuses the name";
    // Selects the start value so that typing replaces it; without this the typed name would be
    // mixed with the text already there.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, "  Ada Lovelace  ");
    // Tab leaves the name for the organisation, as the template orders them.
    QTest::keyClick(name, Qt::Key_Tab);
    QWidget* company = page.GetDlgItem(1034)->Widget();
    ASSERT_TRUE(company->hasFocus());
    QTest::keyClick(company, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(company, " Analytical Engines ");
    EXPECT_TRUE(page.OnNext());
    // Each value is passed on twice, to the standard property and to the one named by the
    // configuration, and both get the trimmed text.
    EXPECT_EQ(Property(L"USERNAME"), L"Ada Lovelace");
    EXPECT_EQ(Property(L"MYUSER"), L"Ada Lovelace");
    EXPECT_EQ(Property(L"COMPANYNAME"), L"Analytical Engines");
    EXPECT_EQ(Property(L"MYCOMPANY"), L"Analytical Engines");

    // Blank fields are accepted and pass on empty values.
    QTest::keyClick(company, Qt::Key_A, Qt::ControlModifier);
    // OnNext was called on the page directly, so the page is still there and its company field can
    // be edited again. Delete removes the selected text and leaves the field empty.
    QTest::keyClick(company, Qt::Key_Delete);
    EXPECT_TRUE(page.OnNext());
    EXPECT_EQ(Property(L"COMPANYNAME"), L"");
}

TEST_F(UserInfoPage, AGeneratingRunStartsEmptyAndWritesBothAnswers)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kDefaults), L"/generatespecfile C:\\answers.ini");
    ASSERT_FALSE(HasFatalFailure());
    answers_.outputPath = L"C:\\answers.ini";
    // An older key in the section shows that writing replaces the whole section: if keys were only
    // added, Stale would turn up in the comparison below.
    WritePrivateProfileStringW(L"UserInfo", L"Stale", L"1", L"C:\\answers.ini");
    auto* shown = ShowPage<CUserInfoDialog>(2);
    ASSERT_NE(shown, nullptr);
    CUserInfoDialog& page = *shown;
    // The configuration does offer "Ini User" and "Ini Co", but a generating run must not show
    // them.
    EXPECT_EQ(Text(page, 1033), L"");
    EXPECT_EQ(Text(page, 1034), L"");
    QTest::keyClicks(page.GetDlgItem(1033)->Widget(), " Grace ");
    EXPECT_TRUE(page.OnNext());
    EXPECT_EQ(Property(L"USERNAME"), L"Session User") << "a generating run leaves the session alone";
    wchar_t keys[256] = {};
    const DWORD length = GetPrivateProfileSectionW(L"UserInfo", keys, 256, L"C:\\answers.ini");
    // The section comes back as key=value strings that each end in a null, so the expected text
    // needs an explicit length or it would stop at the first null: 11 characters for Name=Grace
    // and 9 for Company=, nulls included, make 20. The untouched company is still written, as an
    // empty value.
    EXPECT_EQ(std::wstring(keys, length), std::wstring(L"Name=Grace\0Company=\0", 20));
    ASSERT_NE(page.GetSpecFileHelp(), nullptr);
    EXPECT_EQ(page.GetSpecFileHelp()->GetDlgItem(1109)->GetWindowText(),
              L"Leave a field blank to use the default value at installation.");
}

TEST_F(UserInfoPage, FieldsSitOnTheTemplateAndAConfiguredTextMovesWhereItIsTold)
{
    // The rectangle given here is the one expected for control 1088 below, in dialog units.
    LoadPages(choice_pages::kThreeTypes +
              std::string("[UserInfoDialog]\nExtraText=2007;60,140,340,170\n"));
    ASSERT_FALSE(HasFatalFailure());
    for (int dpi : {96, 144}) {
        SetScreenDpi(dpi);
        // Drops the frame built at the previous density, so that the page is created and laid out
        // anew at this one.
        frame_.reset();
        auto* shown = ShowPage<CUserInfoDialog>(2);
        ASSERT_NE(shown, nullptr);
        CUserInfoDialog& page = *shown;
        const struct {
            int id;
            RECT units;
        } controls[] = {{1089, {60, 62, 290, 70}}, {1033, {60, 72, 290, 86}}, {1090, {60, 94, 290, 102}},
                        {1034, {60, 104, 290, 118}}, {1088, {60, 140, 340, 170}}};
        for (const auto& control : controls) {
            // Works on a copy, because the mapping overwrites the rectangle with pixels.
            RECT expected = control.units;
            page.MapDialogRectScaled(expected);
            const QRect actual = page.GetDlgItem(control.id)->Widget()->geometry();
            // QRect takes a width and a height where RECT holds the right and bottom edges, hence
            // the differences.
            EXPECT_EQ(actual, QRect(expected.left, expected.top, expected.right - expected.left,
                                    expected.bottom - expected.top))
                << control.id << " at " << dpi;
        }
        EXPECT_EQ(Text(page, 1089), L"Full Name:");
        EXPECT_EQ(Text(page, 1090), L"Organization:");
        EXPECT_EQ(Text(page, 1088), L"Your name appears in the About box of every program.");
        EXPECT_TRUE(page.GetDlgItem(1088)->Widget()->isVisible());
        EXPECT_EQ(ui::CheckLayout(page), std::vector<std::string>{});
        UiPng(page, dpi);
    }
}

}  // namespace
