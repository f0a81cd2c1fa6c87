// The pages with settings of their own: Welcome texts and progress bar, user information, destination
// directories, fast startup and installation types.
#include "app/InstallerErrors.h"
#include "config/DistributionInfo.h"
#include "config/PageSettings.h"
#include "config_fixture.h"

namespace {

class PageSettings : public StartupPagesFixture {};

// The smallest valid set of installation types. Tests about other pages put it in front because
// startup reports a missing [Installation Types] section as a problem, which would spoil their
// expected lists.
const char* kTypes = "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";

TEST_F(PageSettings, WelcomeTextsProgressBarAndAutoAdvance)
{
    // Startup answers the printed problems, so an empty string means none. Two settings here are
    // deliberately odd: red=300 is more than a colour byte holds, and [Dialogs] switches the
    // Welcome page off.
    EXPECT_EQ(Startup(std::string(kTypes) + "[Strings]\nWelcomeTitle=1000;1,2\nWelcomeText=Hello\n"
                                            "[InitProgress]\nleft=10\ntop=20\nright=300\nbottom=40\nred=300\ngreen=1\nblue=2\n"
                                            "[Settings]\nWelcomeAutoAdvance=1\n[Dialogs]\nWelcome=0\n"),
              L"");
    auto& welcome = PageRecord<CConfigInfo::WelcomeDialogInfo>(1);
    // Welcome=0 under [Dialogs] has no effect on this page, unlike SingleDirectory=0 in a later
    // test.
    EXPECT_TRUE(welcome.IsEnabled());
    ASSERT_EQ(welcome.GetTextControlCount(), 2u);
    const auto* title = welcome.GetTextItem(0);
    EXPECT_EQ(title->text, L"Suite");
    // The key gives left and top only. The right edge 320 and the bottom edge 120 are the title's
    // built-in values.
    EXPECT_EQ(std::make_tuple(title->rect.left, title->rect.top, title->rect.right, title->rect.bottom),
              std::make_tuple(1, 2, 320, 120));
    EXPECT_EQ(title->font.lfHeight, -16);  // 12 points at 96 dots per inch
    EXPECT_EQ(title->font.lfWeight, 800);
    EXPECT_EQ(welcome.GetTextItem(1)->text, L"Hello");
    EXPECT_EQ(welcome.GetTextItem(1)->rect.top, 120);
    EXPECT_EQ(std::make_tuple(welcome.progressRect.left, welcome.progressRect.bottom), std::make_tuple(10, 40));
    // The red value keeps its low byte only: 300 - 256 = 44.
    EXPECT_EQ(welcome.progressColor, RGB(44, 1, 2));
    EXPECT_TRUE(welcome.autoAdvance);
}

TEST_F(PageSettings, MissingWelcomeStringsAreProblemsAndAMissingExtraTextEndsThePhase)
{
    // Both texts are ids without a string. Each is listed as a problem and its control is left
    // out, so startup goes on and the page ends up with no text controls.
    EXPECT_EQ(Startup(std::string(kTypes) + "[Strings]\nWelcomeTitle=1234\nWelcomeText=1235\n"),
              L"1. Specified resource not found: [Strings] WelcomeTitle\r\n"
              L"2. Specified resource not found: [Strings] WelcomeText\r\n");
    EXPECT_EQ(PageRecord<CConfigInfo::WelcomeDialogInfo>(1).GetTextControlCount(), 0u);
    StartApp(L"");
    WriteIni(std::string(kMinimalIni) + kTypes + "[UserInfoDialog]\nExtraText=1234\n");
    EarlyPhases();
    // An id without a string in ExtraText is not collected as a problem like the Welcome texts.
    // The exception leaves PopulateStartupInfo, so the phase does not finish.
    EXPECT_THROW(config_->PopulateStartupInfo(), ResourceNotFound);
}

TEST_F(PageSettings, UserInformationDefaults)
{
    // The page reads its keys from [UserInfoDialog]. The [UserInfo] section holds a different user
    // to show that it is not consulted.
    EXPECT_EQ(Startup(std::string(kTypes) + "[UserInfo]\nUser=wrong section\n"
                                            "[UserInfoDialog]\nRegCompanyProp=ORG\nUser=Ann\nExtraText=1001;5,6,7,8\n"),
              L"");
    auto& user = PageRecord<CConfigInfo::UserInfoDialogInfo>(2);
    // The ini names a company property but no user property, so this one falls back to its
    // default, while a default company that is not given stays empty.
    EXPECT_EQ(user.userProperty, L"USERNAME");
    EXPECT_EQ(user.companyProperty, L"ORG");
    EXPECT_EQ(user.defaultUser, L"Ann");
    EXPECT_EQ(user.defaultCompany, L"");
    std::wstring text;
    RECT rect{};
    user.GetExtraText(text, rect);
    EXPECT_EQ(text, L"Disk One");
    EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom), std::make_tuple(5, 6, 7, 8));
}

TEST_F(PageSettings, DestinationDirectories)
{
    struct Case {
        std::string section;
        const wchar_t* problems;
        std::vector<std::pair<std::wstring, std::wstring>> directories;
    };
    // With no Dir key there is one directory, QVDIR, and a Dir1EditLabel alone renames it. Reading
    // stops at the first missing number, so Dir5 without Dir4 is ignored. A label id without a
    // string is a problem and leaves the label empty. A seventh directory is reported as a bad key
    // and is still kept in the list.
    const Case cases[] = {
        {"", L"", {{L"QVDIR", L"Destination Directory"}}},
        {"Dir1EditLabel=1001\n", L"", {{L"QVDIR", L"Disk One"}}},
        {"Dir1=A\nDir2=B\nDir2EditLabel=Second\nDir3=C\nDir5=E\n", L"",
         {{L"A", L"Destination Directory"}, {L"B", L"Second"}, {L"C", L"Destination Directory"}}},
        {"Dir1=A\nDir1EditLabel=1234\n", L"1. Specified resource not found: [SingleDirectoryDialog] Dir1EditLabel\r\n",
         {{L"A", L""}}},
        {"Dir1=A\nDir2=B\nDir3=C\nDir4=D\nDir5=E\nDir6=F\nDir7=G\n", L"1. Bad Key: [SingleDirectoryDialog] Dir7 = G\r\n",
         {{L"A", L"Destination Directory"}, {L"B", L"Destination Directory"}, {L"C", L"Destination Directory"},
          {L"D", L"Destination Directory"}, {L"E", L"Destination Directory"}, {L"F", L"Destination Directory"},
          {L"G", L"Destination Directory"}}},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        EXPECT_EQ(Startup(std::string(kTypes) + "[SingleDirectoryDialog]\n" + c.section), c.problems) << c.section;
        auto& page = PageRecord<CConfigInfo::SingleDirectoryDialogInfo>(5);
        EXPECT_EQ(page.directories, c.directories) << c.section;
        std::wstring property, label;
        // Asking for the index just past the end answers the number of directories, so a caller
        // can get the count and see that there is no such entry.
        EXPECT_EQ(page.GetDirectory(c.directories.size(), property, label), c.directories.size());
        // The modules of this round are released before the next StartApp replaces the
        // application.
        config_->FreeResourceModules();
    }
}

TEST_F(PageSettings, DirectoryTextsAndADisabledPage)
{
    // DirText2 is given without a DirText1 and is accepted alone: the page has one text control.
    // The text is not an id, yet its four numbers are still read as the rectangle.
    EXPECT_EQ(Startup(std::string(kTypes) + "[SingleDirectoryDialog]\nDirText2=Note;1,2,3,4\n"), L"");
    auto& page = PageRecord<CConfigInfo::SingleDirectoryDialogInfo>(5);
    ASSERT_EQ(page.GetTextControlCount(), 1u);
    EXPECT_TRUE(page.GetTextItem(0)->hasColor);
    EXPECT_EQ(page.GetTextItem(0)->color, RGB(0, 0, 128));
    EXPECT_EQ(page.directoryTextRect.right, 3);
    config_->FreeResourceModules();

    StartApp(L"");
    EXPECT_EQ(Startup(std::string(kTypes) + "[Dialogs]\nSingleDirectory=0\nWinFastStartup=1\n"
                                            "[SingleDirectoryDialog]\nDir1=A\n[WinFastStartupDialog]\nCheckboxDefaultState=0\n"),
              L"");
    // A page that is switched off does not read its section: Dir1=A is not taken, and the default
    // QVDIR entry is missing as well. The fast startup page is switched on and so does read its
    // checkbox state.
    EXPECT_TRUE(PageRecord<CConfigInfo::SingleDirectoryDialogInfo>(5).directories.empty());
    EXPECT_FALSE(PageRecord<CConfigInfo::WinFastStartupDialogInfo>(14).checkboxDefault);
}

TEST_F(PageSettings, InstallationTypes)
{
    // The four types cover a complete section, a section whose name differs in case, a non-numeric
    // Level and a missing section. Level=x brings no problem. The bad icon is reported under
    // [Installation Types], not under the type's own section.
    EXPECT_EQ(Startup("[Linked Distributions]\nChild=1\n[Child]\nTitle=1000\nGUID={C}\n"
                      "[Installation Types]\nTypical\nComplete\nCustom\nMissing\n"
                      "[Typical]\nLabel=1000\nText=1001\nIcon=typical\nLevel=3\nChild=3\n"
                      "[complete]\nIcon=Star\nNobody=1\n"
                      "[Custom]\nIcon=CUSTOM\nCustom=1\nLevel=x\n"),
              L"1. Bad Value: [Installation Types] Icon = Star\r\n2. Bad Key: [Complete] Nobody\r\n"
              L"3. Missing Section: [Missing]\r\n");
    auto& page = PageRecord<CConfigInfo::InstallTypeDialogInfo>(6);
    // The type without a section still counts, so the indices keep matching the order in the ini.
    ASSERT_EQ(page.GetInstallTypeCount(), 4u);
    const auto& typical = page.GetInstallType(0);
    EXPECT_EQ(typical.name, L"Typical");
    EXPECT_EQ(typical.label, L"Suite");
    EXPECT_EQ(typical.text, L"Disk One");
    EXPECT_EQ(typical.icon, CResourceRef(WORD(237)));
    EXPECT_EQ(typical.level, 3);
    // A key that is not one of the known settings is looked up among the linked distributions:
    // Child is one, so its number is kept as that distribution's choice. Nobody is not, which
    // makes it the bad key in the list above.
    EXPECT_EQ(typical.linkedChoices, (std::map<std::wstring, int>{{L"Child", 3}}));
    EXPECT_TRUE(page.GetInstallType(1).icon.IsEmpty());
    EXPECT_EQ(page.GetInstallType(1).level, 0);
    // Icon names are matched without regard to case: "typical" gave 237 above and "CUSTOM" gives
    // 503 here. The unknown "Star" leaves the icon empty.
    EXPECT_EQ(page.GetInstallType(2).icon, CResourceRef(WORD(503)));
    EXPECT_TRUE(page.GetInstallType(2).custom);
    EXPECT_THROW(page.GetInstallType(4), ObjectNotFound);
    EXPECT_EQ(page.GetSelectedType(), -1);
    // Type names, unlike section and icon names, are compared with their case. A failed selection
    // leaves the previous one standing, here the starting value -1.
    EXPECT_FALSE(page.SelectInstallType(L"custom"));
    EXPECT_EQ(page.GetSelectedType(), -1);
    EXPECT_TRUE(page.SelectInstallType(L"Custom"));
    EXPECT_EQ(page.GetSelectedType(), 2);
}

TEST_F(PageSettings, ATypeLabelThatIsNoStringEndsThePhaseAndNoTypesIsAProblem)
{
    WriteCustomDll();
    WriteFile(L"post.exe", "x");
    // A type's label must be a string id. The page texts accept plain text in the same place, but
    // here "Typical" raises ResourceNotFound and ends the phase.
    WriteIni(std::string(kMinimalIni) + "[Installation Types]\nTypical\n[Typical]\nLabel=Typical\n");
    EarlyPhases();
    EXPECT_THROW(config_->PopulateStartupInfo(), ResourceNotFound);
    config_->FreeResourceModules();
    StartApp(L"");
    EXPECT_EQ(Startup(""), L"1. Missing Section: [Installation Types]\r\n");
}

}  // namespace
