// The licence page over licences written in LaTeX and turned into RTF by latex2rtf: tabs for several, the
// accept and decline texts, accepting with the mouse or the keyboard, the text of the tab chosen, and the
// checksums recorded for linked distributions from a real identification file.
#include "choice_pages_fixture.h"

#include "config/LinkedDistributionInfo.h"
#include "platform/ui/tab_control.h"
#include "toolbox/KovoChecksum.h"

#include <QCryptographicHash>
#include <QTabBar>
#include <QTest>
#include <QAbstractScrollArea>
#include <QScrollBar>

#include <cstdlib>

namespace {

using choice_pages::ChoicePages;

// Builds licences as LaTeX, converts them with the latex2rtf program, puts the RTF into the test
// machine's C:\dist and drives the page that shows them. A test first writes its licence files,
// then loads a configuration whose sections name them, and only then shows the page, because the
// page takes its tabs and texts from both. The helpers assert, and a failed assertion leaves just
// the helper, so the tests ask HasFatalFailure before going on. Frame and configuration are shared
// through the fixture.
class LicensePage : public ChoicePages {
protected:
    // Writes C:\dist\<name>.rtf from a LaTeX document whose body is the text.
    void WriteLicense(const std::string& name, const std::string& body)
    {
        // The .tex and .rtf stay in the test's own folder; the checksum test later reads the RTF
        // there instead of the copy in C:\dist.
        const std::filesystem::path tex = folder_.Path() / (name + ".tex");
        std::ofstream(tex) << "\\documentclass{article}\n\\begin{document}\n" << body << "\n\\end{document}\n";
        const std::filesystem::path rtf = folder_.Path() / (name + ".rtf");
        // The single quotes keep the shell from splitting a path with spaces. The converter's
        // output is thrown away, so a failure shows just the command.
        const std::string command = "latex2rtf -o '" + rtf.string() + "' '" + tex.string() + "' >/dev/null 2>&1";
        // A missing converter also ends here, as the shell then returns a status other than 0.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The name is widened character by character, which holds for ASCII names. Without
        // overwrite_existing, copy_file reports an error when the target is already there.
        std::filesystem::copy_file(rtf, Host(L"C:\\dist\\" + std::wstring(name.begin(), name.end()) + L".rtf"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void WriteThreeLicenses()
    {
        WriteLicense("suite", "\\section*{Suite}You may install the suite on one computer.");
        WriteLicense("viewer", "\\section*{Viewer}The viewer is \\textbf{licensed}, not sold.");
        WriteLicense("fonts", "\\section*{Fonts}The fonts may be embedded in documents.");
    }
    // Any count above 1 gives the same four licences: Sections(3) means the three tabs of the
    // second page, with licence 1 on the first. Licence 4 reuses suite.rtf, so three files serve
    // four licences.
    static std::string Sections(int licences)
    {
        // The first page shows licence 1; the second page the others that are shown together.
        std::string files = "[Files]\nLicenseTextFile1033=Suite Licence;suite.rtf\n";
        std::string types = "[LicenseTypes]\nLicenseType1=EULA\n";
        if (licences > 1) {
            files += "License2TextFile1033=Viewer Licence;viewer.rtf\nLicense3TextFile1033=Font Licence;fonts.rtf\n"
                     "License4TextFile1033=Suite Licence;suite.rtf\n";
            types += "LicenseType2=VIEWER\nLicenseType3=FONTS\nLicenseType4=SUITE\n";
        }
        // Licences 2 and 3 get no section of their own; the tab test expects the third-party
        // sentence for licence 2 and the other one for licence 4.
        return files + types + "[LicenseType1]\nIsThirdParty=0\n[LicenseType4]\nIsThirdParty=0\n";
    }
    static std::wstring Text(CLicenseDialog& page, int id) { return page.GetDlgItem(id)->GetWindowText(); }
    static std::wstring LicenceText(CLicenseDialog& page)
    {
        return page.GetDlgItem(CLicenseDialog::kText)->GetWindowText();
    }
    bool NextEnabled() { return Frame().GetDlgItem(CTopDialog::kNextId)->Widget()->isEnabled(); }
};

TEST_F(LicensePage, ThreeLicencesShowAsTabsAndAreAcceptedTogether)
{
    WriteThreeLicenses();
    ASSERT_FALSE(HasFatalFailure());
    LoadPages(choice_pages::kThreeTypes + Sections(3));
    ASSERT_FALSE(HasFatalFailure());
    for (int dpi : {96, 144}) {
        // The resolution is set before the old frame is dropped, so the frame built next is laid
        // out for it.
        SetScreenDpi(dpi);
        frame_.reset();
        auto* page = ShowPage<CLicenseDialog>(11);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Licenses().size(), 3u);
        EXPECT_EQ(Text(*page, 1015), L"I accept the above 3 License Agreement(s).");
        EXPECT_EQ(Text(*page, 1016), L"I do not accept all these License Agreements.");
        EXPECT_EQ(Text(*page, 1137), L"The software to which this third-party license applies is distributed with Suite.");
        auto* tabs = dynamic_cast<ui::TabControl*>(page->TabControl());
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->SendMessage(ui::TCM_GETITEMCOUNT), 3);
        EXPECT_EQ(tabs->Tabs()->tabText(0).toStdWString(), L"Viewer Licence");
        EXPECT_NE(LicenceText(*page).find(L"not sold"), std::wstring::npos);
        // The text lies on the tabs' display area.
        const QRect area = page->GetDlgItem(1014)->Widget()->geometry();
        EXPECT_TRUE(tabs->Widget()->geometry().contains(area));
        // Top plus height minus 1 is the tab bar's last pixel row. With a top of 100 and a height
        // of 20 that is row 119, so the text must start at 120 or lower.
        EXPECT_GT(area.top(), tabs->Widget()->geometry().top() + tabs->Tabs()->height() - 1);
        EXPECT_FALSE(NextEnabled()) << "the page starts declined";
        EXPECT_EQ(page->GetDlgItem(1016)->SendMessage(BM_GETCHECK), BST_CHECKED);
        EXPECT_TRUE(page->GetDlgItem(1016)->Widget()->hasFocus());
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});

        // A click on the last tab shows its text and who requires it.
        QTest::mouseClick(tabs->Tabs(), Qt::LeftButton, {}, tabs->Tabs()->tabRect(2).center());
        // Tab 2 is licence 4: its text comes from suite.rtf and its IsThirdParty=0 changes the
        // sentence checked below.
        EXPECT_EQ(page->CurrentTab(), 2);
        EXPECT_NE(LicenceText(*page).find(L"You may install the suite on one computer."), std::wstring::npos);
        EXPECT_EQ(Text(*page, 1137), L"The software to which this Quorvant license applies is Suite.");
        UiPng(*page, dpi);

        // Keys alone: Shift+Tab from the decline answer reaches the accept answer, Space accepts, Enter is Next.
        QTest::keyClick(page->GetDlgItem(1016)->Widget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(page->GetDlgItem(1015)->Widget()->hasFocus());
        QTest::keyClick(page->GetDlgItem(1015)->Widget(), Qt::Key_Space);
        EXPECT_EQ(page->Choice(), 0);
        EXPECT_TRUE(NextEnabled());
        // Going back to the decline answer must disable Next again, so the button follows the
        // choice in both directions.
        ClickBox(page->GetDlgItem(1016));
        EXPECT_FALSE(NextEnabled());
    }
}

TEST_F(LicensePage, OneLicenceHasNoTabsAndTheSingularTexts)
{
    WriteThreeLicenses();
    ASSERT_FALSE(HasFatalFailure());
    LoadPages(choice_pages::kThreeTypes + Sections(1));
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CLicenseDialog>(10);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->TabControl(), nullptr);
    EXPECT_EQ(Text(*page, 1015), L"I accept the License Agreement.");
    EXPECT_EQ(Text(*page, 1016), L"I do not accept the License Agreement.");
    RECT text{40, 50, 358, 162};
    page->MapDialogRectScaled(text);
    // RECT holds edges while QRect takes a width and a height, hence the subtractions. Before
    // scaling the box is 358 - 40 = 318 units wide and 162 - 50 = 112 high.
    EXPECT_EQ(page->GetDlgItem(1014)->Widget()->geometry(),
              QRect(text.left, text.top, text.right - text.left, text.bottom - text.top));
    EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
}

// A licence longer than its box: Ctrl+End shows its last line, Ctrl+Home its first, as End and Home do.
TEST_F(LicensePage, CtrlEndAndCtrlHomeReachTheLicencesEndAndStart)
{
    std::string body = "\\section*{Suite}";
    // The blank line after each clause makes it a paragraph in LaTeX; without it the clauses would
    // flow together into far fewer lines.
    for (int i = 1; i <= 60; ++i) body += "Clause " + std::to_string(i) + " of the licence.\n\n";
    body += "The last clause.";
    WriteLicense("suite", body);
    ASSERT_FALSE(HasFatalFailure());
    LoadPages(choice_pages::kThreeTypes + Sections(1));
    ASSERT_FALSE(HasFatalFailure());
    auto* page = ShowPage<CLicenseDialog>(10);
    ASSERT_NE(page, nullptr);
    auto* text = qobject_cast<QAbstractScrollArea*>(page->GetDlgItem(CLicenseDialog::kText)->Widget());
    ASSERT_NE(text, nullptr);
    QScrollBar* bar = text->verticalScrollBar();
    // With nothing to scroll, minimum and maximum are equal and the key checks below would pass
    // without any movement.
    ASSERT_GT(bar->maximum(), 0) << "the licence fits its box";
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    struct Keys {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool atEnd;
    };
    // End and Home alternate on purpose: each key has to move the bar away from where the one
    // before left it. Two End keys in a row would let the second pass without doing anything.
    for (const Keys& k : {Keys{"Ctrl+End", Qt::Key_End, Qt::ControlModifier, true},
                          Keys{"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, false},
                          Keys{"End", Qt::Key_End, Qt::NoModifier, true}, Keys{"Home", Qt::Key_Home, Qt::NoModifier, false}}) {
        SCOPED_TRACE(k.name);
        QTest::keyClick(text->viewport(), k.key, k.modifiers);
        EXPECT_EQ(bar->value(), k.atEnd ? bar->maximum() : bar->minimum());
        // A modifier together with atEnd picks Ctrl+End alone. The result of save is not checked,
        // so a picture that can't be written doesn't fail the test.
        if (k.atEnd && k.modifiers)
            page->Widget()->grab().save(QString::fromStdString(
                (std::filesystem::path(KOVO_BINARY_DIR) / "screens" / "license_ctrl_end.png").string()));
    }
}

TEST_F(LicensePage, NextRecordsTheShownTextsChecksumsForLinkedDistributions)
{
    WriteThreeLicenses();
    ASSERT_FALSE(HasFatalFailure());
    LoadPages(choice_pages::kThreeTypes + Sections(3));
    ASSERT_FALSE(HasFatalFailure());
    // The distribution's checksum file (each licence's MD5 in base 64), named by the identification file
    // relative to its own folder.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CHECKSUMS>\n";
    // Keyed by the names in [LicenseTypes]. EULA is not among them, since page 11 doesn't show
    // licence 1.
    std::map<std::wstring, std::wstring> expected;
    for (const auto& [key, file] : {std::pair{"VIEWER", "viewer.rtf"}, {"FONTS", "fonts.rtf"}, {"SUITE", "suite.rtf"}}) {
        std::ifstream in(folder_.Path() / file, std::ios::binary);
        const QByteArray bytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
        // The 16 bytes of an MD5 become 24 base 64 characters, the last two being "==".
        const std::string md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString();
        xml += "  <FILE_ENTRY><name>" + std::string(file) + "</name><MD5>" + md5 + "</MD5></FILE_ENTRY>\n";
        expected[std::wstring(key, key + std::strlen(key))] = std::wstring(md5.begin(), md5.end());
    }
    // No licence uses other.rtf; the comparison of whole maps at the end fails if its checksum is
    // recorded too.
    xml += "  <FILE_ENTRY><name>other.rtf</name><MD5>other==</MD5></FILE_ENTRY>\n</CHECKSUMS>\n";
    WriteFile(L"md5.xml", xml);
    WritePrivateProfileStringW(L"Volume Id", L"MD5ChecksumFile", L"md5.xml", L"C:\\dist\\qvdist.id");
    // Bound by reference, so that marking "Second" for installation changes the configuration
    // itself and not a copy.
    auto& linked = config_->GetLinkedDistributionInfo()->GetLinkedDistributions();
    linked[L"Second"].SetInstall(true);
    auto* page = ShowPage<CLicenseDialog>(11);
    ASSERT_NE(page, nullptr);
    // OnNext is called directly: the page starts declined, and the Next button is disabled in that
    // state.
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(distribution_->GetAcceptedLicensesForLinked(), expected);
}

}  // namespace
