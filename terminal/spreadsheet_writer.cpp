// Spreadsheet writer: each record is a little-endian u16 type and body length, then the body.
#include "terminal/spreadsheet_writer.h"

#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"

namespace {

// Builds each record's body in memory and passes it to write_record, which takes the length for
// the header from the finished body. ExcelCreateFile must come first, as it writes the opening
// records, then the cell writers in any number, and ExcelCloseFile last, for the end record. The
// writers return 1 on success and 0 on failure, mostly after a message box.
constexpr const char* EXCEL_ERROR_TITLE = "Excel File Error";

// Low byte first: 0x0809 becomes 09 08. Bits above the sixteenth are dropped, so larger rows,
// columns or lengths would wrap.
void put_u16(std::string& body, unsigned value) {
    body += static_cast<char>(value & 0xFF);
    body += static_cast<char>((value >> 8) & 0xFF);
}

// Seven bytes that begin every cell record. Row 1, column 2, shaded, gives 01 00 02 00 00 00 80.
std::string cell_head(int row, int column, int shaded) {
    std::string head;
    put_u16(head, static_cast<unsigned>(row));
    put_u16(head, static_cast<unsigned>(column));
    head += '\0';
    head += '\0';
    head += static_cast<char>(shaded ? 0x80 : 0);
    return head;
}

bool write_bytes(FILE* file, const std::string& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Header, then body; a failure of either also says which record it was.
int write_record(FILE* file, int type, const std::string& body, const char* failure) {
    if (ExcelWriteHeader(file, type, static_cast<int>(body.size())) && write_bytes(file, body)) return 1;
    // The end record passes no text here, so a failure in its header shows only the message of
    // ExcelWriteHeader.
    if (failure) MessagePopup(EXCEL_ERROR_TITLE, failure);
    return 0;
}

}  // namespace

int ExcelWriteHeader(FILE* file, int type, int length) {
    std::string header;
    put_u16(header, static_cast<unsigned>(type));
    put_u16(header, static_cast<unsigned>(length));
    // A null file is reported like a failed write, so the record writers also return 0 for it.
    if (file && write_bytes(file, header)) return 1;
    MessagePopup(EXCEL_ERROR_TITLE, "ExcelWriteHeader()\nCould not write header record.");
    return 0;
}

int ExcelWriteBOF(FILE* file) {
    std::string body;
    for (unsigned v : {0u, 0x0010u, 0u}) put_u16(body, v);
    return write_record(file, 0x0809, body, "ExcelWriteBOF()\nCould not write BOF record.");
}

int ExcelWriteDimensions(FILE* file) {
    std::string body;
    for (unsigned v : {0u, 1024u, 0u, 1024u, 0u}) put_u16(body, v);
    return write_record(file, 0x0200, body, "ExcelWriteDimensions()\nCould not write dimensions record.");
}

int ExcelWriteEOF(FILE* file) { return write_record(file, 0x000A, {}, nullptr); }

int ExcelWriteBlank(FILE* file, int row, int column, int shaded) {
    return write_record(file, 0x0001, cell_head(row, column, shaded), "ExcelWriteBlank()\nCould not write blank record.");
}

// Holds 0 to 65535 only; negative, larger or fractional values need ExcelWriteDouble.
int ExcelWriteInteger(FILE* file, int row, int column, uint16_t value, int shaded) {
    std::string body = cell_head(row, column, shaded);
    put_u16(body, value);
    return write_record(file, 0x0002, body, "ExcelWriteInteger()\nCould not write integer record.");
}

int ExcelWriteDouble(FILE* file, int row, int column, double value, int shaded) {
    static_assert(sizeof(double) == 8, "IEEE double");
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);   // little-endian machines only, as the format is
    std::string body = cell_head(row, column, shaded);
    body.append(reinterpret_cast<const char*>(bytes), 8);
    return write_record(file, 0x0003, body, "ExcelWriteDouble()\nCould not write number record.");
}

int ExcelWriteLabel(FILE* file, int row, int column, const char* text, int shaded) {
    // The length is one byte: longer labels are cut instead of wrapping round.
    size_t length = std::strlen(text);
    if (length > EXCEL_LABEL_MAX) length = EXCEL_LABEL_MAX;
    std::string body = cell_head(row, column, shaded);
    // The count byte replaces a terminating NUL: "Last" gives a body of 7 + 1 + 4 = 12 bytes.
    body += static_cast<char>(length);
    body.append(text, length);
    return write_record(file, 0x0004, body, "ExcelWriteLabel()\nCould not write label record.");
}

FILE* ExcelCreateFile(const char* fileName) {
    // Binary mode matters, because a text stream on Windows would expand each 0x0A byte, such as
    // the first one of the end record, to two. An existing file of that name is emptied.
    FILE* file = std::fopen(fileName, "wb");
    if (!file) {
        MessagePopup(EXCEL_ERROR_TITLE, "Unable to create new Excel file.");
        return nullptr;
    }
    // Unbuffered, so that every record write reports its own failure.
    std::setvbuf(file, nullptr, _IONBF, 0);
    if (!ExcelWriteBOF(file) || !ExcelWriteDimensions(file)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// The type decides how value is read, so it must point to a uint16_t, a double or a NUL-terminated
// text accordingly; for a blank cell it is not read and may be null.
int ExcelWriteData(FILE* file, int type, int row, int column, const void* value, int shaded) {
    switch (type) {
        case EXCEL_BLANK: return ExcelWriteBlank(file, row, column, shaded);
        case EXCEL_INTEGER: return ExcelWriteInteger(file, row, column, *static_cast<const uint16_t*>(value), shaded);
        case EXCEL_NUMBER: return ExcelWriteDouble(file, row, column, *static_cast<const double*>(value), shaded);
        case EXCEL_LABEL: return ExcelWriteLabel(file, row, column, static_cast<const char*>(value), shaded);
        default:
            MessagePopup(EXCEL_ERROR_TITLE, "ExcelWriteData()\nUnrecognized data type.");
            return 0;
    }
}

int ExcelCloseFile(FILE* file) {
    if (!file) return 0;
    int ok = ExcelWriteEOF(file);
    // The file is closed even when the end record failed, so the handle is invalid after this call
    // whatever it returns.
    if (std::fclose(file) != 0) ok = 0;
    return ok;
}
