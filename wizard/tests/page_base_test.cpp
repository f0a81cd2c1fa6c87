// The page base in a real frame with fake pages: the factory table, the title and subtitle a page adds to its
// record, what painting draws (and what it leaves outside the invalid area), the spec-file help panel under the
// frame, and saving a rich-text control through the Save dialog into the machine.
#include "platform/ui/tests/ui_fixture.h"

#include "app/InstallerErrors.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "wizard/tests/fake_pages.h"
#include "wizard/tests/page_scopes.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <fstream>
#include <iterator>

namespace {

using fake_pages::Script;
using fake_pages::ScopedPages;
using fake_pages::TestRun;

class PageBase : public UiTest {
protected:
    // A frame made without a modal loop; the first page shows at its start.
    std::unique_ptr<CTopDialog> OpenFrame(TestRun& run)
    {
        auto frame = std::make_unique<CTopDialog>(nullptr, run.Environment());
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(frame->Create(CTopDialog::kTemplate, nullptr));
        ShowWindow(frame->GetSafeHwnd(), SW_SHOW);
        return frame;
    }
    static std::string ReadHostFile(const std::wstring& windowsPath)
    {
        // Binary mode keeps the bytes exactly as they were written, line ends included. A file
        // that cannot be opened reads as an empty string.
        std::ifstream in(win32::ToHostPath(windowsPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(PageBase, TheFirstFactoryOfAPageStaysAndAMissingOneIsAnObjectNotFound)
{
    ScopedPages pages({{3, Script{}}});
    auto other = [](int, CTopDialog*) -> CNestedInstallerDialog* { return nullptr; };
    // Page 3 already has the fake page's factory, so this registration is refused and the lookup
    // below still finds the first one.
    EXPECT_FALSE(RegisterPageFactory(3, other));
    EXPECT_EQ(FindPageFactory(3), &fake_pages::MakeFakePage);
    EXPECT_EQ(FindPageFactory(9), nullptr);
    // The same missing page is reported in two ways: the lookup returns null, while creating the
    // page throws.
    EXPECT_THROW(CNestedInstallerDialog::CreateDialog(9, nullptr), ObjectNotFound);
    // The caller owns the page that CreateDialog returns. Null is allowed as the frame, and the
    // page then simply has none.
    std::unique_ptr<CNestedInstallerDialog> page(CNestedInstallerDialog::CreateDialog(3, nullptr));
    EXPECT_EQ(page->GetDialogState(), 3);
    EXPECT_EQ(page->GetTopDialog(), nullptr);
}

// The string ids given to the page and the text items expected from them. The three vectors run in
// parallel, one entry per item, with rectangles in dialog units.
struct TitleCase {
    const char* name;
    UINT title;
    UINT subtitle;
    std::vector<std::wstring> texts;
    std::vector<RECT> rects;
    std::vector<LONG> weights;  // the weight field the item sets (0: none)
};

class PageTitles : public PageBase, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(PageTitles, TitleAndSubtitleBecomeTextItemsOfTheRecord)
{
    const TitleCase& c = GetParam();
    // The record starts without text items, so the count below is exactly what the page added. It
    // is declared before the pages and the frame, which hold a pointer to it and so must go first.
    CConfigInfo::DialogInfo record(nullptr, L"Welcome");
    Script script;
    script.titleId = c.title;
    script.subtitleId = c.subtitle;
    script.info = &record;
    ScopedPages pages({{1, script}});
    TestRun run;
    auto frame = OpenFrame(run);
    ASSERT_NE(frame->GetCurrentPage(), nullptr);
    // Fatal on a mismatch, because the loop uses the same index for the record and for the
    // expected vectors.
    ASSERT_EQ(record.GetTextControlCount(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
        const CConfigInfo::TextItem* item = record.GetTextItem(i);
        EXPECT_EQ(item->text, c.texts[i]);
        EXPECT_EQ(item->rect.left, c.rects[i].left);
        EXPECT_EQ(item->rect.top, c.rects[i].top);
        EXPECT_EQ(item->rect.right, c.rects[i].right);
        EXPECT_EQ(item->rect.bottom, c.rects[i].bottom);
        // A weight counts only when the item's mask says it sets one. The title gives 700; the
        // subtitle leaves the mask at 0 and so compares as 0, whatever its font holds.
        EXPECT_EQ(item->fontMask.lfWeight != 0 ? item->font.lfWeight : 0, c.weights[i]);
    }
    // The page paints its record's texts: the title's rectangle holds ink exactly when there is a title.
    CNestedInstallerDialog* page = frame->GetCurrentPage();
    // Grab returns the path of the picture it saved, and the pixels are read back from that file.
    const QImage shot = QImage(QString::fromStdString(Grab(page->Widget(), std::string("page_title_") + c.name)));
    // The item's rectangle reaches down to 37, but this one stops at 17, where the subtitle
    // begins, so ink from the subtitle cannot be taken for the title's.
    RECT title{40, 8, 285, 17};
    page->MapDialogRectScaled(title);
    int ink = 0;
    for (int y = title.top; y < title.bottom; ++y)
        for (int x = title.left; x < title.right; ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++ink;
    EXPECT_EQ(ink > 0, c.title != 0);
}

// The ids may name any existing strings, which is why the texts do not read like page titles; the
// ampersands stay in the item's text. The subtitle's rectangle is the title's moved 7 units right
// and 9 down.
INSTANTIATE_TEST_SUITE_P(
    Ids, PageTitles,
    ::testing::Values(TitleCase{"None", 0, 0, {}, {}, {}},
                      TitleCase{"TitleOnly", 124, 0, {L"Are you sure you want to cancel?"}, {{40, 8, 285, 37}}, {700}},
                      TitleCase{"Both", 137, 136, {L"&Next >>", L"<< &Back"}, {{40, 8, 285, 37}, {47, 17, 285, 46}}, {700, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageBase, PaintingDrawsOnlyWhatTouchesTheInvalidAreaAndStretchesByTheRoundedSourcePixel)
{
    QImage twoPixels(2, 1, QImage::Format_ARGB32);
    twoPixels.setPixel(0, 0, qRgb(255, 0, 0));
    twoPixels.setPixel(1, 0, qRgb(0, 0, 255));
    QImage green(1, 1, QImage::Format_ARGB32);
    green.fill(qRgb(0, 255, 0));
    CConfigInfo::DialogInfo record(nullptr, L"Welcome");
    const COLORREF magenta = RGB(255, 0, 255);
    // The rectangle is in dialog units, unlike those of the pictures below, which are pixels.
    // Magenta appears in neither picture, so each magenta pixel must come from this text.
    record.AddControl(L"WWWWWWWW", RECT{10, 60, 80, 75}, nullptr, nullptr, 0, &magenta);
    Script script;
    script.info = &record;
    // Two pictures: one in the invalid area, stretched 2 -> 4 pixels, one wholly outside it.
    script.pictures = {{RECT{0, 0, 4, 1}, RECT{0, 0, 2, 1}, twoPixels}, {RECT{200, 0, 210, 10}, RECT{0, 0, 1, 1}, green}};
    ScopedPages pages({{1, script}});
    TestRun run;
    auto frame = OpenFrame(run);
    auto* page = dynamic_cast<fake_pages::FakePage*>(frame->GetCurrentPage());
    ASSERT_NE(page, nullptr);

    QImage canvas(page->Widget()->size(), QImage::Format_ARGB32);
    // Painting goes to a white canvas of the test's own, so a pixel that is still white was not
    // drawn on.
    canvas.fill(qRgb(255, 255, 255));
    {
        QPainter painter(&canvas);
        // The invalid area ends at x = 150, while the green picture starts at x = 200 and must be
        // left out altogether.
        page->Paint(painter, QRect(0, 0, 150, page->Widget()->height()));
    }
    // Source x = (x - left) * 2 / 4 + 0.5, truncated: 0, 1, 1, 2 (the last held to the bitmap's edge).
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(2, 0), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(3, 0), qRgb(0, 0, 255));
    // This pixel lies inside the green picture's target, so white shows that the picture was
    // skipped.
    EXPECT_EQ(canvas.pixel(205, 5), qRgb(255, 255, 255));
    // The text lands inside its rectangle mapped from dialog units, in its colour.
    RECT mapped{10, 60, 80, 75};
    page->MapDialogRectScaled(mapped);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            // Only near-pure magenta counts. White and the pale edges of the letters fail on
            // green, the red picture pixel on blue, and the blue ones on red.
            if (qRed(canvas.pixel(x, y)) < 200 || qBlue(canvas.pixel(x, y)) < 200 || qGreen(canvas.pixel(x, y)) > 100) continue;
            (x >= mapped.left && x < mapped.right && y >= mapped.top && y < mapped.bottom ? inside : outside)++;
        }
    // A lower bound instead of an exact count, since the number of solid pixels depends on how the
    // font is drawn.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

// Fills the help panel with a text of its own. The panel must already exist when SetupSpecFileHelp
// is called, because the text is set on it directly.
class HelpPanelPage : public fake_pages::FakePage {
public:
    using FakePage::FakePage;
    void SetupSpecFileHelp() override
    {
        GetSpecFileHelp()->SetText(L"The answers of this page are written to the spec file; nothing is installed.");
    }
};

TEST_F(PageBase, TheSpecFileHelpPanelGrowsTheFrameBelowAndLeavesWithThePage)
{
    page_tests::ScopedPageState pageState;
    ScopedPages pages({{1, Script{}}, {2, Script{}}});
    // The first factory of a page stays, so the plain fake page has to be unregistered before this
    // one can take its place.
    UnregisterPageFactory(1);
    RegisterPageFactory(1, [](int s, CTopDialog* f) -> CNestedInstallerDialog* { return new HelpPanelPage(s, f); });
    TestRun run;
    auto frame = OpenFrame(run);
    CNestedInstallerDialog* page = frame->GetCurrentPage();
    ASSERT_NE(page, nullptr);
    // Taken before the panel appears: the old height is also the panel's expected top edge, and
    // the old width its full width.
    const QRect before = frame->Widget()->geometry();
    page->ShowSpecFileHelp();
    auto* panel = page->GetSpecFileHelp();
    ASSERT_NE(panel, nullptr);
    const int panelHeight = panel->Widget()->height();
    EXPECT_EQ(frame->Widget()->height(), before.height() + panelHeight);
    EXPECT_EQ(panel->Widget()->geometry(), QRect(0, before.height(), before.width(), panelHeight));
    EXPECT_TRUE(panel->GetDlgItem(1109)->Widget()->isVisible());
    EXPECT_FALSE(panel->GetDlgItem(1108)->Widget()->isVisible());
    EXPECT_EQ(ui::CheckLayout(*frame), std::vector<std::string>{});
    Grab(frame->Widget(), "frame_spec_file_help");

    // Next leads to page 2. The panel is still asked for its visibility afterwards, so leaving the
    // page may hide it but must not destroy it.
    QTest::mouseClick(frame->GetDlgItem(CTopDialog::kNextId)->Widget(), Qt::LeftButton);
    EXPECT_EQ(frame->GetCurrentState(), 2);
    EXPECT_FALSE(panel->Widget()->isVisible());
    EXPECT_EQ(frame->Widget()->height(), before.height());
}

// One answer of the Save dialog (accepted or not, the path, and the chosen filter counted from 1)
// with the file and the error box that should follow.
struct SaveCase {
    const char* name;
    ui::SaveFileAnswer answer;
    std::wstring file;      // where the contents land, empty for none
    std::string contents;   // the file's first bytes
    std::wstring box;       // caption|text of an error box, empty for none
};

class SaveRichText : public PageBase, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveRichText, TheChosenFilterDecidesTheFormatAndAFailureIsShownWithTheSystemText)
{
    const SaveCase& c = GetParam();
    // Only this folder is created, so the case that saves into another one meets a path that does
    // not exist.
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Reports"));
    // What the dialog was asked: default extension, flags and the filter list.
    std::vector<std::tuple<std::wstring, DWORD, std::wstring>> asked;
    auto previousSave = ui::SetSaveFileHandler([&](const OPENFILENAMEW& request) {
        // The filter list has null characters inside it, so it is copied by length. The 54
        // characters take in the double null at its end; a plain conversion would stop after the
        // first name.
        asked.emplace_back(request.lpstrDefExt, request.Flags, std::wstring(request.lpstrFilter, 54));
        return c.answer;
    });
    std::vector<std::wstring> boxes;
    auto previousBox = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        boxes.push_back(request.caption + L"|" + request.text);
        return IDOK;
    });
    ScopedPages pages({{1, Script{}}});
    TestRun run;
    auto frame = OpenFrame(run);
    CNestedInstallerDialog* page = frame->GetCurrentPage();
    ui::Window* rich = page->GetDlgItem(fake_pages::kRichEditId);
    rich->SetWindowText(L"Summary: 3 parts, 1.2 GB");
    page->SaveRichTextToFile(*rich);
    // The previous handlers return before the first assertion. The ones above capture locals by
    // reference, and a failing ASSERT would leave the function with them still installed.
    ui::SetSaveFileHandler(previousSave);
    win32::SetMessageBoxHandler(previousBox);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<0>(asked[0]), L"*.rtf");
    EXPECT_EQ(std::get<1>(asked[0]), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    EXPECT_EQ(std::get<2>(asked[0]), std::wstring(L"Rich Text File (*.rtf)\0*.rtf\0Text File (*.txt)\0*.txt\0\0", 54));
    if (!c.file.empty()) {
        // Only the start is compared, since for rich text the rest of the file depends on how the
        // control writes its formatting.
        EXPECT_EQ(ReadHostFile(c.file).substr(0, c.contents.size()), c.contents);
    }
    // Exactly one box for a failed save, and none after a successful or a cancelled one.
    EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.box});
}

// The first two cases give a path without an extension, and the filter supplies it: 1 makes
// summary.rtf, 2 makes summary.txt with the bare text. In the failing cases the box shows the
// system's message with its line end kept.
INSTANTIATE_TEST_SUITE_P(
    Answers, SaveRichText,
    ::testing::Values(
        SaveCase{"RichText", {true, L"C:\\Reports\\summary", 1}, L"C:\\Reports\\summary.rtf", "{\\rtf1", L""},
        SaveCase{"PlainText", {true, L"C:\\Reports\\summary", 2}, L"C:\\Reports\\summary.txt", "Summary: 3 parts, 1.2 GB", L""},
        SaveCase{"Cancelled", {false, L"", 1}, L"", "", L""},
        SaveCase{"MissingFolder", {true, L"C:\\Nowhere\\summary.rtf", 1}, L"", "",
                 L"Kovo Suite 7|The system cannot find the path specified.\r\n"},
        SaveCase{"HostDriveIsReadOnly", {true, L"Z:\\tmp\\summary.rtf", 1}, L"", "",
                 L"Kovo Suite 7|Access is denied.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
