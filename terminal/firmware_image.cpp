// The firmware image in memory: loading binary, Intel-hex and word-list files into it, its
// information block, the length and CRC stamps, and the four file formats it is saved in.
#include "terminal/firmware_image.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/serial_link.h"

// Holds one firmware image and its EEPROM data, and turns files into them and back. load_pg_file
// wipes both buffers, picks a reader by the file's extension, then tries the EEPROM file of the
// same name; a damaged file empties everything again. For controller family 0 it goes on to stamp
// length and CRC, read the information block and prepare the update. The save functions write the
// buffer as it stands then, stamp included. The buffers, their lengths and the CRC register bcs
// are globals, so only one image can be worked on at a time.
unsigned char pgdata[PGDATA_SIZE];
// Bytes of pgdata in use, counted from offset 0. Stamping raises it by the two CRC bytes.
int pglen;
unsigned char eedata[EEDATA_SIZE];
unsigned int eelen;
char avreename[260];
// Running CRC register of crc_16. It must be set to 0 before a new sum begins, and a second sum in
// between would spoil the first.
uint16_t bcs;

unsigned int pg_info_build;
// These three texts are copied at full width from the image and may lack a terminating zero; print
// them with a length limit.
char pg_info_date[20];
char pg_info_time[20];
char pg_info_info[40];
unsigned int pg_info_hwc;
unsigned int pg_info_swc;
unsigned char pg_info_class;

int fw_text_panel;
int fw_text_control;

void fw_show(const char* format, ...) {
    // Without a text panel the message is dropped, so the loaders also work with no window to
    // report to.
    if (fw_text_panel == 0) return;
    va_list args;
    va_start(args, format);
    std::string text = win32::VFormatA(format, args);
    va_end(args);
    SetCtrlVal(fw_text_panel, fw_text_control, text.c_str());
}

namespace {

constexpr int HEX_LINE_LIMIT = 255;

// Lines of an engine file, read in blocks; a line longer than the limit is reported as such
// without holding more of it.
class FirmwareLineReader {
public:
    FirmwareLineReader(int file, size_t limit) : file_(file), limit_(limit) {}

    // False at the end of the file. `tooLong` is set for a line over the limit.
    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        for (;;) {
            if (pos_ == size_) {
                int n = TPX_ReadFile(file_, block_, sizeof block_);
                // The last line may lack its line end: it is still returned as a line, and the
                // call after it reports the end.
                if (n <= 0) {
                    if (line.empty() && !tooLong) return false;
                    return true;
                }
                size_ = static_cast<size_t>(n);
                pos_ = 0;
            }
            char c = block_[pos_++];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            // The line may grow to limit + 1 characters, which leaves room for the '\r' of a line
            // of exactly limit characters. Past that, characters are dropped up to the next '\n',
            // so the line count stays right.
            if (line.size() > limit_) {
                tooLong = true;
                continue;
            }
            line += c;
        }
    }

private:
    int file_;
    size_t limit_;
    char block_[65536];
    size_t pos_ = 0, size_ = 0;
};

int FirmwareHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hexadecimal number of exactly `digits` characters; -1 when one is not a digit.
long FirmwareHexField(const std::string& text, size_t at, size_t digits) {
    // Checked before any character is read, so callers may pass a position near or past the end of
    // the line.
    if (at + digits > text.size()) return -1;
    long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = FirmwareHexDigit(text[at + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

int FirmwareFileType(const char* path) {
    // Takes the last dot, so "main.v2.hex" counts as .hex. The comparison ignores case, and 0
    // stands for an unknown type.
    const char* dot = std::strrchr(path, '.');
    if (!dot) return 0;
    if (strcasecmp(dot, ".bin") == 0) return 1;
    if (strcasecmp(dot, ".rom") == 0) return 2;
    if (strcasecmp(dot, ".hex") == 0) return 3;
    if (strcasecmp(dot, ".c") == 0) return 4;
    return 0;
}

// Binary file; -1 when it is larger than the image may be.
int FirmwareReadBinary(int file) {
    char block[65536];
    int n;
    while ((n = TPX_ReadFile(file, block, sizeof block)) > 0) {
        // Tested before the copy, so a file that is too large never writes past the image limit.
        if (pglen + n > PGDATA_IMAGE_LIMIT) return -1;
        std::memcpy(pgdata + pglen, block, static_cast<size_t>(n));
        pglen += n;
    }
    return 0;
}

// Line 0 stands for the whole file.
int FirmwareRefuse(const char* path, int line, const char* reason) {
    if (line > 0) fw_show("File:%s line %u: %s\r\n", path, line, reason);
    else fw_show("File:%s: %s\r\n", path, reason);
    // Part of the file may be in the buffers already; wiping both and zeroing the lengths keeps
    // half an image from being saved or sent.
    std::memset(pgdata, 0xFF, sizeof pgdata);
    std::memset(eedata, 0xFF, sizeof eedata);
    pglen = 0;
    eelen = 0;
    return -1;
}

// Writes the whole text; false on a short write.
bool FirmwareWrite(int file, const std::string& text) {
    return TPX_WriteFile(file, text.data(), text.size()) == static_cast<int>(text.size());
}

// Opens the path for writing, writes the text in binary and closes it; 1 or 0.
int FirmwareWriteFile(const char* path, const std::string& text) {
    int file = TPX_OpenFile(path, VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    if (file < 0) return 0;
    bool ok = FirmwareWrite(file, text);
    // The close stands first in the condition so that it runs even after a failed write; an error
    // on closing also counts as failure.
    ok = TPX_CloseFile(file) == 0 && ok;
    return ok ? 1 : 0;
}

// Lets callers read past the buffer's end, as for the high byte of a last odd word. Offsets must
// not be negative.
unsigned char FirmwareByteAt(int offset) {
    return offset < PGDATA_SIZE ? pgdata[offset] : 0xFF;
}

// Stamps the length at the marker, then the CRC behind the image; 0, or 2 without a usable marker or
// without room behind the image for the CRC (an image stamped already may fill the buffer): then the
// image stays as it was.
int FirmwareStamp(const unsigned char marker[4], bool bigEndian) {
    if (pglen < 0 || pglen > PGDATA_SIZE - 2) {
        fw_show("File without CRC Value!\r\n");
        return 2;
    }
    // Searches the whole image instead of stopping at the first hit, because a second marker would
    // leave it open which place takes the length.
    int found = -1;
    bool twice = false;
    for (int at = 0; at <= pglen - 5; ++at) {
        if (std::memcmp(pgdata + at, marker, 4) != 0) continue;
        if (found < 0) found = at;
        else twice = true;
    }
    // The stamped length includes the CRC. An image of 1000 bytes gets 1002, 0x3EA: EA 03 00 00 in
    // little-endian order, 00 00 03 EA in big-endian order.
    pglen += 2;
    if (found > 0) {
        uint32_t length = static_cast<uint32_t>(pglen);
        for (int i = 0; i < 4; ++i) {
            int shift = bigEndian ? 24 - 8 * i : 8 * i;
            pgdata[found + i] = static_cast<unsigned char>(length >> shift);
        }
    }
    if (found <= 0 || twice) {
        fw_show("File without CRC Value!\r\n");
        return 2;
    }
    bcs = 0;
    // Runs after the length is written, so the CRC covers the length too. Its own two bytes are
    // left out.
    for (int i = 0; i < pglen - 2; ++i) crc_16(pgdata[i]);
    // Low byte first: with this bit-reversed CRC, running crc_16 on over the two stored bytes then
    // ends at 0.
    pgdata[pglen - 2] = static_cast<unsigned char>(bcs & 0xFF);
    pgdata[pglen - 1] = static_cast<unsigned char>(bcs >> 8);
    fw_show("CRC Value=0x%04X\r\n", bcs);
    return 0;
}

}  // namespace

void AppendHexRecord(std::string& out, int type, unsigned address, const unsigned char* data, int count) {
    // By table, not by format: the 8051 download builds one before each of its records goes out.
    static const char kDigits[] = "0123456789ABCDEF";
    auto hex = [&out](unsigned value) {
        out += kDigits[(value >> 4) & 0xF];
        out += kDigits[value & 0xF];
    };
    // The address may exceed 16 bits: its upper part adds only multiples of 256 here, which the
    // final mask removes, and the record carries the low 16 bits.
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    out += ':';
    hex(static_cast<unsigned>(count));
    hex((address >> 8) & 0xFF);
    hex(address & 0xFF);
    hex(static_cast<unsigned>(type));
    for (int i = 0; i < count; ++i) {
        hex(data[i]);
        sum += data[i];
    }
    // Two's complement of the sum, so all bytes of a record add up to 0 modulo 256. For type 4
    // with data 00 01 the sum is 2 + 4 + 1 = 7 and the checksum F9. The outer mask turns 0x100
    // into 00 when the sum is 0 already.
    hex((0x100 - (sum & 0xFF)) & 0xFF);
    out += "\r\n";
}

// Returns 0, or the number of the refused line with its reason. Entries before that line are in
// target by then, so the caller has to discard them.
int word_list_lesen(int file, unsigned char* target, long limit, long* lowest, long* end, const char** reason) {
    FirmwareLineReader reader(file, 64);
    std::string line;
    bool tooLong;
    int number = 0;
    *lowest = limit;
    *end = 0;
    while (reader.Next(line, tooLong)) {
        ++number;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // A line over the limit is not taken for a blank one, even if only blanks of it were kept.
        if (line.empty() && !tooLong) continue;
        size_t colon = line.find(':');
        // One to six digits before the colon, and exactly four after it. The tests run from left
        // to right, so the position is used only when a colon was found.
        long word = colon == std::string::npos || colon == 0 || colon > 6 ? -1 : FirmwareHexField(line, 0, colon);
        long value = word < 0 || line.size() != colon + 5 ? -1 : FirmwareHexField(line, colon + 1, 4);
        if (tooLong || value < 0) {
            *reason = "no word entry";
            return number;
        }
        // Addresses count 16-bit words, stored low byte first: "000010:1234" puts 34 at offset
        // 0x20 and 12 at 0x21.
        long address = word * 2;
        if (address + 2 > limit) {
            *reason = "address outside the image";
            return number;
        }
        target[address] = static_cast<unsigned char>(value & 0xFF);
        target[address + 1] = static_cast<unsigned char>(value >> 8);
        if (address < *lowest) *lowest = address;
        if (address + 2 > *end) *end = address + 2;
    }
    // Without any entry both bounds are 0, instead of lowest keeping its start value, the limit.
    if (*end == 0) *lowest = 0;
    return 0;
}

// Loads into eedata or pgdata and returns 0 or the number of the refused line. It only raises
// eelen or pglen and does not fill gaps between records, so the caller must set the length to 0
// and the buffer to 0xFF beforehand.
int hexdatei_lesen(int file, int eeprom, const char** reason) {
    unsigned char* target = eeprom ? eedata : pgdata;
    const long limit = eeprom ? EEDATA_SIZE : PGDATA_IMAGE_LIMIT;
    long length = 0;
    unsigned long upper = 0;
    FirmwareLineReader reader(file, HEX_LINE_LIMIT);
    std::string line;
    bool tooLong;
    int number = 0;
    // Large enough because of the line limit: at most 256 characters are kept, and after the colon
    // they hold 127 whole bytes. Raising HEX_LINE_LIMIT needs a larger array.
    unsigned char bytes[128];
    while (reader.Next(line, tooLong)) {
        ++number;
        if (tooLong) {
            *reason = "line too long";
            return number;
        }
        if (line.empty()) continue;
        // Fixed columns: count, address, type, the count's data bytes and the checksum; what
        // follows them (blanks, a second line end) is not part of the record. Damage is a
        // missing colon, a column that is not hex, a record cut short or a wrong checksum.
        bool shaped = line[0] == ':';
        long first = shaped ? FirmwareHexField(line, 1, 2) : -1;
        int count = first < 0 ? 0 : static_cast<int>(first);
        // The colon and two digits for each byte: the count, two address bytes, the type, the data
        // and the checksum. For 16 data bytes that is 43 characters.
        const size_t needed = 1 + 2 * (static_cast<size_t>(count) + 5);
        shaped = first >= 0 && line.size() >= needed;
        for (int i = 0; shaped && i < count + 5; ++i) {
            long b = FirmwareHexField(line, 1 + 2 * static_cast<size_t>(i), 2);
            if (b < 0) shaped = false;
            else bytes[i] = static_cast<unsigned char>(b);
        }
        if (!shaped) {
            *reason = "no hex record";
            return number;
        }
        unsigned sum = 0;
        for (int i = 0; i < count + 5; ++i) sum += bytes[i];
        // The checksum byte is part of the sum, so an intact record gives 0 in the low eight bits.
        if ((sum & 0xFF) != 0) {
            *reason = "checksum error";
            return number;
        }
        unsigned address = (bytes[1] << 8) | bytes[2];
        int type = bytes[3];
        const unsigned char* data = bytes + 4;
        if (type == 0x04 || type == 0x02) {
            if (count != 2) {
                *reason = "no hex record";
                return number;
            }
            unsigned long value = (static_cast<unsigned long>(data[0]) << 8) | data[1];
            // Both types set the base for the data records that follow, until the next such
            // record: type 04 gives the upper 16 bits of the address, type 02 a segment in steps
            // of 16 bytes.
            upper = type == 0x04 ? value * 65536 : value * 16;
            continue;
        }
        // Only type 00 carries image bytes; the remaining types are passed over once their
        // checksum has been tested.
        if (type != 0x00) continue;
        // Images linked for the controller's flash at 0x08003000 load at offset 0.
        long offset = upper < 0x800000 ? static_cast<long>(address + upper)
                                       : static_cast<long>(address + upper) - 0x8003000;
        // With base 0x08000000, address 0x3000 gives offset 0 and 0x4010 gives 0x1010. Address
        // 0x2FFF gives -1 and is refused here, before the copy.
        if (offset < 0 || offset + count > limit) {
            *reason = "address outside the image";
            return number;
        }
        std::memcpy(target + offset, data, static_cast<size_t>(count));
        // Records may come in any order, so the length is the highest end reached. An empty record
        // does not count.
        if (count > 0 && offset + count > length) length = offset + count;
    }
    if (eeprom) {
        if (length > static_cast<long>(eelen)) eelen = static_cast<unsigned>(length);
    } else if (length > pglen) {
        pglen = static_cast<int>(length);
    }
    return 0;
}

// Returns 1 when loaded, 0 when the path is too short, the file cannot be opened or, for family 0,
// fewer than 4 bytes came in, and -1 when a file was refused.
int load_pg_file(const char* givenPath) {
    std::memset(pgdata, 0xFF, sizeof pgdata);
    std::memset(eedata, 0xFF, sizeof eedata);
    pglen = 0;
    char path[260];
    std::snprintf(path, sizeof path, "%s", givenPath ? givenPath : "");
    RemoveSurroundingWhiteSpace(path);
    size_t pathLength = std::strlen(path);
    if (pathLength < 4) return 0;
    int type = FirmwareFileType(path);
    // The .c form is only written, never read, so it is treated like an unknown type.
    if (type == 4) type = 0;
    std::snprintf(avr_file, sizeof avr_file, "%s", path);
    // Replaces the last three characters: "main.hex" gives "main.eep". The length test above keeps
    // the count positive.
    std::snprintf(avreename, sizeof avreename, "%.*seep", static_cast<int>(pathLength - 3), path);

    const char* reason = nullptr;
    int refused = 0;
    if (type != 0) {
        int file = TPX_OpenFile(path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
        if (file < 0) return 0;
        if (type == 1) {
            if (FirmwareReadBinary(file) < 0) {
                reason = "larger than the image buffer";
                refused = 1;
            }
        } else if (type == 2) {
            long lowest = 0, end = 0;
            refused = word_list_lesen(file, pgdata, PGDATA_IMAGE_LIMIT, &lowest, &end, &reason);
            // Set even when the list was refused; FirmwareRefuse then puts it back to 0.
            pglen = static_cast<int>(end);
        } else {
            refused = hexdatei_lesen(file, 0, &reason);
        }
        TPX_CloseFile(file);
        if (refused) {
            return FirmwareRefuse(path, type == 1 ? 0 : refused, reason);
        }
    }

    // Has to be 0 before the next read, since hexdatei_lesen only ever raises it.
    eelen = 0;
    int eeFile = TPX_OpenFile(avreename, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    // The EEPROM file is optional: if it cannot be opened, loading goes on with eelen 0. A damaged
    // one, however, discards the program image as well.
    if (eeFile >= 0) {
        int eeRefused = hexdatei_lesen(eeFile, 1, &reason);
        TPX_CloseFile(eeFile);
        if (eeRefused) return FirmwareRefuse(avreename, eeRefused, reason);
    }

    if (controller_family == 0) {
        if (pglen < 4) {
            fw_show(type == 0 ? "Unknown file type\r\n" : "File empty\r\n");
            pglen = 0;
            return 0;
        }
        // Reported before the stamp, so the number is the size that was loaded, without the CRC
        // bytes.
        fw_show("File:%s load OK: %u Byte\r\n", path, pglen);
        if (eelen > 0) fw_show("File:%s load OK: %u Byte\r\n", avreename, eelen);
        // The result is not used: an image without a marker still counts as loaded, and only the
        // message tells of it.
        save_pglen_crc();
        get_file_info();
        fw_update_init();
    }
    return 1;
}

// Takes the lowest bit first and shifts right, with 0xA001 as the polynomial. From bcs = 0 the
// byte 0x01 gives 0xC0C1.
void crc_16(unsigned char byte) {
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte ^ bcs) & 1) bcs = static_cast<uint16_t>((bcs >> 1) ^ 0xA001);
        else bcs = static_cast<uint16_t>(bcs >> 1);
        byte >>= 1;
    }
}

int save_pglen_crc() {
    static const unsigned char marker[4] = {0x55, 0xAA, 0x66, 0xBB};
    return FirmwareStamp(marker, false);
}

// Looks for the marker bytes of save_pglen_crc in reverse order and writes the length high byte
// first.
int save_pglen_crc51() {
    static const unsigned char marker[4] = {0xBB, 0x66, 0xAA, 0x55};
    return FirmwareStamp(marker, true);
}

void get_file_info() {
    pg_info_class = 0;
    static const unsigned char first[4] = {0x88, 0xDD, 0x77, 0xCC};
    static const unsigned char second[4] = {0x99, 0xDD, 0x77, 0xCC};
    for (int at = 0; at < pglen - 6; ++at) {
        bool isFirst = std::memcmp(pgdata + at, first, 4) == 0;
        bool isSecond = !isFirst && std::memcmp(pgdata + at, second, 4) == 0;
        if (!isFirst && !isSecond) continue;
        // The block is read only as far as the buffer goes; beyond it bytes read 0xFF.
        unsigned char block[94];
        for (int i = 0; i < 94; ++i) block[i] = FirmwareByteAt(at + i);
        // Low byte first: 34 12 gives 0x1234, printed as 4660. The two class numbers at the end of
        // the block are read the same way.
        pg_info_build = block[8] | (block[9] << 8);
        std::memcpy(pg_info_date, block + 10, sizeof pg_info_date);
        std::memcpy(pg_info_time, block + 30, sizeof pg_info_time);
        std::memcpy(pg_info_info, block + 50, sizeof pg_info_info);
        fw_show("Build: %u\r\n", pg_info_build);
        fw_show("Date: %.*s\r\n", static_cast<int>(sizeof pg_info_date), pg_info_date);
        fw_show("Time: %.*s\r\n", static_cast<int>(sizeof pg_info_time), pg_info_time);
        fw_show("Info: %.*s\r\n", static_cast<int>(sizeof pg_info_info), pg_info_info);
        pg_info_hwc = block[90] | (block[91] << 8);
        pg_info_swc = block[92] | (block[93] << 8);
        if (isFirst) {
            fw_show("HW-Class: %u\r\n", pg_info_hwc);
            fw_show("SW-Class: %u\r\n", pg_info_swc);
        } else {
            fw_show("HW-Class (Selvaro): %u\r\n", pg_info_hwc);
            fw_show("SW-Class (Selvaro): %u\r\n", pg_info_swc);
            pg_info_class = 1;
        }
        // The first block found is the one that counts; later ones are not looked at.
        return;
    }
}

int save_pg_file_as_bin(const char* path) {
    // The length is passed along, so zero bytes in the image do not end the text early.
    return FirmwareWriteFile(path, std::string(reinterpret_cast<const char*>(pgdata), static_cast<size_t>(pglen)));
}

// Writes the form word_list_lesen reads: a six-digit word address and four digits with the high
// byte first. Bytes 34 12 at offset 0x20 become "000010:1234". An odd image is filled up to a
// whole word.
int save_pg_file_as_rom(const char* path) {
    std::string out;
    for (int at = 0; at < pglen; at += 2)
        out += win32::FormatA("%06X:%04X\r\n", at / 2, FirmwareByteAt(at) | (FirmwareByteAt(at + 1) << 8));
    return FirmwareWriteFile(path, out);
}

int save_pg_file_as_hex(const char* path) {
    std::string out;
    const bool segmented = pglen > 65536;
    for (int at = 0; at < pglen; at += 16) {
        // A record holds only 16 address bits, so a larger image gets a type 04 record at each 64
        // KB step, the first included. At 0x10000 it reads ":020000040001F9".
        if (segmented && at % 65536 == 0) {
            unsigned char segment[2] = {static_cast<unsigned char>(at >> 24), static_cast<unsigned char>(at >> 16)};
            AppendHexRecord(out, 0x04, 0, segment, 2);
        }
        // Records start at multiples of 16, so none crosses a 64 KB boundary; only the last one
        // may be shorter.
        int count = pglen - at < 16 ? pglen - at : 16;
        AppendHexRecord(out, 0x00, static_cast<unsigned>(at), pgdata + at, count);
    }
    out += ":00000001FF\r\n";
    return FirmwareWriteFile(path, out);
}

int save_as_c(const char* path) {
    // An odd image gets a last word whose high byte is the buffer's 0xFF, and PG_LEN counts it,
    // so that the array holds every item written.
    std::string out = "/* Programm: ";
    out += avr_file;
    out += "*/\r\n";
    // Counts words, rounded up: 5 bytes give 3.
    out += win32::FormatA("#define PG_LEN %u\r\n", (pglen + 1) / 2);
    out += "const unsigned int pgcode[PG_LEN]={\r\n";
    for (int at = 0; at < pglen; at += 2) {
        // High byte first in the text, so the number has the value of the little-endian word. In
        // an odd image the last item keeps its comma, which C allows in an initializer.
        out += win32::FormatA("0x%02X%02X%c ", FirmwareByteAt(at + 1), FirmwareByteAt(at), at == pglen - 2 ? ' ' : ',');
        if ((at + 2) % 16 == 0) out += "\r\n";
    }
    out += "\r\n};\r\n";
    return FirmwareWriteFile(path, out);
}

// Enables the start button if the panel is open and, with the port in use, drops input received so
// far, so old bytes are not taken for answers during the update.
void fw_update_init() {
    if (fw_panel) SetCtrlAttribute(fw_panel, UPDATE_START, ATTR_DIMMED, 0);
    if (isinit) FlushInQ(comport);
}
