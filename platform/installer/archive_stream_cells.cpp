// The scan of an archive's cells: lines end at '\n'; a line's tab count fixes how many cells its row has;
// a cell ends at a tab, '\r' or '\n', and a run of line ends closes it (which is how libmsi splits them).
#include "platform/installer/archive_stream_cells.h"

namespace msi_service {

namespace {

class ArchiveCellReader {
public:
    explicit ArchiveCellReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ >= text_.size(); }

    std::vector<std::string> NextLine()
    {
        size_t count = 1;
        for (size_t i = at_; i < text_.size() && text_[i] != '\n'; ++i)
            count += text_[i] == '\t';
        std::vector<std::string> cells;
        cells.reserve(count);
        for (size_t c = 0; c < count; ++c) {
            while (at_ < text_.size() && text_[at_] == '\r')
                ++at_;
            std::string cell;
            while (at_ < text_.size() && text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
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

} // namespace

ArchiveStreamCells ReadArchiveStreamCells(std::string_view archive)
{
    ArchiveStreamCells found;
    while (!archive.empty() && archive.back() == '\0')
        archive.remove_suffix(1);
    if (archive.empty()) {
        found.empty = true;
        return found;
    }
    ArchiveCellReader reader(archive);
    auto columns = reader.NextLine();
    auto types = reader.NextLine();
    auto labels = reader.NextLine();
    found.table = labels.front();
    std::vector<size_t> objectColumns;
    for (size_t i = 0; i < types.size(); ++i) {
        if (IsObjectType(types[i]))
            objectColumns.push_back(i);
    }
    found.hasStreams = !objectColumns.empty();
    while (!reader.AtEnd()) {
        auto row = reader.NextLine();
        if (row.size() < columns.size())
            found.shortRow = true;
        for (size_t column : objectColumns) {
            if (column < row.size() && !row[column].empty())
                found.streamFiles.push_back(row[column]);
        }
    }
    return found;
}

bool IsPlainStreamFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace msi_service
