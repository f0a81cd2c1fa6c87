// What a table archive says about its stream cells: the table it names, its object-typed columns and the
// stream file names in their cells, read with the same line and cell rules as libmsi's import.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

struct ArchiveStreamCells {
    bool empty = false;      // no text at all (nothing but NULs): libmsi cannot read it
    bool shortRow = false;   // a row with fewer cells than the archive has columns: libmsi would read past it
    bool hasStreams = false; // some column is of an object type
    std::string table;       // the table the archive names (its third line's first cell)
    std::vector<std::string> streamFiles;  // the non-empty cells of object columns, in order
};

ArchiveStreamCells ReadArchiveStreamCells(std::string_view archive);

// Whether `name` is one file name within a folder: not empty, not "." or "..", no separator of either kind.
bool IsPlainStreamFileName(std::string_view name);

} // namespace msi_service
