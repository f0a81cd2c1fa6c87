// What a table archive says about its stream cells (the table it names, its object-typed columns, the
// stream file names in their cells) and whether libmsi's import can read it safely, read with the same
// line and cell rules as libmsi's import.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

struct ArchiveStreamCells {
    // Why libmsi cannot be handed the archive (empty when it can): no text at all, a header libmsi would
    // overrun its buffers on when it creates the table, or a row with fewer cells than there are columns.
    std::string fault;
    bool hasStreams = false; // some column is of an object type
    std::string table;       // the table the archive names (its third line's first cell)
    std::vector<std::string> streamFiles;  // the non-empty cells of object columns, in order
    std::vector<std::string> streamNames;  // of the rows with such cells: the table and their keys, joined by '.' 
};

ArchiveStreamCells ReadArchiveStreamCells(std::string_view archive);

// Whether `name` is one file name within a folder: not empty, not "." or "..", no separator of either kind.
bool IsPlainStreamFileName(std::string_view name);

} // namespace msi_service
