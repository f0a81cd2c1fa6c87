// The wizard's texts come from the run's language module first: with a German module as the resource handle,
// each file's box, button, dialog text and menu entry is the module's German, and without it the program's own.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/layout_check.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"
#include "platform/win32/win_app.h"
#include "testing/pe_fixture.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/DialogStrings.h"
#include "wizard/FeatureMenu.h"
#include "wizard/NestedInstallerDialog.h"
#include "wizard/ProgressPage.h"
#include "wizard/RebootDialog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

namespace {

// The ids are the ones the rows below ask for, so a text missing here would fail its German half.
// In this raw string \n stays two characters for the resource compiler to turn into a line break.
const char kGermanModule[] = R"(LANGUAGE 7, 1
STRINGTABLE
BEGIN
  10 "Vorgabe"
  20 "Der Computer muss neu gestartet werden."
  124 "Soll die Installation wirklich abgebrochen werden?"
  138 "&Abbrechen"
  146 "Laufwerk"
  5002 "Fehler"
  51802 "Ungültiger Startordner %s\n%s"
END
)";

// Makes Text callable from the test without building a menu.
struct ModuleMenuTexts : CFeatureTreeCtrlMenu {
    using CFeatureTreeCtrlMenu::Text;
};

class LanguageModuleStrings : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        const std::filesystem::path dll = kovo_testing::BuildPeDll(root_, "de.dll", kGermanModule);
        // The module is built in the host's directory and copied to where C:\de.dll lies, so that
        // it can be loaded by its Windows path.
        std::filesystem::copy_file(dll, win32::ToHostPath(L"C:\\de.dll"));
        // As a data file the module is mapped for its resources only and none of its code runs.
        german_ = LoadLibraryExW(L"C:\\de.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(german_, nullptr);
        // Boxes are recorded as "caption|text" and answered with OK at once, so no row waits for a
        // user.
        previous_ = win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.caption + L"|" + request.text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // Reset before the module is freed; otherwise the resource handle would name an unloaded
        // module for the next text lookup.
        AfxSetResourceHandle(nullptr);
        if (german_) FreeLibrary(german_);
        win32::SetMessageBoxHandler(previous_);
        CBrowseForFolderDlg::SetRunner(nullptr);
        UiTest::TearDown();
    }
    static void Click(ui::Dialog& dialog, int id)
    {
        QWidget* button = dialog.GetDlgItem(id)->Widget();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

public:
    // Public because the rows reach it through a LanguageModuleStrings reference; a test class
    // derived from the fixture may not use protected members that way.
    HMODULE german_ = nullptr;
    std::vector<std::wstring> boxes_;

private:
    win32::MessageBoxHandler previous_;
};

struct ModuleText {
    const char* file;
    const char* what;
    // Produces the text as the user would see it. It is called twice, first with the German module
    // and then without, so it must leave nothing behind that changes the second call.
    std::function<std::wstring(LanguageModuleStrings&)> show;
    std::wstring german;
    std::wstring english;
};

TEST_F(LanguageModuleStrings, EachFileShowsTheModulesTextFirst)
{
    const ModuleText rows[] = {
        {"BrowseForFolderDlg", "the folder browser's Cancel button",
         [](LanguageModuleStrings& test) {
             std::wstring text;
             const bool german = AfxGetResourceHandle() == test.german_;
             // Set up before Browse, which does not return while its dialog is open. Clicking
             // Cancel at the end closes the dialog, and the locals captured by reference live
             // until then.
             WhileOpen([&](ui::Dialog& dialog) {
                 text = dialog.GetDlgItem(IDCANCEL)->GetWindowText();
                 EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
                 if (german) Grab(dialog.Widget(), "browse_for_folder_german");
                 Click(dialog, IDCANCEL);
             });
             CBrowseForFolderDlg browser(nullptr);
             std::wstring chosen;
             browser.Browse(L"C:\\", chosen);
             return text;
         },
         L"&Abbrechen", L"&Cancel"},
        {"BrowseForFolderDlg", "the box refusing an initial folder",
         [](LanguageModuleStrings& test) {
             // A plain file cannot contain a folder, so the path below it is refused. The box
             // names C:\notes.txt, not the "inner" that was asked for.
             std::ofstream(win32::ToHostPath(L"C:\\notes.txt")) << "x";
             // Takes the place of the dialog's run, so no window opens and only the box is left to
             // look at.
             CBrowseForFolderDlg::SetRunner([](CBrowseForFolderDlg&) { return false; });
             CBrowseForFolderDlg browser(nullptr);
             std::wstring chosen;
             // Without this the English pass would still find the German box at the front of the
             // list.
             test.boxes_.clear();
             browser.Browse(L"C:\\notes.txt\\inner", chosen);
             CBrowseForFolderDlg::SetRunner(nullptr);
             // The system's error text is not the module's: only the caption and the first line count.
             const std::wstring box = test.boxes_.empty() ? L"" : test.boxes_.front();
             return box.substr(0, box.find(L'\n'));
         },
         L"Fehler|Ungültiger Startordner C:\\notes.txt", L"Error|Invalid initial folder C:\\notes.txt"},
        {"RebootDialog", "the restart question's explanation",
         [](LanguageModuleStrings&) {
             std::wstring text;
             CRebootDialog dialog(nullptr);
             // Queued before DoModal, which blocks; the call runs once the dialog's event loop
             // does, reads the text and ends the dialog so that DoModal returns.
             QTimer::singleShot(0, [&] {
                 text = qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(1110)->Widget())->toPlainText().toStdWString();
                 dialog.EndDialog(2);
             });
             dialog.DoModal();
             // Only the first line is compared; without a line break find returns npos and substr
             // keeps the whole text.
             return text.substr(0, text.find(L'\n'));
         },
         L"Der Computer muss neu gestartet werden.", L"You must restart your computer to complete this operation."},
        {"DialogStrings", "the disk usage list's first heading",
         [](LanguageModuleStrings&) { return LoadDialogString(146); }, L"Laufwerk", L"Volume"},
        {"NestedInstallerDialog", "the page's cancel question",
         [](LanguageModuleStrings&) { return CNestedInstallerDialog::LoadPageString(124); },
         L"Soll die Installation wirklich abgebrochen werden?", L"Are you sure you want to cancel?"},
        {"ProgressPage", "the cancel question during the install",
         [](LanguageModuleStrings&) { return ProgressPageString(124); },
         L"Soll die Installation wirklich abgebrochen werden?", L"Are you sure you want to cancel?"},
        {"FeatureMenu", "the feature menu's default entry",
         [](LanguageModuleStrings&) { return ModuleMenuTexts::Text(10); }, L"Vorgabe", L"Default"},
    };
    for (const ModuleText& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.what);
        // Both passes run for each row, so a row that ignored the module would fail here and one
        // that kept the German text would fail after the reset.
        AfxSetResourceHandle(german_);
        EXPECT_EQ(row.show(*this), row.german);
        AfxSetResourceHandle(nullptr);
        EXPECT_EQ(row.show(*this), row.english);
    }
}

}  // namespace
