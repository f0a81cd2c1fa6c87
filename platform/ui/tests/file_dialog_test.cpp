// The Save dialog as the user meets it: it opens in the machine user's documents, lists the folder and the
// machine's drives as Windows paths and never a host path; a typed name comes back as a Windows path the
// machine's files take; a folder typed is opened; a file on the read-only host drive is refused and the dialog stays.
// Its own texts follow the thread's UI language; the caller's filter is its list of types, chosen with keys.
#include "platform/ui/tests/ui_fixture.h"

#include "platform/ui/file_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout_check.h"
#include "platform/ui/list_view.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/locale.h"
#include "platform/win32/message_box.h"
#include "platform/win32/winerror.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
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
        for (const std::wstring& type : Types(dialog)) all += L"\n" + type;
        for (const std::wstring& row : Listed(dialog)) all += L"\n" + row;
        return all;
    }
    static QComboBox* TypeList(ui::Dialog& dialog)
    {
        ui::Window* types = dialog.GetDlgItem(1136);
        return types ? qobject_cast<QComboBox*>(types->Widget()) : nullptr;
    }
    static std::vector<std::wstring> Types(ui::Dialog& dialog)
    {
        std::vector<std::wstring> types;
        if (QComboBox* list = TypeList(dialog))
            for (int i = 0; i < list->count(); ++i) types.push_back(list->itemText(i).toStdWString());
        return types;
    }
    // The list's entries that its closed box cuts.
    static std::vector<std::wstring> CutTypes(ui::Dialog& dialog)
    {
        std::vector<std::wstring> cut;
        QComboBox* list = TypeList(dialog);
        if (!list) return cut;
        QStyleOptionComboBox option;
        option.initFrom(list);
        const int room = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list).width();
        for (int i = 0; i < list->count(); ++i)
            if (list->fontMetrics().horizontalAdvance(list->itemText(i)) > room) cut.push_back(list->itemText(i).toStdWString());
        return cut;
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

// The dialog's own texts in the thread's UI language, whatever language the caller's filter is in; each one
// read from the window, the boxes it asks seen whole.
struct LanguageRow {
    const char* name;
    LANGID language;
    std::wstring caption, saveIn, fileName, fileType, save, cancel;
    std::wstring replaceQuestion;  // after the path
    std::wstring refusal;          // after the path and a line break
};

class SaveFileDialogLanguage : public SaveFileDialog, public ::testing::WithParamInterface<LanguageRow> {
protected:
    void TearDown() override
    {
        SetThreadUILanguage(0);
        SaveFileDialog::TearDown();
    }
};

TEST_P(SaveFileDialogLanguage, ShowsItsTextsAndAsksItsQuestionsInTheThreadsUILanguage)
{
    const LanguageRow& row = GetParam();
    SetThreadUILanguage(row.language);
    const std::wstring documents = win32::KnownFolderPath(win32::KnownFolder::UserProfile) + L"\\Documents\\";
    std::ofstream(win32::ToHostPath(documents + L"old.rtf")) << "x";
    std::vector<std::wstring> texts, types, cut, boxesWhileOpen;
    std::vector<std::string> layout;
    WhileOpen([&](ui::Dialog& dialog) {
        for (int id : {0, 1091, 1090, 1089, IDOK, IDCANCEL})
            texts.push_back(id ? dialog.GetDlgItem(id)->GetWindowText() : dialog.GetWindowText());
        types = Types(dialog);
        cut = CutTypes(dialog);
        layout = ui::CheckLayout(dialog);
        Grab(dialog.Widget(), std::string("save_file_dialog_") + row.name);
        // An existing name, its extension the chosen type's: the replace question; the box's OK is no Yes.
        TypeAndReturn(dialog, "old");
        // The read-only host drive refuses.
        TypeAndReturn(dialog, "Z:\\tmp\\refused.txt");
        boxesWhileOpen = boxes_;
        QTest::keyClick(dialog.GetDlgItem(1152)->Widget(), Qt::Key_Escape);
    });
    Request asked;
    EXPECT_FALSE(GetSaveFileNameW(&asked.request));
    EXPECT_EQ(texts, (std::vector<std::wstring>{row.caption, row.saveIn, row.fileName, row.fileType, row.save, row.cancel}));
    EXPECT_EQ(types, (std::vector<std::wstring>{L"Rich Text Format (*.rtf)", L"Text (*.txt)"}));
    EXPECT_EQ(cut, std::vector<std::wstring>{});
    EXPECT_EQ(layout, std::vector<std::string>{});
    EXPECT_EQ(boxesWhileOpen, (std::vector<std::wstring>{
                                  row.caption + L"|" + documents + L"old.rtf" + row.replaceQuestion,
                                  row.caption + L"|Z:\\tmp\\refused.txt\n" + row.refusal,
                              }));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SaveFileDialogLanguage,
    ::testing::Values(
        LanguageRow{"english", 1033, L"Save As", L"Save in:", L"File &name:", L"Save as &type:", L"&Save", L"Cancel",
                    L" already exists.\nDo you want to replace it?", win32::SystemErrorText(ERROR_ACCESS_DENIED)},
        LanguageRow{"german", 1031, L"Speichern unter", L"Speichern in:", L"Datei&name:", L"Datei&typ:", L"&Speichern",
                    L"Abbrechen", L" ist bereits vorhanden.\nM\u00F6chten Sie die Datei ersetzen?",
                    L"Zugriff verweigert.\r\n"},
        // Swiss German is German; a language without texts of its own gets English.
        LanguageRow{"swiss_german", 2055, L"Speichern unter", L"Speichern in:", L"Datei&name:", L"Datei&typ:",
                    L"&Speichern", L"Abbrechen", L" ist bereits vorhanden.\nM\u00F6chten Sie die Datei ersetzen?",
                    L"Zugriff verweigert.\r\n"},
        LanguageRow{"french", 1036, L"Save As", L"Save in:", L"File &name:", L"Save as &type:", L"&Save", L"Cancel",
                    L" already exists.\nDo you want to replace it?", win32::SystemErrorText(ERROR_ACCESS_DENIED)}),
    [](const ::testing::TestParamInfo<LanguageRow>& info) { return std::string(info.param.name); });

// The type list taken with its letter and an arrow key: a name ending in the old type's extension takes the new
// one's, a name without one gets the chosen type's, and the answer's filter is the saved name's.
struct TypeRow {
    const char* name;
    DWORD startFilter;
    QString typed;
    Qt::Key arrow;  // Key_unknown: the type list is left alone
    std::wstring saved;
    DWORD filter;
    std::wstring nameAfterChoice;
};

class SaveFileDialogTypes : public SaveFileDialog, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(SaveFileDialogTypes, TheTypeChosenByKeysDecidesTheSavedExtension)
{
    const TypeRow& row = GetParam();
    std::wstring nameAfterChoice;
    bool typesFocused = false;
    WhileOpen([&](ui::Dialog& dialog) {
        QWidget* edit = dialog.GetDlgItem(1152)->Widget();
        QApplication::setActiveWindow(dialog.Widget());
        edit->setFocus();
        QTest::keyClicks(edit, row.typed);
        if (row.arrow != Qt::Key_unknown) {
            QTest::keyClick(edit, Qt::Key_T, Qt::AltModifier);
            typesFocused = QApplication::focusWidget() == TypeList(dialog);
            QTest::keyClick(QApplication::focusWidget(), row.arrow);
        }
        nameAfterChoice = dialog.GetDlgItem(1152)->GetWindowText();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    Request asked;
    asked.request.nFilterIndex = row.startFilter;
    ASSERT_TRUE(GetSaveFileNameW(&asked.request));
    const std::wstring documents = win32::KnownFolderPath(win32::KnownFolder::UserProfile) + L"\\Documents\\";
    EXPECT_EQ(typesFocused, row.arrow != Qt::Key_unknown);
    EXPECT_EQ(nameAfterChoice, row.nameAfterChoice);
    EXPECT_EQ(std::wstring(asked.path), documents + row.saved);
    EXPECT_EQ(asked.request.nFilterIndex, row.filter);
    EXPECT_TRUE(boxes_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SaveFileDialogTypes,
    ::testing::Values(TypeRow{"rtf_name_to_text", 1, "notes.rtf", Qt::Key_Down, L"notes.txt", 2, L"notes.txt"},
                      TypeRow{"bare_name_to_text", 1, "plain", Qt::Key_Down, L"plain.txt", 2, L"plain"},
                      TypeRow{"text_name_to_rtf", 2, "draft.txt", Qt::Key_Up, L"draft.rtf", 1, L"draft.rtf"},
                      TypeRow{"bare_name_kept_type", 2, "plain", Qt::Key_unknown, L"plain.txt", 2, L"plain"},
                      // A name of another extension keeps it.
                      TypeRow{"other_extension_kept", 1, "data.csv", Qt::Key_Down, L"data.csv", 2, L"data.csv"}),
    [](const ::testing::TestParamInfo<TypeRow>& info) { return std::string(info.param.name); });

TEST_F(SaveFileDialog, WithoutAFilterThereIsNoTypeListAndTheDefaultExtensionIsTaken)
{
    std::vector<std::wstring> types;
    bool hasList = true;
    std::vector<std::string> layout;
    WhileOpen([&](ui::Dialog& dialog) {
        hasList = dialog.GetDlgItem(1136) != nullptr || dialog.GetDlgItem(1089) != nullptr;
        layout = ui::CheckLayout(dialog);
        TypeAndReturn(dialog, "log");
    });
    Request asked;
    asked.request.lpstrFilter = nullptr;
    asked.request.lpstrDefExt = L"txt";
    ASSERT_TRUE(GetSaveFileNameW(&asked.request));
    EXPECT_FALSE(hasList);
    EXPECT_EQ(layout, std::vector<std::string>{});
    EXPECT_EQ(std::wstring(asked.path), win32::KnownFolderPath(win32::KnownFolder::UserProfile) + L"\\Documents\\log.txt");
}

}  // namespace
