// The firmware-update panel as the user drives it: recent files, saving by extension and
// files dropped on the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/device_settings.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"

namespace dorvex_test {
namespace {

// The program is started and its update panel opened by a click on the main panel, as a user would
// do it. Every file dialog is answered from chosen_ and noted in requests, so a test sets chosen_,
// clicks a button and then looks at the globals avr_file, pgdata and last_files or at the panel's
// text. Four small images lie ready in the test directory, each carrying its own name so that a
// test can tell which one is loaded.
class FirmwarePanel : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        // The recent files are global and would otherwise carry over from an earlier test in the
        // same process.
        for (auto& last : last_files) last[0] = 0;
        ASSERT_EQ(Start(), 0);
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            tpx::PopupAnswer answer;
            if (r.kind == tpx::PopupKind::FileSelect) {
                requests.push_back(r.title + "|" + r.defaultFileSpec + "|" + r.fileTypeList);
                // An empty chosen_ answers as a user who cancels the dialog.
                answer.result = chosen_.empty() ? 0 : VAL_NEW_FILE_SELECTED;
                answer.text = chosen_;
            }
            return answer;
        });
        ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
        ASSERT_NE(fw_panel, 0);
        // Each file holds one byte, the little-endian marker and its own name, 10 bytes in all.
        // Loading overwrites the marker with the length 12, so the name stays readable at offset 5
        // of pgdata.
        for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
            WriteFile(name, std::string("\x01\x55\xAA\x66\xBB", 5) + name);
    }
    void TearDown() override {
        // A test may have closed the panel already, so it is stopped only while its handle is set.
        if (fw_panel) fw_stop();
        DorvexTest::TearDown();
    }

    // The answer must be in place before the click, because the dialog opens and is answered while
    // the click is handled. Only the click is checked, not whether the file loaded.
    void LoadAsUser(const std::string& name) {
        chosen_ = (dir_ / name).string();
        ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_LOAD));
    }
    // Reads all eight rows and checks each against last_files, so that list and global cannot
    // drift apart unnoticed. Every row adds a semicolon, even an empty one: three files give three
    // names and five bare semicolons.
    std::string Recent() const {
        std::string list;
        for (int i = 0; i < 8; ++i) {
            char label[300] = "";
            GetLabelFromIndex(fw_panel, UPDATE_LASTFILES, i, label);
            EXPECT_STREQ(label, last_files[i]);
            list += fs::path(label).filename().string() + ";";
        }
        return list;
    }
    // The buffer is fixed, so the text of a test has to stay below 8192 characters.
    static std::string Text() {
        char text[8192] = "";
        GetCtrlVal(fw_panel, UPDATE_TEXT, text);
        return text;
    }

    std::vector<std::string> requests;
    std::string chosen_;
};

TEST_F(FirmwarePanel, EveryVisibleControlTakesAClickAtItsCentre) {
    for (int control : tpx::ControlIds(fw_panel)) {
        int visible = 0, dimmed = 0;
        GetCtrlAttribute(fw_panel, control, ATTR_VISIBLE, &visible);
        GetCtrlAttribute(fw_panel, control, ATTR_DIMMED, &dimmed);
        // The state is read just before each click, since an earlier click may have hidden or
        // dimmed a control. File dialogs opened on the way are cancelled, because chosen_ is empty
        // here.
        if (!visible || dimmed || control == UPDATE_ENDE || control == UPDATE_TIMEOUT_TIMER) continue;
        EXPECT_TRUE(tpx::Click(fw_panel, control)) << control;
    }
}

TEST_F(FirmwarePanel, RecentFilesPutTheNewestFirstAndKeepTheirOrderOnReload) {
    LoadAsUser("a.bin");
    LoadAsUser("b.bin");
    LoadAsUser("c.bin");
    EXPECT_EQ(Recent(), "c.bin;b.bin;a.bin;;;;;;");
    // A file already in the list is not moved to the top, although it becomes the current file in
    // avr_file.
    LoadAsUser("a.bin");
    EXPECT_EQ(Recent(), "c.bin;b.bin;a.bin;;;;;;");
    EXPECT_EQ(std::string(avr_file), (dir_ / "a.bin").string());
    EXPECT_EQ(requests[0], "Firmware File to Read|*.bin;*.hex;*.rom|*.bin;*.hex;*.rom");
    // Nine files keep the eight newest.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "n" + std::to_string(i) + ".bin";
        WriteFile(name, "\x01\x02\x03\x04\x05");
        LoadAsUser(name);
    }
    // Three files and six new ones make nine, so a.bin, the oldest, drops out.
    EXPECT_EQ(Recent(), "n5.bin;n4.bin;n3.bin;n2.bin;n1.bin;n0.bin;c.bin;b.bin;");
}

TEST_F(FirmwarePanel, AChosenFileThatDoesNotLoadEntersTheRecentFilesToo) {
    LoadAsUser("a.bin");
    // No gone.bin was ever written, so the entry comes from the choice and not from a successful
    // load.
    LoadAsUser("gone.bin");
    EXPECT_EQ(Recent(), "gone.bin;a.bin;;;;;;;");
}

TEST_F(FirmwarePanel, AClickOnARecentFileLoadsThatFile) {
    LoadAsUser("a.bin");
    LoadAsUser("b.bin");
    LoadAsUser("c.bin");
    auto* list = qobject_cast<QListWidget*>(tpx::ControlWidget(fw_panel, UPDATE_LASTFILES));
    ASSERT_NE(list, nullptr);
    auto clickRow = [list](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        // An item view takes its mouse events on the viewport, and visualItemRect() is given in
        // the viewport's coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // Rows count from 0, so this is the second entry, b.bin.
    clickRow(1);
    EXPECT_EQ(std::string(avr_file), (dir_ / "b.bin").string());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pgdata) + 5, 5), "b.bin");
    EXPECT_EQ(Recent(), "c.bin;b.bin;a.bin;;;;;;");
    // An empty row names no file: nothing is loaded and the image stays.
    clickRow(5);
    EXPECT_EQ(std::string(avr_file), (dir_ / "b.bin").string());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pgdata) + 5, 5), "b.bin");
}

TEST_F(FirmwarePanel, UpdateButtonNamesAMissingFile) {
    std::snprintf(avr_file, sizeof avr_file, "%s", "missing.hex");
    ASSERT_TRUE(tpx::Click(mainpanel, DX_AVRUPDATE));
    EXPECT_EQ(Text(), "File:\"missing.hex\" not found\r\n");
    // No download object exists afterwards: the missing file is noticed before a transfer begins.
    EXPECT_EQ(active_download, nullptr);
}

TEST_F(FirmwarePanel, SavingChoosesTheFormatByExtension) {
    LoadAsUser("a.bin");
    const std::string text = Text();
    const std::string image(reinterpret_cast<char*>(pgdata), static_cast<size_t>(pglen));
    struct Case {
        const char* name;
        bool written;
        std::string start;
    };
    // The stamped image starts with 01 0C 00 00, the first byte and the length 12. The word list
    // therefore begins with 0C01, and the hex record with the count 0C at address 0000. Upper and
    // lower case of the extension make no difference, and an extension outside the four formats,
    // or none, writes no file.
    const Case cases[] = {
        {"out.bin", true, image.substr(0, 4)}, {"out.ROM", true, "000000:0C01"}, {"out.Hex", true, ":0C000000"},
        {"out.c", true, "/* Programm: "}, {"out", false, ""}, {"out.txt", false, ""}, {"x.h", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen_ = (dir_ / c.name).string();
        ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_SAVE));
        EXPECT_EQ(fs::exists(c.name), c.written);
        if (c.written) {
            EXPECT_EQ(ReadFile(c.name).substr(0, c.start.size()), c.start);
        }
    }
    EXPECT_EQ(ReadFile("out.bin"), image);
    EXPECT_EQ(requests.back(), "Firmware File to Save|*.c|*.bin;*.hex;*.rom;*.c");
    // Saving adds nothing to the text, not even for the names that were not written.
    EXPECT_EQ(Text(), text);
}

TEST_F(FirmwarePanel, ThreeDroppedFilesAllLoadAndTheLastStays) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const char* name : {"b.bin", "c.bin", "d.bin"}) urls << QUrl::fromLocalFile(QString::fromStdString((dir_ / name).string()));
    mime->setUrls(urls);
    QWidget* window = tpx::PanelWidget(fw_panel);
    // As a drag ends: it enters the window, then drops.
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(40, 40), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    ASSERT_TRUE(drop.isAccepted());
    EXPECT_EQ(Recent(), "d.bin;c.bin;b.bin;;;;;;");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pgdata) + 5, 5), "d.bin");
    // The insert mark appears once for the whole drop, followed by the block of every file in the
    // order of the URLs.
    std::string expected = "INSERT --->";
    for (const char* name : {"b.bin", "c.bin", "d.bin"}) {
        const std::string path = (dir_ / name).string();
        // The expected CRC covers the file as stamped: the marker replaced by 0C 00 00 00, then
        // the name. bcs was last used by the loader and has to start at 0 for every file. The
        // count 5 keeps the zero bytes of the length in the string.
        bcs = 0;
        for (unsigned char c : std::string("\x01\x0C\0\0\0", 5) + name) crc_16(c);
        char crc[32];
        std::snprintf(crc, sizeof crc, "0x%04X", bcs);
        expected += path + "\r\nFile:" + path + " load OK: 10 Byte\r\nCRC Value=" + crc + "\r\n";
    }
    EXPECT_EQ(Text(), expected);
}

}  // namespace
}  // namespace dorvex_test
