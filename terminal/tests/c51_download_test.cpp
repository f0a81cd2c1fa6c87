// The 8051 download from the main panel's firmware buttons against a simulated serial boot
// loader: the records on the wire, the texts shown, the programmed flash and the stamped copy.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"

namespace dorvex_test {
namespace {


// A command record as the boot loader reads it.
std::string Record(int type, unsigned address, const std::string& data) {
    // The longest piece built here is the record head: a colon and eight hex digits, nine
    // characters plus the terminator.
    char text[16];
    // The checksum covers the length, both address bytes and the type as well as the data, so each
    // part of the head is added before the data loop.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string out = text;
    for (unsigned char c : data) {
        std::snprintf(text, sizeof text, "%02X", c);
        out += text;
        sum += c;
    }
    // The checksum makes all the bytes of the record add up to a multiple of 256. For type 5 with
    // data 0F 00 the sum is 02+05+0F = 0x16, so EA is sent. The outer mask turns 0x100 into 00
    // when the sum is already a multiple.
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return out + text;
}

class C51Download : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n[CONTROLLER]\nTyp = 1\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(controller_family, 1);
        ASSERT_EQ(sim_->Command("protocol 8051"), "ok protocol");
        // The handler reads chosen_ when the file dialog opens, so a test must set it before
        // clicking the loader button. Other popups get the default answer.
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            tpx::PopupAnswer answer;
            if (r.kind == tpx::PopupKind::FileSelect) {
                answer.result = VAL_EXISTING_FILE_SELECTED;
                answer.text = chosen_;
            }
            return answer;
        });
    }
    void TearDown() override {
        // A test may end with the download panel still open, so the download is stopped before the
        // base fixture is taken down.
        if (fw_c51) fw_c51_stop();
        DorvexTest::TearDown();
    }
    // Chooses the file through the loader button and lets the download run.
    void Download(const std::string& name) {
        chosen_ = (dir_ / name).string();
        ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
        ASSERT_NE(fw_c51, 0);
        // The result of the wait is not checked here. A download that stalls shows itself
        // afterwards by a dlstep other than 0.
        PumpUntil([] { return dlstep == 0; }, 10.0);
    }
    // Static, so that wait conditions without a capture can call it.
    static std::string Text() {
        char text[16384] = "";
        GetCtrlVal(fw_c51, UPDATE_C51_TEXT, text);
        return text;
    }
    std::string Flash() {
        const std::string file = (dir_ / "flash.dump").string();
        // The simulator acknowledges a command after carrying it out, so the file is read only
        // after the answer.
        EXPECT_EQ(sim_->Command("dump flash " + file), "ok dump");
        return ReadFile(file);
    }
    // An image of `length` bytes once stamped: the marker at 4, counting bytes around it.
    static void WriteImage(const std::string& name, int length) {
        std::string bytes;
        // The file is two bytes short of the wanted length because stamping appends a two-byte
        // CRC: 38 bytes on disk become pglen 40.
        for (int i = 0; i < length - 2; ++i) bytes += static_cast<char>(0x30 + i);
        bytes.replace(4, 4, "\xBB\x66\xAA\x55");
        WriteFile(name, bytes);
    }

    DeviceSim* sim_ = nullptr;
    std::string chosen_;
};

TEST_F(C51Download, RecordsAndTextsOfA40ByteImage) {
    WriteImage("img40.bin", 40);
    Download("img40.bin");
    EXPECT_EQ(dlstep, 0);
    ASSERT_EQ(pglen, 40);
    const std::string image(reinterpret_cast<char*>(pgdata), 40);
    std::string wire = "\r\rUU";
    // These two literals check Record itself, since the rest of the expected wire is built with
    // it.
    EXPECT_EQ(Record(0x05, 0, std::string("\x0F\x00", 2)), ":020000050F00EA\r\n");
    EXPECT_EQ(Record(0x03, 0, "\x07"), ":0100000307F5\r\n");
    for (const char* query : {"\x0F\x00", "\x07\x00", "\x00\x00", "\x00\x01", "\x00\x02", "\x00\x03", "\x0B\x00",
                              "\x0E\x00", "\x0E\x00", "\x07\x02", "\x07\x01", "\x07\x01"})
        wire += Record(0x05, 0, std::string(query, 2));
    // The end address 0x0028 in the second record is 40, the length of the stamped image.
    wire += Record(0x03, 0, "\x07") + Record(0x04, 0, std::string("\x00\x00\x00\x28\x01", 5));
    // Blocks carry 16 bytes each. The third has only 8 image bytes left and is filled up with FF,
    // which is also what the flash must hold at 40 to 47.
    wire += Record(0x00, 0, image.substr(0, 16)) + Record(0x00, 16, image.substr(16, 16)) +
            Record(0x00, 32, image.substr(32) + std::string(8, '\xFF'));
    wire += Record(0x03, 0, std::string("\x06\x00\x00", 3)) + Record(0x03, 0, std::string("\x03\x01\x00\x00", 4));
    EXPECT_EQ(sim_->WaitReceived(wire.size()), wire);

    // bcs accumulates across calls and must start at 0. The sum runs over 38 bytes, leaving out
    // the CRC stored in the last two. It uses the program's own routine, so this checks the text
    // shown, not the polynomial.
    bcs = 0;
    for (int i = 0; i < 38; ++i) crc_16(pgdata[i]);
    char crc[40];
    std::snprintf(crc, sizeof crc, "CRC Value=0x%04X\r\n", bcs);
    EXPECT_EQ(Text(), std::string(crc) +
                          "DLVERS=2A\r\nDLID=58 D7 D8 D9 DA\r\nHWBYTE=7F\r\nBOOTID=1010\r\nSBV=FE\r\nBSB=FD\r\n"
                          "EXTR=FD\r\nERASE...\r\nERASE OK\r\nCheck ERASE...\r\nCheck ERASE OK\r\n"
                          "Block=1 von 3\r\nBlock=2 von 3\r\nBlock=3 von 3\r\nBSB=00\r\n");
    EXPECT_EQ(Flash().substr(0, 48), image + std::string(8, '\xFF'));
}

TEST_F(C51Download, A48ByteImageCountsFourBlocksInItsLines) {
    WriteImage("img48.bin", 48);
    Download("img48.bin");
    const std::string text = Text();
    const size_t blocks = text.find("Block=");
    ASSERT_NE(blocks, std::string::npos);
    // The expected total follows length / 16 + 1: 40 gives 3 and 48 gives 4, although 48 bytes
    // fill exactly three blocks and the last line therefore reads 3 von 4.
    EXPECT_EQ(text.substr(blocks), "Block=1 von 4\r\nBlock=2 von 4\r\nBlock=3 von 4\r\nBSB=00\r\n");
}

TEST_F(C51Download, SdccBuildEndsInFlashAndItsStampedCopyAsSrecCatReadsIt) {
    fs::copy_file(kFixtures / "c51.hex", dir_ / "c51.hex");
    Download("c51.hex");
    ASSERT_EQ(dlstep, 0);
    const std::string image(reinterpret_cast<char*>(pgdata), static_cast<size_t>(pglen));
    EXPECT_EQ(Flash().substr(0, image.size()), image);
    // srec_cat must be installed; without it the command returns nonzero and the test fails here.
    ASSERT_EQ(std::system("srec_cat CRC_c51.hex -intel -o copy.bin -binary"), 0);
    EXPECT_EQ(ReadFile("copy.bin"), image);
    // The CRC is cut off and srec_cat appends its own at the same offset, low byte first, which
    // checks the program's CRC against an independent implementation.
    WriteFile("lengthed.bin", image.substr(0, image.size() - 2));
    ASSERT_EQ(std::system(("srec_cat lengthed.bin -binary -crc16-l-e " + std::to_string(image.size() - 2) +
                           " -xmodem -poly 0x8005 -least_to_most -o srec.bin -binary")
                              .c_str()),
              0);
    EXPECT_EQ(ReadFile("srec.bin"), image);
}

TEST_F(C51Download, AnErrorLetterStallsUntilEnde) {
    WriteImage("img40.bin", 40);
    ASSERT_EQ(sim_->Command("fault corrupt 1"), "ok fault");
    chosen_ = (dir_ / "img40.bin").string();
    // Clicked directly, because Download would wait for a dlstep of 0 that this stall never
    // reaches.
    ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
    const std::string first = "\r\rUU" + Record(0x05, 0, std::string("\x0F\x00", 2));
    EXPECT_EQ(sim_->WaitReceived(first.size()), first);
    // The condition is never true, so this just runs the event loop for a while, giving a retry or
    // a next query time to appear.
    PumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(dlstep, 11);
    EXPECT_EQ(sim_->Received(), first);
    ASSERT_TRUE(tpx::Click(fw_c51, UPDATE_C51_ENDE));
    EXPECT_EQ(fw_c51, 0);
    EXPECT_EQ(dlstep, 0);
    EXPECT_EQ(active_download, nullptr);
}

// Block lines reach the text box at the panel's frame rate: a device that stops answering
// still shows the last block that went out.
TEST_F(C51Download, AStallAfterABlockStillShowsItsLineAtTheNextFrame) {
    WriteImage("img40.bin", 40);
    // Twelve queries, the erase and its check, then the first block pass; the second is refused.
    ASSERT_EQ(sim_->Command("fault corrupt 1 after 15"), "ok fault");
    chosen_ = (dir_ / "img40.bin").string();
    ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
    ASSERT_TRUE(PumpUntil([] { return dlstep == 151 && Text().find("Check ERASE OK") != std::string::npos; }));
    // pgdata holds this image only once the click has loaded it, so the expected record cannot be
    // built earlier.
    const std::string secondBlock = Record(0x00, 16, std::string(reinterpret_cast<char*>(pgdata) + 16, 16));
    PumpUntil([&] { return sim_->Received().find(secondBlock) != std::string::npos; });
    PumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(dlstep, 151);
    // Moving the clock on makes the next frame due, which brings out the pending line. Block 2 is
    // listed although it was refused: a line means sent, not accepted.
    tpx::AdvanceClock(0.1);
    const std::string text = Text();
    EXPECT_EQ(text.substr(text.find("Check ERASE OK")), "Check ERASE OK\r\nBlock=1 von 3\r\nBlock=2 von 3\r\n");
}

// Images that cannot be programmed stop before the first byte: the erase would empty the chip.
TEST_F(C51Download, UnusableImagesSendNothing) {
    WriteFile("empty.hex", "");
    // The file alone is one byte under 64 KiB; the two CRC bytes bring it to 65537, one over the
    // limit.
    WriteFile("huge.bin", std::string(65535, '\x11'));
    const struct {
        const char* file;
        std::string text;
    } cases[] = {
        {"missing.hex", "File:\"" + (dir_ / "missing.hex").string() + "\" not found\r\n"},
        {"empty.hex", "File empty\r\n"},
        {"huge.bin", "File:\"" + (dir_ / "huge.bin").string() + "\" larger than 64 KiB\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        chosen_ = (dir_ / c.file).string();
        ASSERT_TRUE(tpx::Click(mainpanel, DX_AVR));
        EXPECT_EQ(Text(), c.text);
        // Closing the panel gives the next case a fresh text box, as each text is compared whole.
        ASSERT_TRUE(tpx::Click(fw_c51, UPDATE_C51_ENDE));
    }
    PumpUntil([] { return false; }, 0.1);
    // One check covers all three cases, since the simulator keeps everything received since the
    // test began.
    EXPECT_EQ(sim_->Received(), "");
}

}  // namespace
}  // namespace dorvex_test
