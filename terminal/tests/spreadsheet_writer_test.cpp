// Spreadsheet writer: records byte for byte, every file read back by a real reader (xlrd
// under Debian's python3), and write errors with their pop-ups.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/spreadsheet_writer.h"

namespace dorvex_test {
namespace {

// Writes small .xls files through ExcelCreateFile, ExcelWriteData and ExcelCloseFile and compares
// the bytes on disk with records built by hand. An expected file is the fixed start records, the
// cell records in the order they were written, then the end record. Two tests also read the cells
// back with ReadXlsCells, so that an error made alike in writer and expected bytes still shows.
// The failure tests check return values and the messages that popups collects in order.
class SpreadsheetWriter : public DorvexTest {
protected:
    // Appends one char at a time, so zero bytes stay in the string instead of ending it.
    static std::string Bytes(std::initializer_list<int> values) {
        std::string s;
        for (int v : values) s += static_cast<char>(v);
        return s;
    }
    // A 10-byte record and a 14-byte one, 24 bytes in all. Each starts with a 4-byte header of
    // type and body length, low byte first; WriteErrorsPartWay takes its limits from these sizes.
    const std::string start_records = Bytes({0x09, 0x08, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                                             0x00, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                                             0x00, 0x04, 0x00, 0x00});
    const std::string end_record = Bytes({0x0A, 0x00, 0x00, 0x00});
};

TEST_F(SpreadsheetWriter, OneLabelFileIsByteExact) {
    FILE* f = ExcelCreateFile("label.xls");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ExcelWriteData(f, EXCEL_LABEL, 0, 0, "abc", 0), 1);
    EXPECT_EQ(ExcelCloseFile(f), 1);
    EXPECT_EQ(ReadFile("label.xls"),
              start_records + Bytes({0x04, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}) +
                  end_record);
    EXPECT_EQ(ReadXlsCells(dir_ / "label.xls"), "0,0,text,'abc'\n");
    EXPECT_TRUE(popups.empty());
}

TEST_F(SpreadsheetWriter, CellsOfEveryKindReadBackTheSame) {
    FILE* f = ExcelCreateFile("cells.xls");
    ASSERT_NE(f, nullptr);
    const uint16_t five = 5;
    const double number = -1234.5625;
    // Still 300 characters, as three replace three; the hex escape ends at the n, which is no hex
    // digit.
    const std::string longLabel = std::string(300, 'x').replace(0, 3, "\xC4nd");   // cp1252 'Ä'
    EXPECT_EQ(ExcelWriteData(f, EXCEL_INTEGER, 2, 1, &five, 1), 1);
    EXPECT_EQ(ExcelWriteData(f, EXCEL_NUMBER, 1, 0, &number, 0), 1);
    EXPECT_EQ(ExcelWriteData(f, EXCEL_LABEL, 0, 2, longLabel.c_str(), 0), 1);
    EXPECT_EQ(ExcelWriteData(f, EXCEL_BLANK, 3, 0, nullptr, 1), 1);
    EXPECT_EQ(ExcelCloseFile(f), 1);

    const std::string bytes = ReadFile("cells.xls");
    // The last argument, 1 for this cell, appears as 0x80 in the third byte after row and column;
    // with 0 that byte is 0x00.
    const std::string integer = Bytes({0x02, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x05, 0x00});
    const std::string numberCell = Bytes({0x03, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x40, 0x4A, 0x93, 0xC0});
    // The text is cut to 255 characters, the most its one length byte can hold: body length 0x0107
    // is 263, which is 8 + 255.
    const std::string labelCell =
        Bytes({0x04, 0x00, 0x07, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}) + longLabel.substr(0, 255);
    const std::string blank = Bytes({0x01, 0x00, 0x07, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
    EXPECT_TRUE(bytes == start_records + integer + numberCell + labelCell + blank + end_record);

    // The cells come back by row, not in writing order; the integer reads as 5.0 and the blank
    // cell is not listed.
    EXPECT_EQ(ReadXlsCells(dir_ / "cells.xls"), "0,2,text,'\xC3\x84nd" + std::string(252, 'x') +
                                                "'\n"
                                                "1,0,number,-1234.5625\n"
                                                "2,1,number,5.0\n");
}

TEST_F(SpreadsheetWriter, FailuresGiveZeroAndSaySo) {
    EXPECT_EQ(ExcelCreateFile("no/such/folder/x.xls"), nullptr);
    // Opening this device works but writing to it fails for lack of space, so this call gives two
    // messages, for the header and for the BOF record.
    EXPECT_EQ(ExcelCreateFile("/dev/full"), nullptr);
    // A null stream gives 0 without a pop-up: the list below has no entry for it.
    EXPECT_EQ(ExcelCloseFile(nullptr), 0);
    FILE* f = ExcelCreateFile("types.xls");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ExcelWriteData(f, 7, 0, 0, "x", 0), 0);
    EXPECT_EQ(ExcelCloseFile(f), 1);
    EXPECT_EQ(popups, (std::vector<std::string>{
                          "Excel File Error|Unable to create new Excel file.",
                          "Excel File Error|ExcelWriteHeader()\nCould not write header record.",
                          "Excel File Error|ExcelWriteBOF()\nCould not write BOF record.",
                          "Excel File Error|ExcelWriteData()\nUnrecognized data type.",
                      }));
}

// A file limit stops writing part way: after the start, after the dimensions, at a cell.
TEST_F(SpreadsheetWriter, WriteErrorsPartWay) {
    struct sigaction ignore {}, old {};
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write just
    // fails and the writer can report it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto limit = [&](rlim_t bytes) {
        rlimit r = saved;
        // Only the soft limit moves; the hard one stays, so the limit can be raised again
        // afterwards.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    };

    // The first record's 10 bytes fit exactly, so the failure falls on the header of the
    // dimensions record.
    limit(10);
    EXPECT_EQ(ExcelCreateFile("dims.xls"), nullptr);
    limit(saved.rlim_cur);
    FILE* f = ExcelCreateFile("cell.xls");
    ASSERT_NE(f, nullptr);
    limit(24 + 4);   // the next cell's header fits, its body does not
    const uint16_t one = 1;
    EXPECT_EQ(ExcelWriteData(f, EXCEL_INTEGER, 0, 0, &one, 0), 0);
    // The limit still holds, so the end record's header fails as well and gives the fourth
    // message.
    EXPECT_EQ(ExcelCloseFile(f), 0);
    limit(saved.rlim_cur);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(popups, (std::vector<std::string>{
                          "Excel File Error|ExcelWriteHeader()\nCould not write header record.",
                          "Excel File Error|ExcelWriteDimensions()\nCould not write dimensions record.",
                          "Excel File Error|ExcelWriteInteger()\nCould not write integer record.",
                          "Excel File Error|ExcelWriteHeader()\nCould not write header record.",
                      }));
}

}  // namespace
}  // namespace dorvex_test
