// The single-directory page: where its rows go, a directory the session does not know, the typed paths checked
// and applied on Next (a refused row stops the rest), Browse, and a generating run's answers.
#include "choice_pages_fixture.h"

#include "wizard/BrowseForFolderDlg.h"
#include "wizard/SingleDirectoryDialog.h"

namespace {

using choice_pages::ChoicePages;

// One layout case in pixels: where the texts and the page end and how many rows there are, then
// the expected distance between row tops and the top of the first row.
struct RowPlaceCase {
    int textBottom;
    int pageBottom;
    size_t rows;
    int spacing;
    int firstTop;
};

class DirectoryRowPlaces : public ::testing::TestWithParam<RowPlaceCase> {};

// The height left is divided by one more than the number of rows, and the first row is centred on
// the first division, 24 pixels being half its height of 49. With texts ending at 250, a page of
// 386 and three rows, 136 / 4 gives 34 and 250 + 34 - 24 gives 260. Texts ending below the page
// make the spacing negative, as in the last case.
TEST_P(DirectoryRowPlaces, RowsShareTheHeightBelowTheTexts)
{
    const RowPlaceCase& c = GetParam();
    EXPECT_EQ(DirectoryRowSpacing(c.textBottom, c.pageBottom, c.rows), c.spacing);
    EXPECT_EQ(FirstDirectoryRowTop(c.textBottom, c.pageBottom, c.rows), c.firstTop);
}

INSTANTIATE_TEST_SUITE_P(Places, DirectoryRowPlaces,
                         ::testing::Values(RowPlaceCase{100, 400, 1, 150, 226}, RowPlaceCase{0, 386, 2, 128, 104},
                                           RowPlaceCase{250, 386, 3, 34, 260}, RowPlaceCase{400, 386, 1, -7, 369}));

TEST(DirectoryRowsOnPage, RowsThatWouldLeaveThePageAreMovedOntoIt)
{
    // A layout is changed only if it leaves the page. Two rows need 98 pixels, so on a page of 386
    // they start at 288, 49 apart. Four rows do not fit in 100: the first goes to 0 and the 51
    // pixels left above the last row are split into three steps of 17.
    const struct {
        int pageBottom;
        size_t rows;
        int top, spacing;            // as shared below the texts
        int keptTop, keptSpacing;    // where they go
    } cases[] = {
        {386, 3, 260, 34, 260, 34},    // on the page: unchanged
        {386, 1, 369, -7, 337, 0},     // texts below the page's bottom
        {386, 2, 380, -2, 288, 49},    // texts at the bottom: the rows stack from the bottom up
        {386, 6, 400, -3, 92, 49},
        {100, 4, 120, -5, 0, 17},      // a page too low for the rows: they overlap but stay on it
    };
    for (const auto& c : cases) {
        // The function changes both values in place, so it works on copies and leaves the table as
        // it is.
        int top = c.top, spacing = c.spacing;
        KeepDirectoryRowsOnPage(c.pageBottom, c.rows, top, spacing);
        EXPECT_EQ(top, c.keptTop) << c.pageBottom << " " << c.rows;
        EXPECT_EQ(spacing, c.keptSpacing) << c.pageBottom << " " << c.rows;
        EXPECT_GE(top, 0);
        // The bottom edge of the last row, each row being 49 pixels high, has to lie on the page,
        // even where the rows overlap.
        EXPECT_LE(top + spacing * int(c.rows - 1) + 49, c.pageBottom);
    }
}

// Dir2 names a directory that the Directory table lacks and has no edit label, so a single row
// covers both the missing target and the default caption.
const char* kDirectories =
    "[SingleDirectoryDialog]\nDir1=ProgramFilesFolder\nDir1EditLabel=Program Files\nDir2=UNKNOWNDIR\n"
    "Dir3=INSTALLDIR\nDir3EditLabel=Program Folder\nDirText1=Choose where the suite goes.\n";

// Stands in for the user: message boxes are answered from a queue, and paths are typed as key
// strokes into the real boxes.
class SingleDirectoryPage : public ChoicePages {
protected:
    void TearDown() override
    {
        // Both handlers are set globally and hold references into the test, so they are removed
        // before the base class takes the pages down.
        win32::SetMessageBoxHandler(nullptr);
        CBrowseForFolderDlg::SetRunner(nullptr);
        ChoicePages::TearDown();
    }
    // Message boxes answered in turn, each recorded as "caption|text".
    void AnswerBoxes(std::vector<int> answers)
    {
        boxAnswers_ = std::move(answers);
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.caption + L"|" + request.text);
            // Once the queue is empty, boxes are answered with OK. An empty answer list therefore
            // still records the boxes without blocking the test.
            if (boxAnswers_.empty()) return IDOK;
            const int answer = boxAnswers_.front();
            boxAnswers_.erase(boxAnswers_.begin());
            return answer;
        });
    }
    // Asks the session each time, so a value taken before Next and one taken after it show whether
    // the page applied anything.
    std::wstring Target(const wchar_t* directory)
    {
        std::wstring path;
        distribution_->GetTargetPath(directory, path);
        return path;
    }
    static void Type(CPathEdit& box, const char* text)
    {
        // Selects the old path first, so that the typed text replaces it instead of being inserted
        // into it.
        QTest::keyClick(box.Widget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box.Widget(), text);
    }

    std::vector<int> boxAnswers_;
    std::vector<std::wstring> boxes_;
};

TEST_F(SingleDirectoryPage, AnUnknownDirectoryGetsAnEmptyRowAndTheOthersTheirTargets)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kDirectories), L"/log C:\\setup.log");
    // A fatal assertion inside a helper returns only from that helper, so the test has to check
    // for it before using the pages.
    ASSERT_FALSE(HasFatalFailure());
    AnswerBoxes({});
    for (int dpi : {96, 144}) {
        SetScreenDpi(dpi);
        // Drops the old frame so that the page is built anew at this resolution. The recorded
        // boxes are cleared with it, because each pass expects exactly one error box.
        frame_.reset();
        boxes_.clear();
        auto* page = ShowPage<CSingleDirectoryDialog>(5);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Error|Developer Error on ini file [SingleDirectoryDialog] section. "
                                                    L"Property UNKNOWNDIR is undefined in the Directory table."});
        const auto& rows = page->Rows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0]->pathBox.GetWindowText(), Target(L"ProgramFilesFolder"));
        EXPECT_EQ(rows[1]->pathBox.GetWindowText(), L"");
        EXPECT_EQ(rows[2]->pathBox.GetWindowText(), Target(L"INSTALLDIR"));
        EXPECT_EQ(rows[0]->groupBox->GetWindowText(), L"Program Files");
        EXPECT_EQ(rows[1]->groupBox->GetWindowText(), L"Destination Directory");
        // The text area is given in dialog units and scaled to pixels, so its bottom edge, and
        // with it the place of the rows, follows the resolution.
        RECT texts{40, 68, 307, 107};
        page->MapDialogRectScaled(texts);
        const int spacing = DirectoryRowSpacing(texts.bottom, page->Widget()->height(), 3);
        for (size_t i = 0; i < rows.size(); ++i) {
            const int top = FirstDirectoryRowTop(texts.bottom, page->Widget()->height(), 3) + static_cast<int>(i) * spacing;
            // Only the top is computed. The other numbers are the same at 96 and 144 dpi, since
            // the rows keep a fixed size in pixels.
            EXPECT_EQ(rows[i]->groupBox->Widget()->geometry(), QRect(60, top, 476, 49)) << i;
            EXPECT_EQ(rows[i]->pathBox.Widget()->geometry(), QRect(69, top + 18, 371, 23)) << i;
            EXPECT_EQ(rows[i]->browseButton->Widget()->geometry(), QRect(447, top + 18, 75, 23)) << i;
            EXPECT_EQ(rows[i]->browseButton->GetDlgCtrlID(), 5000 + static_cast<int>(i));
            EXPECT_EQ(rows[i]->browseButton->GetWindowText(), L"Browse...");
        }
        // Tab walks path box, Browse, next row's path box.
        const auto order = Frame().TabOrder();
        auto at = std::find(order.begin(), order.end(), ui::Window::FromHandle(rows[0]->pathBox.GetSafeHwnd()));
        ASSERT_NE(at, order.end());
        // Makes sure two more windows follow before the lines below dereference them.
        ASSERT_LT(at + 2, order.end());
        EXPECT_EQ((*(at + 1))->GetSafeHwnd(), rows[0]->browseButton->GetSafeHwnd());
        EXPECT_EQ((*(at + 2))->GetSafeHwnd(), rows[1]->pathBox.GetSafeHwnd());
        EXPECT_EQ(ui::CheckLayout(*page), std::vector<std::string>{});
        UiPng(*page, dpi);
        // Shown again, the unknown row is refreshed without an error escaping.
        ShowWindow(page->GetSafeHwnd(), SW_HIDE);
        ShowWindow(page->GetSafeHwnd(), SW_SHOWNA);
        EXPECT_EQ(rows[1]->pathBox.GetWindowText(), L"");
    }
    const auto lines = LogLinesStartingWith("Error: the directory property");
    // Just the first line is compared, since building or refreshing the page again may log the
    // same error more than once.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Error: the directory property UNKNOWNDIR is not in the Directory table; its row stays empty.");
}

TEST_F(SingleDirectoryPage, ARefusedRowStopsTheRestUntilTheUserPutsItsPathBack)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kDirectories), L"/log C:\\setup.log");
    ASSERT_FALSE(HasFatalFailure());
    // The answers go in order to the error about UNKNOWNDIR when the page is shown, the first
    // question about resetting the path, and the same question on the second Next.
    AnswerBoxes({IDOK, IDNO, IDYES});
    auto* page = ShowPage<CSingleDirectoryDialog>(5);
    ASSERT_NE(page, nullptr);
    const auto& rows = page->Rows();
    const std::wstring programFiles = Target(L"ProgramFilesFolder");
    const std::wstring installDir = Target(L"INSTALLDIR");
    const int level = distribution_->GetInstallLevel();
    // Serves as a marker: applying the level again would overwrite the 9, so finding it later
    // proves that the refused Next never got that far.
    distribution_->SetProperty(L"INSTALLLEVEL", L"9");

    // A vertical bar is not allowed in a Windows file name, so this row is refused, while the path
    // typed into the third row is valid.
    Type(rows[0]->pathBox, "C:\\Bad|Name");
    Type(rows[2]->pathBox, "C:\\Tools\\Kovo\\");
    QTest::keyClick(Frame().Widget(), Qt::Key_Return);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].rfind(L"|") + 1 < boxes_[1].size(), true);
    EXPECT_NE(boxes_[1].find(L"\nReset path to previous value?"), std::wstring::npos);
    EXPECT_EQ(Frame().GetCurrentPage(), page) << "No keeps the page";
    EXPECT_EQ(rows[0]->pathBox.GetWindowText(), L"C:\\Bad|Name");
    EXPECT_TRUE(rows[0]->pathBox.Widget()->hasFocus());
    EXPECT_EQ(Target(L"INSTALLDIR"), installDir) << "the later row is neither checked nor applied";
    EXPECT_TRUE(pagesApp_->summaryDirectories.empty());
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"9") << "the level is not applied again";

    // Yes puts the previous path back; the next row is applied and recorded, and the level applied again.
    EXPECT_TRUE(page->OnNext());
    EXPECT_EQ(rows[0]->pathBox.GetWindowText(), programFiles);
    EXPECT_EQ(Target(L"ProgramFilesFolder"), programFiles);
    EXPECT_EQ(Target(L"INSTALLDIR"), L"C:\\Tools\\Kovo\\");
    using Entry = std::pair<std::wstring, std::wstring>;
    // Only the directory that really changed is recorded; the row put back to its previous path
    // and the empty unknown row add nothing.
    EXPECT_EQ(pagesApp_->summaryDirectories, (std::vector<Entry>{{L"INSTALLDIR", L"C:\\Tools\\Kovo\\"}}));
    EXPECT_EQ(Property(L"INSTALLLEVEL"), std::to_wstring(level));
    EXPECT_EQ(LogLinesStartingWith("Directory "),
              std::vector<std::string>{"Directory ProgramFilesFolder was reset to its previous path " +
                                       distribution_tests::Narrow(programFiles) + "."});
}

TEST_F(SingleDirectoryPage, BrowsePutsTheChosenFolderWithOneTrailingBackslash)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kDirectories));
    ASSERT_FALSE(HasFatalFailure());
    AnswerBoxes({});
    auto* page = ShowPage<CSingleDirectoryDialog>(5);
    ASSERT_NE(page, nullptr);
    const auto& rows = page->Rows();
    struct Pick {
        bool chosen;
        std::wstring folder;
        std::wstring box;
    };
    // The picks run one after another on the same row. The cancelled one therefore has to leave
    // the path of the second pick in the box.
    for (const Pick& pick : {Pick{true, L"C:\\Chosen", L"C:\\Chosen\\"}, Pick{true, L"C:\\Other\\", L"C:\\Other\\"},
                             Pick{false, L"C:\\Ignored", L"C:\\Other\\"}}) {
        std::wstring initial;
        // The runner replaces the real dialog and refers to variables of this loop turn, so it is
        // good only for the click below; the next turn replaces it and TearDown removes the last
        // one.
        CBrowseForFolderDlg::SetRunner([&](CBrowseForFolderDlg& dialog) {
            initial = dialog.InitialFolder();
            if (!pick.chosen) return false;
            bool navigated = false;
            // Creates the folder first, so that Accept is given a directory that exists.
            CreateDirectoryW(pick.folder.c_str(), nullptr);
            return dialog.Accept(pick.folder, navigated);
        });
        Click(rows[2]->browseButton.get());
        EXPECT_EQ(rows[2]->pathBox.GetWindowText(), pick.box);
    }
    EXPECT_EQ(Target(L"INSTALLDIR").empty(), false);
    // The session's path changes only when Next applies the rows, so the chosen folder must not
    // have reached it yet.
    EXPECT_NE(Target(L"INSTALLDIR"), L"C:\\Other\\") << "browsing changes only the box";
}

TEST_F(SingleDirectoryPage, AGeneratingRunWritesEveryRowUnchecked)
{
    LoadPages(choice_pages::kThreeTypes + std::string(kDirectories), L"/generatespecfile C:\\answers.ini");
    ASSERT_FALSE(HasFatalFailure());
    answers_.outputPath = L"C:\\answers.ini";
    AnswerBoxes({});
    auto* page = ShowPage<CSingleDirectoryDialog>(5);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(boxes_.empty()) << "a generating run asks nothing of the session";
    const auto& rows = page->Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row->pathBox.GetWindowText(), L"");
    // The path that an installing run refuses is accepted here, because a generating run only
    // writes down what was typed.
    Type(rows[0]->pathBox, "C:\\Bad|Name");
    EXPECT_TRUE(page->OnNext());
    wchar_t keys[512] = {};
    const DWORD length = GetPrivateProfileSectionW(L"Directories", keys, 512, L"C:\\answers.ini");
    // The section comes back as key=value strings, each ended by a null, so both sides are built
    // with an explicit length. The first entry takes 29 characters with its null and the two empty
    // ones 18 each, 65 in all. Keys are numbered by row and do not name the directory.
    EXPECT_EQ(std::wstring(keys, length),
              std::wstring(L"<RootDirectory1>=C:\\Bad|Name\0<RootDirectory2>=\0<RootDirectory3>=\0", 65));
    EXPECT_TRUE(boxes_.empty());
    ASSERT_NE(page->GetSpecFileHelp(), nullptr);
    EXPECT_EQ(page->GetSpecFileHelp()->GetDlgItem(1109)->GetWindowText(),
              L"Leave a field blank to use the default value at installation.");
}

}  // namespace
