// Choosing a folder as the user does: the folders made for a missing initial path exist only while the dialog
// is open, an initial path naming a file is refused with 267, a typed missing folder is refused with 3 when it
// must exist, offered for creation by Enter and taken as typed by OK otherwise, the caller's texts show, and a
// path longer than the dialog's buffer is refused whole.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/layout_check.h"
#include "platform/win32/error_text.h"
#include "platform/win32/message_box.h"
#include "wizard/BrowseForFolderDlg.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

namespace {

// Records message boxes as caption|text and answers each with answer_, which a test sets before
// the dialog opens. Browse blocks while its dialog is up, so the user's actions are handed over
// beforehand and the results checked afterwards.
class BrowseForFolder : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        previous_ = win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.caption + L"|" + request.text);
            return answer_;
        });
    }
    void TearDown() override
    {
        // The handler refers to this fixture and the runner is static, so both are reset here;
        // otherwise they would carry over into the next test.
        win32::SetMessageBoxHandler(previous_);
        CBrowseForFolderDlg::SetRunner(nullptr);
        UiTest::TearDown();
    }
    bool Exists(const wchar_t* path) const { return std::filesystem::is_directory(Host(path)); }
    static std::filesystem::path Host(const wchar_t* path) { return win32::ToHostPath(path); }
    static void Type(ui::Dialog& dialog, const QString& text)
    {
        QWidget* edit = dialog.GetDlgItem(1152)->Widget();
        // Emptied first so that the typed text replaces the path shown; the edit then needs an
        // active window and the focus to receive the keys.
        SetWindowTextW(dialog.GetDlgItem(1152)->GetSafeHwnd(), L"");
        QApplication::setActiveWindow(dialog.Widget());
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    static void Click(ui::Dialog& dialog, int id)
    {
        QWidget* button = dialog.GetDlgItem(id)->Widget();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    std::vector<std::wstring> boxes_;
    int answer_ = IDOK;

private:
    win32::MessageBoxHandler previous_;
};

// Expected texts come from the same system lookup, so the tests hold whatever wording the platform
// uses for an error.
std::wstring Text(DWORD error) { return win32::SystemErrorText(error); }

TEST_F(BrowseForFolder, MissingInitialFoldersExistWhileTheDialogIsOpenAndAreGoneAfter)
{
    ASSERT_TRUE(Exists(L"C:\\"));
    bool seenDuring = false;
    WhileOpen([&](ui::Dialog& dialog) {
        // All three levels were missing before and each has to exist now.
        seenDuring = Exists(L"C:\\Kovo") && Exists(L"C:\\Kovo\\Suite") && Exists(L"C:\\Kovo\\Suite\\Seven");
        // The path was given with a trailing backslash, which the edit does not show.
        EXPECT_EQ(dialog.GetDlgItem(1152)->GetWindowText(), L"C:\\Kovo\\Suite\\Seven");
        EXPECT_EQ(dialog.GetDlgItem(1)->GetWindowText(), L"Select");
        EXPECT_EQ(dialog.GetDlgItem(2)->GetWindowText(), L"&Cancel");
        EXPECT_EQ(dialog.GetDlgItem(1090)->GetWindowText(), L"Folder:");
        EXPECT_EQ(dialog.GetDlgItem(1091)->GetWindowText(), L"Look in:");
        for (int hidden : {1136, 1089, 1040}) EXPECT_TRUE(dialog.GetDlgItem(hidden)->Widget()->isHidden()) << hidden;
        EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
        Grab(dialog.Widget(), "browse_for_folder");
        Click(dialog, IDCANCEL);
    });
    CBrowseForFolderDlg browser(nullptr);
    // A preset value proves that a cancelled Browse does not write to its output.
    std::wstring chosen = L"untouched";
    EXPECT_FALSE(browser.Browse(L"C:\\Kovo\\Suite\\Seven\\", chosen));
    EXPECT_TRUE(seenDuring);
    EXPECT_EQ(chosen, L"untouched");
    // Looking at the top folder is enough: once it is gone, the two below it are gone as well.
    EXPECT_FALSE(Exists(L"C:\\Kovo"));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(BrowseForFolder, AnInitialPathNamingAFileIsRefusedWith267)
{
    std::ofstream(Host(L"C:\\notes.txt")) << "x";
    // The runner stands in for the open dialog and returns false as a cancel would. It still runs
    // after the refusal, but with an empty initial folder.
    CBrowseForFolderDlg::SetRunner([](CBrowseForFolderDlg& browser) {
        EXPECT_EQ(browser.InitialFolder(), L"");
        return false;
    });
    CBrowseForFolderDlg browser(nullptr);
    std::wstring chosen;
    EXPECT_FALSE(browser.Browse(L"C:\\notes.txt\\inner", chosen));
    // The message names the part that is a file, not the whole path asked for; 267 is the Windows
    // error for an invalid directory name.
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Error|Invalid initial folder C:\\notes.txt\n" + Text(267)});
    EXPECT_TRUE(std::filesystem::is_regular_file(Host(L"C:\\notes.txt")));
}

TEST_F(BrowseForFolder, ATypedMissingFolderThatMustExistIsRefusedWith3)
{
    WhileOpen([&](ui::Dialog& dialog) {
        Type(dialog, "C:\\Missing\\Folder");
        Click(dialog, IDOK);
        EXPECT_TRUE(dialog.Widget()->isVisible());  // the dialog stays
        // The refused OK left the dialog open, so without this cancel Browse would not return.
        Click(dialog, IDCANCEL);
    });
    CBrowseForFolderDlg browser(nullptr);
    browser.SetPathMustExist(true);
    std::wstring chosen;
    EXPECT_FALSE(browser.Browse(L"C:\\", chosen));
    // 3 is the Windows error for a path not found.
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Select a folder|" + Text(3)});
    EXPECT_FALSE(Exists(L"C:\\Missing"));
}

TEST_F(BrowseForFolder, EnterOnATypedMissingFolderOffersItMadeThenOkChoosesItAndItIsRemovedForTheCaller)
{
    // The question comes up inside the key press below, so the answer has to be set by now.
    answer_ = IDYES;
    WhileOpen([&](ui::Dialog& dialog) {
        Type(dialog, "C:\\New\\Place");
        QTest::keyClick(dialog.GetDlgItem(1152)->Widget(), Qt::Key_Return);
        EXPECT_TRUE(Exists(L"C:\\New\\Place"));
        EXPECT_TRUE(dialog.Widget()->isVisible());  // Enter only navigated into it
        EXPECT_EQ(dialog.GetDlgItem(1152)->GetWindowText(), L"C:\\New\\Place");
        Click(dialog, IDOK);
    });
    CBrowseForFolderDlg browser(nullptr);
    std::wstring chosen;
    EXPECT_TRUE(browser.Browse(L"C:\\", chosen));
    EXPECT_EQ(chosen, L"C:\\New\\Place");
    EXPECT_EQ(boxes_,
              std::vector<std::wstring>{L"Select a folder|The folder C:\\New\\Place does not exist.\nWould you like it to be created?"});
    // The chosen path is returned although both folders made for it, New and Place, are removed
    // again; a caller must be ready to create them.
    EXPECT_FALSE(Exists(L"C:\\New"));
}

TEST_F(BrowseForFolder, OkOnATypedMissingFolderChoosesItAsTypedWithoutAsking)
{
    // SetPathMustExist is not called here, and that is the only difference from the case refused
    // with 3: the same click on OK now ends the dialog with the typed path.
    WhileOpen([&](ui::Dialog& dialog) {
        Type(dialog, "C:\\Later\\Here");
        Click(dialog, IDOK);
    });
    CBrowseForFolderDlg browser(nullptr);
    std::wstring chosen;
    EXPECT_TRUE(browser.Browse(L"C:\\", chosen));
    EXPECT_EQ(chosen, L"C:\\Later\\Here");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(Exists(L"C:\\Later"));  // the caller makes it when it needs it
}

TEST_F(BrowseForFolder, EnterOnATypedMissingFolderAnsweredNoMakesNothingAndStays)
{
    answer_ = IDNO;
    bool stayed = false;
    std::wstring edit;
    WhileOpen([&](ui::Dialog& dialog) {
        Type(dialog, "C:\\Not\\Wanted");
        QTest::keyClick(dialog.GetDlgItem(1152)->Widget(), Qt::Key_Return);
        // Taken while the dialog is open, because its controls cannot be asked after Browse has
        // returned.
        stayed = dialog.Widget()->isVisible();
        edit = dialog.GetDlgItem(1152)->GetWindowText();
        Click(dialog, IDCANCEL);
    });
    CBrowseForFolderDlg browser(nullptr);
    std::wstring chosen;
    EXPECT_FALSE(browser.Browse(L"C:\\", chosen));
    EXPECT_TRUE(stayed);
    // After No the edit falls back to the folder the dialog is still in; the typed path is not
    // kept.
    EXPECT_EQ(edit, L"C:\\");
    EXPECT_EQ(boxes_,
              std::vector<std::wstring>{L"Select a folder|The folder C:\\Not\\Wanted does not exist.\nWould you like it to be created?"});
    EXPECT_FALSE(Exists(L"C:\\Not"));
}

TEST_F(BrowseForFolder, TheCallersTextsReplaceTheDialogsOwn)
{
    std::wstring ask;
    WhileOpen([&](ui::Dialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), L"Datentr\u00e4ger einlegen");
        EXPECT_EQ(dialog.GetDlgItem(1)->GetWindowText(), L"Ausw\u00e4hlen");
        EXPECT_EQ(dialog.GetDlgItem(1090)->GetWindowText(), L"Ordner:");
        EXPECT_EQ(dialog.GetDlgItem(1091)->GetWindowText(), L"Suchen in:");
        EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
        Grab(dialog.Widget(), "browse_for_folder_caller_texts");
        // A missing folder provokes the error box, whose caption has to be the caller's title too.
        Type(dialog, "C:\\Missing");
        Click(dialog, IDOK);
        Click(dialog, IDCANCEL);
    });
    CBrowseForFolderDlg browser(nullptr);
    browser.SetPathMustExist(true);
    browser.SetTexts(L"Datentr\u00e4ger einlegen", L"Ordner:", L"Suchen in:", L"Ausw\u00e4hlen");
    std::wstring chosen;
    EXPECT_FALSE(browser.Browse(L"C:\\", chosen));
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Datentr\u00e4ger einlegen|" + Text(3)});
}

TEST_F(BrowseForFolder, APathLongerThanTheBufferIsRefusedNotCut)
{
    // 303 characters, beyond the 260 of MAX_PATH.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'a');
    CBrowseForFolderDlg::SetRunner([&](CBrowseForFolderDlg& browser) {
        bool navigated = false;
        EXPECT_FALSE(browser.Accept(longPath, navigated));
        // The result has to stay empty; a shortened path could name a different folder.
        EXPECT_EQ(browser.Result(), L"");
        return false;
    });
    CBrowseForFolderDlg browser(nullptr);
    std::wstring chosen;
    EXPECT_FALSE(browser.Browse(longPath, chosen));
    // Two refusals in order: Browse rejects the initial folder before the runner starts, then
    // Accept rejects the same path inside it. 206 is the Windows error for a name that is too
    // long.
    EXPECT_EQ(boxes_, (std::vector<std::wstring>{L"Error|Invalid initial folder " + longPath + L"\n" + Text(206),
                                                 L"Select a folder|" + Text(206)}));
}

}  // namespace
