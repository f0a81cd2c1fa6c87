// Popups through the handler: what was asked, what the program gets back, refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/tpxrte/tpx_engine.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

// Checks popups on two levels. PopupTest puts a handler in place of the dialogs: it notes each
// request in asked and returns answer, which a test fills before it calls the popup. QtPopupTest
// takes the handler away, so real Qt dialogs open and the popup call blocks. There a test first
// queues its inspection with OnDialog; this runs while the dialog is up, copies what it finds into
// locals of the test and cancels the dialog, and the comparison follows once the popup call has
// returned.
struct PopupTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        asked.clear();
        // The handler reads answer when it is called, so a test may change it between two popups
        // without installing the handler again. The request is copied, since it is looked at after
        // the popup is over.
        SetPopupHandler([this](const PopupRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    std::vector<PopupRequest> asked;
    PopupAnswer answer;
};

TEST_F(PopupTest, MessageAndConfirmCarryTitleAndText) {
    EXPECT_EQ(MessagePopup("Warnung", "Die Schnittstelle konnte nicht geöffnet werden !"), 0);
    answer.result = 1;
    EXPECT_EQ(ConfirmPopup("Frage", "Sicher?"), 1);
    answer.result = 0;
    EXPECT_EQ(ConfirmPopup("Frage", "Sicher?"), 0);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, PopupKind::Message);
    EXPECT_EQ(asked[0].title, "Warnung");
    EXPECT_EQ(asked[0].message, "Die Schnittstelle konnte nicht geöffnet werden !");
    EXPECT_EQ(asked[1].kind, PopupKind::Confirm);
}

TEST_F(PopupTest, FileSelectionGivesThePathAndTheFoldersOfTheHistory) {
    // The fixture does not reset the folder history, so folders added by an earlier test in the
    // same process could otherwise turn up here.
    ClearFilePopupDirHistory();
    AddToFilePopupDirHistory("C:\\Daten\\fw\\");
    AddToFilePopupDirHistory("/home/user/");
    AddToFilePopupDirHistory("C:\\Daten\\fw\\");   // moves to the front, not twice
    answer = {VAL_NEW_FILE_SELECTED, "/tmp/aufzeichnung.txt"};
    char path[MAX_PATHNAME_LEN] = "unchanged";
    EXPECT_EQ(FileSelectPopup("", "*.*", "", "", VAL_SAVE_BUTTON, 0, 0, 1, 1, path), VAL_NEW_FILE_SELECTED);
    EXPECT_STREQ(path, "/tmp/aufzeichnung.txt");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, PopupKind::FileSelect);
    EXPECT_EQ(asked[0].buttonLabel, VAL_SAVE_BUTTON);
    EXPECT_EQ(asked[0].defaultFileSpec, "*.*");
    EXPECT_TRUE(asked[0].allowMakeDirectory);
    // Newest first: the list grows from fw to user, fw; adding fw again lifts it to the front,
    // which gives fw, user.
    EXPECT_EQ(asked[0].directoryHistory, (std::vector<std::string>{"C:\\Daten\\fw\\", "/home/user/"}));
    EXPECT_EQ(FilePopupDirHistory(), asked[0].directoryHistory);
}

TEST_F(PopupTest, CancelAndOverlongPathsChooseNothing) {
    char path[MAX_PATHNAME_LEN] = "unchanged";
    answer = {VAL_NO_FILE_SELECTED, ""};
    EXPECT_EQ(FileSelectPopup("", "*.hex", "", "Laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
    EXPECT_STREQ(path, "unchanged");
    // MAX_PATHNAME_LEN characters leave no room for the closing zero. The path is not cut short,
    // which would name another file; the choice counts as none and the buffer stays as it was.
    answer = {VAL_EXISTING_FILE_SELECTED, std::string(MAX_PATHNAME_LEN, 'x')};
    EXPECT_EQ(FileSelectPopup("", "*.hex", "", "Laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
    EXPECT_STREQ(path, "unchanged");
    answer = {VAL_DIRECTORY_SELECTED, "/srv/daten"};
    EXPECT_EQ(DirSelectPopup("/", "Ordner", 1, 1, path), VAL_DIRECTORY_SELECTED);
    EXPECT_STREQ(path, "/srv/daten");
}

TEST_F(PopupTest, PromptCopiesAtMostTheGivenLength) {
    // Result 1 stands for a confirmed input, which the program sees as 0.
    answer = {1, "0123456789"};
    char buf[8];
    // The length 4 leaves out the closing zero: 4 characters and the zero take 5 of the 8 bytes.
    // Input that is too long is cut and still counts as a success.
    EXPECT_EQ(PromptPopup("PIN", "Bitte PIN", buf, 4), 0);
    EXPECT_STREQ(buf, "0123");
    answer = {0, ""};
    // A cancelled prompt gives a negative code, so it cannot be taken for an empty input.
    EXPECT_LT(PromptPopup("PIN", "Bitte PIN", buf, 4), 0);
}

}  // namespace
}  // namespace tpx::testing

namespace tpx::testing {
namespace {

// The real dialogs, as a user meets them on the offscreen platform.
struct QtPopupTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        SetPopupHandler(nullptr);
        folder = std::filesystem::temp_directory_path() / ("tpx_popups_" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // One byte in each file, which the German dialog test later expects to read as "1 Byte".
        for (const char* name : {"a.bin", "b.hex", "c.rom", "d.txt", "e.c"}) std::ofstream(folder / name) << "x";
        // Qt keeps what its file dialogs saw in the user's settings: each test starts from none, and none is left
        // in the home folder of whoever runs the tests.
        settings = std::filesystem::temp_directory_path() / ("tpx_popups_settings_" + std::to_string(getpid()));
        std::filesystem::remove_all(settings);
        // This affects QSettings objects made from now on, so it has to come before any dialog
        // opens.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.string()));
    }
    void TearDown() override {
        // The path goes back to the usual place before the folder is removed, so later QSettings
        // objects in this process do not write into a deleted one.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        std::filesystem::remove_all(settings);
        std::filesystem::remove_all(folder);
        EngineTest::TearDown();
    }
    // Runs fn on the dialog that the next popup opens, then cancels it.
    static void OnDialog(std::function<void(QWidget*)> fn) {
        // Has to be called before the popup, which does not return while its dialog is open. The
        // function is captured by value, because the parameter is gone by the time it runs.
        Later([fn] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && qobject_cast<QDialog*>(w)) {
                    // An ASSERT that fails inside fn leaves fn alone. The reject below still runs,
                    // so a failed check does not leave the popup call waiting for ever.
                    fn(w);
                    static_cast<QDialog*>(w)->reject();
                    return;
                }
        });
    }
    // The files the dialog lists in its folder once the folder is read.
    static QStringList Listed(QFileDialog* d) {
        auto model = d->findChild<QFileSystemModel*>();
        QStringList names;
        if (!model) return names;
        QModelIndex root = model->index(d->directory().absolutePath());
        // Qt reads the folder in a thread of its own, and the rows arrive through the event loop.
        // 200 rounds of up to 10 ms of events and a 5 ms sleep limit the wait to about 3 seconds
        // if the folder stays empty.
        for (int i = 0; i < 200 && model->rowCount(root) == 0; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        auto proxy = d->findChild<QAbstractItemView*>("listView");
        for (int r = 0; r < model->rowCount(root); ++r) {
            QModelIndex i = model->index(r, 0, root);
            // The view hides what the name filters leave out.
            if (!model->isDir(i) && (model->flags(i) & Qt::ItemIsEnabled)) names << model->fileName(i);
        }
        (void)proxy;
        // Sorted by name, so the result does not depend on the order of the model.
        names.sort();
        return names;
    }
    std::filesystem::path folder;
    std::filesystem::path settings;
};

TEST_F(QtPopupTest, TheLoadDialogListsEveryFileOfItsPatterns) {
    QStringList listed, filters;
    // Capturing by reference works because the popup call below does not return until the dialog
    // is closed, so the locals are still there.
    OnDialog([&](QWidget* w) {
        auto d = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(d);
        listed = Listed(d);
        filters = d->nameFilters();
    });
    char path[MAX_PATHNAME_LEN] = "";
    EXPECT_EQ(FileSelectPopup(folder.c_str(), "*.bin;*.hex;*.rom", "*.bin;*.hex;*.rom", "Firmware File to Read",
                              VAL_LOAD_BUTTON, 0, 0, 1, 0, path),
              VAL_NO_FILE_SELECTED);
    EXPECT_EQ(listed, (QStringList{"a.bin", "b.hex", "c.rom"}));
    // The default patterns together first, then each type of the list on its own.
    EXPECT_EQ(filters, (QStringList{"*.bin;*.hex;*.rom (*.bin *.hex *.rom)", "*.bin (*.bin)", "*.hex (*.hex)",
                                    "*.rom (*.rom)", "Alle Dateien (*)"}));
}

TEST_F(QtPopupTest, TheSaveDialogProposesTheNameAndSpeaksGerman) {
    QString proposed, accept, reject;
    OnDialog([&](QWidget* w) {
        auto d = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(d);
        // Looked up by the object name that Qt's own dialog gives the box. A native dialog has no
        // such child, and then the ASSERT below ends the inspection.
        auto name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        proposed = name->text();
        accept = d->labelText(QFileDialog::Accept);
        reject = d->labelText(QFileDialog::Reject);
    });
    char path[MAX_PATHNAME_LEN] = "";
    // No file of this name lies in the folder; the proposal comes from the argument alone.
    EXPECT_EQ(FileSelectPopup(folder.c_str(), "MESSUNG.TXT", "", "Datei speichern", VAL_SAVE_BUTTON, 0, 0, 1, 1, path),
              VAL_NO_FILE_SELECTED);
    EXPECT_EQ(proposed, "MESSUNG.TXT");
    EXPECT_EQ(accept, "&Speichern");
    EXPECT_EQ(reject, "Abbrechen");
}

// Every text a user can read in a widget of the dialog: captions, tips, the lists' entries and
// headings, the places and the type choices; sorted, each once.
QStringList VisibleTexts(QWidget* dialog) {
    QStringList texts{dialog->windowTitle()};
    auto add = [&](const QString& t) {
        if (!t.isEmpty()) texts << t;
    };
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // Asks whether the widget shows within the dialog, so whatever lies on the covered page of
        // the two file views is left out.
        if (!w->isVisibleTo(dialog)) continue;
        add(w->toolTip());
        if (auto l = qobject_cast<QLabel*>(w)) add(l->text());
        if (auto b = qobject_cast<QAbstractButton*>(w)) add(b->text());
        if (auto e = qobject_cast<QLineEdit*>(w)) add(e->placeholderText());
        if (auto c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
        // A header is an item view itself, so it has to be tested first; otherwise its model would
        // be read as rows of cells.
        if (auto h = qobject_cast<QHeaderView*>(w)) {
            for (int i = 0; i < h->count(); ++i)
                if (!h->isSectionHidden(i)) add(h->model()->headerData(i, h->orientation()).toString());
        } else if (auto v = qobject_cast<QAbstractItemView*>(w)) {
            QAbstractItemModel* m = v->model();
            auto tree = qobject_cast<QTreeView*>(v);
            // Starts at the root index, so the entries of the folder shown are read and not the
            // whole file system. A tree contributes each column that is not hidden, a list just
            // the one it displays, which is why sizes and dates vanish in list mode.
            for (int r = 0; m && r < m->rowCount(v->rootIndex()); ++r)
                for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
                    if (!(tree && tree->isColumnHidden(c)) && (tree || c == qobject_cast<QListView*>(v)->modelColumn()))
                        add(m->index(r, c, v->rootIndex()).data().toString());
        }
    }
    // Five files read "1 Byte"; the comparison needs that text once.
    texts.removeDuplicates();
    texts.sort();
    return texts;
}

// The open dialog reads German throughout, also once a folder is typed into the name box (Qt then
// captions its button anew), with sizes, types and dates as a German user writes them, and in the list view.
TEST_F(QtPopupTest, TheFileDialogShowsEveryTextInGerman) {
    std::filesystem::create_directories(folder / "Messungen");
    std::ofstream(folder / "Messungen" / "m1.csv") << "1;2;3\n";
    // 1536 bytes have to read "1,5 kB", with the German decimal comma.
    std::ofstream(folder / "gross.bin") << std::string(1536, 'x');
    // One time for every entry, so that the dates read alike on any day.
    const timespec stamp{QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch(), 0};
    const timespec times[2] = {stamp, stamp};
    // Stamped after all files are written: creating m1.csv changes the time of Messungen, so an
    // earlier stamp on the folder would be lost.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    const QString parent = QString::fromStdString(folder.string());
    QStringList before, typed, listMode;
    QString acceptTyped;
    OnDialog([&](QWidget* w) {
        auto d = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(d);
        // Called for its wait alone; without it the texts could be gathered before the rows have
        // arrived.
        Listed(d);
        before = VisibleTexts(d);
        auto name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setFocus();
        QTest::keyClicks(name, "Messungen");
        // Gives the dialog a chance to react to the typed name before its texts are read.
        QCoreApplication::processEvents();
        typed = VisibleTexts(d);
        auto buttons = d->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(buttons);
        // Kept apart, because the sorted texts tell that a caption exists but not which button
        // carries it.
        acceptTyped = buttons->buttons().front()->text();
        auto list = d->findChild<QToolButton*>("listModeButton");
        ASSERT_TRUE(list);
        list->click();
        QCoreApplication::processEvents();
        listMode = VisibleTexts(d);
    });
    char path[MAX_PATHNAME_LEN] = "";
    EXPECT_EQ(FileSelectPopup(folder.c_str(), "*.*", "*.bin;*.hex", "Datei laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path),
              VAL_NO_FILE_SELECTED);
    QStringList expected{"Datei laden", "Suchen in:", "Dateiname:", "Dateityp:", "Ö&ffnen", "Abbrechen",
                         // the tool buttons' tips
                         "Zurück", "Vor", "Übergeordnetes Verzeichnis", "Neuen Ordner erstellen", "Liste", "Details",
                         // places: the machine, the home folder, the folder shown
                         "Arbeitsplatz", QDir::home().dirName(), parent,
                         "*.bin (*.bin)", "*.hex (*.hex)", "Alle Dateien (*)",
                         // the list: names, then size, type and date in the detail view
                         "Messungen", "a.bin", "b.hex", "c.rom", "d.txt", "e.c", "gross.bin",
                         "Name", "Größe", "Typ", "Änderungsdatum", "1 Byte", "1,5 kB", "Ordner", "BIN-Datei",
                         "HEX-Datei", "ROM-Datei", "TXT-Datei", "C-Datei", "05.03.2024 14:07"};
    // The name of the home folder depends on the user and may equal another entry; VisibleTexts
    // would give it once, so the expectation has to as well.
    expected.removeDuplicates();
    expected.sort();
    // Joined into one string, so that a failure prints both lists in full.
    const std::string all = expected.join(" | ").toStdString();
    EXPECT_EQ(before.join(" | ").toStdString(), all);
    // Typing adds nothing: of a line edit VisibleTexts takes the placeholder, not the content.
    EXPECT_EQ(typed.join(" | ").toStdString(), all);
    // The list view shows the names alone.
    for (const char* detail : {"Name", "Größe", "Typ", "Änderungsdatum", "1 Byte", "1,5 kB", "Ordner", "BIN-Datei",
                               "HEX-Datei", "ROM-Datei", "TXT-Datei", "C-Datei", "05.03.2024 14:07"})
        expected.removeOne(QString::fromUtf8(detail));
    // Each text occurs once by now, so removing one match is enough, and the rest stays sorted.
    EXPECT_EQ(listMode.join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(acceptTyped, "Ö&ffnen");
}

// The detail view shows each German size, type and date whole, all four columns side by side without
// scrolling, and the places their names. With TPX_PNG_DIR set, the dialog is grabbed to file_dialog_columns.png.
TEST_F(QtPopupTest, TheDetailColumnsShowTheirGermanTextsWhole) {
    std::filesystem::create_directories(folder / "Messungen");
    std::ofstream(folder / "gross.bin") << std::string(1536, 'x');
    // A long name, so that the name column competes with the others for the width.
    std::ofstream(folder / "Abgleichprotokoll_2024_Kanal_07.csv") << "1;2\n";
    {
        // Another Qt program's file dialog leaves its narrow columns in the user's Qt settings.
        QFileDialog other;
        // The inner block ends the life of this dialog before the popup opens, because Qt saves
        // the header state when the dialog is destroyed. It lands in the settings folder of the
        // fixture.
        other.setOption(QFileDialog::DontUseNativeDialog);
        other.setViewMode(QFileDialog::Detail);
        auto tree = other.findChild<QTreeView*>("treeView");
        ASSERT_TRUE(tree);
        for (int c = 0; c < tree->header()->count(); ++c) tree->header()->resizeSection(c, 40);
    }
    // Collects the texts that do not fit instead of stopping at the first, so a failure names them
    // all.
    QStringList cut;
    int headerLength = 0, viewportWidth = 0;
    OnDialog([&](QWidget* w) {
        auto d = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(d);
        Listed(d);
        QCoreApplication::processEvents();
        auto tree = d->findChild<QTreeView*>("treeView");
        ASSERT_TRUE(tree);
        QHeaderView* header = tree->header();
        const QFontMetrics metrics(tree->font());
        QAbstractItemModel* m = tree->model();
        // An empty list would cut nothing and pass. The folder holds eight entries: five from the
        // fixture and three from this test.
        ASSERT_GT(m->rowCount(tree->rootIndex()), 5);
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            for (int r = 0; r < m->rowCount(tree->rootIndex()); ++r) {
                const QModelIndex i = m->index(r, c, tree->rootIndex());
                // The delegate draws the text in the item's rectangle less the icon and its margins.
                const QRect item = tree->visualRect(i);
                const int icon = i.data(Qt::DecorationRole).isNull() ? 0 : tree->iconSize().width() + 4;
                const QString text = i.data().toString();
                // With a 16 pixel icon, a text of 100 pixels needs 100 + 20 + 6 = 126 pixels of
                // item width.
                if (metrics.horizontalAdvance(text) + icon + 6 > item.width()) cut << text;
            }
            const QString title = m->headerData(c, Qt::Horizontal).toString();
            if (metrics.horizontalAdvance(title) + 12 > header->sectionSize(c)) cut << title;
        }
        auto places = d->findChild<QListView*>("sidebar");
        ASSERT_TRUE(places);
        for (int r = 0; r < places->model()->rowCount(); ++r) {
            const QModelIndex i = places->model()->index(r, 0);
            const QString text = i.data().toString();
            // Here room for an icon is taken off for every place, whether it has one or not.
            if (metrics.horizontalAdvance(text) + places->iconSize().width() + 8 > places->visualRect(i).width()) cut << text;
        }
        // The header length is the sum of the visible sections; while it stays within the
        // viewport, no sideways scrolling is needed.
        headerLength = header->length();
        viewportWidth = tree->viewport()->width();
        // Grabbed here because the dialog is still open; OnDialog cancels it as soon as this
        // function returns.
        if (const char* dir = std::getenv("TPX_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            d->grab().save(QString::fromStdString((std::filesystem::path(dir) / "file_dialog_columns.png").string()));
        }
    });
    char path[MAX_PATHNAME_LEN] = "";
    EXPECT_EQ(FileSelectPopup(folder.c_str(), "*.*", "*.bin;*.hex", "Datei laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path),
              VAL_NO_FILE_SELECTED);
    EXPECT_EQ(cut.join(" | ").toStdString(), "");
    EXPECT_LE(headerLength, viewportWidth);
}

TEST_F(QtPopupTest, YesNoQuestionsAndMessagesSpeakGerman) {
    QStringList buttons;
    OnDialog([&](QWidget* w) {
        for (auto b : w->findChildren<QAbstractButton*>()) buttons << b->text();
    });
    // Cancelling the question counts as no, hence 0.
    EXPECT_EQ(ConfirmPopup("Frage", "Sicher?"), 0);
    // The order of the buttons depends on the style in use, so they are sorted before the
    // comparison.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"&Ja", "&Nein"}));
}

}  // namespace
}  // namespace tpx::testing
