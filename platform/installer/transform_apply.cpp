// Transforms applied through statements the stand-in builds itself (identifiers quoted, values as
// parameters): new tables, appended columns and dropped tables first, then the rows of each table.
// A row added over an existing one replaces it; an update of a missing row is skipped.
#include "platform/installer/transform_apply.h"

#include "platform/installer/msi_defs.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/transform_tables.h"

#include <set>

namespace msi_service {

using namespace transform_format;

namespace {

// Applying a transform has two phases. ReadPlan decodes the transform's streams, compares them
// with the database and fills a Plan without changing anything; ApplyTransform then turns the plan
// into statements that `Statements` runs. Between the two come the checks that can still refuse
// the transform cleanly: the conditions the caller does not accept, and texts the database cannot
// store. A row's `mask` steers both phases: 0 deletes, bit 0 set brings a whole row, and anything
// else updates the cells marked in `present`.
constexpr int kTypeLocalizable = 0x0200;

// The phrases complete the word "it" that ApplyTransform puts in front, as in "it deletes a
// missing table (Icon)". The default serves the codepage condition, the one remaining condition
// that ReadPlan reports.
const char* ConditionName(int condition)
{
    switch (condition) {
    case MSITRANSFORM_ERROR_ADDEXISTINGROW: return "adds an existing row";
    case MSITRANSFORM_ERROR_DELMISSINGROW: return "deletes a missing row";
    case MSITRANSFORM_ERROR_ADDEXISTINGTABLE: return "adds an existing table";
    case MSITRANSFORM_ERROR_DELMISSINGTABLE: return "deletes a missing table";
    case MSITRANSFORM_ERROR_UPDATEMISSINGROW: return "updates a missing row";
    default: return "changes the codepage";
    }
}

// The column definition of a CREATE TABLE or ALTER TABLE for type bits.
std::string ColumnDefinition(const Column& column)
{
    // The pieces follow the order the SQL grammar wants: name, type, NOT NULL, LOCALIZABLE. A text
    // column of size 72 that is neither nullable nor localizable becomes its quoted name and
    // "CHAR(72) NOT NULL"; size 0 gives LONGCHAR.
    std::string text = QuoteIdentifier(column.name) + " ";
    int type = column.type;
    // Binary is tested before the string bit, so a column that IsBinary accepts becomes OBJECT
    // whatever its other bits say.
    if (IsBinary(type))
        text += "OBJECT";
    else if (type & kTypeString)
        text += (type & kTypeSizeMask) ? "CHAR(" + std::to_string(type & kTypeSizeMask) + ")" : "LONGCHAR";
    else
        text += IsShortInteger(type) ? "SHORT" : "LONG";
    if (!(type & kTypeNullable))
        text += " NOT NULL";
    if (type & kTypeLocalizable)
        text += " LOCALIZABLE";
    return text;
}

// The changes to one table. `columns` is the layout after the transform, appended columns
// included, and each row's cells line up with it by index.
struct TableChange {
    std::string table;
    std::vector<Column> columns;
    std::vector<TransformRow> rows;
};

// Everything ReadPlan decided, in the form ApplyTransform consumes. `conditions` gathers the
// MSITRANSFORM_ERROR bits that were met, whether or not the caller accepts them.
struct Plan {
    std::vector<std::pair<std::string, std::vector<Column>>> createdTables;
    std::vector<std::pair<std::string, std::vector<Column>>> addedColumns;
    std::vector<std::string> droppedTables;
    std::vector<TableChange> changes;
    int conditions = 0;
    std::string conditionText;

    // Only the first occurrence of a condition is put into words. Missing rows updated in two
    // tables set one bit, and the text names the table met first.
    void Meet(int condition, const std::string& where)
    {
        if (!(conditions & condition))
            conditionText += (conditionText.empty() ? "" : "; ") + std::string(ConditionName(condition)) + " (" + where + ")";
        conditions |= condition;
    }
};

// Returns false with `problem` set when the transform or the database cannot be read. A condition
// that is met does not fail here: it is recorded, and the caller's flags decide later.
bool ReadPlan(DatabaseObject& db, const CompoundFile& transform, Plan& plan, std::string& problem)
{
    // Finds a table's stream by its encoded name, or gives null when the transform has none, which
    // for `_Tables` and `_Columns` means no change there.
    auto stream = [&transform](const std::string& table) -> const std::string* {
        auto found = transform.streams.find(EncodeTableStreamName(table));
        return found == transform.streams.end() ? nullptr : &found->second;
    };
    // The pool comes first because the rows of every other table are decoded with it.
    const std::string* poolBytes = stream(kStringPoolTable);
    const std::string* dataBytes = stream(kStringDataTable);
    if (!poolBytes || !dataBytes) {
        problem = "no string pool";
        return false;
    }
    auto pool = DecodeStringPool(*poolBytes, *dataBytes);
    if (!pool) {
        problem = "a damaged string pool";
        return false;
    }
    std::map<std::string, std::vector<Column>> schemas;
    if (ReadTableSchemas(db, schemas) != ERROR_SUCCESS) {
        problem = "an unreadable table catalogue";
        return false;
    }
    unsigned codepage = DatabaseCodepage(db);
    // A codepage of 0 on either side never counts as a change. A database at 1252 meets the
    // condition with a pool at 1250, but not with one at 0.
    if (pool->codepage != 0 && codepage != 0 && pool->codepage != codepage)
        plan.Meet(MSITRANSFORM_ERROR_CHANGECODEPAGE, std::to_string(codepage) + " to " + std::to_string(pool->codepage));

    // `after` follows the layout as the transform changes it, while `schemas` keeps what the
    // database has now. Rows from the transform are decoded by the first and existing rows are
    // read by the second.
    std::map<std::string, std::vector<Column>> after = schemas;
    std::set<std::string> created;
    if (const std::string* bytes = stream("_Tables")) {
        auto rows = DecodeRows(kTablesCatalogue, *pool, *bytes);
        if (!rows) {
            problem = "a damaged _Tables stream";
            return false;
        }
        for (const auto& row : *rows) {
            const std::string& table = row.cells[0].text;
            bool exists = after.count(table) != 0;
            if (row.mask == 0) {
                if (!exists) {
                    // There is nothing to drop, so the condition is noted and the plan gets no
                    // statement that would fail.
                    plan.Meet(MSITRANSFORM_ERROR_DELMISSINGTABLE, table);
                    continue;
                }
                plan.droppedTables.push_back(table);
                // Removing the table here makes the later loops pass over its columns and rows. It
                // also lets a following entry create a table of the same name anew.
                after.erase(table);
            } else if (exists) {
                // The table is not created again. Its entries in `_Columns` are compared with the
                // columns it already has.
                plan.Meet(MSITRANSFORM_ERROR_ADDEXISTINGTABLE, table);
            } else {
                // Indexing inserts the table with an empty column list, which the `_Columns` rows
                // below fill.
                after[table];
                created.insert(table);
            }
        }
    }
    if (const std::string* bytes = stream("_Columns")) {
        auto rows = DecodeRows(kColumnsCatalogue, *pool, *bytes);
        if (!rows) {
            problem = "a damaged _Columns stream";
            return false;
        }
        std::map<std::string, std::vector<Column>> appended;
        for (const auto& row : *rows) {
            const std::string& table = row.cells[0].text;
            auto columns = after.find(table);
            if (row.mask == 0 || columns == after.end())
                continue;  // the columns of dropped tables go with them
            // A number that is not an integer means the next free position.
            size_t number = row.cells[1].kind == Cell::Kind::Integer ? static_cast<size_t>(row.cells[1].integer)
                                                                      : columns->second.size() + 1;
            // Columns may be appended only at the end. For a table with three columns, number 4 is
            // added, number 2 is skipped as present, and number 6 is refused, since it would leave
            // a gap.
            if (number != columns->second.size() + 1) {
                if (number >= 1 && number <= columns->second.size())
                    continue;  // a column the table has already
                problem = "a column numbered out of order in " + table;
                return false;
            }
            Column column{row.cells[2].text, row.cells[3].integer};
            columns->second.push_back(column);
            // A new table gets its columns through CREATE TABLE, so only columns of existing
            // tables are collected for ALTER TABLE.
            if (!created.count(table))
                appended[table].push_back(column);
        }
        for (auto& entry : appended)
            plan.addedColumns.emplace_back(entry.first, std::move(entry.second));
    }
    for (const auto& table : created) {
        // A table named in `_Tables` without any column in `_Columns` would give a CREATE TABLE
        // with an empty list.
        if (after[table].empty()) {
            problem = "the new table " + table + " has no columns";
            return false;
        }
        plan.createdTables.emplace_back(table, after[table]);
    }

    for (const auto& [name, bytes] : transform.streams) {
        auto table = DecodeTableStreamName(name);
        // The catalogues and the pool have been dealt with above, and streams whose names do not
        // decode to a table are no row data.
        if (!table || *table == "_Tables" || *table == "_Columns" || *table == kStringPoolTable || *table == kStringDataTable)
            continue;
        auto columns = after.find(*table);
        if (columns == after.end())
            continue;  // rows of a table that is not there (or dropped) have nowhere to go
        // The layout after the transform is used, because its rows already carry the cells of
        // appended columns.
        auto rows = DecodeRows(columns->second, *pool, bytes);
        if (!rows) {
            problem = "a damaged stream of " + *table;
            return false;
        }
        // The keys the table will hold at each point of the row list. They are updated row by row,
        // so a row deleted and then added again does not count as an existing one.
        std::set<std::vector<Cell>> keys;
        if (!created.count(*table)) {
            TableContent content;
            // The database still has its old layout at this point, so its rows are read without
            // the appended columns.
            content.columns = schemas[*table];
            if (ReadTableRows(db, *table, content) != ERROR_SUCCESS) {
                problem = "an unreadable table " + *table;
                return false;
            }
            for (const auto& entry : content.rows)
                keys.insert(entry.first);
        }
        TableChange change{*table, columns->second, {}};
        for (auto& row : *rows) {
            auto key = KeyCells(columns->second, row.cells);
            bool exists = keys.count(key) != 0;
            if (row.mask == 0) {
                if (!exists)
                    plan.Meet(MSITRANSFORM_ERROR_DELMISSINGROW, *table);
                // Erasing a key that is not there does nothing, so the missing row needs no branch
                // of its own and still joins the change list.
                keys.erase(key);
            } else if (row.mask & 1) {
                if (exists)
                    plan.Meet(MSITRANSFORM_ERROR_ADDEXISTINGROW, *table);
                keys.insert(key);
            } else if (!exists) {
                plan.Meet(MSITRANSFORM_ERROR_UPDATEMISSINGROW, *table);
                // Skipped here, the row never reaches ApplyRow, which would otherwise find no row
                // to update.
                continue;
            }
            // Binary cells travel in streams of their own, named after the row.
            for (size_t i = 0; i < columns->second.size(); ++i) {
                // Deleted rows need nothing but their key, and a binary cell the transform does
                // not mark as present keeps its stored value.
                if (!IsBinary(columns->second[i].type) || !row.present[i] || row.mask == 0)
                    continue;
                // The stream's name is built from the table and the row's cells. If the stream is
                // missing or empty, the cell stays as it was decoded.
                auto found = transform.streams.find(BinaryCellStreamName(*table, columns->second, row.cells));
                if (found != transform.streams.end() && !found->second.empty())
                    row.cells[i] = Cell{Cell::Kind::Text, 0, found->second};
            }
            change.rows.push_back(std::move(row));
        }
        plan.changes.push_back(std::move(change));
    }
    return true;
}

// A Cell keeps both UTF-8 text and raw bytes in `text`, so the column's type decides which it is.
// Bytes must not go through FromUtf8, which is meant for text.
RecordField FieldOf(const Column& column, const Cell& cell)
{
    switch (cell.kind) {
    case Cell::Kind::Null: return {};
    case Cell::Kind::Integer: return RecordField::Int(cell.integer);
    case Cell::Kind::Text: break;
    }
    if (IsBinary(column.type))
        return RecordField::Bytes(std::vector<char>(cell.text.begin(), cell.text.end()));
    return RecordField::Str(FromUtf8(cell.text));
}

// One letter per parameter, in the order of the question marks; it states the type even where the
// value itself is null.
char TypeLetter(const Column& column)
{
    if (IsBinary(column.type))
        return 'v';
    return (column.type & kTypeString) ? 's' : 'i';
}

class Statements {
public:
    Statements(DatabaseObject& db, std::string& problem) : db_(db), problem_(problem) {}

    // `parameters[0]` is a filler, so that real values start at 1 as record fields do. A size of 1
    // therefore means no parameters, and an empty list is passed on. `types` has no letter for the
    // filler.
    bool Run(const std::string& sql, std::vector<RecordField> parameters = {{}}, const std::string& types = {})
    {
        std::string error;
        UINT result = db_.Run(sql, parameters.size() > 1 ? parameters : std::vector<RecordField>{}, types, &error);
        if (result != ERROR_SUCCESS)
            problem_ = sql + " failed: " + (error.empty() ? std::to_string(result) : error);
        return result == ERROR_SUCCESS;
    }

    // Turns one row into DELETE, INSERT, UPDATE or a combination. `exists` must say whether the
    // key is in the table at this moment, since it decides between INSERT and UPDATE.
    bool ApplyRow(const TableChange& change, const TransformRow& row, bool exists)
    {
        const auto& columns = change.columns;
        std::string table = QuoteIdentifier(change.table);
        std::string where;
        std::vector<RecordField> keyFields;
        std::string keyTypes;
        // Collects the condition, its values and its type letters in one pass, so the three stay
        // in the same order. Keys K and H give " WHERE K=? AND H=?", with the names quoted, and
        // two letters.
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!IsKey(columns[i].type))
                continue;
            where += (where.empty() ? " WHERE " : " AND ") + QuoteIdentifier(columns[i].name) + "=?";
            keyFields.push_back(FieldOf(columns[i], row.cells[i]));
            keyTypes += TypeLetter(columns[i]);
        }
        bool anyBinary = false;
        for (const auto& column : columns)
            anyBinary = anyBinary || IsBinary(column.type);
        if (row.mask == 0 || ((row.mask & 1) && exists && anyBinary)) {
            // libmsi cannot set a binary cell by UPDATE: such a row is replaced whole.
            std::vector<RecordField> parameters{{}};
            parameters.insert(parameters.end(), keyFields.begin(), keyFields.end());
            if (!Run("DELETE FROM " + table + where, parameters, keyTypes))
                return false;
            if (row.mask == 0)
                return true;
            // With the old row gone, the code below takes the INSERT path and writes the key
            // columns again as well.
            exists = false;
        }
        std::vector<RecordField> parameters{{}};
        std::string types, names, marks, sets;
        for (size_t i = 0; i < columns.size(); ++i) {
            // A whole row brings all its columns, except that over an existing row the keys are
            // left out, as WHERE already fixes them. An update brings the present cells that are
            // no keys: for K, V and W with V alone present, just V is set.
            bool wanted = (row.mask & 1) ? !IsKey(columns[i].type) || !exists : row.present[i] && !IsKey(columns[i].type);
            if (!wanted)
                continue;
            // Both forms are gathered here: `names` and `marks` serve INSERT, `sets` serves
            // UPDATE, and the parameters fit either.
            parameters.push_back(FieldOf(columns[i], row.cells[i]));
            types += TypeLetter(columns[i]);
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(columns[i].name);
            marks += marks.empty() ? "?" : ", ?";
            sets += (sets.empty() ? "" : ", ") + QuoteIdentifier(columns[i].name) + "=?";
        }
        if (!exists)
            return Run("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", parameters, types);
        // A table made of key columns alone, or an update without marked cells, leaves nothing to
        // set, and an UPDATE with an empty SET clause would not parse.
        if (sets.empty())
            return true;
        if (anyBinary && !(row.mask & 1))
            return ReplaceWhole(change, row, where, keyFields, keyTypes);
        // The SET marks come before the WHERE marks in the statement, so the key values and their
        // letters are appended last.
        parameters.insert(parameters.end(), keyFields.begin(), keyFields.end());
        return Run("UPDATE " + table + " SET " + sets + where, parameters, types + keyTypes);
    }

private:
    // An update of a row with binary cells: the row is read, merged, deleted and inserted again.
    bool ReplaceWhole(const TableChange& change, const TransformRow& row, const std::string& where,
                      const std::vector<RecordField>& keyFields, const std::string& keyTypes)
    {
        std::string names;
        for (const auto& column : change.columns)
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(column.name);
        std::vector<RecordField> keys{{}};
        keys.insert(keys.end(), keyFields.begin(), keyFields.end());
        std::vector<std::vector<RecordField>> current;
        // The columns are named in the order of `change.columns`, so the fields can be matched by
        // index. The key condition must find exactly one row, or there is nothing reliable to
        // merge with.
        if (db_.Select("SELECT " + names + " FROM " + QuoteIdentifier(change.table) + where, keys, keyTypes, current) != ERROR_SUCCESS ||
            current.size() != 1) {
            problem_ = "cannot read the row to update in " + change.table;
            return false;
        }
        TransformRow whole;
        // Bit 0 marks a whole row, and the number of columns goes in from bit 8 upwards: three
        // columns give 0x301.
        whole.mask = 1u | (static_cast<unsigned>(change.columns.size()) << 8);
        whole.present.assign(change.columns.size(), true);
        whole.cells.resize(change.columns.size());
        for (size_t i = 0; i < change.columns.size(); ++i) {
            // A cell the transform brings wins even when it is null, since clearing a value is a
            // change too.
            if (row.present[i]) {
                whole.cells[i] = row.cells[i];
                continue;
            }
            // Index 0 is the filler of a record, so column i is in field i + 1.
            const RecordField& field = current[0][i + 1];
            // A field that is none of these kinds, or an empty text, leaves the cell as resize
            // made it.
            if (field.kind == RecordField::Kind::Integer)
                whole.cells[i] = Cell{Cell::Kind::Integer, field.integer, {}};
            else if (field.kind == RecordField::Kind::Text && !field.text.empty())
                whole.cells[i] = Cell{Cell::Kind::Text, 0, ToUtf8(field.text)};
            else if (field.kind == RecordField::Kind::Stream && field.stream)
                whole.cells[i] = Cell{Cell::Kind::Text, 0, std::string(field.stream->begin(), field.stream->end())};
        }
        // This comes back to ApplyRow but not to ReplaceWhole: with bit 0 set, an existing row and
        // a binary column, ApplyRow deletes the old row and inserts the merged one.
        return ApplyRow(change, whole, true);
    }

    // Both are references, so the database and the caller's problem text must outlive this object.
    DatabaseObject& db_;
    std::string& problem_;
};

// Every name and text the transform brings, checked before the first change: a value the database cannot
// store would otherwise stop the application half-way.
bool StorableTexts(DatabaseObject& db, const Plan& plan, std::string& problem)
{
    auto storable = [&](const std::string& utf8) {
        std::string why;
        if (db.StorableText(FromUtf8(utf8), why))
            return true;
        problem = "it brings " + why;
        return false;
    };
    // New tables and appended columns share one shape, so one loop checks both. For an appended
    // column the table's name is checked along with it.
    for (const auto* tables : {&plan.createdTables, &plan.addedColumns})
        for (const auto& [table, columns] : *tables) {
            if (!storable(table))
                return false;
            for (const auto& column : columns)
                if (!storable(column.name))
                    return false;
        }
    // Cells of binary columns are left out, because their text holds raw bytes, not UTF-8.
    for (const auto& change : plan.changes)
        for (const auto& row : change.rows)
            for (size_t i = 0; i < row.cells.size() && i < change.columns.size(); ++i)
                if (row.cells[i].kind == Cell::Kind::Text && IsText(change.columns[i].type) && !storable(row.cells[i].text))
                    return false;
    return true;
}

} // namespace

// The order of the steps is fixed: plan, refusals, dropped tables, new tables, new columns, rows.
// Each stage relies on the ones before it, and the first failing statement ends the call with its
// message in `problem`.
UINT ApplyTransform(DatabaseObject& db, const CompoundFile& transform, int errorConditions, std::string& problem)
{
    Plan plan;
    if (!ReadPlan(db, transform, plan, problem))
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    // `errorConditions` lists what the caller accepts, so any bit left over refuses the transform.
    // With conditions 1 and 4 met and just 1 accepted, 4 remains.
    if (plan.conditions & ~errorConditions) {
        problem = "it " + plan.conditionText;
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    if (!StorableTexts(db, plan, problem))
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    Statements statements(db, problem);
    // Drops come before creations so that a table dropped and added again under the same name does
    // not collide with its old self.
    for (const auto& table : plan.droppedTables)
        if (!statements.Run("DROP TABLE " + QuoteIdentifier(table)))
            return ERROR_INSTALL_TRANSFORM_FAILURE;
    for (const auto& [table, columns] : plan.createdTables) {
        // The key columns are gathered while the definitions are written, because PRIMARY KEY
        // follows the whole column list in the statement.
        std::string sql = "CREATE TABLE " + QuoteIdentifier(table) + " (";
        std::string keys;
        for (size_t i = 0; i < columns.size(); ++i) {
            sql += (i ? ", " : "") + ColumnDefinition(columns[i]);
            if (IsKey(columns[i].type))
                keys += (keys.empty() ? "" : ", ") + QuoteIdentifier(columns[i].name);
        }
        if (keys.empty()) {
            problem = "the new table " + table + " has no primary key";
            return ERROR_INSTALL_TRANSFORM_FAILURE;
        }
        if (!statements.Run(sql + " PRIMARY KEY " + keys + ")"))
            return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    // Each column gets a statement of its own, in the order of its number. This has to precede the
    // rows, which may hold cells for these columns.
    for (const auto& [table, columns] : plan.addedColumns)
        for (const auto& column : columns)
            if (!statements.Run("ALTER TABLE " + QuoteIdentifier(table) + " ADD " + ColumnDefinition(column)))
                return ERROR_INSTALL_TRANSFORM_FAILURE;
    for (const auto& change : plan.changes) {
        // The keys are read again because ReadPlan's sets were local and had already been moved on
        // to the state after all its rows.
        std::set<std::vector<Cell>> keys;
        TableContent content;
        // The appended columns exist by now, so the full new layout fits the table.
        content.columns = change.columns;
        if (ReadTableRows(db, change.table, content) != ERROR_SUCCESS) {
            problem = "cannot read " + change.table;
            return ERROR_INSTALL_TRANSFORM_FAILURE;
        }
        for (const auto& entry : content.rows)
            keys.insert(entry.first);
        for (const auto& row : change.rows) {
            auto key = KeyCells(change.columns, row.cells);
            // Membership is tested just before each row, so an addition that follows a deletion of
            // the same key is run as an INSERT.
            if (!statements.ApplyRow(change, row, keys.count(key) != 0))
                return ERROR_INSTALL_TRANSFORM_FAILURE;
            // Keeps the set in step with the statement that has just run, which the next row with
            // this key depends on.
            if (row.mask == 0)
                keys.erase(key);
            else
                keys.insert(key);
        }
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
