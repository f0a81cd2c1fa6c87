// The "Insert Media" dialog over real identification files in the machine, driven as a user drives it: it never
// shows for a folder that holds the medium, keeps the red wrong-volume line for any other folder (damaged and
// escaping ones too), closes the moment a typed, browsed, rescanned or newly mapped folder holds the medium.
#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/user32.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/Label.h"
#include "wizard/MediaPromptDlg.h"
#include "wizard/tests/page_fixture.h"
#include "wizard/tests/template_rectangles.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Writes identification files into the test machine, points a prompt at a folder and checks
// whether the dialog accepts it. One prompt asks for volume 2 of the configured distribution, the
// other for a linked distribution, and the fixture keeps both for the whole test. The folder is
// set on the prompt before the dialog is built around it. Run then starts the modal loop and
// performs the test's steps from a timer inside it, so they act on an open dialog. The result is
// the dialog's answer: IDOK once the medium is found, IDCANCEL when the test gives up.
const char kVolumeTwoId[] = "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                            "DistributionVersion=1.2.3.4\r\nVolume=2\r\n";
// Differs from the text above in the volume number alone, so nothing else can be the cause when it
// is refused.
const char kVolumeOneId[] = "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                            "DistributionVersion=1.2.3.4\r\nVolume=1\r\n";
// The GUID is in lower case here and in upper case in the fixture's record, so a comparison that
// minds case would refuse the linked medium.
const char kLinkedId[] = "[Volume Id]\r\nExePath=setup.exe\r\nDistributionGUID={d0000000-0000-0000-0000-000000000011}\r\n"
                         "DistributionVersion=1.0\r\nVolume=1\r\n";
const wchar_t kWrongVolume[] = L"The specified folder does not contain the correct volume.";

class MediaPromptDialog : public page_tests::MinimalConfigFixture {
protected:
    void SetUp() override
    {
        MinimalConfigFixture::SetUp();
        // No test puts a file into C:\media\none, so a prompt whose folder is left alone finds no
        // medium.
        spanned_.SetVolume(config_->GetDistributionInfo(), 2, L"C:\\media\\none");
        linkedRecord_.SetGuid(L"{D0000000-0000-0000-0000-000000000011}");
        // The path is relative to the chosen folder: for C:\media\linked the file looked for is
        // C:\media\linked\sub\qvdist.id.
        linkedRecord_.SetIdFile(L"sub\\qvdist.id");
        linked_.SetLinkedDistribution(&linkedRecord_, L"C:\\media\\none");
    }
    void TearDown() override
    {
        // The runner is static and outlives the fixture; one left behind could refer to locals of
        // a test that has ended.
        CBrowseForFolderDlg::SetRunner(nullptr);
        MinimalConfigFixture::TearDown();
    }
    static void Put(const std::wstring& path, const std::string& bytes)
    {
        const auto host = Host(path);
        std::filesystem::create_directories(host.parent_path());
        // Binary mode writes the bytes as given, including the line ends and the zero bytes of the
        // damaged file.
        std::ofstream(host, std::ios::binary) << bytes;
    }
    // Runs the dialog; `act` runs once it is up. A dialog that never ends is ended with -5 after 20 s.
    static INT_PTR Run(CMediaPromptDlg& dialog, std::function<void()> act)
    {
        // The timers die with this call: a dialog that ended in its initialisation leaves none behind.
        QObject scope;
        // A delay of 0 still waits for the event loop, which DoModal runs, so the steps start
        // after the dialog is up. Without the check they would also run on a dialog that ended
        // while initialising.
        QTimer::singleShot(0, &scope, [&dialog, act] {
            if (!dialog.Ended()) act();
        });
        // -5 is neither IDOK nor IDCANCEL, so a test that compares the answer fails instead of
        // hanging.
        QTimer::singleShot(20000, &scope, [&dialog] {
            if (!dialog.Ended()) dialog.EndDialog(-5);
        });
        return dialog.DoModal();
    }
    static QWidget* Control(CMediaPromptDlg& dialog, int id) { return dialog.GetDlgItem(id)->Widget(); }
    static void Click(CMediaPromptDlg& dialog, int id)
    {
        QWidget* w = Control(dialog, id);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    static bool ErrorLineShown(CMediaPromptDlg& dialog) { return IsWindowVisible(GetDlgItem(dialog.GetSafeHwnd(), 1076)); }
    static std::wstring ErrorLine(CMediaPromptDlg& dialog) { return dialog.GetDlgItem(1076)->GetWindowText(); }

    SpannedVolumePrompt spanned_;
    // Declared before linked_, which is given its address: members are destroyed in reverse order,
    // so the record goes last.
    CLinkedDistribution linkedRecord_;
    LinkedMediaPrompt linked_;
};

TEST_F(MediaPromptDialog, TheFolderDecidesWhetherTheDialogStaysOpen)
{
    Put(L"C:\\media\\right\\qvdist.id", kVolumeTwoId);
    Put(L"C:\\media\\volume1\\qvdist.id", kVolumeOneId);
    // The length is given because the text contains zero bytes, which would otherwise end it after
    // "[". The 11 bytes are a UTF-16 byte order mark, three characters and three stray bytes.
    Put(L"C:\\media\\damaged\\qvdist.id", std::string("\xFF\xFE[\0V\0o\0\x01\x02\x03", 11));
    Put(L"C:\\media\\linked\\sub\\qvdist.id", kLinkedId);
    Put(L"C:\\media\\flat\\qvdist.id", kLinkedId);
    const struct {
        const char* name;
        MediaPrompt* prompt;
        std::wstring folder;
        bool present;
        std::wstring errorLine;  // shown while the dialog stays open
    } cases[] = {
        {"right volume", &spanned_, L"C:\\media\\right", true, L""},
        {"right volume, trailing backslash", &spanned_, L"C:\\media\\right\\", true, L""},
        {"other volume", &spanned_, L"C:\\media\\volume1", false, kWrongVolume},
        {"no identification file", &spanned_, L"C:\\media\\missing", false, kWrongVolume},
        {"damaged identification file", &spanned_, L"C:\\media\\damaged", false, kWrongVolume},
        {"leaves the machine", &spanned_, L"C:\\..\\..\\..\\..\\etc", false, kWrongVolume},
        {"huge folder", &spanned_, L"C:\\" + std::wstring(40000, L'a'), false, kWrongVolume},
        {"bare drive: the engine's own check gave the text", &spanned_, L"D:", false, kWrongVolume},
        {"linked, subfolder honoured", &linked_, L"C:\\media\\linked", true, L""},
        {"linked, file not in the subfolder", &linked_, L"C:\\media\\flat", false, kWrongVolume},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the two prompts, so a text left by an earlier case could otherwise
        // appear in this one.
        c.prompt->errorText.clear();
        c.prompt->SetMediaPath(c.folder);
        // The prompt is asked directly first; the dialog must then come to the same result by
        // itself.
        EXPECT_EQ(c.prompt->IsMediaPresent(), c.present);
        CMediaPromptDlg dialog(*c.prompt, nullptr);
        bool shown = false;
        const INT_PTR answer = Run(dialog, [&] {
            shown = true;
            EXPECT_TRUE(ErrorLineShown(dialog));
            EXPECT_EQ(ErrorLine(dialog), c.errorLine);
            Click(dialog, IDCANCEL);
        });
        // A present medium ends the dialog during its initialisation: the user never sees it.
        EXPECT_EQ(shown, !c.present);
        EXPECT_EQ(answer, c.present ? IDOK : IDCANCEL);
    }
}

TEST_F(MediaPromptDialog, TypingTheRightFolderClosesItAtTheLastKey)
{
    Put(L"C:\\media\\right\\qvdist.id", kVolumeTwoId);
    spanned_.SetMediaPath(L"C:\\media\\volume1");
    CMediaPromptDlg dialog(spanned_, nullptr);
    std::vector<bool> openAfterKey;
    const INT_PTR answer = Run(dialog, [&] {
        EXPECT_EQ(ErrorLine(dialog), kWrongVolume);
        auto* edit = qobject_cast<QLineEdit*>(Control(dialog, 1073));
        // A failure here leaves just the lambda. The dialog stays open until Run's timer ends it,
        // and the answer check then fails too.
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Ctrl+A and Backspace empty the field, so the path typed next doesn't run on from the old
        // one.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        for (QChar ch : QString("C:\\media\\right")) {
            QTest::keyClicks(edit, QString(ch));
            openAfterKey.push_back(!dialog.Ended());
        }
    });
    EXPECT_EQ(answer, IDOK);
    // "C:\media\right" has 14 characters. After 13 the field holds C:\media\righ, which doesn't
    // exist, so the dialog is still open; the 14th closes it with no further click.
    ASSERT_EQ(openAfterKey.size(), 14u);
    EXPECT_EQ(std::count(openAfterKey.begin(), openAfterKey.end(), true), 13);
    EXPECT_FALSE(openAfterKey.back());
    EXPECT_EQ(spanned_.folder, L"C:\\media\\right");
}

TEST_F(MediaPromptDialog, RescanBrowseAndANewVolumeCheckAgain)
{
    struct Case {
        const char* name;
        std::function<void(MediaPromptDialog&, CMediaPromptDlg&)> act;
    };
    const std::filesystem::path disc = folder_.Path() / "disc";
    const Case cases[] = {
        {"Rescan clicked after the file came",
         [](MediaPromptDialog&, CMediaPromptDlg& d) {
             Put(L"C:\\media\\later\\qvdist.id", kVolumeTwoId);
             Click(d, IDOK);
         }},
        {"Enter in the folder field is Rescan",
         [](MediaPromptDialog&, CMediaPromptDlg& d) {
             Put(L"C:\\media\\later\\qvdist.id", kVolumeTwoId);
             QTest::keyClick(Control(d, 1073), Qt::Key_Return);
         }},
        {"Alt+R",
         [](MediaPromptDialog&, CMediaPromptDlg& d) {
             Put(L"C:\\media\\later\\qvdist.id", kVolumeTwoId);
             QTest::keyClick(d.Widget(), Qt::Key_R, Qt::AltModifier);
         }},
        {"browsed to the right folder",
         [](MediaPromptDialog&, CMediaPromptDlg& d) {
             Put(L"C:\\media\\elsewhere\\qvdist.id", kVolumeTwoId);
             // Stands in for the user in the folder browser and must be set before the click
             // below, which opens it.
             CBrowseForFolderDlg::SetRunner([](CBrowseForFolderDlg& browser) {
                 bool navigated = false;
                 return browser.Accept(L"C:\\media\\elsewhere", navigated);
             });
             Click(d, 1074);
         }},
        {"a drive letter arrives in the machine",
         [disc](MediaPromptDialog&, CMediaPromptDlg&) {
             // The folder and its file are complete before the drive is listed, so the medium is
             // there as soon as the letter appears. No key or click follows: the dialog has to
             // notice the drive itself.
             std::filesystem::create_directories(disc);
             std::ofstream(disc / "qvdist.id", std::ios::binary) << kVolumeTwoId;
             // Appending keeps the drives that are already listed.
             std::ofstream(win32::MachineRoot() / "drives", std::ios::app) << "E=" << disc.string() << "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use C:\media\later; a file left by one would close the next dialog before
        // its steps ran.
        std::filesystem::remove_all(Host(L"C:\\media"));
        // The start folder depends on the word "drive" in the case's name, so renaming a case can
        // change what it tests.
        spanned_.SetMediaPath(std::string(c.name).find("drive") != std::string::npos ? L"E:\\" : L"C:\\media\\later");
        CMediaPromptDlg dialog(spanned_, nullptr);
        const INT_PTR answer = Run(dialog, [&] {
            EXPECT_EQ(ErrorLine(dialog), kWrongVolume);
            c.act(*this, dialog);
        });
        EXPECT_EQ(answer, IDOK);
    }
}

TEST_F(MediaPromptDialog, TheFolderBrowserIsCaptionedWithThePromptsTitleAndTheProgramsLabels)
{
    std::vector<std::wstring> texts;
    CBrowseForFolderDlg::SetRunner([&](CBrowseForFolderDlg& browser) {
        texts = {browser.Title(), browser.FolderLabel(), browser.LookInLabel(), browser.OkLabel()};
        // False means nothing was chosen, so the dialog stays open and needs the Cancel click
        // below.
        return false;
    });
    CMediaPromptDlg dialog(spanned_, nullptr);
    std::wstring title;
    Run(dialog, [&] {
        // Read while the dialog is open, to be compared after it has ended.
        title = dialog.GetWindowText();
        Click(dialog, 1074);
        Click(dialog, IDCANCEL);
    });
    EXPECT_NE(title, L"Select a folder");
    EXPECT_EQ(texts, (std::vector<std::wstring>{title, L"Folder:", L"Look in:", L"Select"}));
}

TEST_F(MediaPromptDialog, LooksAsItsTemplateSaysAtTwoResolutions)
{
    linkedRecord_.SetMediaPrompt(L"Please insert the disc \"Kovo Viewer 7\" and choose its folder.");
    // SetUp handed over the record before it had this text, so it is handed over again.
    linked_.SetLinkedDistribution(&linkedRecord_, L"C:\\media\\none");
    linked_.SetMediaPath(L"C:\\media\\none");
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        auto settings = win32::MachineSettings::Current();
        settings.screenLogPixels = dpi;
        // Saved before the dialog is built, so that it is laid out for this resolution; 144 is one
        // and a half times 96.
        settings.Save();
        CMediaPromptDlg dialog(linked_, nullptr);
        Run(dialog, [&] {
            EXPECT_EQ(dialog.GetWindowText(), L"Insert Source");
            EXPECT_EQ(dialog.GetDlgItem(1072)->GetWindowText(), linkedRecord_.GetMediaPrompt());
            EXPECT_EQ(ErrorLine(dialog), kWrongVolume);
            // The cast is unchecked and relies on control 1076 being a CLabel.
            EXPECT_EQ(static_cast<CLabel*>(ui::Window::FromHandle(GetDlgItem(dialog.GetSafeHwnd(), 1076)))->TextColor(),
                      RGB(255, 0, 0));
            page_tests::ExpectTemplateRectangles(dialog, 238);
            // The order is the folder field, the browse button, Rescan (IDOK, 1) and Cancel
            // (IDCANCEL, 2).
            EXPECT_EQ(page_tests::TabOrderIds(dialog), (std::vector<int>{1073, 1074, 1, 2}));
            EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
            UiTest::Grab(dialog.Widget(), "media_prompt_238_" + std::to_string(dpi));
            // Ends the modal loop; without it each resolution would wait for Run's 20 second
            // timer.
            QTest::keyClick(dialog.Widget(), Qt::Key_Escape);
        });
    }
}

}  // namespace
