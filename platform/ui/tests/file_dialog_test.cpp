// The Save dialog as the user meets it: it opens in the machine user's documents, lists the folder and the
// machine's drives as Windows paths and never a host path; a typed name comes back as a Windows path the
// machine's files take; a folder typed is opened; a file on the read-only host drive is refused and the dialog stays.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/file_dialog.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/list_view.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/message_box.h"
#include "platform/win32/winerror.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

namespace {

class SaveFileDialog : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        previous_ = win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.caption + L"|" + request.text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        win32::SetMessageBoxHandler(previous_);
        UiTest::TearDown();
    }
    // Types into the name field as the user does, replacing what it holds, and presses Return.
    static void TypeAndReturn(ui::Dialog& dialog, const QString& text)
    {
        QWidget* edit = dialog.GetDlgItem(1152)->Widget();
        QApplication::setActiveWindow(dialog.Widget());
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    static std::vector<std::wstring> Listed(ui::Dialog& dialog)
    {
        ui::Window* list = dialog.GetDlgItem(1120);
        std::vector<std::wstring> rows;
        const int count = static_cast<int>(list->SendMessage(LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            wchar_t text[MAX_PATH] = {};
            LVITEMW item{};
            item.pszText = text;
            item.cchTextMax = MAX_PATH;
            list->SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            rows.push_back(text);
        }
        return rows;
    }
    // Every text the dialog shows: its caption, its controls' and its list's rows.
    static std::wstring AllText(ui::Dialog& dialog)
    {
        std::wstring all = dialog.GetWindowText();
        for (int id : {1091, 1137, 1090, 1152, IDOK, IDCANCEL}) all += L"\n" + dialog.GetDlgItem(id)->GetWindowText();
        for (const std::wstring& row : Listed(dialog)) all += L"\n" + row;
        return all;
    }
    static std::wstring Folder(ui::Dialog& dialog) { return dialog.GetDlgItem(1137)->GetWindowText(); }

    // The wizard's request: the rich text and plain text filters, .rtf by default.
    struct Request {
        std::wstring filter = ui::FilterListFromBars(L"Rich Text Format (*.rtf)|*.rtf|Text (*.txt)|*.txt||");
        wchar_t path[MAX_PATH] = {};
        OPENFILENAMEW request{};
        Request()
        {
            request.lStructSize = sizeof(request);
            request.lpstrFilter = filter.c_str();
            request.nFilterIndex = 1;
            request.lpstrFile = path;
            request.nMaxFile = MAX_PATH;
            request.lpstrDefExt = L"*.rtf";
            request.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        }
    };

    std::vector<std::wstring> boxes_;

private:
    win32::MessageBoxHandler previous_;
};

TEST_F(SaveFileDialog, OpensInTheUsersDocumentsShowsOnlyMachinePathsAndSavesATypedNameThere)
{
    const std::wstring documents = win32::KnownFolderPath(win32::KnownFolder::UserProfile) + L"\\Documents\\";
    std::ofstream(win32::ToHostPath(documents + L"old.rtf")) << "x";
    std::wstring shown, folder;
    std::vector<std::wstring> rows;
    WhileOpen([&](ui::Dialog& dialog) {
        shown = AllText(dialog);
        folder = Folder(dialog);
        rows = Listed(dialog);
        EXPECT_EQ(dialog.GetWindowText(), L"Save As");
        EXPECT_EQ(ui::CheckLayout(dialog), std::vector<std::string>{});
        Grab(dialog.Widget(), "save_file_dialog");
        TypeAndReturn(dialog, "notes");
    });
    Request asked;
    ASSERT_TRUE(GetSaveFileNameW(&asked.request));
    EXPECT_EQ(folder, documents);
    EXPECT_EQ(std::wstring(asked.path), documents + L"notes.rtf");
    EXPECT_EQ(asked.request.nFilterIndex, 1u);
    // The folder's entries, then every drive of the machine.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), L"old.rtf");
    EXPECT_NE(std::find(rows.begin(), rows.end(), L"C:\\"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), L"Z:\\"), rows.end());
    for (const std::string& host : {root_.string(), QDir::homePath().toStdString()})
        EXPECT_EQ(shown.find(std::wstring(host.begin(), host.end())), std::wstring::npos) << host;
    EXPECT_EQ(shown.find(L'/'), std::wstring::npos);

    // The answer is the machine's: the caller's write lands in the machine root.
    HANDLE file = CreateFileW(asked.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(win32::ToHostPath(documents + L"notes.rtf")));
    EXPECT_EQ(win32::ToHostPath(documents + L"notes.rtf").rfind(root_.string(), 0), 0u);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(SaveFileDialog, ATypedFolderOpensTheHostDriveRefusesTheFileAndTheExtensionPicksTheFilter)
{
    std::filesystem::create_directories(win32::ToHostPath(L"C:\\Reports"));
    std::vector<std::wstring> folders;
    std::vector<std::wstring> boxesWhileOpen;
    WhileOpen([&](ui::Dialog& dialog) {
        TypeAndReturn(dialog, "Z:\\tmp");
        folders.push_back(Folder(dialog));
        TypeAndReturn(dialog, "refused.txt");
        folders.push_back(Folder(dialog));
        boxesWhileOpen = boxes_;
        TypeAndReturn(dialog, "C:\\Reports");
        folders.push_back(Folder(dialog));
        TypeAndReturn(dialog, "summary.txt");
    });
    Request asked;
    ASSERT_TRUE(GetSaveFileNameW(&asked.request));
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"Z:\\tmp\\", L"Z:\\tmp\\", L"C:\\Reports\\"}));
    EXPECT_EQ(boxesWhileOpen, std::vector<std::wstring>{L"Save As|Z:\\tmp\\refused.txt\n" +
                                                        std::wstring(win32::SystemErrorText(ERROR_ACCESS_DENIED))});
    EXPECT_FALSE(std::filesystem::exists(win32::ToHostPath(L"Z:\\tmp\\refused.txt")));
    EXPECT_EQ(std::wstring(asked.path), L"C:\\Reports\\summary.txt");
    EXPECT_EQ(asked.request.nFilterIndex, 2u);
    // Probing leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(win32::ToHostPath(L"C:\\Reports\\summary.txt")));
}

TEST_F(SaveFileDialog, EscapeCancels)
{
    WhileOpen([&](ui::Dialog& dialog) {
        QWidget* edit = dialog.GetDlgItem(1152)->Widget();
        QApplication::setActiveWindow(dialog.Widget());
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    Request asked;
    EXPECT_FALSE(GetSaveFileNameW(&asked.request));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(std::wstring(asked.path), L"");
}

}  // namespace
