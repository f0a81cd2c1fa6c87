// The end page in the real frame after installs that ended in different ways: the title that replaces the first
// text, the end text, which buttons the check box and the end executables leave on, the configured buttons side
// by side, the browser question and Finish keeping the install's exit code. The button choice as a table too.
#include "platform/ui/layout_check.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/shell.h"
#include "platform/win32/registry.h"
#include "wizard/EndPage.h"
#include "wizard/tests/page_fixture.h"

namespace {

using page_tests::PageFixture;

TEST(EndPageChoices, ButtonsAndTitleFollowTheRun)
{
    const struct {
        bool kind2;
        int kind;
        bool checked, unmarked, specFile;
        EndPageButtons buttons;
    } cases[] = {
        {false, -1, false, false, false, {false, false, true, true}},  // nothing to run: Finish only
        {true, -1, false, false, false, {true, false, false, false}},  // end executables wait: Next runs them
        {false, 0, true, false, false, {true, false, false, false}},   // a checked "open" entry: Next
        {false, 0, false, false, false, {false, false, true, true}},   // unchecked: Finish
        {false, 1, true, false, false, {false, false, true, true}},    // a kind-1 entry alone decides nothing
        {false, -1, false, true, false, {true, false, false, false}},  // unmarked end executables: Next
        {true, -1, false, false, true, {false, true, true, true}},     // spec-file generation: Finish, Back on
    };
    for (const auto& c : cases) {
        const EndPageButtons b = ChooseEndPageButtons(c.kind2, c.kind, c.checked, c.unmarked, c.specFile);
        EXPECT_EQ(std::make_tuple(b.next, b.back, b.cancel, b.finishIsDefault),
                  std::make_tuple(c.buttons.next, c.buttons.back, c.buttons.cancel, c.buttons.finishIsDefault))
            << c.kind2 << c.kind << c.checked << c.unmarked << c.specFile;
    }
    const std::pair<int, UINT> titles[] = {{0, 0u}, {3010, 0u}, {1641, 0u}, {1602, 161u}, {1603, 162u}, {-1, 162u}};
    for (const auto& [code, id] : titles) EXPECT_EQ(EndPageTitleReplacement(code), id) << code;
}

// No entry, no box; an entry of kind 1 needs marked custom executes; marked custom executes that are checked
// already leave no box, whatever the kind.
TEST(EndPageChoices, CheckboxRule)
{
    const struct {
        bool entry;
        int kind;
        bool marked, markedChecked, shown;
    } cases[] = {
        {false, 0, true, false, false}, {true, 0, false, false, true}, {true, 0, true, false, true},
        {true, 0, true, true, false},   {true, 1, false, false, false}, {true, 1, true, false, true},
        {true, 1, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndPageShowsCheckbox(c.entry, c.kind, c.marked, c.markedChecked), c.shown)
            << c.entry << c.kind << c.marked << c.markedChecked;
}

// Texts by id from the custom resource DLL: 1000 "Suite", 1001 "Disk One", 1002 "Linked Title".
const char kEndPage[] = "[Installation Types]\nTypical\n[Typical]\nLevel=3\n"
                        "[EndDialog]\nCheckboxText=1000;LaunchURL,C:\\readme.html\nCheckboxDefaultState=%d\n"
                        "[EndDialogButtons]\nReadme=1001;LaunchURL,C:\\readme.html\nWeb=1002;LaunchURL,https://kovo.example\n";

class EndPage : public PageFixture {
protected:
    void Open(int exitCode, bool checkedByDefault)
    {
        char sections[1024];
        std::snprintf(sections, sizeof sections, kEndPage, checkedByDefault ? 1 : 0);
        Load(L"", sections);
        OpenFrame();
        frame_->SetExitCode(exitCode);
        ASSERT_TRUE(frame_->ShowDialogState(CEndDialog::kState));
    }
    CEndDialog& Page() { return *static_cast<CEndDialog*>(frame_->GetPage(CEndDialog::kState)); }
    std::wstring FirstText()
    {
        std::wstring text;
        RECT rect{};
        LOGFONTW font{};
        UINT format = 0;
        COLORREF colour = 0;
        Page().GetTextItem(Page().GetDialogInfo(), 0, LOGFONTW{}, text, rect, font, format, colour);
        return text;
    }
    std::wstring EndText()
    {
        for (ui::Window* child : Page().Children())
            if (child->ClassName() == L"Edit" || child->ClassName() == L"EDIT") return child->GetWindowText();
        return L"<none>";
    }
    page_tests::ScopedRealPage realPage_{CEndDialog::kState, &MakePage<CEndDialog>};
};

TEST_F(EndPage, TheRunsEndDecidesTitleTextAndButtons)
{
    const struct {
        int code;
        bool checked;
        std::wstring title, text;
        bool next, finish;
    } cases[] = {
        {0, true, L"Installation Complete", L"<none>", true, false},
        {3010, false, L"Installation Complete", L"<none>", false, true},
        {1602, false, L"Installation Cancelled",
         L"The installation has been cancelled at your request.  Before using the software, it is necessary to run "
         L"this installer again in order to complete the installation.", false, true},
        {1603, false, L"Installation Failed", L"The installation has failed.  Please correct the problem and try again.",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Open(c.code, c.checked);
        EXPECT_EQ(FirstText(), c.title);
        EXPECT_EQ(EndText(), c.text);
        EXPECT_EQ(FrameEnabled(3), c.next);
        EXPECT_FALSE(FrameEnabled(1000));
        EXPECT_EQ(FrameEnabled(2), c.finish);
        EXPECT_EQ(FrameText(2), L"&Finish");
        EXPECT_EQ(Page().GetCheckboxState(), c.checked ? 1 : 0);
        // The check box turns the buttons over.
        QWidget* box = Page().GetDlgItem(CEndDialog::kCheckbox)->Widget();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(Page().GetCheckboxState(), c.checked ? 0 : 1);
        EXPECT_EQ(FrameEnabled(3), !c.next);
        EXPECT_EQ(FrameEnabled(2), !c.finish);
        CloseFrame();
    }
}

TEST_F(EndPage, FinishKeepsTheExitCodeAndNextOpensTheCheckedFile)
{
    std::vector<std::wstring> opened;
    ui::SetShellHandler([&](const ui::ShellRequest& r) {
        opened.push_back(r.verb + L" " + r.file);
        return true;
    });
    // Unchecked: Finish ends the run with the install's code, nothing opened.
    Open(3010, false);
    ClickFrame(2);
    EXPECT_TRUE(frame_->Ended());
    EXPECT_EQ(frame_->GetExitCode(), 3010);
    EXPECT_TRUE(opened.empty());
    CloseFrame();
    // Checked, no browser on the machine: the user is told, and the run ends.
    Open(0, true);
    ClickFrame(3);
    EXPECT_EQ(asked_, std::vector<std::wstring>{L"A Web Broswer could not be located."});
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(frame_->Ended());
    CloseFrame();
    // With a browser: the file opens, and the configured buttons open theirs.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.html", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    const wchar_t value[] = L"htmlfile";
    // Sizes in the registry's own units: two bytes a character.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 9 * 2), 0);
    RegCloseKey(key);
    Open(0, true);
    const auto buttons = Page().ConfiguredButtons();
    ASSERT_EQ(buttons.size(), 2u);
    // Placed side by side, 15 pixels apart, each wide enough for its text.
    const QRect first = buttons[0]->Widget()->geometry(), second = buttons[1]->Widget()->geometry();
    EXPECT_EQ(second.left(), first.right() + 1 + 15);
    EXPECT_EQ(second.top(), first.top());
    QTest::mouseClick(buttons[1]->Widget(), Qt::LeftButton, {}, buttons[1]->Widget()->rect().center());
    ClickFrame(3);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"open https://kovo.example", L"open C:\\readme.html"}));
    ui::SetShellHandler(nullptr);
}

TEST_F(EndPage, LooksWholeAtTwoResolutions)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        settings.Save();
        Open(1602, false);
        EXPECT_EQ(ui::CheckLayout(Page()), std::vector<std::string>{});
        // The end text stands where the read-me would, in dialog units 30,60 to 365,120.
        RECT text{30, 60, 365, 120};
        Page().MapDialogRectScaled(text);
        bool found = false;
        for (ui::Window* child : Page().Children())
            if (child->GetWindowText().rfind(L"The installation has been cancelled", 0) == 0) {
                found = true;
                EXPECT_TRUE(child->Widget()->isVisible());
                EXPECT_EQ(child->Widget()->geometry(),
                          QRect(text.left, text.top, text.right - text.left, text.bottom - text.top));
            }
        EXPECT_TRUE(found);
        UiTest::Grab(frame_->Widget(), "end_140_cancelled_" + std::to_string(dpi));
        CloseFrame();
    }
}

// A read-me named with ;RTF is streamed into a rich edit and shown formatted, not as the RTF source; a plain one
// stays a plain edit with the file's text.
TEST_F(EndPage, RtfReadmeIsShownFormatted)
{
    WriteFile(L"readme.rtf",
              "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 {\\b Kovo Demo Suite} is installed.\\par\\par "
              "{\\i Start it from the menu.}\\par}");
    WriteFile(L"readme.txt", "Plain read-me text.");
    const struct {
        const char* readme;
        const wchar_t* className;
        std::wstring shown;
    } cases[] = {
        {"readme.rtf;7,43,377,150;RTF", L"RICHEDIT", L"Kovo Demo Suite is installed.\n\nStart it from the menu.\n"},
        {"readme.txt;7,43,377,150", L"Edit", L"Plain read-me text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readme);
        Load(L"", std::string("[Installation Types]\nTypical\n[Typical]\nLevel=3\n[EndDialog]\nReadme=") + c.readme + "\n");
        OpenFrame();
        frame_->SetExitCode(0);
        ASSERT_TRUE(frame_->ShowDialogState(CEndDialog::kState));
        ui::Window* text = nullptr;
        for (ui::Window* child : Page().Children())
            if (child->ClassName() == c.className) text = child;
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->Widget()->isVisible());
        RECT expected{7, 43, 377, 150};
        Page().MapDialogRectScaled(expected);
        EXPECT_EQ(text->Widget()->geometry(), QRect(expected.left, expected.top, expected.right - expected.left,
                                                    expected.bottom - expected.top));
        if (auto* rich = dynamic_cast<ui::RichEditWindow*>(text)) {
            QTextEdit* edit = rich->Edit();
            EXPECT_EQ(edit->toPlainText().toStdWString(), c.shown);
            EXPECT_TRUE(edit->isReadOnly());
            QTextCursor cursor(edit->document());
            cursor.setPosition(2);
            EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
            cursor.setPosition(edit->toPlainText().indexOf("Start") + 2);
            EXPECT_TRUE(cursor.charFormat().fontItalic());
            EXPECT_EQ(ui::CheckLayout(Page()), std::vector<std::string>{});
            UiTest::Grab(frame_->Widget(), "end_140_rtf_readme");
        } else {
            EXPECT_EQ(text->GetWindowText(), c.shown);
        }
        CloseFrame();
    }
}

}  // namespace

namespace {

class EndExecutePage : public page_tests::PageFixture {
protected:
    page_tests::ScopedRealPage realPage_{CEndExecuteDialog::kState, &MakePage<CEndExecuteDialog>};
};

TEST_F(EndExecutePage, WithoutEndExecutablesOfKindOneThePageIsSkipped)
{
    Load(L"", "[Installation Types]\nTypical\n[Typical]\nLevel=3\n");
    OpenFrame();
    EXPECT_FALSE(frame_->ShowDialogState(CEndExecuteDialog::kState));
    EXPECT_EQ(frame_->GetPage(CEndExecuteDialog::kState), nullptr);
}

}  // namespace
