// The check a package, transform or patch passes before libmsi or libgsf sees it: the compound-file
// structure, the summary information, and for databases the system tables and every table stream.
#pragma once

#include "platform/installer/compound_file_reader.h"
#include "platform/win32/windows_types.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

// SummaryHolder: a database or a transform, opened only for its summary information.
enum class PackageKind { Database, Transform, Patch, SummaryHolder };

struct RecordField;
class StoredTables;

// ERROR_SUCCESS; ERROR_OPEN_FAILED for a missing file or a folder; ERROR_INSTALL_PACKAGE_INVALID for
// anything else, with `problem` naming the fault. `tables`, when given, receives a checked database's tables
// as the file holds them.
UINT CheckPackageFile(const std::string& hostPath, PackageKind kind, std::string& problem,
                      std::shared_ptr<const StoredTables>* tables = nullptr);

// A checked database's tables read straight from the file, for readers of whole tables: libmsi makes a record
// of every row it hands out, which costs more than the reading. It keeps the file open.
class StoredTables {
public:
    StoredTables();
    ~StoredTables();

    // Rows the table holds in the file (0 for one without rows or unknown).
    size_t RowCount(const std::string& table) const;
    // The named columns of every row of `table`, in the file's order, as libmsi would answer a SELECT of them:
    // fields [1..], integers as integers, texts as texts, empty and null as null; `each` may take the texts.
    // False, before any row, for what is left to libmsi: unknown tables or columns, binary columns, texts that
    // are not plain ASCII, and code pages whose ASCII bytes are not ASCII.
    bool EachRow(const std::string& table, const std::vector<std::string>& columns,
                 const std::function<void(std::vector<RecordField>&)>& each) const;

    // Whether the file is a database as libmsi knows one by its class: only such a file is sure to open in libmsi.
    bool DatabaseClass() const;
    // A path that opens the very file the check read, even after a commit has renamed another over its name.
    std::string OpenedFile() const;
    // Whether the file lists `table`; nothing for what is left to libmsi (names or code pages not plain ASCII).
    std::optional<bool> HasTable(const std::string& table) const;
    // An integer of the summary information (a 16- or 32-bit value of its first section), as libmsi reads it;
    // nothing for a property the file lacks or holds as another type.
    std::optional<int> SummaryInteger(uint32_t property) const;
    // A text of the summary information as libmsi reads it, when it is plain ASCII; nothing otherwise.
    std::optional<std::string> SummaryText(uint32_t property) const;
    // The bytes of a stream of the _Streams table named with letters, digits, dots and underscores; false when
    // the name is another or the file has no such stream (libmsi then answers).
    bool ReadStream(const std::string& name, std::vector<char>& bytes) const;
    // The same stream read a piece at a time instead of whole (a package's cabinet); the pieces may be read from
    // any thread while these tables live.
    std::optional<CompoundFileReader::StreamPlace> PlaceOfStream(const std::string& name) const;
    bool ReadStreamPiece(const CompoundFileReader::StreamPlace& place, uint64_t offset, void* buffer, size_t length) const;

    struct Column {
        int number = 0;
        std::string name;
        int type = 0;
        size_t listed = 0;  // its row in _Columns: libmsi lists primary keys in that order
    };
    // The columns of `table` in their numbered order; null for a table the file lacks.
    const std::vector<Column>* ColumnsOf(const std::string& table) const;
    // The key columns of `table` as libmsi names them; nothing for a table the file lacks.
    std::optional<std::vector<std::string>> PrimaryKeysOf(const std::string& table) const;

    // A whole table's cells as stored: string ids, integers biased as the file holds them, 0 for null.
    struct Cells {
        size_t rows = 0;
        std::vector<std::vector<uint32_t>> columns;  // in the numbered order; empty for an unreadable column
        // Whether a column reads as libmsi reads it: integers of 2 or 4 bytes, and texts whose every string is
        // plain ASCII in a code page that keeps ASCII as it is.
        std::vector<bool> readable;
    };
    // Read once per table and kept; null for a table the file lacks or whose stream cannot be read.
    std::shared_ptr<const Cells> CellsOf(const std::string& table) const;
    // The bytes of a string that a readable column refers to.
    std::string_view Text(uint32_t id) const;

    struct Data;

private:
    friend UINT CheckPackageFile(const std::string&, PackageKind, std::string&, std::shared_ptr<const StoredTables>*);
    std::unique_ptr<Data> data_;
};

// The bytes `text` takes in the code page a string pool declares (0: the one libmsi falls back to);
// nothing when the code page has no exact form for it. Lone surrogates have none in any.
std::optional<size_t> StoredLength(unsigned codepage, std::wstring_view text);
// The longest string libmsi writes whole into a pool, in bytes: longer ones come back cut.
constexpr size_t kMaxStoredStringBytes = 0x1FFFF;
// Whether `bytes` are a valid text in the code page (0 as above).
bool BytesValidInCodepage(unsigned codepage, std::string_view bytes);

} // namespace msi_service
