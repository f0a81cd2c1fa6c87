// The AVR in-system programmer panel against a simulated AVR910 programmer: identification,
// fuse display, and a loader image programmed page by page into ATmega16 and ATmega8 chips.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/download_protocol.h"

namespace dorvex_test {
namespace {


// Takes the loader panel through connect, load, program, lock and erase, and checks the result in
// the panel's controls, in the bytes the simulated programmer received and in a dump of its flash.
// The fixture answers the file dialog with a word list it writes itself and collects the other
// popups as "title|message". The tests follow loader_status: 11 after a connect that found the
// programmer ready, 0 once programming has ended or the chip has refused. Load and program follow
// a connect, since the chip found there decides the page size.
class Isp : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(sim_->Command("protocol isp"), "ok protocol");
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            tpx::PopupAnswer answer;
            if (r.kind == tpx::PopupKind::FileSelect) {
                answer.result = VAL_EXISTING_FILE_SELECTED;
                answer.text = (dir_ / "loader.rom").string();
            } else {
                popups.push_back(r.title + "|" + r.message);
            }
            return answer;
        });
        // The loader image as a word list, made from the ATmega16 build.
        image_ = ReadFile(kFixtures / "avr_kind1.bin");
        // An odd image gets one FF, the value of erased flash, so the loop below can read
        // image_[at + 1] for the last word too.
        if (image_.size() % 2) image_ += '\xFF';
        std::string rom;
        for (size_t at = 0; at < image_.size(); at += 2) {
            char line[32];
            // Addresses count words and the low byte comes first: bytes 34 12 at offset 0 become
            // "000000:1234". The unsigned casts keep a byte such as FF from turning into a
            // negative value that would spoil the four digits.
            std::snprintf(line, sizeof line, "%06X:%04X\r\n", static_cast<unsigned>(at / 2),
                          static_cast<unsigned char>(image_[at]) | static_cast<unsigned char>(image_[at + 1]) << 8);
            rom += line;
        }
        WriteFile("loader.rom", rom);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOADER));
        ASSERT_NE(p_loader, 0);
    }
    void TearDown() override {
        if (p_loader) tpx::Click(p_loader, LOADER_CB_LOADERQUIT);
        DorvexTest::TearDown();
    }
    std::string Str(int control) const {
        char text[64] = "";
        GetCtrlVal(p_loader, control, text);
        return text;
    }
    // Returns on 0 as well as on 11 so that a refused chip ends the wait. A test that needs a
    // ready programmer asserts 11 itself.
    void Connect() {
        ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_CONNECT));
        ASSERT_TRUE(PumpUntil([] { return loader_status == 11 || loader_status == 0; }));
    }
    // Reads the chip through the simulator's own command instead of the panel, so the check does
    // not depend on the code under test. EXPECT is used because a fatal assertion cannot stand in
    // a function that returns a value.
    std::string Flash() {
        const std::string file = (dir_ / "flash.dump").string();
        EXPECT_EQ(sim_->Command("dump flash " + file), "ok dump");
        return ReadFile(file);
    }

    DeviceSim* sim_ = nullptr;
    std::string image_;
};

TEST_F(Isp, ProgramsAnATmega16AndAnATmega8WithTheirPageSizes) {
    for (const char* chip : {"atmega16", "atmega8"}) {
        SCOPED_TRACE(chip);
        ASSERT_EQ(sim_->Command("protocol isp"), "ok protocol");
        // The chip is chosen before Connect(), which is when the panel reads the signature.
        ASSERT_EQ(sim_->Command(std::string("chip ") + chip), "ok chip");
        Connect();
        ASSERT_EQ(loader_status, 11);
        EXPECT_EQ(Str(LOADER_STR_CHIP), std::string(chip) == "atmega16" ? "ATmega16" : "ATmega8");
        ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOAD));
        ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_PROGRAM));
        ASSERT_TRUE(PumpUntil([] { return loader_status == 0; }));
        const std::string flash = Flash();
        const size_t pageBytes = std::string(chip) == "atmega16" ? 128 : 64;
        // Rounds up to whole pages: 300 bytes would need 3 pages of 128 or 5 of 64, and the unused
        // tail of the last page is expected as FF.
        const size_t pages = (image_.size() + pageBytes - 1) / pageBytes;
        std::string expected = image_ + std::string(pages * pageBytes - image_.size(), '\xFF');
        EXPECT_EQ(flash.substr(0, expected.size()), expected);
        EXPECT_EQ(flash.substr(expected.size()), std::string(flash.size() - expected.size(), '\xFF'));
        int last = -1;
        GetCtrlVal(p_loader, LOADER_LAST_PAGE, &last);
        EXPECT_EQ(last, static_cast<int>(pages) - 1);
        // The programmer leaves programming mode at the end.
        EXPECT_EQ(sim_->Received().back(), 'L');
    }
}

// Each load describes its image alone: after the ATmega16 loader, a three-word image programs
// its one page and leaves the rest of the chip erased.
TEST_F(Isp, ASmallLoadAfterALargeOneProgramsOnlyItsOwnPage) {
    Connect();
    ASSERT_EQ(loader_status, 11);
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOAD));
    int last = -1;
    GetCtrlVal(p_loader, LOADER_LAST_PAGE, &last);
    // The first load must reach past page 0, or a page count left over from it could not show up
    // below.
    ASSERT_GT(last, 0);
    WriteFile("loader.rom", "000000:1234\r\n000001:5678\r\n000002:9ABC\r\n");
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOAD));
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_PROGRAM));
    ASSERT_TRUE(PumpUntil([] { return loader_status == 0; }));
    GetCtrlVal(p_loader, LOADER_LAST_PAGE, &last);
    EXPECT_EQ(last, 0);
    const std::string flash = Flash();
    // Words are stored low byte first, so 1234 lands as 34 12. Three words fit in the first page,
    // hence last page 0.
    const std::string expected = std::string("\x34\x12\x78\x56\xBC\x9A", 6);
    EXPECT_EQ(flash.substr(0, 6), expected);
    EXPECT_EQ(flash.substr(6), std::string(flash.size() - 6, '\xFF'));
}

TEST_F(Isp, SignatureFusesAndLockByteOfAnATmega16) {
    Connect();
    EXPECT_EQ(Str(LOADER_STR_SIG), "1E9403");
    EXPECT_EQ(Str(LOADER_STR_CHIP), "ATmega16");
    // The whole connect dialogue, in order. In AVR910 the P enters programming mode, so it has to
    // come before the signature, fuse and lock reads.
    EXPECT_EQ(sim_->Received(), "\x1BpPsFNQr");
    const struct {
        int control;
        int value;
    } numbers[] = {{LOADER_FUSE_LOW, 0xE1}, {LOADER_FUSE_HIGH, 0x99}, {LOADER_FUSE_EXT, 0xFF}, {LOADER_LOCK_BITS, 0xFC}};
    for (const auto& n : numbers) {
        int value = -1;
        GetCtrlVal(p_loader, n.control, &value);
        EXPECT_EQ(value, n.value);
    }
    // CKSEL0 (bit 0 of E1) unprogrammed, CKSEL1 programmed; bits 16-20 have no box.
    int checked = -1, visible = -1;
    // A programmed fuse bit is 0, so the box shows the inverse of the bit: E1 ends in 01, which
    // leaves box 0 clear and box 1 checked.
    GetCtrlVal(p_loader, LOADER_CB_FB_00, &checked);
    EXPECT_EQ(checked, 0);
    GetCtrlVal(p_loader, LOADER_CB_FB_01, &checked);
    EXPECT_EQ(checked, 1);
    GetCtrlAttribute(p_loader, LOADER_CB_FB_16, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    // Lock byte FC: flash bits 00, so "PROGVER_DIS"; both boot-lock groups 11.
    for (int control : {LOADER_RB_FLASH_PROGVER_DIS, LOADER_RB_BLB0_11, LOADER_RB_BLB1_11}) {
        GetCtrlVal(p_loader, control, &checked);
        EXPECT_EQ(checked, 1) << control;
    }
    // A click on a fuse box changes only that bit of the byte shown.
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_FB_00));
    int low = -1;
    GetCtrlVal(p_loader, LOADER_FUSE_LOW, &low);
    // Checking box 0 programs bit 0, which takes E1 to E0 and leaves the upper seven bits alone.
    EXPECT_EQ(low, 0xE0);
}

TEST_F(Isp, LockRadiosBuildTheLockByteThatLockWritesAndClearErasesTheChip) {
    Connect();
    ASSERT_EQ(loader_status, 11);
    // From FC: flash bits to 11 (no protection), boot-lock group 0 to 01: 1111 0111.
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_RB_FLASH_NP));
    // The first click made FC into FF; this one sets bits 2 and 3 to 01, giving F7.
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_RB_BLB0_01));
    int value = -1;
    GetCtrlVal(p_loader, LOADER_LOCK_BITS, &value);
    EXPECT_EQ(value, 0xF7);
    // A choice must clear the old radio of its own group and leave the untouched group at 11.
    const struct {
        int control;
        int checked;
    } radios[] = {{LOADER_RB_FLASH_NP, 1},  {LOADER_RB_FLASH_PROGVER_DIS, 0}, {LOADER_RB_BLB0_01, 1},
                  {LOADER_RB_BLB0_11, 0},   {LOADER_RB_BLB1_11, 1}};
    for (const auto& r : radios) {
        GetCtrlVal(p_loader, r.control, &value);
        EXPECT_EQ(value, r.checked) << r.control;
    }

    const std::string connected = sim_->Received();
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOCK));
    EXPECT_EQ(sim_->WaitReceived(connected.size() + 2), connected + "l\xF7");

    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOAD));
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_PROGRAM));
    ASSERT_TRUE(PumpUntil([] { return loader_status == 0; }));
    // The flash must hold something first, or the erased state after the clear would prove
    // nothing.
    ASSERT_NE(Flash().substr(0, image_.size()), std::string(image_.size(), '\xFF'));
    const size_t programmed = sim_->Received().size();
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_CLEAR));
    EXPECT_EQ(sim_->WaitReceived(programmed + 1).substr(programmed), "e");
    const std::string flash = Flash();
    EXPECT_EQ(flash, std::string(flash.size(), '\xFF'));

    // The chip now reads back the lock byte written.
    Connect();
    GetCtrlVal(p_loader, LOADER_LOCK_BITS, &value);
    EXPECT_EQ(value, 0xF7);
}

TEST_F(Isp, AnUnknownChipHidesTheFusesAndIsNotProgrammed) {
    ASSERT_EQ(sim_->Command("chip unknown"), "ok chip");
    Connect();
    EXPECT_EQ(Str(LOADER_STR_CHIP), "Unknown Controller");
    for (int bit = 0; bit < 21; ++bit) {
        int visible = -1;
        // The box identifiers are taken to be evenly spaced; the step is the distance between the
        // first two.
        GetCtrlAttribute(p_loader, LOADER_CB_FB_00 + (LOADER_CB_FB_01 - LOADER_CB_FB_00) * bit, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0) << bit;
    }
    const size_t before = sim_->Received().size();
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_LOAD));
    ASSERT_TRUE(tpx::Click(p_loader, LOADER_CB_PROGRAM));
    // Comparing the whole list also shows that loading the file raised no message of its own.
    EXPECT_EQ(popups, std::vector<std::string>{"Error|Unbekannter Controller: Programmierung nicht möglich"});
    // The condition is never met, so this pumps for the full 0.05 s and gives a stray byte time to
    // arrive before the count is compared.
    PumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(sim_->Received().size(), before);
}

TEST_F(Isp, AChipThatRefusesProgrammingModeIsReported) {
    // Set before Connect(), so the refusal comes during the connect itself: the status falls back
    // to 0 and one message appears.
    ASSERT_EQ(sim_->Command("fault enter"), "ok fault");
    Connect();
    EXPECT_EQ(loader_status, 0);
    EXPECT_EQ(popups, std::vector<std::string>{"Error|Initialisierung Atmel Chip fehlgeschlagen"});
}

}  // namespace
}  // namespace dorvex_test
