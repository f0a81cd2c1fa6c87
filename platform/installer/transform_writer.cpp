// Differences of two databases written as a transform: _Tables and _Columns rows for new and
// dropped tables and appended columns, then per table the inserted, deleted and changed rows.
#include "platform/installer/transform_writer.h"

#include "platform/installer/transform_tables.h"

#include <set>

namespace msi_service {

using namespace transform_format;

// Compares two databases table by table and encodes what differs as the streams of a compound
// file. BuildTransform reads both schemas, lets TransformBuilder collect catalogue and data rows
// under their table's name, and encodes them only once everything has been collected. A row's mask
// tells its sort: 0 for a delete, the column count with the lowest bit for an insert, and one bit
// per changed column for an update. All rows share one string pool, which is filled by a first
// encoding pass and written out last.
const std::array<uint8_t, 16> kTransformClassId = {0x82, 0x10, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

namespace {

// The masks of a row: a bit per column for changed values, which only the first 16 columns have.
constexpr size_t kMaskedColumns = 16;


Cell Text(const std::string& text) { return Cell{Cell::Kind::Text, 0, text}; }
Cell Integer(int value) { return Cell{Cell::Kind::Integer, value, {}}; }

// A full row with every cell present, even null ones. The mask holds the cell count in its second
// byte above a 1: four cells give 0x401.
TransformRow Insert(std::vector<Cell> cells)
{
    TransformRow row;
    row.mask = 1u | (static_cast<unsigned>(cells.size()) << 8);
    row.present.assign(cells.size(), true);
    row.cells = std::move(cells);
    return row;
}

// The mask is left alone, which is what marks a delete, and only key cells are filled in. `cells`
// must reach as far as the last key column.
TransformRow Delete(const std::vector<Column>& columns, const std::vector<Cell>& cells)
{
    TransformRow row;
    row.cells.resize(columns.size());
    row.present.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
        if (IsKey(columns[i].type)) {
            row.cells[i] = cells[i];
            row.present[i] = true;
        }
    return row;
}

struct TableStream {
    std::vector<Column> columns;
    std::vector<TransformRow> rows;
};

class TransformBuilder {
public:
    std::map<std::string, TableStream> tables;
    std::map<std::string, std::string> binaryStreams;

    // Gathers a row under its table and, for inserts and changes, puts the bytes of its binary
    // cells aside as streams of their own. Deletes, with mask 0, carry no bytes. Rows keep the
    // order in which they were added.
    void Add(const std::string& table, const std::vector<Column>& columns, TransformRow row)
    {
        auto& stream = tables[table];
        stream.columns = columns;
        for (size_t i = 0; i < columns.size(); ++i)
            if (IsBinary(columns[i].type) && i < row.present.size() && row.present[i] && row.mask != 0)
                binaryStreams[BinaryCellStreamName(table, columns, row.cells)] = row.cells[i].text;
        stream.rows.push_back(std::move(row));
    }

    // Describes the columns from index `from` on. Catalogue numbers start at 1, so with from = 2
    // the first row added is for column number 3.
    void AddColumns(const std::string& table, const std::vector<Column>& columns, size_t from)
    {
        for (size_t i = from; i < columns.size(); ++i)
            Add("_Columns", kColumnsCatalogue,
                Insert({Text(table), Integer(static_cast<int>(i + 1)), Text(columns[i].name), Integer(columns[i].type)}));
    }

    // Matches rows by primary key: a key only in `after` is an insert, one only in `before` a
    // delete, and one in both is compared cell by cell. A changed key value therefore shows as a
    // delete and an insert. Both sides need rows as wide as `after.columns`.
    void DiffRows(const std::string& table, const TableContent& before, const TableContent& after)
    {
        const auto& columns = after.columns;
        for (const auto& [keys, cells] : after.rows) {
            auto old = before.rows.find(keys);
            if (old == before.rows.end()) {
                Add(table, columns, Insert(cells));
                continue;
            }
            TransformRow change;
            change.cells = cells;
            change.present.resize(columns.size());
            bool unmaskable = false;
            for (size_t i = 0; i < columns.size(); ++i) {
                // Key cells go along in every change to identify the row, but set no bit, so a row
                // that differs nowhere keeps mask 0 and is not added.
                if (IsKey(columns[i].type)) {
                    change.present[i] = true;
                    continue;
                }
                Cell previous = i < old->second.size() ? old->second[i] : Cell{};
                if (previous == cells[i])
                    continue;
                if (i >= kMaskedColumns)
                    unmaskable = true;
                else
                    change.mask |= 1u << i;
                change.present[i] = true;
            }
            if (unmaskable) {
                // Columns past the mask change through a delete and a full insert of the row.
                Add(table, columns, Delete(columns, cells));
                // The insert has the same key as the delete, so it must come second.
                Add(table, columns, Insert(cells));
            } else if (change.mask != 0) {
                Add(table, columns, std::move(change));
            }
        }
        for (const auto& [keys, cells] : before.rows)
            if (!after.rows.count(keys))
                Add(table, columns, Delete(columns, cells));
    }
};

bool SameColumn(const Column& a, const Column& b) { return a.name == b.name && a.type == b.type; }

} // namespace

UINT BuildTransform(DatabaseObject& database, DatabaseObject& reference, CompoundFile& file, std::string& problem)
{
    std::map<std::string, std::vector<Column>> after, before;
    UINT result = ReadTableSchemas(database, after);
    if (result == ERROR_SUCCESS)
        result = ReadTableSchemas(reference, before);
    if (result != ERROR_SUCCESS) {
        problem = "cannot read the table catalogue";
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    TransformBuilder builder;
    // The union of both sides lets the loop meet dropped tables as well as new ones, each once.
    std::set<std::string> names;
    for (const auto& entry : after) names.insert(entry.first);
    for (const auto& entry : before) names.insert(entry.first);
    for (const auto& table : names) {
        auto now = after.find(table);
        auto then = before.find(table);
        TableContent newRows, oldRows;
        if (now == after.end()) {
            builder.Add("_Tables", kTablesCatalogue, Delete(kTablesCatalogue, {Text(table)}));
            // A dropped table loses its catalogue rows only; its data rows are not listed. Delete
            // copies just key cells, so the name and type can be null here.
            for (size_t i = 0; i < then->second.size(); ++i)
                builder.Add("_Columns", kColumnsCatalogue,
                            Delete(kColumnsCatalogue, {Text(table), Integer(static_cast<int>(i + 1)), Cell{}, Cell{}}));
            continue;
        }
        newRows.columns = now->second;
        if (ReadTableRows(database, table, newRows) != ERROR_SUCCESS) {
            problem = "cannot read the table " + table;
            return ERROR_INSTALL_TRANSFORM_FAILURE;
        }
        if (then == before.end()) {
            builder.Add("_Tables", kTablesCatalogue, Insert({Text(table)}));
            builder.AddColumns(table, now->second, 0);
        } else {
            const auto& oldColumns = then->second;
            // The old columns must be the start of the new ones, with equal names and types. From
            // (A, B) to (A, B, C) passes and adds C as number 3; (A, C) or (A) alone is refused.
            bool prefix = oldColumns.size() <= now->second.size();
            for (size_t i = 0; prefix && i < oldColumns.size(); ++i)
                prefix = SameColumn(oldColumns[i], now->second[i]);
            if (!prefix) {
                problem = "the columns of " + table + " changed other than by additions";
                return ERROR_INSTALL_TRANSFORM_FAILURE;
            }
            builder.AddColumns(table, now->second, oldColumns.size());
            oldRows.columns = oldColumns;
            if (ReadTableRows(reference, table, oldRows) != ERROR_SUCCESS) {
                problem = "cannot read the table " + table;
                return ERROR_INSTALL_TRANSFORM_FAILURE;
            }
            // Pads the old rows with null cells for the appended columns. A row whose new cells
            // are null thus counts as unchanged, and Delete can index the row by the new column
            // list.
            for (auto& [keys, cells] : oldRows.rows)
                cells.resize(now->second.size());
        }
        // For a new table `oldRows` is empty, so each of its rows becomes an insert.
        builder.DiffRows(table, oldRows, newRows);
    }
    // Leaves before `file` is touched, so the caller's file keeps its contents when nothing
    // differs.
    if (builder.tables.empty())
        return ERROR_NO_DATA;

    unsigned codepage = DatabaseCodepage(database);
    StringPoolWriter pool(codepage == 0 ? kNeutralPoolCodepage : codepage);
    // Every text enters the pool before any row is written: the width of a reference depends on
    // how many texts there are.
    std::string ignored;
    // The bytes of this pass are thrown away; only the pool's contents matter.
    for (const auto& [table, stream] : builder.tables)
        for (const auto& row : stream.rows)
            EncodeRow(stream.columns, row, pool, ignored);
    file = CompoundFile{};
    file.classId = kTransformClassId;
    for (const auto& [table, stream] : builder.tables) {
        std::string bytes;
        for (const auto& row : stream.rows)
            EncodeRow(stream.columns, row, pool, bytes);
        file.streams[EncodeTableStreamName(table)] = std::move(bytes);
    }
    for (auto& [name, bytes] : builder.binaryStreams)
        file.streams[name] = bytes;
    std::string poolBytes, dataBytes;
    // The pool is encoded after the last row has gone through it. When this fails, `file` already
    // holds the row streams, so the result decides whether it may be used.
    if (!pool.Encode(poolBytes, dataBytes, &problem))
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    file.streams[EncodeTableStreamName(kStringPoolTable)] = std::move(poolBytes);
    file.streams[EncodeTableStreamName(kStringDataTable)] = std::move(dataBytes);
    return ERROR_SUCCESS;
}

} // namespace msi_service
