// The scan of an archive's cells: lines end at '\n'; a line's tab count fixes how many cells its row has;
// a cell ends at a tab, '\r' or '\n', and a run of line ends closes it (which is how libmsi splits them).
#include "platform/installer/archive_stream_cells.h"

namespace msi_service {

namespace {

// Splits the text of a table archive into lines of cells and gathers the table name, the stream
// file names and the stream names. ReadArchiveStreamCells takes three header lines in fixed order
// from one ArchiveCellReader (column names, column types, then the table with its key columns) and
// after them the rows until the text ends. The reader's cursor only moves forward, so the order of
// the NextLine calls decides what each line means. A fault found by HeaderFault is recorded in the
// result, and the rows are still scanned.
class ArchiveCellReader {
public:
    explicit ArchiveCellReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ >= text_.size(); }

    std::vector<std::string> NextLine()
    {
        // Starts at 1, so a line gives at least one cell even when the text has run out. Tabs are
        // counted up to '\n' alone: "a\tb\r\n" gives two cells.
        size_t count = 1;
        for (size_t i = at_; i < text_.size() && text_[i] != '\n'; ++i)
            count += text_[i] == '\t';
        std::vector<std::string> cells;
        cells.reserve(count);
        for (size_t c = 0; c < count; ++c) {
            // A '\r' in front of a cell is skipped, or it would close the cell as an empty one.
            while (at_ < text_.size() && text_[at_] == '\r')
                ++at_;
            std::string cell;
            while (at_ < text_.size() && text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
                // Inside a cell a NUL stands for '\n', and the pair 0x11 0x19 for "\r\n": the 0x11
                // already stored becomes '\r' and a '\n' follows it. A 0x19 with no 0x11 before it
                // is kept as it is.
                char ch = text_[at_] == '\0' ? '\n' : text_[at_];
                if (ch == '\x19' && !cell.empty() && cell.back() == '\x11') {
                    cell.back() = '\r';
                    ch = '\n';
                }
                cell.push_back(ch);
                ++at_;
            }
            if (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r')) {
                while (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r'))
                    ++at_;
            } else if (at_ < text_.size()) {
                ++at_;
            }
            cells.push_back(std::move(cell));
        }
        return cells;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

bool IsObjectType(const std::string& type)
{
    return !type.empty() && (type[0] == 'v' || type[0] == 'V');
}

// libmsi builds a new table's statement in fixed buffers: a type's width in ten characters with its
// brackets, and each column's whole clause in 128.
constexpr size_t kLongestWidth = 5;
constexpr size_t kLongestColumnName = 80;

std::string HeaderFault(const std::vector<std::string>& columns, const std::vector<std::string>& types)
{
    for (const auto& type : types) {
        bool letter = !type.empty() && std::string_view("sSlLiIvV").find(type[0]) != std::string_view::npos;
        std::string_view width = letter ? std::string_view(type).substr(1) : std::string_view();
        // "s72" and "i2" pass; "s" has no width, "72" has no letter and "s123456" has one digit
        // too many.
        if (!letter || width.empty() || width.size() > kLongestWidth ||
            width.find_first_not_of("0123456789") != std::string_view::npos)
            return "column type \"" + type + "\" is not a type letter and a width";
    }
    for (const auto& column : columns) {
        if (column.size() > kLongestColumnName)
            return "column name \"" + column.substr(0, 16) + "...\" is longer than " + std::to_string(kLongestColumnName) +
                   " characters";
    }
    return {};
}

} // namespace

ArchiveStreamCells ReadArchiveStreamCells(std::string_view archive)
{
    ArchiveStreamCells found;
    // Trailing NULs would otherwise be read as line feeds inside a last cell; text made of NULs
    // alone counts as empty.
    while (!archive.empty() && archive.back() == '\0')
        archive.remove_suffix(1);
    if (archive.empty()) {
        found.fault = "the archive is empty";
        return found;
    }
    ArchiveCellReader reader(archive);
    auto columns = reader.NextLine();
    auto types = reader.NextLine();
    auto labels = reader.NextLine();
    found.table = labels.front();
    // For "\r\n\r\n1252\t_ForceCodepage\r\n" the first NextLine eats both line ends and gives one
    // empty cell, the second gives the two cells, and the third, at the end of the text, gives one
    // empty cell again.
    bool codepage = columns.size() == 1 && columns[0].empty() && labels.size() == 1 && labels[0].empty() &&
                    types.size() == 2 && types[1] == "_ForceCodepage";
    if (codepage)
        return found;
    found.fault = labels.size() < 2 ? "the archive names no key column" : HeaderFault(columns, types);
    std::vector<size_t> objectColumns;
    for (size_t i = 0; i < types.size(); ++i) {
        if (IsObjectType(types[i]))
            objectColumns.push_back(i);
    }
    found.hasStreams = !objectColumns.empty();
    std::vector<size_t> keyColumns;
    // labels[0] is the table, so the keys start at 1. The outer loop runs over the labels, which
    // puts the keys in the order of that line rather than in column order.
    for (size_t k = 1; k < labels.size(); ++k) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == labels[k])
                keyColumns.push_back(i);
    }
    while (!reader.AtEnd()) {
        auto row = reader.NextLine();
        if (row.size() < columns.size() && found.fault.empty())
            found.fault = "a row has fewer cells than the archive has columns";
        bool rowHasStream = false;
        for (size_t column : objectColumns) {
            if (column < row.size() && !row[column].empty()) {
                found.streamFiles.push_back(row[column]);
                rowHasStream = true;
            }
        }
        if (rowHasStream) {
            // A row of table "Binary" with the key cell "icon" gives "Binary.icon". It is one name
            // a row, while streamFiles gets one entry for each filled object cell, so the two
            // lists can differ in length.
            std::string name = found.table;
            for (size_t key : keyColumns)
                name += "." + (key < row.size() ? std::string(row[key]) : std::string());
            found.streamNames.push_back(std::move(name));
        }
    }
    return found;
}

bool IsPlainStreamFileName(std::string_view name)
{
    // The length 3 is spelled out so that the NUL belongs to the refused characters; without it
    // the view would end after the two separators.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace msi_service
