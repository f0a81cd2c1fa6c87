// What every page record shares: the page registry, page texts and their rectangles, control text
// specifications (string ids and files in any encoding), text items, the graphics lists and bitmap placement.
#include "app/InstallerErrors.h"
#include "config/DialogInfo.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "config/PageRegistry.h"
#include "config_fixture.h"

#include <cstring>

namespace {

// Zero does double duty in the walk: passed in it asks for the first page, and returned it means
// there is no further page, so zero cannot be a page number. The numbers have a gap at 3, and
// asking for the page after an unregistered number throws instead of skipping to 4.
TEST(PageRegistryRows, PagesFollowInAscendingOrderWithTheirSectionsAndModes)
{
    std::vector<int> pages;
    for (int page = PageRegistry::GetNextDialogState(0); page != 0; page = PageRegistry::GetNextDialogState(page))
        pages.push_back(page);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(std::wstring(PageRegistry::Find(12)->section), L"License2");
    EXPECT_EQ(std::wstring(PageRegistry::Find(9)->section), L"PhoneHome");
    struct Case {
        int page;
        uint32_t mode;
        bool allowed;
    };
    // The modes are single bits, except 63, which sets the six lowest bits together. The rows show
    // that the answer is kept per page: page 17 refuses 2 but takes 32, while page 18 refuses 32.
    const Case cases[] = {
        {1, 1, true},  {1, 8, false}, {2, 4, true},   {2, 1, false}, {7, 16, true},
        {16, 63, true}, {17, 2, false}, {17, 32, true}, {18, 32, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageRegistry::IsDialogAllowedInMode(c.page, c.mode), c.allowed) << c.page << " " << c.mode;
    EXPECT_THROW(PageRegistry::GetNextDialogState(3), ValueOutOfRange);
    EXPECT_THROW(PageRegistry::IsDialogAllowedInMode(19, 4), ValueOutOfRange);
    // With pages registered, an unknown number gives ValueOutOfRange. The next test shows the
    // other failure, UninitializedObject, which is raised when the registry holds no page at all.
    EXPECT_THROW(PageRegistry::CreateDialogInfo(3, nullptr), ValueOutOfRange);
}

TEST(PageRegistryRows, ASecondRegistrationKeepsTheFirstAndTheLastRemovalEmptiesTheRegistry)
{
    // The pointer is taken before the second registration and compared again at the end, which
    // shows both that the duplicate left the row alone and that the rows put back carry the same
    // factories.
    const CConfigInfo::IDialogConfigFactory* kept = PageRegistry::Find(1)->configFactory;
    PageRegistry::RegisterDialog(1, nullptr, 0x01, L"Other", nullptr);
    EXPECT_EQ(std::wstring(PageRegistry::Find(1)->section), L"Welcome");
    // Take every page out, then put the program's rows back as they were.
    std::vector<std::pair<int, PageRegistry::Entry>> saved;
    // The walk finishes before the first page is removed, because GetNextDialogState throws for a
    // number that is no longer registered. The rows are copied by value, so they can be used after
    // the registry has dropped its own.
    for (int page = PageRegistry::GetNextDialogState(0); page != 0; page = PageRegistry::GetNextDialogState(page))
        saved.emplace_back(page, *PageRegistry::Find(page));
    for (const auto& [page, entry] : saved) {
        const CConfigInfo::IDialogConfigFactory* factory = nullptr;
        PageRegistry::UnregisterDialog(page, factory);
        EXPECT_EQ(factory, entry.configFactory);
    }
    EXPECT_EQ(PageRegistry::GetNextDialogState(0), 0);
    EXPECT_THROW(PageRegistry::CreateDialogInfo(1, nullptr), UninitializedObject);
    // The registry is static and outlives this test. Without this loop the other tests of the same
    // process would find no pages.
    for (const auto& [page, entry] : saved)
        PageRegistry::RegisterDialog(page, entry.pageFactory, entry.mask, entry.section, entry.configFactory);
    EXPECT_EQ(PageRegistry::Find(1)->configFactory, kept);
}

class PageRecords : public ConfigFixture {
protected:
    // Phases 1 to 4 over kMinimalIni with these sections, then a record of the section.
    CConfigInfo::DialogInfo& Page(const std::string& sections, const wchar_t* section = L"FeatureTree")
    {
        // The files and the ini are on disk before EarlyPhases runs. Sections appended after
        // kMinimalIni are therefore part of the configuration that the record on the next lines is
        // built from.
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        WriteIni(std::string(kMinimalIni) + sections);
        EarlyPhases();
        // The record receives a plain pointer to the configuration and does not keep it alive, so
        // it has to be released before config_. TearDown follows that order.
        page_ = std::make_unique<CConfigInfo::DialogInfo>(config_.get(), section);
        return *page_;
    }
    HMODULE Custom() { return config_->GetDistributionInfo()->GetCustomResourceModule(); }
    void TearDown() override
    {
        // The page record goes first since it was built on config_.get(), then the resource
        // modules, then the base fixture. The checks on config_ cover a test that stopped before
        // the configuration or its distribution information existed.
        page_.reset();
        if (config_ && config_->GetDistributionInfo())
            config_->FreeResourceModules();
        ConfigFixture::TearDown();
    }
    std::unique_ptr<CConfigInfo::DialogInfo> page_;
};

TEST_F(PageRecords, PageTextsAreStringIdsOrTextAndMayOverrideTheRectangle)
{
    // Ids 1000 and 1001 are strings of the custom module, read as "Suite" and "Disk One". Id 1234
    // has no string there and serves the failing case at the end.
    auto& page = Page("[Strings]\nA=1000;10,20,300\nB=Hello;x\nC=Hello;\nD=1001;5\nE=Plain;1,2,3,4,5\nF=1234\n");
    struct Case {
        const wchar_t* key;
        const wchar_t* text;
        RECT rect;
    };
    // Each number after the semicolon replaces one field in the order left, top, right, bottom,
    // and the fields not given keep the caller's value: A gives three numbers, so bottom stays 4,
    // and D changes left only. A tail that is no number, is empty or has five numbers is no
    // rectangle and stays in the text, semicolon included. A missing key gives an empty text and
    // leaves the rectangle alone.
    const Case cases[] = {
        {L"A", L"Suite", {10, 20, 300, 4}}, {L"B", L"Hello;x", {1, 2, 3, 4}},    {L"C", L"Hello;", {1, 2, 3, 4}},
        {L"D", L"Disk One", {5, 2, 3, 4}},  {L"E", L"Plain;1,2,3,4,5", {1, 2, 3, 4}}, {L"Missing", L"", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        std::wstring text;
        RECT rect{1, 2, 3, 4};
        page.ReadText(L"Strings", c.key, Custom(), text, &rect);
        EXPECT_EQ(text, c.text) << c.key;
        EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom),
                  std::make_tuple(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom))
            << c.key;
    }
    std::wstring text;
    // A value that is a number is taken as a string id and nothing else. When the id has no string
    // the call throws and does not fall back to the text "1234". A null rectangle is accepted for
    // callers that need the text only.
    EXPECT_THROW(page.ReadText(L"Strings", L"F", Custom(), text, nullptr), ResourceNotFound);
}

TEST_F(PageRecords, TextSpecificationsTakeStringIdsOrFilesInTheirEncoding)
{
    auto& page = Page("");
    // The length is passed because the content holds zero bytes, at which a plain literal would
    // end. The literal is split after the byte order mark since a hex escape takes as many hex
    // digits as follow, and the letter A is one. The last four bytes are the surrogate pair D83D
    // DE00, which must come out as the single character 1F600.
    WriteFile(L"utf16.txt", std::string("\xFF\xFE" "A\0\xE9\0" "\x3D\xD8\x00\xDE", 10));
    WriteFile(L"utf8.txt", "\xEF\xBB\xBF" "caf\xC3\xA9");
    WriteFile(L"ansi.txt", "caf\xE9");
    // Five bytes with a zero in the middle: the text read from the file ends at the zero, so "ab"
    // is expected and "cd" is dropped.
    WriteFile(L"zero.txt", std::string("ab\0cd", 5));
    struct Case {
        const wchar_t* spec;
        const wchar_t* text;
        bool defaultRect;
        const wchar_t* rest;
    };
    // A specification is an id or a file name, then an optional rectangle, then a rest for the
    // caller. After a rectangle the rest keeps its semicolon (";more"); with no rectangle the
    // first semicolon is used up ("x"). "1000x.txt" starts with digits but is not a number, so it
    // counts as a file name; nothing by that name is written here, and the result is an empty text
    // with the call still answering true.
    const Case cases[] = {
        {L"1000", L"Suite", true, L""},
        {L"1001 ; 7,8,9,10 ;more", L"Disk One", false, L";more"},
        {L"utf16.txt;1,2", L"A\xE9\x1F600", false, L""},
        {L"utf8.txt", L"caf\xE9", true, L""},
        {L"ansi.txt ; x", L"caf\xE9", true, L"x"},
        {L"zero.txt", L"ab", true, L""},
        {L"1000x.txt", L"", true, L""},
    };
    for (const auto& c : cases) {
        CtrlInfo control;
        // The old value must not survive: most rows have no rest, and they pass only if the call
        // clears the string itself.
        std::wstring rest = L"stale";
        EXPECT_TRUE(page.ParseTextSpec(c.spec, Custom(), control, rest)) << c.spec;
        EXPECT_EQ(control.text, c.text) << c.spec;
        EXPECT_EQ(control.defaultRect, c.defaultRect) << c.spec;
        EXPECT_EQ(rest, c.rest) << c.spec;
    }
    CtrlInfo control;
    std::wstring rest;
    // An empty specification is the one input here that answers false. A file that cannot be read
    // does not.
    EXPECT_FALSE(page.ParseTextSpec(L"", Custom(), control, rest));
    EXPECT_TRUE(page.ParseTextSpec(L"1001;7,8,9,10", Custom(), control, rest));
    EXPECT_EQ(std::make_tuple(control.rect.left, control.rect.top, control.rect.right, control.rect.bottom),
              std::make_tuple(7, 8, 9, 10));
    // A file's copy is kept for the rich-text control and removed at exit.
    CtrlInfo fromFile;
    page.ParseTextSpec(L"utf8.txt", Custom(), fromFile, rest);
    ASSERT_FALSE(fromFile.textFilePath.empty());
    EXPECT_TRUE(std::filesystem::exists(Host(fromFile.textFilePath)));
    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(Host(fromFile.textFilePath)));
}

TEST_F(PageRecords, TextItemsMergeTheirFontFieldsIntoTheBaseFont)
{
    auto& page = Page("");
    LOGFONTW mask{}, font{};
    // The mask chooses the fields: one that is set in the mask is taken from the font, the others
    // come from the base font given later. Here weight and face name are marked, while the height
    // is not and therefore stays at the base's -11.
    mask.lfWeight = 1;
    font.lfWeight = 700;
    mask.lfFaceName[0] = L'x';
    std::wcscpy(font.lfFaceName, L"Tahoma");
    const COLORREF navy = RGB(0, 0, 128);
    // Adding an item answers its index, counted from zero over both calls, and GetTextControl
    // takes the same index below.
    EXPECT_EQ(page.AddControl(L"Title", RECT{40, 8, 285, 37}, &mask, &font, 1, nullptr), 0u);
    EXPECT_EQ(page.AddTextItem(L"Body", RECT{1, 2, 3, 4}, 2, &navy), 1u);
    LOGFONTW base{};
    base.lfHeight = -11;
    base.lfWeight = 400;
    std::wcscpy(base.lfFaceName, L"MS Sans Serif");
    std::wstring text;
    RECT rect{};
    LOGFONTW merged{};
    UINT format = 0;
    // A starting value that neither expected colour check below would accept by mistake for navy,
    // so the call has to write the colour itself. An item added without a colour gets the system's
    // window text colour.
    COLORREF color = 1;
    ASSERT_TRUE(page.GetTextControl(0, base, text, rect, merged, format, color));
    EXPECT_EQ(text, L"Title");
    EXPECT_EQ(merged.lfHeight, -11);
    EXPECT_EQ(merged.lfWeight, 700);
    EXPECT_EQ(std::wstring(merged.lfFaceName), L"Tahoma");
    // The item's own format value is combined with a fixed set of flags: 0x40850 with 1 gives
    // 0x40851 here, and with 2 gives 0x40852 for the second item.
    EXPECT_EQ(format, 0x40851u);
    EXPECT_EQ(color, GetSysColor(COLOR_WINDOWTEXT));
    ASSERT_TRUE(page.GetTextControl(1, base, text, rect, merged, format, color));
    EXPECT_EQ(merged.lfWeight, 400);
    EXPECT_EQ(std::wstring(merged.lfFaceName), L"MS Sans Serif");
    EXPECT_EQ(format, 0x40852u);
    EXPECT_EQ(color, navy);
    // Only the indices 0 and 1 exist. An index past the end answers false and does not throw.
    EXPECT_FALSE(page.GetTextControl(2, base, text, rect, merged, format, color));
}

TEST_F(PageRecords, GraphicsListsNameFilesOfTheCabinetAndResources)
{
    const auto work = folder_.Path() / "graphics";
    std::filesystem::create_directories(work);
    std::ofstream(work / "banner.bmp") << "BM";
    int status = 0;
    // The tool runs inside the work folder so that the cabinet stores the bare name banner.bmp,
    // which is the name the TopBar key looks for.
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(work.string()) + " && gcab -c " +
                              kovo_testing::ShellQuote(Host(L"C:\\dist\\gfx.cab").string()) + " banner.bmp",
                          &status);
    ASSERT_EQ(status, 0);
    // One list mixes both kinds of entry. The name found in the cabinet becomes a file; the other
    // four become resources: 101 as a number, LOGO as a name, the empty entry as an empty name,
    // and 70000 as a name too because it exceeds 65535 and does not fit a WORD.
    auto& page = Page("[Graphics]\nCabPath=gfx.cab\nTopBar=banner.bmp,101,LOGO,,70000\n");
    IniFileErrors::List problems;
    page.Read(problems);
    // The key names several resources but is reported once, and the lists are filled in spite of
    // the problem.
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].code, IniResourceNotFound);
    EXPECT_EQ(problems[0].key, L"TopBar");
    const auto* graphic = page.GetGraphicRecord(0);
    ASSERT_NE(graphic, nullptr);
    std::wstring folder = config_->GetDistribution().GetGraphicsFolder();
    // This has to stop the test, since back() on an empty string is undefined. A trailing
    // backslash is then removed because the expected paths add their own.
    ASSERT_FALSE(folder.empty());
    if (folder.back() == L'\\')
        folder.pop_back();
    EXPECT_EQ(graphic->files, (std::vector<std::wstring>{folder + L"\\banner.bmp"}));
    ASSERT_EQ(graphic->resources.size(), 4u);
    EXPECT_EQ(graphic->resources[0], CResourceRef(WORD(101)));
    EXPECT_EQ(graphic->resources[1], CResourceRef(L"LOGO"));
    EXPECT_EQ(graphic->resources[2], CResourceRef(L""));
    EXPECT_EQ(graphic->resources[3], CResourceRef(L"70000"));
    EXPECT_EQ(graphic->target.bottom, 36);
    // The anchors are kept in the order left, right, top, bottom, so index 3 is the bottom edge.
    // That differs from the field order of a RECT.
    EXPECT_EQ(graphic->anchors[3], AnchorNone);
    EXPECT_TRUE(std::filesystem::exists(Host(folder + L"\\banner.bmp")));
    // A second page uses the same folder; the files go at exit.
    CConfigInfo::DialogInfo welcome(config_.get(), L"Welcome");
    // The same problem list is passed on; it is not checked again. The Welcome record takes no
    // files from TopBar, and its bottom edge is anchored where the other page's is not.
    welcome.Read(problems);
    EXPECT_EQ(welcome.GetGraphicRecord(0)->anchors[3], AnchorBottom);
    EXPECT_TRUE(welcome.GetGraphicRecord(0)->files.empty());
    app_->RemoveTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(Host(folder + L"\\banner.bmp")));
}

TEST_F(PageRecords, WithoutAGraphicKeyAPageStillHasOneEmptyGraphic)
{
    auto& page = Page("");
    IniFileErrors::List problems;
    page.Read(problems);
    EXPECT_TRUE(problems.empty());
    // Readers of a page can ask for graphic 0 without checking the count first, and the absent key
    // is not reported as a problem.
    ASSERT_EQ(page.GetGraphicCount(), 1u);
    EXPECT_TRUE(page.GetGraphicRecord(0)->resources.empty());
}

TEST(BitmapPlacement, ScoresPreferTheTargetSizeAndTheScreensDepth)
{
    CConfigInfo::Graphic graphic;
    const RECT target{0, 0, 500, 36};
    struct Case {
        LONG width, height;
        WORD bits;
        uint32_t score;
    };
    // Lower is better. The differences in width and height are added in the upper 16 bits: 480 by
    // 40 against 500 by 36 gives 20 + 4 there. The lower 16 bits hold the screen's depth minus the
    // bitmap's, so 32 - 24 gives 8, and 32 - 48 wraps to 0xFFF0. Even that is less than one pixel
    // of size difference, which counts 0x10000.
    const Case cases[] = {
        {500, 36, 32, 0},
        {500, 36, 24, 8},
        {480, 40, 32, (20u << 16) + (4u << 16)},
        {500, 36, 48, 0xFFF0},  // deeper than the screen wraps high
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphic.ScoreBitmap(target, c.width, c.height, c.bits, 32), c.score) << c.width << "x" << c.height;
    // With an aspect anchor on the left edge the width follows from the bitmap and is left out of
    // the score, so a width of 10 against 500 costs nothing.
    graphic.anchors[0] = AnchorAspect;
    EXPECT_EQ(graphic.ScoreBitmap(target, 10, 36, 32, 32), 0u);
}

TEST(BitmapPlacement, AnchorsFollowTheClientAndAspectEdgesFollowTheBitmap)
{
    CConfigInfo::Graphic graphic;
    graphic.anchors[0] = AnchorLeft;
    graphic.anchors[1] = AnchorRight;
    graphic.anchors[2] = AnchorTop;
    // Left, right and top are anchored and move to the client's edges. The bottom has no anchor
    // set and keeps its 54.
    RECT placed{0, 0, 0, 54};
    graphic.AnchorToClient(placed, RECT{0, 0, 640, 480});
    EXPECT_EQ(std::make_tuple(placed.left, placed.top, placed.right, placed.bottom), std::make_tuple(0, 0, 640, 54));
    graphic.anchors[1] = AnchorAspect;
    // The free edge is found from the fixed side and the bitmap's proportions: a height of 50 with
    // a bitmap of 200 by 100 gives a width of 100, and from left 10 the right edge is 110.
    RECT aspect{10, 0, 0, 50};
    graphic.ApplyAspectEdges(aspect, 200, 100);
    EXPECT_EQ(aspect.right, 110);
    graphic.anchors[1] = AnchorRight;
    graphic.anchors[3] = AnchorAspect;
    // The same rule the other way round: a width of 300 with a bitmap of 200 by 100 gives a height
    // of 150, measured from top 0.
    RECT tall{0, 0, 300, 0};
    graphic.ApplyAspectEdges(tall, 200, 100);
    EXPECT_EQ(tall.bottom, 150);
}

}  // namespace
