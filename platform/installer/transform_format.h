// The bytes of a transform: encoded stream names, column type bits, the string pool and the rows of
// a table stream (a column mask, then the present fields).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service::transform_format {

// Column type bits as the _Columns table stores them.
constexpr int kTypeSizeMask = 0x00ff;
constexpr int kTypeValid = 0x0100;
constexpr int kTypeString = 0x0800;
constexpr int kTypeNullable = 0x1000;
constexpr int kTypeKey = 0x2000;

inline bool IsBinary(int type) { return (type & ~kTypeNullable) == (kTypeString | kTypeValid); }
inline bool IsText(int type) { return (type & kTypeString) && !IsBinary(type); }
inline bool IsKey(int type) { return (type & kTypeKey) != 0; }
inline bool IsShortInteger(int type) { return !(type & kTypeString) && (type & kTypeSizeMask) <= 2; }

// Codepage a transform's string pool uses when the target database declares none.
constexpr unsigned kNeutralPoolCodepage = 65001;

// Stored names, as UTF-8: a table stream carries the table mark before the compressed name; other
// streams (binary cells: "Table.Key1.Key2") are compressed only.
std::string EncodeTableStreamName(const std::string& table);
std::string EncodeStreamName(const std::string& name);
// The table name of a table stream; nothing for other streams.
std::optional<std::string> DecodeTableStreamName(const std::string& stored);

extern const char* const kStringPoolTable;   // "_StringPool"
extern const char* const kStringDataTable;   // "_StringData"
extern const char* const kSummaryStream;     // "\005SummaryInformation"

// One column of a table: its type bits.
struct Column {
    std::string name;
    int type = 0;
};

// The columns of the two catalogue tables as transforms carry them.
extern const std::vector<Column> kTablesCatalogue;   // _Tables
extern const std::vector<Column> kColumnsCatalogue;  // _Columns

// A cell: null, an integer or a text (UTF-8); binary cells carry their bytes in `text`.
struct Cell {
    enum class Kind { Null, Integer, Text };
    Kind kind = Kind::Null;
    int integer = 0;
    std::string text;
    bool operator==(const Cell&) const = default;
    auto operator<=>(const Cell&) const = default;
};

// The pool a transform writes: ids in order of first use, 0 for null and empty.
class StringPoolWriter {
public:
    explicit StringPoolWriter(unsigned codepage) : codepage_(codepage) {}
    unsigned Id(const std::string& utf8);
    unsigned BytesPerReference() const { return strings_.size() + 1 > 0xffff ? 3 : 2; }
    // The two streams; false when a string cannot be written in the pool's codepage.
    bool Encode(std::string& pool, std::string& data, std::string* problem) const;

private:
    unsigned codepage_;
    std::vector<std::string> strings_;
    std::vector<unsigned> references_;
    std::map<std::string, unsigned> ids_;
};

// A pool read back: texts by id as UTF-8.
struct StringPool {
    unsigned codepage = 0;
    unsigned bytesPerReference = 2;
    std::vector<std::optional<std::string>> strings;  // [0] unused
    const std::string* Lookup(unsigned id) const;
};
std::optional<StringPool> DecodeStringPool(const std::string& pool, const std::string& data);

// A pool known by its lengths only: where each id's bytes lie in the data stream. Checks every length
// against the data's size as DecodeStringPool does, without making a string of any entry.
struct StringPoolIndex {
    static constexpr uint32_t kNoString = UINT32_MAX;
    unsigned codepage = 0;
    unsigned bytesPerReference = 2;
    std::vector<uint32_t> offsets;  // [0] and empty entries kNoString
    std::vector<uint32_t> lengths;
    bool Has(unsigned id) const { return id != 0 && id < offsets.size() && offsets[id] != kNoString; }
    // The text of an id as UTF-8, from the data stream the index was made over; nothing for no string.
    std::optional<std::string> Text(unsigned id, std::string_view data) const;
};
std::optional<StringPoolIndex> IndexStringPool(const std::string& pool, uint64_t dataSize);

// One row of a table stream. `mask` as stored: 0 deletes (keys only); low bit set: the first
// (mask >> 8) columns follow (an insert); else the keys and the columns of the set bits (an update).
struct TransformRow {
    unsigned mask = 0;
    std::vector<Cell> cells;      // one per column; absent ones null
    std::vector<bool> present;
};

// Appends a row; binary columns hold a placeholder (their bytes travel in their own streams).
void EncodeRow(const std::vector<Column>& columns, const TransformRow& row, StringPoolWriter& pool, std::string& out);
// The rows of a table stream; nothing when the stream does not fit the columns.
std::optional<std::vector<TransformRow>> DecodeRows(const std::vector<Column>& columns, const StringPool& pool,
                                                    const std::string& bytes);

// The stored name of the stream that carries a binary cell of a row: the table and the row's keys.
std::string BinaryCellStreamName(const std::string& table, const std::vector<Column>& columns,
                                 const std::vector<Cell>& cells);

} // namespace msi_service::transform_format
