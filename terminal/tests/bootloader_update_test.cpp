// The update through the device's boot loader, driven from the firmware panel's buttons
// against the simulated boot loader: memories, panel texts, resends, fills, time-outs and
// the class check.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "platform/win32/crt_format.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"

namespace dorvex_test {
namespace {


class BootloaderUpdate : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
        ASSERT_EQ(sim().Command("protocol bootloader"), "ok protocol");
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            tpx::PopupAnswer answer;
            if (r.kind == tpx::PopupKind::FileSelect) {
                answer.result = chosen_.empty() ? 0 : VAL_EXISTING_FILE_SELECTED;
                answer.text = chosen_;
                return answer;
            }
            popups.push_back(r.title + "|" + r.message);
            answer.result = confirm_;
            return answer;
        });
    }
    void TearDown() override {
        if (fw_panel) fw_stop();
        dlstatus = 0;
        DorvexTest::TearDown();
    }
    DeviceSim& sim() { return *sim_; }

    // Opens the panel and loads the fixture of the given block kind through LOAD.
    void OpenAndLoad(int kind, bool withEeprom = true) {
        const fs::path stem = kFixtures / ("avr_kind" + std::to_string(kind));
        fs::copy_file(stem.string() + ".hex", dir_ / "dev.hex", fs::copy_options::overwrite_existing);
        if (withEeprom) fs::copy_file(stem.string() + ".eep", dir_ / "dev.eep", fs::copy_options::overwrite_existing);
        ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
        ASSERT_NE(fw_panel, 0);
        chosen_ = (dir_ / "dev.hex").string();
        ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_LOAD));
        ASSERT_GT(pglen, 0);
        image_ = std::string(reinterpret_cast<char*>(pgdata), static_cast<size_t>(pglen));
        loadText_ = Text();
    }

    static std::string Text() {
        if (!fw_panel) return "(closed)";
        int length = 0;
        GetCtrlAttribute(fw_panel, UPDATE_TEXT, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(fw_panel, UPDATE_TEXT, text.data());
        text.resize(static_cast<size_t>(length));
        return text;
    }

    // Pumps until the condition holds; with ticks, the panel's timer ticks whenever the line is
    // quiet, so that only a boot loader that really stays silent runs into the time-out.
    bool RunUntil(const std::function<bool()>& done, bool ticking = false, double seconds = 60.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (ticking) {
                if (!sim().Settle(7)) return false;
                if (done()) break;
                tpx::AdvanceClock(0.2);
            }
            PumpUntil([] { return false; }, 0.004);
        }
        return true;
    }

    std::string Dump(const char* what) {
        const std::string file = (dir_ / (std::string(what) + ".dump")).string();
        EXPECT_EQ(sim().Command(std::string("dump ") + what + " " + file), "ok dump");
        return ReadFile(file);
    }

    // The flash as the boot loader must hold it: the image, then 0xFF.
    std::string ExpectedFlash() const {
        std::string flash(262144, '\xFF');
        flash.replace(0, image_.size(), image_);
        return flash;
    }

    // "Page n -OK" lines of an update of the loaded image with 128-byte pages.
    std::string PageLines(int from = 0) const {
        std::string lines;
        for (int page = from; page * 128 - 1 <= pglen; ++page) lines += win32::FormatA("Page %u -OK\r\n", page);
        return lines;
    }

    DeviceSim* sim_ = nullptr;
    std::string chosen_;
    int confirm_ = 0;
    std::string image_, loadText_;
};

TEST_F(BootloaderUpdate, FlashAndEepromEndAsTheImageAndItsCompanion) {
    OpenAndLoad(1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_EEPD));
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return dlstatus == 10; }));

    std::string expected = loadText_ + "RESET Kommando: \"isp\"\r\n" + PageLines();
    // Frames 0 to eelen: the sixteen bytes, then index 16 with the erased value.
    for (int i = 0; i <= 16; ++i) expected += win32::FormatA(i < 16 ? "EE %u -OK\r\n" : "EE %u ", i);
    expected += "\r\nEnd OK\r\n";
    EXPECT_EQ(Text(), expected);
    char info[256] = "";
    GetCtrlVal(fw_panel, UPDATE_INFO, info);
    EXPECT_EQ(std::string(info), win32::FormatA("Chip:ATmega16\r\nFlash:16k\r\nBoot:1024 words\r\nPage:128 Byte\r\n\r\n"
                                                "Blocks: %u",
                                                pglen / 128 + 1));
    EXPECT_EQ(Dump("flash"), ExpectedFlash());
    std::string eeprom(4096, '\xFF');
    for (int i = 0; i < 16; ++i) eeprom[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    EXPECT_EQ(Dump("eeprom"), eeprom);
}

// Intel-hex text of bytes at offset 0, sixteen a record, as an EEPROM companion file is written.
std::string EepromHex(const std::string& bytes) {
    std::string hex;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        size_t n = std::min<size_t>(16, bytes.size() - at);
        unsigned sum = static_cast<unsigned>(n) + static_cast<unsigned>(at >> 8) + static_cast<unsigned>(at & 0xFF);
        hex += win32::FormatA(":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[at + i]);
            hex += win32::FormatA("%02X", b);
            sum += b;
        }
        hex += win32::FormatA("%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    return hex + ":00000001FF\r\n";
}

// A 40-byte EEPROM image reaches the device whole: its last byte (39) included, the closing
// frame at index 40 carrying the erased value.
TEST_F(BootloaderUpdate, AFortyByteEepromReachesTheDeviceWhole) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(0xA0 + i);
    OpenAndLoad(1, false);
    WriteFile(dir_ / "dev.eep", EepromHex(bytes));
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_LOAD));
    ASSERT_EQ(eelen, 40u);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_EEPD));
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return dlstatus == 10; }));
    std::string eeprom(4096, '\xFF');
    eeprom.replace(0, bytes.size(), bytes);
    EXPECT_EQ(Dump("eeprom"), eeprom);
    const std::string text = Text();
    EXPECT_NE(text.find("EE 39 -OK\r\nEE 40 \r\nEnd OK\r\n"), std::string::npos) << text;
}

TEST_F(BootloaderUpdate, WithoutEepromTheUpdateClosesThePanel) {
    OpenAndLoad(1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return fw_panel == 0; }));
    EXPECT_EQ(Dump("flash"), ExpectedFlash());
    EXPECT_EQ(active_download, nullptr);
    // The terminal has the port again: what the device sends is shown.
    ASSERT_TRUE(sim().Send("hello\r"));
    EXPECT_TRUE(PumpUntil([] { return TerminalText().find("hello") != std::string::npos; }, 3.0));
}

// A refused page goes again, as often as the boot loader refuses it: twelve refusals still end
// in a whole flash, and a boot loader that refuses every page keeps getting it until the user
// ends the update with Ende, after which the terminal has the port again.
TEST_F(BootloaderUpdate, AnAtResendsThePageUntilItIsTakenOrTheUserEnds) {
    OpenAndLoad(1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_EEPD));
    ASSERT_EQ(sim().Command("fault nak 12"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return dlstatus == 10; }));
    std::string pages = "RESET Kommando: \"isp\"\r\n";
    for (int i = 0; i < 12; ++i) pages += "Page 0 -Error\r\n";
    pages += "Page 0 -OK\r\n" + PageLines(1);
    EXPECT_EQ(Text().substr(loadText_.size(), pages.size()), pages);
    EXPECT_EQ(Dump("flash"), ExpectedFlash());

    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_LOAD));
    ResetTextBox(fw_panel, UPDATE_TEXT, "");
    ASSERT_EQ(sim().Command("protocol bootloader"), "ok protocol");
    ASSERT_EQ(sim().Command("fault nak 1000000"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    auto errors = [] {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find("-Error"); at != std::string::npos; at = text.find("-Error", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return errors() >= 30; }));
    EXPECT_EQ(Text().find("canceled"), std::string::npos);
    EXPECT_EQ(dlstatus, 5);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_ENDE));
    EXPECT_EQ(fw_panel, 0);
    EXPECT_EQ(active_download, nullptr);
    ASSERT_TRUE(sim().Send("hello\r"));
    EXPECT_TRUE(PumpUntil([] { return TerminalText().find("hello") != std::string::npos; }, 3.0));
}

TEST_F(BootloaderUpdate, DroppedBytesAreFilledAndThePageSentAgain) {
    OpenAndLoad(1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_EEPD));
    ASSERT_EQ(sim().Command("fault drop 5"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return dlstatus == 10; }, true));
    const std::string pages = "RESET Kommando: \"isp\"\r\nPage 0 -Error\r\nPage 0 -OK\r\n" + PageLines(1);
    EXPECT_EQ(Text().substr(loadText_.size(), pages.size()), pages);
    EXPECT_EQ(Dump("flash"), ExpectedFlash());
    // 21 quiet ticks, then one fill byte a tick until the frame was whole.
    const std::string received = sim().Received();
    EXPECT_NE(received.find(std::string(5, '\xFF')), std::string::npos);
}

TEST_F(BootloaderUpdate, SilenceAndAResetEndInTheTimeOut) {
    OpenAndLoad(1);
    for (const char* fault : {"fault silence 1", "fault reset 1"}) {
        SCOPED_TRACE(fault);
        ResetTextBox(fw_panel, UPDATE_TEXT, "");
        ASSERT_EQ(sim().Command("protocol bootloader"), "ok protocol");
        ASSERT_EQ(sim().Command(fault), "ok fault");
        ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
        ASSERT_TRUE(RunUntil([] { return Text().find("canceled") != std::string::npos; }, true));
        EXPECT_EQ(Text(), "RESET Kommando: \"isp\"\r\nPage 0 -OK\r\nPage 1  - Update canceled - Timeout\r\n");
        int dimmed = 1;
        GetCtrlAttribute(fw_panel, UPDATE_START, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 0);
        EXPECT_EQ(dlstatus, 0);
    }
}

// The resynchronisation waits 0.3 s for the boot loader's answer: this test runs on the real clock.
TEST_F(BootloaderUpdate, EepromErrorsAreCorrectedAndElevenStopTheTransfer) {
    tpx::UseRealClock();
    OpenAndLoad(1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_EEPD));
    ASSERT_EQ(sim().Command("fault eenak 2"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return dlstatus == 10; }));
    std::string eeprom(4096, '\xFF');
    for (int i = 0; i < 16; ++i) eeprom[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    EXPECT_EQ(Dump("eeprom"), eeprom);
    const std::string text = Text();
    EXPECT_EQ(text.substr(text.find("EE 0 ")).substr(0, 42), "EE 0 Korr .EE 0 Korr .EE 0 -OK\r\nEE 1 -OK\r\n");

    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_LOAD));
    ResetTextBox(fw_panel, UPDATE_TEXT, "");
    ASSERT_EQ(sim().Command("protocol bootloader"), "ok protocol");
    ASSERT_EQ(sim().Command("fault eenak 11"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return Text().find("Update End!") != std::string::npos; }, false, 20.0));
    const std::string end = "-Error\r\nUpdate End! Please check connection and restart the Update!";
    EXPECT_EQ(Text().substr(Text().size() - end.size()), end);
    // The transfer waits in its EEPROM step, START still dimmed; the user ends it with Ende.
    EXPECT_EQ(dlstatus, 8);
    int dimmed = 0;
    GetCtrlAttribute(fw_panel, UPDATE_START, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_ENDE));
    EXPECT_EQ(fw_panel, 0);
}

TEST_F(BootloaderUpdate, AnUnknownPageCodeStopsBeforeAnyPage) {
    OpenAndLoad(1);
    ASSERT_EQ(sim().Command("id " + DeviceSim::Quote("\x42\x6D\x64\x55")), "ok id");
    const size_t before = sim().Received().size();
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
    ASSERT_TRUE(RunUntil([] { return Text().find("canceled") != std::string::npos; }));
    EXPECT_EQ(Text().substr(loadText_.size()), "RESET Kommando: \"isp\"\r\n - Update canceled - Unknown page size\r\n");
    char info[256] = "";
    GetCtrlVal(fw_panel, UPDATE_INFO, info);
    EXPECT_EQ(std::string(info), "Chip:ATmega16\r\nFlash:16k\r\nBoot:1024 words\r\nPage:Unknown\r\n\r\nBlocks: 0");
    PumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(sim().Received().substr(before), "isp\r<");
}

// Images with a block of the second kind ask the board for its classes first.
TEST_F(BootloaderUpdate, ClassCheckTable) {
    struct Case {
        const char* name;
        std::string reply;
        int confirm;
        bool silentBoard;
        std::string sent;        // what the board received
        std::string popups;
        std::string text;        // after the load's lines
    };
    const std::string hwNo = "Firmwareupdate|Die Hardware-Klasse der Baugruppe stimmt nicht mit der geladenen Datei "
                             "überein. Ein Update ist nicht möglich.";
    const std::string swAsk = "Firmwareupdate|Die Software-Klasse der Baugruppe stimmt nicht mit der geladenen Datei "
                              "überein. Soll das Update trotzdem durchgeführt werden?";
    const std::string unknownAsk = "Firmwareupdate|Die Hardware-Klasse der Baugruppe konnte nicht ermittelt werden. "
                                   "Soll das Update trotzdem durchgeführt werden?";
    const std::string classes = "HW-Class der Baugruppe: 12\r\nSW-Class der Baugruppe: 34\r\n";
    const Case cases[] = {
        {"classes match", "EXTVER a b c d e f g 12 34\r", 0, false, "extvers\risp\r", "", classes},
        {"reply over two lines", "V a b c d\r\nEXTVER e f g 12 34\r", 0, false, "extvers\risp\r", "", classes},
        {"hardware differs", "EXTVER a b c d e f g 13 34\r", 1, false, "extvers\r", hwNo,
         "HW-Class der Baugruppe: 13\r\nSW-Class der Baugruppe: 34\r\n"},
        {"software differs, refused", "EXTVER a b c d e f g 12 35\r", 0, false, "extvers\r", swAsk,
         "HW-Class der Baugruppe: 12\r\nSW-Class der Baugruppe: 35\r\n"},
        {"software differs, accepted", "EXTVER a b c d e f g 12 35\r", 1, false, "extvers\risp\r", swAsk,
         "HW-Class der Baugruppe: 12\r\nSW-Class der Baugruppe: 35\r\n"},
        {"no reply, accepted", "", 1, true, "extvers\risp\r", unknownAsk, ""},
        {"no reply, refused", "", 0, true, "extvers\r", unknownAsk, ""},
        // The classes lie past the 255 bytes kept: unknown, so the hardware differs.
        {"reply past the buffer", "EXTVER " + std::string(300, 'x') + " a b c d e f 12 34\r", 1, false, "extvers\r",
         hwNo, ""},
    };
    OpenAndLoad(2, false);
    ASSERT_EQ(pg_info_class, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popups.clear();
        confirm_ = c.confirm;
        ResetTextBox(fw_panel, UPDATE_TEXT, "");
        const size_t before = sim().Received().size();
        ASSERT_EQ(sim().Command("protocol bootloader"), "ok protocol");
        ASSERT_EQ(sim().Command("prompt off"), "ok prompt");
        ASSERT_EQ(sim().Command("extvers " + DeviceSim::Quote(c.reply.empty() ? "-" : c.reply)), "ok extvers");
        ASSERT_EQ(sim().Command(c.silentBoard ? "fault silence on" : "fault silence off"), "ok fault");
        ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_START));
        const std::string sent = c.sent;
        const size_t popupCount = c.popups.empty() ? 0 : 1;
        ASSERT_TRUE(RunUntil([&] { return popups.size() == popupCount && Text() == c.text &&
                                          sim().Received().size() >= before + sent.size(); },
                             c.silentBoard));
        PumpUntil([] { return false; }, 0.05);   // nothing more goes out
        EXPECT_EQ(sim().Received().substr(before), sent);
        EXPECT_EQ(popups.empty() ? "" : popups[0], c.popups);
        EXPECT_EQ(Text(), c.text);
        dlstatus = -3;
    }
}

}  // namespace
}  // namespace dorvex_test
