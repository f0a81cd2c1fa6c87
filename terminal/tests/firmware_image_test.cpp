// The firmware image: loading the three file formats, stamping, the information block and
// the four export formats, checked whole and against srec_cat on real AVR and 8051 builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "dorvex_fixture.h"
#include "platform/win32/crt_format.h"
#include "terminal/firmware_image.h"

namespace dorvex_test {
namespace {


// Each test puts bytes into the global buffer pgdata, by SetImage() or by loading a file, calls
// one of the load, stamp or save functions, and compares the buffer, the written file and the
// message text as a whole. Image() and SetImage() are the view on pgdata and pglen, so a stamp
// that lengthens the image shows in the next Image(). The messages go to the text box of a real
// panel, which SetUp() loads and names in fw_text_panel and fw_text_control. They pile up there
// until ClearMessages(), so table tests clear before every case.
class FirmwareImage : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        ASSERT_EQ(Start(), 0);
        panel_ = LoadPanel(0, "dorvex.uir", UPDATE);
        fw_text_panel = panel_;
        fw_text_control = UPDATE_TEXT;
    }
    void TearDown() override {
        // The panel handle is dropped before the base class tears down, so that the global does
        // not go on naming this test's panel.
        fw_text_panel = 0;
        DorvexTest::TearDown();
    }

    // Asks for the length first and gives the buffer one byte more, because GetCtrlVal() also
    // writes the terminating zero; the last resize cuts that byte off again.
    static std::string Messages() {
        int length = 0;
        GetCtrlAttribute(fw_text_panel, UPDATE_TEXT, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(fw_text_panel, UPDATE_TEXT, text.data());
        text.resize(static_cast<size_t>(length));
        return text;
    }
    static void ClearMessages() { ResetTextBox(fw_text_panel, UPDATE_TEXT, ""); }

    static std::string Image() { return std::string(reinterpret_cast<const char*>(pgdata), static_cast<size_t>(pglen)); }
    // Fills the whole buffer with 0xFF first, so that the bytes behind the image are not left over
    // from an earlier case. The bytes must fit into pgdata; nothing here checks it.
    static void SetImage(const std::string& bytes) {
        std::memset(pgdata, 0xFF, sizeof pgdata);
        std::memcpy(pgdata, bytes.data(), bytes.size());
        pglen = static_cast<int>(bytes.size());
    }

    // Gives back the raw status of std::system(), where 0 means success. Commands run in the
    // current directory and therefore find the files the tests write under relative names.
    static int Shell(const std::string& command) { return std::system(command.c_str()); }

    int panel_ = 0;
};

// Runs the firmware's own CRC step over the bytes. The running value is the global bcs, which has
// to start at 0 and is left changed. The loop takes unsigned char so that bytes from 0x80 up are
// not passed as negative numbers.
std::string Crc16Of(const std::string& bytes) {
    bcs = 0;
    for (unsigned char c : bytes) crc_16(c);
    return win32::FormatA("0x%04X", bcs);
}

TEST_F(FirmwareImage, CrcOfAbcAndOfAStampedImageIncludingItsCrc) {
    EXPECT_EQ(Crc16Of("abc"), "0x9738");
    EXPECT_EQ(Crc16Of(""), "0x0000");
    SetImage(std::string("\x01\x02\x55\xAA\x66\xBB\x07\x08\x09", 9));
    // The stamp appends the CRC low byte first. A CRC run over the data and then over its own two
    // bytes in that order ends at 0, which lets a receiver check an image without knowing where
    // the CRC stands.
    ASSERT_EQ(save_pglen_crc(), 0);
    EXPECT_EQ(Crc16Of(Image()), "0x0000");
}

// Length marker: where it stands decides whether the image gets its length and CRC.
TEST_F(FirmwareImage, StampingByMarkerPlace) {
    struct Case {
        const char* name;
        std::string image;
        bool c51;
        // 0 means length and CRC were written, 2 means no CRC. With 2 the image still grows by two
        // bytes, which then hold 0xFF.
        int result;
        std::string stamped;   // the whole image afterwards, CRC field included
        std::string messages;
    };
    const std::string le("\x55\xAA\x66\xBB", 4), be("\xBB\x66\xAA\x55", 4);
    // A marker counts only if it starts after offset 0 and before the last four bytes. In 11 55 AA
    // 66 BB 22 it starts at 1, and 6 bytes plus 2 for the CRC give the length 8, written over the
    // marker as 08 00 00 00. The 8051 form writes 00 00 00 08 instead, but its CRC 0x9884 is still
    // stored low byte first, as 84 98. With two markers, 10 + 2 = 0x0C goes into the first and the
    // second stays as it was.
    const Case cases[] = {
        {"none", std::string("\x10\x20\x30\x40\x50\x60", 6), false, 2,
         std::string("\x10\x20\x30\x40\x50\x60\xFF\xFF", 8), "File without CRC Value!\r\n"},
        {"at offset 0", le + "\x01\x02", false, 2, le + std::string("\x01\x02\xFF\xFF", 4),
         "File without CRC Value!\r\n"},
        {"after the image's first byte, little-endian", "\x11" + le + "\x22", false, 0,
         std::string("\x11\x08\x00\x00\x00\x22\x62\x99", 8), "CRC Value=0x9962\r\n"},
        {"twice: length in the first, no CRC", "\x11" + le + le + "\x22", false, 2,
         "\x11" + std::string("\x0C\x00\x00\x00", 4) + le + std::string("\x22\xFF\xFF", 3),
         "File without CRC Value!\r\n"},
        {"8051 form, big-endian", "\x11" + be + "\x22", true, 0,
         std::string("\x11\x00\x00\x00\x08\x22\x84\x98", 8), "CRC Value=0x9884\r\n"},
        {"8051 marker in an AVR image", "\x11" + be + "\x22", false, 2,
         "\x11" + be + std::string("\x22\xFF\xFF", 3), "File without CRC Value!\r\n"},
        {"marker in the last four bytes is not searched", "\x11\x22" + le, false, 2,
         "\x11\x22" + le + std::string("\xFF\xFF", 2), "File without CRC Value!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        SetImage(c.image);
        EXPECT_EQ(c.c51 ? save_pglen_crc51() : save_pglen_crc(), c.result);
        EXPECT_EQ(Image(), c.stamped);
        EXPECT_EQ(Messages(), c.messages);
    }
}

TEST_F(FirmwareImage, CExportOfTwoWordsAndOfAnOddImage) {
    snprintf(avr_file, sizeof avr_file, "%s", "C:\\fw\\dev.hex");
    // Words are built low byte first, so 34 12 becomes 0x1234, and PG_LEN counts words, not bytes.
    SetImage(std::string("\x34\x12\x78\x56", 4));
    ASSERT_EQ(save_as_c("four.c"), 1);
    EXPECT_EQ(ReadFile("four.c"),
              "/* Programm: C:\\fw\\dev.hex*/\r\n#define PG_LEN 2\r\nconst unsigned int pgcode[PG_LEN]={\r\n"
              "0x1234, 0x5678  \r\n};\r\n");

    // Sixteen bytes end an item line by themselves; the closing line end then adds an empty line.
    // An odd byte count gets a last word filled with 0xFF, which PG_LEN counts.
    std::string bytes;
    // Bytes 0 to 15 make the eight words of one full line. Byte 0x10 is left alone and becomes the
    // low half of the ninth word, 0xFF10.
    for (int i = 0; i < 17; ++i) bytes += static_cast<char>(i);
    SetImage(bytes);
    ASSERT_EQ(save_as_c("odd.c"), 1);
    EXPECT_EQ(ReadFile("odd.c"),
              "/* Programm: C:\\fw\\dev.hex*/\r\n#define PG_LEN 9\r\nconst unsigned int pgcode[PG_LEN]={\r\n"
              "0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0x0B0A, 0x0D0C, 0x0F0E, \r\n"
              "0xFF10, \r\n};\r\n");
    // The export compiles as C with the image's words in it.
    WriteFile("main.c", "#include \"odd.c\"\nint main(void){return pgcode[8]==0xFF10 && PG_LEN==9 ? 0 : 1;}\n");
    // With -Werror a mere warning about the exported text fails the test, and the program runs
    // only if it compiled. It returns 0 when the filled last word and the word count are right.
    EXPECT_EQ(Shell("cc -Werror -o odd_c main.c && ./odd_c"), 0);
}

TEST_F(FirmwareImage, WordListRoundTripAndItsText) {
    // The list numbers words, not bytes: the second entry is 000001 although its bytes start at
    // offset 2. The fifth byte 9A is filled up to FF9A.
    SetImage(std::string("\x34\x12\x78\x56\x9A", 5));
    ASSERT_EQ(save_pg_file_as_rom("image.rom"), 1);
    EXPECT_EQ(ReadFile("image.rom"), "000000:1234\r\n000001:5678\r\n000002:FF9A\r\n");

    std::string bytes;
    // The fixed seed gives the same bytes in every run. The count of 3000 is even on purpose of
    // the comparison below: an odd image would come back one fill byte longer.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(random());
    SetImage(bytes);
    ASSERT_EQ(save_pg_file_as_rom("big.rom"), 1);
    controller_family = 1;   // loaded as it stands, without stamping
    ASSERT_EQ(load_pg_file("big.rom"), 1);
    EXPECT_EQ(Image(), bytes);
}

// Intel-hex reader: what each file gives, or the line that refuses it.
TEST_F(FirmwareImage, HexReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string image;     // with controller family 1 nothing is stamped
        std::string messages;
    };
    // The checksum brings the sum of all record bytes to 0 modulo 256: 02 + 11 + AA = BD, and BD +
    // 43 = 100. In the first case the bytes at 2 and 3 are in no record and read as FF. The record
    // cut short has a checksum that fits its bytes, so only its count refuses it. Address 0x3FFFE
    // is 262142, the first offset that would take the room kept for the CRC. The overlong line
    // would otherwise pass as an empty record with characters after it, so its length alone
    // refuses it.
    const Case cases[] = {
        {"end record with a line end, data after it still read",
         ":0200000011AA43\r\n:00000001FF\r\n:01000400BB40\r\n", 1, std::string("\x11\xAA\xFF\xFF\xBB", 5), ""},
        {"end record without a line end", ":03000000010203F7\n:00000001FF", 1, std::string("\x01\x02\x03", 3), ""},
        {"02 segment record moves by 16", ":020000020001FB\r\n:01000000AA55\r\n", 1,
         std::string(16, '\xFF') + "\xAA", ""},
        {"04 linear record moves by 64 KiB", ":020000040001F9\r\n:01000000AA55\r\n", 1,
         std::string(65536, '\xFF') + "\xAA", ""},
        {"flash address 0x08003000 loads at 0", ":020000040800F2\r\n:01300000AA25\r\n", 1, "\xAA", ""},
        {"empty lines and lower-case digits", "\r\n:01000000aa55\r\n\r\n", 1, "\xAA", ""},
        {"trailing blanks and tabs after the record", ":01000000AA55  \t \r\n:01000100BB43 \r\n", 1, "\xAA\xBB", ""},
        {"characters after the checksum are not the record's", ":01000000AA55FF00\r\n", 1, "\xAA", ""},
        {"bad hex digit in the data", ":01000000AG55\r\n", -1, "", "File:t.hex line 1: no hex record\r\n"},
        {"bad hex digit in the checksum", ":01000000AA5Z\r\n", -1, "", "File:t.hex line 1: no hex record\r\n"},
        {"bad checksum", ":0200000011AA44\r\n", -1, "", "File:t.hex line 1: checksum error\r\n"},
        {"not a record", ":01000000AA55\r\nhello\r\n", -1, "", "File:t.hex line 2: no hex record\r\n"},
        {"record cut short of its count", ":02000000AA54\r\n", -1, "", "File:t.hex line 1: no hex record\r\n"},
        {"upper address between the two windows", ":0200000400807A\r\n:01000000AA55\r\n", -1, "",
         "File:t.hex line 2: address outside the image\r\n"},
        {"just below the flash window", ":020000040800F2\r\n:012FFF00AA27\r\n", -1, "",
         "File:t.hex line 2: address outside the image\r\n"},
        {"past the buffer, CRC room included", ":020000040003F7\r\n:01FFFE00AA58\r\n", -1, "",
         "File:t.hex line 2: address outside the image\r\n"},
        {"line over 255 characters", ":" + std::string(256, '0') + "\r\n", -1, "",
         "File:t.hex line 1: line too long\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        controller_family = 1;
        WriteFile("t.hex", c.text);
        EXPECT_EQ(load_pg_file("t.hex"), c.result);
        // A refused file leaves an empty image even when earlier lines were good, as in the case
        // where a valid record stands before the line "hello".
        EXPECT_EQ(Image(), c.image);
        EXPECT_EQ(Messages(), c.messages);
    }
}

TEST_F(FirmwareImage, WordListAndBinaryRefusals) {
    struct Case {
        const char* file;
        std::string text;
        std::string messages;
    };
    const Case cases[] = {
        {"a.rom", "000000:1234\r\n\r\nnonsense\r\n", "File:a.rom line 3: no word entry\r\n"},
        {"b.rom", "000000:12\r\n", "File:b.rom line 1: no word entry\r\n"},
        {"c.rom", "01FFFF:1234\r\n", "File:c.rom line 1: address outside the image\r\n"},
        {"d.bin", std::string(PGDATA_IMAGE_LIMIT + 1, '\x5A'), "File:d.bin: larger than the image buffer\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClearMessages();
        WriteFile(c.file, c.text);
        EXPECT_EQ(load_pg_file(c.file), -1);
        EXPECT_EQ(pglen, 0);
        // A length of 0 would hide bytes left in the buffer. The first word of a.rom is valid, so
        // this shows that a refusal also wipes what was already read.
        EXPECT_EQ(pgdata[0], 0xFF);
        EXPECT_EQ(Messages(), c.messages);
    }
    // The largest image that still leaves room for the CRC loads.
    WriteFile("full.bin", std::string(PGDATA_IMAGE_LIMIT, '\x5A'));
    ClearMessages();
    // Without a marker there is no CRC, but that does not make the load a failure: the result is
    // still 1.
    EXPECT_EQ(load_pg_file("full.bin"), 1);
    EXPECT_EQ(Messages(), "File:full.bin load OK: 262142 Byte\r\nFile without CRC Value!\r\n");
}

// The largest image stamped twice (as the 8051 download stamps a loaded AVR image again): the first stamp
// fills the buffer with its CRC, the second finds no room and leaves the image as it is.
TEST_F(FirmwareImage, StampingAFullImageAgainFindsNoRoomForTheCrc) {
    std::string image(PGDATA_IMAGE_LIMIT, '\x5A');
    // One marker for each stamping function, placed so that they do not overlap. The first stamp
    // overwrites the little-endian one with the length, while the big-endian one at offset 9
    // survives. That gives save_pglen_crc51() a marker to find, so it is the missing room that
    // stops it.
    image.replace(1, 4, std::string("\x55\xAA\x66\xBB", 4));
    image.replace(9, 4, std::string("\xBB\x66\xAA\x55", 4));
    WriteFile("full.bin", image);
    ClearMessages();
    ASSERT_EQ(load_pg_file("full.bin"), 1);
    ASSERT_EQ(pglen, PGDATA_SIZE);
    const std::string stamped = Image();
    // 262142 + 2 = 262144 = 0x00040000, stored low byte first.
    EXPECT_EQ(stamped.substr(1, 4), std::string("\x00\x00\x04\x00", 4));  // the whole buffer's length
    EXPECT_EQ(Crc16Of(stamped), "0x0000");
    ClearMessages();
    EXPECT_EQ(save_pglen_crc51(), 2);
    EXPECT_EQ(save_pglen_crc(), 2);
    EXPECT_EQ(pglen, PGDATA_SIZE);
    // Covers the marker at offset 9 as well: no length may be written there when the CRC does not
    // fit.
    EXPECT_EQ(Image(), stamped);
    EXPECT_EQ(Messages(), "File without CRC Value!\r\nFile without CRC Value!\r\n");
}

TEST_F(FirmwareImage, AvrFamilyLoaderTextsAndEmptyFiles) {
    struct Case {
        const char* file;
        std::string text;
        int result;
        std::string messages;
    };
    // Three bytes count as empty, and a wrong extension is reported although the file has content.
    // A missing file and a name of blanks give 0 without any message.
    const Case cases[] = {
        {"short.bin", "abc", 0, "File empty\r\n"},
        {"image.txt", "abcdef", 0, "Unknown file type\r\n"},
        {"no_such.hex", "", 0, ""},
        {"  ", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClearMessages();
        // An empty text stands for a file that must not exist, so none is written.
        if (!c.text.empty()) WriteFile(c.file, c.text);
        EXPECT_EQ(load_pg_file(c.file), c.result);
        EXPECT_EQ(pglen, 0);
        EXPECT_EQ(Messages(), c.messages);
    }
    // The 8051 family loads an empty file without a word.
    controller_family = 1;
    WriteFile("empty.bin", "");
    ClearMessages();
    EXPECT_EQ(load_pg_file("empty.bin"), 1);
    EXPECT_EQ(Messages(), "");
}

// An information block that begins near the end of a full buffer is read only as far as the
// buffer goes.
TEST_F(FirmwareImage, InformationBlockAtTheBufferEnd) {
    std::string bytes(PGDATA_IMAGE_LIMIT, '\0');
    // The signature takes 4 bytes and the unused field 4 more, so the build number falls on the
    // last two bytes of the file. The hardware class lies 90 bytes into the block, well past the
    // end of the buffer, and is therefore expected as 0xFFFF.
    bytes.replace(PGDATA_IMAGE_LIMIT - 10, 4, "\x99\xDD\x77\xCC");
    bytes[PGDATA_IMAGE_LIMIT - 2] = 0x39;   // build 0x..39, low byte
    WriteFile("edge.bin", bytes);
    ASSERT_EQ(load_pg_file("edge.bin"), 1);
    EXPECT_EQ(pg_info_class, 1);
    EXPECT_EQ(pg_info_hwc, 0xFFFFu);
}

// The AVR builds: the loader's report, the stamp as srec_cat computes it, and srec_cat reading
// our hex export, and its offset image at the flash window loading at 0.
TEST_F(FirmwareImage, AvrBuildsAgainstSrecCat) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        const fs::path stem = kFixtures / ("avr_kind" + std::to_string(kind));
        const std::string bin = ReadFile(stem.string() + ".bin");
        // The information block and the marker alone take 94 + 4 = 98 bytes, so a real build has
        // to be larger than this.
        ASSERT_GT(bin.size(), 100u);
        fs::copy_file(stem.string() + ".hex", "dev.hex", fs::copy_options::overwrite_existing);
        // Only dev.hex is loaded by name; the EEPROM file of the same stem beside it is picked up
        // along with it. Both names are used again for the second kind, hence the overwriting.
        fs::copy_file(stem.string() + ".eep", "dev.eep", fs::copy_options::overwrite_existing);
        ClearMessages();
        ASSERT_EQ(load_pg_file("dev.hex"), 1);
        ASSERT_EQ(pglen, static_cast<int>(bin.size()) + 2);
        EXPECT_EQ(eelen, 16u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(eedata), 16),
                  std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));

        // srec_cat's CRC of the image with its length written gives our two stamp bytes.
        WriteFile("lengthed.bin", Image().substr(0, static_cast<size_t>(pglen - 2)));
        // The input ends before the CRC, and the address pglen - 2 makes srec_cat put its own CRC
        // exactly there, low byte first. The option -xmodem starts the sum at 0, as bcs is
        // started, and -least_to_most takes the low bit of every byte first.
        ASSERT_EQ(Shell(win32::FormatA("srec_cat lengthed.bin -binary -crc16-l-e %d -xmodem -poly 0x8005 "
                                       "-least_to_most -o srec.bin -binary",
                                       pglen - 2)),
                  0);
        EXPECT_EQ(ReadFile("srec.bin"), Image());
        std::string crc = win32::FormatA("0x%04X", pgdata[pglen - 2] | (pgdata[pglen - 1] << 8));
        const std::string suffix = kind == 2 ? " (Selvaro)" : "";
        // The sizes are those of the files, without the two CRC bytes. The order is fixed too:
        // program, EEPROM, CRC, then the fields of the information block.
        EXPECT_EQ(Messages(), "File:dev.hex load OK: " + std::to_string(pglen - 2) +
                                  " Byte\r\nFile:dev.eep load OK: 16 Byte\r\nCRC Value=" + crc +
                                  "\r\nBuild: 4711\r\nDate: Dec 14 2026\r\nTime: 18:30:00\r\nInfo: dorvex test image\r\n"
                                  "HW-Class" + suffix + ": 12\r\nSW-Class" + suffix + ": 34\r\n");
        EXPECT_EQ(pg_info_class, kind == 2 ? 1 : 0);

        // srec_cat reads our hex export as our binary export.
        const std::string stamped = Image();
        ASSERT_EQ(save_pg_file_as_hex("ours.hex"), 1);
        ASSERT_EQ(save_pg_file_as_bin("ours.bin"), 1);
        EXPECT_EQ(ReadFile("ours.bin"), stamped);
        ASSERT_EQ(Shell("srec_cat ours.hex -intel -o theirs.bin -binary"), 0);
        EXPECT_EQ(ReadFile("theirs.bin"), stamped);

        // The binary moved to the flash window by srec_cat loads at 0.
        ASSERT_EQ(Shell("srec_cat " + stem.string() + ".bin -binary -offset 0x08003000 -o window.hex -intel"), 0);
        ASSERT_EQ(load_pg_file("window.hex"), 1);
        EXPECT_EQ(Image(), stamped);
    }
}

TEST_F(FirmwareImage, HexExportAbove64KiBCarriesSegmentRecords) {
    std::string bytes;
    std::mt19937 random(11);
    // 70000 bytes go 4464 past the first 64 KiB, so the export has to change the upper address
    // once.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(random());
    SetImage(bytes);
    ASSERT_EQ(save_pg_file_as_hex("large.hex"), 1);
    const std::string text = ReadFile("large.hex");
    // A large image starts with a type 04 record even for upper address 0. The record has 15
    // characters and the line end 2, which makes 17.
    EXPECT_EQ(text.substr(0, 17), ":020000040000FA\r\n");
    // The record for upper address 1 must stand directly before the first data of the second 64
    // KiB, whose 16-bit address starts at 0000 again.
    EXPECT_NE(text.find("\r\n:020000040001F9\r\n:10000000"), std::string::npos);
    ASSERT_EQ(Shell("srec_cat large.hex -intel -o large.bin -binary"), 0);
    EXPECT_EQ(ReadFile("large.bin"), bytes);
    controller_family = 1;
    ASSERT_EQ(load_pg_file("large.hex"), 1);
    EXPECT_EQ(Image(), bytes);

    // A small image keeps the plain record form.
    SetImage(std::string("\x01\x02\x03", 3));
    ASSERT_EQ(save_pg_file_as_hex("small.hex"), 1);
    EXPECT_EQ(ReadFile("small.hex"), ":03000000010203F7\r\n:00000001FF\r\n");
}

TEST_F(FirmwareImage, C51BuildStampsBigEndianAsSrecCatDoes) {
    controller_family = 1;
    ASSERT_EQ(load_pg_file((kFixtures / "c51.hex").c_str()), 1);
    // Taken before stamping, which adds two bytes to pglen. Family 1 loads without a stamp, so
    // this is the plain size of the build.
    const int length = pglen;
    ASSERT_EQ(save_pglen_crc51(), 0);
    // Looks for the length as four bytes, high byte first. The two upper bytes are taken as 0,
    // which holds for images below 64 KiB; a length of 200 would be searched as 00 00 00 CA. The
    // explicit count keeps the zero bytes in the string.
    const size_t marker = Image().find(std::string("\x00\x00", 2) + static_cast<char>((length + 2) >> 8) +
                                       static_cast<char>((length + 2) & 0xFF));
    EXPECT_NE(marker, std::string::npos);
    WriteFile("lengthed.bin", Image().substr(0, static_cast<size_t>(pglen - 2)));
    // Only the length is big-endian in the 8051 form. The CRC stays low byte first, so the
    // srec_cat options are the same as for the AVR builds.
    ASSERT_EQ(Shell(win32::FormatA("srec_cat lengthed.bin -binary -crc16-l-e %d -xmodem -poly 0x8005 "
                                   "-least_to_most -o srec.bin -binary",
                                   pglen - 2)),
              0);
    EXPECT_EQ(ReadFile("srec.bin"), Image());
}

}  // namespace
}  // namespace dorvex_test
