// The text flash download from the firmware panel's FLASH button against a device that takes
// "dlval" lines: the exact command sequence, the padded tail and the time-out.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"

namespace dorvex_test {
namespace {

// Runs a text flash download by clicking FLASH on the firmware panel and checks what the simulated
// device received and stored. SetUp writes the port to dorvex.ini and starts the simulator before
// the program, then switches the simulator to the text protocol and opens the panel. A test calls
// SetImage before it clicks, as the expected text from Lines is built from the same pgdata. The
// time-out is reached by moving the test clock, not by waiting.
class TextFlash : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(sim_->Command("protocol textflash"), "ok protocol");
        ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
        ASSERT_NE(fw_panel, 0);
    }
    void TearDown() override {
        // A test that closed the panel itself leaves fw_panel at 0, and there is nothing left to
        // stop.
        if (fw_panel) fw_stop();
        DorvexTest::TearDown();
    }
    static std::string SetImage(int length) {
        // The whole buffer is set first, so the bytes behind the image are 0xFF and nothing
        // remains of an earlier test's image.
        std::memset(pgdata, 0xFF, sizeof pgdata);
        // Modulo 256 this pattern repeats only after 256 bytes, so swapped or shifted lines show
        // up.
        for (int i = 0; i < length; ++i) pgdata[i] = static_cast<unsigned char>(i * 7 + 3);
        pglen = length;
        return std::string(reinterpret_cast<char*>(pgdata), static_cast<size_t>(length));
    }
    // Needs SetImage first: it reads pgdata in steps of 8, so up to 7 bytes past length, where the
    // 0xFF padding lies.
    static std::string Lines(int length) {
        std::string lines = "DLSTART\r";
        for (int offset = 0; offset < length; offset += 8) {
            char line[64];
            unsigned char b[8];
            for (int i = 0; i < 8; ++i) b[i] = pgdata[offset + i];
            std::snprintf(line, sizeof line, "dlval %05X %02X %02X %02X %02X %02X %02X %02X %02X\r", offset, b[0], b[1],
                          b[2], b[3], b[4], b[5], b[6], b[7]);
            lines += line;
            // The first sector ends after the line at offset 504. An image that fills its last
            // sector therefore ends with two DLSECEND lines, this one and the closing one.
            if ((offset + 8) % 512 == 0) lines += "DLSECEND\r";
        }
        return lines + "DLSECEND\r";
    }
    std::string Flash() {
        const std::string file = (dir_ / "flash.dump").string();
        EXPECT_EQ(sim_->Command("dump flash " + file), "ok dump");
        return ReadFile(file);
    }
    static std::string Text() {
        char text[4096] = "";
        GetCtrlVal(fw_panel, UPDATE_TEXT, text);
        return text;
    }
    DeviceSim* sim_ = nullptr;
};

TEST_F(TextFlash, ImageOf1024BytesGoesAsTwoSectors) {
    const std::string image = SetImage(1024);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_FLASH));
    const std::string expected = Lines(1024);
    // Counts the helper's own lines: the start, 1024 / 8 = 128 data lines, two sector ends and the
    // closing line.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\r'), 1 + 128 + 2 + 1);
    EXPECT_EQ(sim_->WaitReceived(expected.size()), expected);
    EXPECT_FALSE(fw_flash_running());
    // The 8 bytes after the image must still be 0xFF, so nothing was written past its end.
    EXPECT_EQ(Flash().substr(0, 1032), image + std::string(8, '\xFF'));
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(active_download, &textflash_protocol);   // until the panel closes
    int visible = 1;
    GetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    // The bar skips lines within a frame, never the last one.
    int progress = 0;
    GetCtrlVal(fw_panel, UPDATE_FORTSCHRITT, &progress);
    // The offset of the last line, 1024 - 8.
    EXPECT_EQ(progress, 1016);
}

TEST_F(TextFlash, TheLastLineCarriesFFBeyondTheImage) {
    const std::string image = SetImage(21);
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_FLASH));
    const std::string expected = Lines(21);
    // Offset 0x10 is the third line: byte 16 is 16 * 7 + 3 = 115 = 0x73, byte 20 is 143 = 0x8F,
    // then three bytes of padding. The 45 characters are 36 for this line and 9 for the closing
    // one.
    ASSERT_EQ(expected.substr(expected.size() - 45), "dlval 00010 73 7A 81 88 8F FF FF FF\rDLSECEND\r");
    EXPECT_EQ(sim_->WaitReceived(expected.size()), expected);
    EXPECT_EQ(Flash().substr(0, 24), image + std::string(3, '\xFF'));
}

TEST_F(TextFlash, ASilentDeviceEndsTheWaitAfterFiveSeconds) {
    SetImage(64);
    ASSERT_EQ(sim_->Command("fault silence on"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_FLASH));
    tpx::AdvanceClock(4.9);
    EXPECT_TRUE(fw_flash_running());
    // Brings the wait to 5.2 seconds, just past the limit.
    tpx::AdvanceClock(0.3);
    EXPECT_FALSE(fw_flash_running());
    EXPECT_EQ(Text(), " - Flash canceled - Timeout\r\n");
    EXPECT_EQ(sim_->WaitReceived(8), "DLSTART\r");
}

TEST_F(TextFlash, ClosingThePanelEndsTheWait) {
    SetImage(64);
    ASSERT_EQ(sim_->Command("fault silence on"), "ok fault");
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_FLASH));
    // The clock has not been moved since the click on FLASH, so it is the closing that ends the
    // wait and not the time-out.
    ASSERT_TRUE(tpx::Click(fw_panel, UPDATE_ENDE));
    EXPECT_EQ(fw_panel, 0);
    EXPECT_FALSE(fw_flash_running());
    EXPECT_EQ(active_download, nullptr);
}

}  // namespace
}  // namespace dorvex_test
