// The licence pages' numbered licences and the end page's read-me, buttons, check boxes and texts.
#include "app/InstallerErrors.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "config/EndPage.h"
#include "config/LicensePages.h"
#include "config_fixture.h"

namespace {

class LicenseEndPages : public StartupPagesFixture {
protected:
    // Hides the base method and puts a minimal installation type before the sections of the test.
    // The qualified call is needed, as the plain name would call this method again.
    std::wstring Startup(const std::string& sections)
    {
        return StartupPagesFixture::Startup("[Installation Types]\nTypical\n[Typical]\nLevel=3\n" + sections);
    }
};

TEST_F(LicenseEndPages, LicencesAreNumberedPerPage)
{
    // Widening character by character works because the names are plain ASCII. The missing.txt
    // named below is left out on purpose.
    for (const char* file : {"en.txt", "de.txt", "l2.txt", "l4.txt", "neutral.txt", "alone.txt"})
        WriteFile(std::wstring(file, file + std::strlen(file)), "text");
    // The number in a key ties a text file to its LicenseType; a key without a number belongs to
    // licence 1. Licence 2 is displayed alone and so goes to the separate licences. Its two
    // problems appear twice in the list, and pages 11 and 12 each hold one separate licence.
    // Licence 4 comes after the gap at 3 and isn't on page 11.
    EXPECT_EQ(Startup("[Files]\nLicenseTextFile1033=  Main Title ;  en.txt\nlicensetextfile1031=de.txt\n"
                      "LicenseTextFile=neutral.txt\n"
                      "License2TextFile1033=l2.txt\nLicense2TextFile1031=missing.txt\nLicense4TextFile1033=l4.txt\n"
                      "[LicenseTypes]\nLicenseType1=EULA\nLicenseType2=Third\nlicensetype4=Lost\n"
                      "[LicenseType1]\nIsThirdParty=0\n[LicenseType2]\nIsDisplayedAlone=1\nIsThirdParty=yes\n"),
              L"1. Specified file not found: [Files] License2TextFile1031 = C:\\dist\\missing.txt\r\n"
              L"2. Bad Value: [LicenseType2] IsThirdParty\r\n"
              L"3. Specified file not found: [Files] License2TextFile1031 = C:\\dist\\missing.txt\r\n"
              L"4. Bad Value: [LicenseType2] IsThirdParty\r\n");
    auto& first = PageRecord<CConfigInfo::LicenseDialogInfo>(10);
    EXPECT_TRUE(first.IsFirstPage());
    ASSERT_EQ(first.GetSharedLicenses().size(), 1u);
    EXPECT_TRUE(first.GetSeparateLicenses().empty());
    const auto* main = first.GetSharedLicenses()[0];
    EXPECT_EQ(main->GetName(), L"EULA");
    EXPECT_FALSE(main->IsThirdParty());
    EXPECT_EQ(*main->GetTextFiles().Find(1033), L"C:\\dist\\en.txt");
    // The document trims the value's start; the title keeps its own blanks.
    EXPECT_EQ(*main->GetTitles().Find(1033), L"Main Title ");
    EXPECT_EQ(*main->GetTextFiles().Find(1031), L"C:\\dist\\de.txt");
    // A key without a language is stored under language 0.
    EXPECT_EQ(*main->GetTextFiles().Find(0), L"C:\\dist\\neutral.txt");
    EXPECT_EQ(main->GetTextFile(), L"C:\\dist\\en.txt");
    EXPECT_EQ(first.FindLicense(L"EULA"), L"C:\\dist\\en.txt");
    // Names are compared with case, and an unknown name gives an empty string, though the ini keys
    // themselves were matched without case.
    EXPECT_EQ(first.FindLicense(L"eula"), L"");

    auto& second = PageRecord<CConfigInfo::LicenseDialogInfo>(11);
    EXPECT_FALSE(second.IsFirstPage());
    EXPECT_EQ(second.TextFilePrefix(3), L"License3TextFile");
    EXPECT_TRUE(second.GetSharedLicenses().empty());
    ASSERT_EQ(second.GetSeparateLicenses().size(), 1u);
    EXPECT_EQ(second.GetSeparateLicenses()[0]->GetName(), L"Third");
    // IsThirdParty=yes was reported as a bad value and is then read as false.
    EXPECT_FALSE(second.GetSeparateLicenses()[0]->IsThirdParty());
    // A file that wasn't found keeps its resolved path in the record.
    EXPECT_EQ(*second.GetSeparateLicenses()[0]->GetTextFiles().Find(1031), L"C:\\dist\\missing.txt");
    EXPECT_EQ(PageRecord<CConfigInfo::LicenseDialogInfo>(12).GetSeparateLicenses().size(), 1u);
    EXPECT_FALSE(config_->GetDistribution().GetLicenseFlag());
}

TEST_F(LicenseEndPages, TheLicenceLanguageFollowsEulaLangAndLicencesNeedNoTypes)
{
    WriteFile(L"en.txt", "x");
    WriteFile(L"de.txt", "x");
    // Both texts exist, so it is the option that makes the German one win.
    StartApp(L"/eulaLang 1031");
    EXPECT_EQ(Startup("[Files]\nLicenseTextFile1033=en.txt\nLicenseTextFile1031=Lizenz;de.txt\n"), L"");
    const auto* license = PageRecord<CConfigInfo::LicenseDialogInfo>(10).GetSharedLicenses().at(0);
    // Without [LicenseTypes] the licence still exists, only with an empty name.
    EXPECT_EQ(license->GetName(), L"");
    EXPECT_EQ(license->GetTextFile(), L"C:\\dist\\de.txt");
    // The part before the semicolon is the title, and here it is what GetText returns.
    EXPECT_EQ(license->GetText(), L"Lizenz");
    EXPECT_TRUE(config_->GetDistribution().GetLicenseFlag());
}

TEST_F(LicenseEndPages, EndPageReadmeButtonsCheckboxesAndTexts)
{
    WriteFile(L"readme.rtf", "{\\rtf1 hello}");
    // Numbers stand for strings of the custom DLL: 1000 is "Suite" and 1001 is "Disk One". A
    // button or check box value may go on with a rectangle of four numbers and then an action with
    // its target.
    EXPECT_EQ(Startup("[EndDialog]\nReadme=readme.rtf;RTF\nEndExecute=first.exe,second.exe\n"
                      "CheckboxText=1000;LaunchURL,http://example.com\nCheckboxText1031=1001\nCheckboxDefaultState=0\n"
                      "CheckboxStateProp=LAUNCH\n"
                      "[EndDialogButtons]\nZeta=1000;LaunchExe,C:\\tool.exe\nAlpha=1001;1,2,3,4;LaunchURL,http://a\n"
                      "Broken=1000;LaunchURL\nPlain=1001\n"),
              L"");
    auto& end = PageRecord<CConfigInfo::EndDialogInfo>(18);
    const auto* readme = end.GetReadme();
    ASSERT_NE(readme, nullptr);
    EXPECT_NE(dynamic_cast<const RTFTextCtrlInfo*>(readme), nullptr);
    EXPECT_TRUE(readme->valid);
    // The text is the content of the file and not its name.
    EXPECT_EQ(readme->text, L"{\\rtf1 hello}");
    EXPECT_EQ(std::make_tuple(readme->style, readme->extendedStyle, readme->moreStyle, readme->moreExtendedStyle),
              std::make_tuple(10551360u, 0u, 512u, 0u));
    // No rectangle was given, so the default right edge of 377 applies.
    EXPECT_EQ(readme->rect.right, 377);
    // The program of the LaunchExe button is placed ahead of those from EndExecute, so the indexes
    // used below count it as 0.
    EXPECT_EQ(end.GetEndExecutables(), (std::vector<std::wstring>{L"C:\\tool.exe", L"first.exe", L"second.exe"}));
    // Four keys give three buttons, and Alpha is at index 0 although Zeta is written before it.
    ASSERT_EQ(end.GetButtonCount(), 3u);
    ButtonInfo* button = nullptr;
    ASSERT_TRUE(end.GetButton(0, button));
    EXPECT_EQ(button->text, L"Disk One");
    EXPECT_EQ(button->actionTarget, L"http://a");
    EXPECT_EQ(button->rect.right, 3);
    ASSERT_TRUE(end.GetButton(1, button));
    EXPECT_EQ(button->actionTarget, L"");
    // A button without a rectangle gets a default one and says so in defaultRect, while 1,2,3,4
    // above gave a right edge of 3.
    EXPECT_EQ(button->rect.right, 103);
    EXPECT_TRUE(button->defaultRect);
    ASSERT_TRUE(end.GetButton(2, button));
    EXPECT_EQ(button->actionKind, 1);
    EXPECT_FALSE(end.GetButton(3, button));
    ASSERT_EQ(end.GetCheckboxes().GetCount(), 2u);
    CheckboxInfo* checkbox = nullptr;
    // Only 1031 has a check box of its own, so this run gets the one written without a language.
    ASSERT_TRUE(end.GetCheckboxForLanguage(checkbox));
    EXPECT_EQ(checkbox->text, L"Suite");
    EXPECT_EQ(checkbox->actionTarget, L"http://example.com");
    EXPECT_FALSE(checkbox->defaultState);
    EXPECT_EQ(checkbox->stateProperty, L"LAUNCH");
    EXPECT_FALSE((*end.GetCheckboxes().Find(1031))->defaultState);
    // Setting the state reaches the check boxes of other languages as well, here that of 1031.
    end.SetCheckboxState(true);
    EXPECT_TRUE((*end.GetCheckboxes().Find(1031))->defaultState);
    EXPECT_EQ(end.GetFailureText(), L"The installation has failed.  Please correct the problem and try again.");
    // The first 52 characters are exactly this sentence; the text may go on after it.
    EXPECT_EQ(end.GetCancelText().substr(0, 52), L"The installation has been cancelled at your request.");
    std::wstring executable;
    EXPECT_TRUE(end.GetEndExecutable(2, executable));
    EXPECT_EQ(executable, L"second.exe");
    EXPECT_FALSE(end.GetEndExecutable(3, executable));
}

TEST_F(LicenseEndPages, ReadmeStylesAndExitTexts)
{
    WriteFile(L"readme.txt", "plain");
    struct Case {
        const char* readme;
        bool valid;
        DWORD style;
        LONG right;
    };
    // The static kind has style 0 and is recognised in upper case and with blanks around it. In
    // 1,2,300,4 the third number is the right edge. Without a kind the control gets the same style
    // as the RTF one. An empty value still leaves a record, marked invalid and with zeros.
    const Case cases[] = {
        {"readme.txt;static", true, 0, 377},
        {"readme.txt;1,2,300,4 ; STATIC", true, 0, 300},
        {"readme.txt", true, 10551360, 377},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        StartApp(L"");
        // ErrorExit and UserExit are string ids that replace the built-in failure and cancel
        // texts.
        EXPECT_EQ(Startup(std::string("[EndDialog]\nReadme=") + c.readme + "\nErrorExit=1000\nUserExit=1001\n"), L"");
        auto& end = PageRecord<CConfigInfo::EndDialogInfo>(18);
        EXPECT_EQ(end.GetReadme()->valid, c.valid) << c.readme;
        EXPECT_EQ(end.GetReadme()->style, c.style) << c.readme;
        EXPECT_EQ(end.GetReadme()->rect.right, c.right) << c.readme;
        EXPECT_EQ(dynamic_cast<const RTFTextCtrlInfo*>(end.GetReadme()), nullptr);
        EXPECT_EQ(end.GetFailureText(), L"Suite");
        EXPECT_EQ(end.GetCancelText(), L"Disk One");
        CheckboxInfo* checkbox = nullptr;
        EXPECT_FALSE(end.GetCheckboxForLanguage(checkbox));
        config_->FreeResourceModules();
    }
    StartApp(L"");
    // Exit texts have to be string ids: a word isn't shown as it stands but ends the phase with an
    // exception. The phases are run one by one so that only PopulateStartupInfo may throw.
    WriteIni(std::string(kMinimalIni) + "[Installation Types]\nTypical\n[Typical]\nLevel=3\n[EndDialog]\nErrorExit=oops\n");
    EarlyPhases();
    EXPECT_THROW(config_->PopulateStartupInfo(), ResourceNotFound);
}

}  // namespace
