// Merging one database into another, row by row: tables the target lacks are created, new rows are
// inserted, identical rows are skipped, and rows that differ under the same keys are conflicts,
// counted per table in the error table. (libmsi's own merge drops a conflicting table's new rows and
// releases objects it does not own.)
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

#include <map>

using namespace msi_service;

namespace {

// The column definition of CREATE TABLE for an installer type descriptor (s72, L0, I2, V0...).
std::string ColumnDefinition(const std::string& name, const std::string& descriptor)
{
    // An empty answer, here and for an unknown letter below, tells CreateLike that the column
    // cannot be expressed.
    if (descriptor.empty())
        return {};
    char letter = descriptor[0];
    int size = std::atoi(descriptor.c_str() + 1);
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    std::string type;
    // A size of 0 stands for text without a limit: s0 becomes LONGCHAR and s72 becomes CHAR(72).
    if (lower == 's' || lower == 'l')
        type = size == 0 ? "LONGCHAR" : "CHAR(" + std::to_string(size) + ")";
    else if (lower == 'i')
        type = size == 2 ? "SHORT" : "LONG";
    else if (lower == 'v')
        type = "OBJECT";
    else
        return {};
    // The letter's case carries nullability: i2 gives SHORT NOT NULL, while I2 gives plain SHORT.
    if (letter == lower)
        type += " NOT NULL";
    if (lower == 'l')
        type += " LOCALIZABLE";
    return QuoteIdentifier(name) + " " + type;
}

// Builds the whole statement before running it, so a column type that cannot be translated returns
// with the target still unchanged. Names and type texts are read as parallel lists.
UINT CreateLike(DatabaseObject& target, const std::string& table, const TableColumns& columns, const std::vector<std::string>& keys)
{
    std::string sql = "CREATE TABLE " + QuoteIdentifier(table) + " (";
    for (size_t i = 0; i < columns.names.size(); ++i) {
        std::string definition = ColumnDefinition(columns.names[i], columns.typeTexts[i]);
        if (definition.empty())
            return ERROR_DATATYPE_MISMATCH;
        sql += (i ? ", " : "") + definition;
    }
    // The first key brings the PRIMARY KEY words in place of a comma, so keys A and B end the
    // statement with PRIMARY KEY `A`, `B`.
    for (size_t i = 0; i < keys.size(); ++i)
        sql += (i ? ", " : " PRIMARY KEY ") + QuoteIdentifier(keys[i]);
    return target.Run(sql + ")", {}, {});
}

// Column names must agree in order, but of each type only the letter counts, in either case: s72
// matches S255, while s72 and i2 differ. Sizes and nullability are left out of the comparison.
bool SameSchema(const TableColumns& a, const TableColumns& b)
{
    if (a.names != b.names)
        return false;
    for (size_t i = 0; i < a.typeTexts.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a.typeTexts[i][0])) != std::tolower(static_cast<unsigned char>(b.typeTexts[i][0])))
            return false;
    return true;
}

bool SameRow(const std::vector<RecordField>& a, const std::vector<RecordField>& b)
{
    if (a.size() != b.size())
        return false;
    // Field 0 of a record is not a column, so the comparison starts at 1.
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].SameValue(b[i]))
            return false;
    return true;
}

// Merges one table; answers the number of conflicting rows or an error result through `result`.
int MergeTable(DatabaseObject& target, DatabaseObject& source, const std::string& table, UINT& result)
{
    // An error can come together with a count above zero: the return value then holds the
    // conflicts found before the failure, and rows already inserted are not taken back here.
    result = ERROR_SUCCESS;
    auto sourceColumns = source.Columns(table);
    if (!sourceColumns) {
        result = ERROR_FUNCTION_FAILED;
        return 0;
    }
    std::vector<std::string> keys = source.PrimaryKeys(table);
    // A table created here goes on through the same row loop as an existing one, which fills it.
    if (!target.TableExists(table)) {
        result = CreateLike(target, table, *sourceColumns, keys);
        if (result != ERROR_SUCCESS)
            return 0;
    } else {
        auto targetColumns = target.Columns(table);
        // The key lists are compared in order too, because the WHERE clause built from the
        // source's keys must pick out a single row in the target.
        if (!targetColumns || !SameSchema(*targetColumns, *sourceColumns) || target.PrimaryKeys(table) != keys) {
            result = ERROR_DATATYPE_MISMATCH;
            return 0;
        }
    }
    std::string quoted = QuoteIdentifier(table);
    std::vector<std::vector<RecordField>> rows;
    result = source.Select("SELECT * FROM " + quoted, {}, {}, rows);
    if (result != ERROR_SUCCESS)
        return 0;

    // Positions are 1-based to match the record fields. With columns A, B, C and keys A, C, the
    // positions are 1 and 3, the clause is WHERE `A`=? AND `C`=?, and keyTypes has one letter for
    // each mark.
    std::vector<int> keyPositions;
    std::string keyTypes, where;
    for (const auto& key : keys) {
        for (size_t i = 0; i < sourceColumns->names.size(); ++i)
            if (sourceColumns->names[i] == key) {
                keyPositions.push_back(static_cast<int>(i) + 1);
                keyTypes.push_back(sourceColumns->types[i]);
            }
        where += (where.empty() ? " WHERE " : " AND ") + QuoteIdentifier(key) + "=?";
    }
    std::string columnList, marks;
    for (const auto& name : sourceColumns->names) {
        columnList += (columnList.empty() ? "" : ",") + QuoteIdentifier(name);
        marks += marks.empty() ? "?" : ",?";
    }
    int conflicts = 0;
    for (const auto& row : rows) {
        // Starts with an empty field 0 so that the first key value lands in field 1, where the
        // first mark is bound.
        std::vector<RecordField> keyValues(1);
        for (int position : keyPositions)
            keyValues.push_back(row[static_cast<size_t>(position)]);
        std::vector<std::vector<RecordField>> existing;
        result = target.Select("SELECT * FROM " + quoted + where, keyValues, keyTypes, existing);
        if (result != ERROR_SUCCESS)
            return conflicts;
        // The lookup uses the full primary key, so the first match is the only one. The target's
        // row stays as it is whether or not the source's row agrees with it.
        if (!existing.empty()) {
            if (!SameRow(existing.front(), row))
                ++conflicts;
            continue;
        }
        // The row can be bound as it was read: it already has the unused field 0, followed by one
        // value for each column and mark.
        result = target.Run("INSERT INTO " + quoted + " (" + columnList + ") VALUES (" + marks + ")", row, sourceColumns->types);
        if (result != ERROR_SUCCESS)
            return conflicts;
    }
    return conflicts;
}

} // namespace

// Conflicts do not stop the merge: the remaining tables are still worked through, and the call
// then reports failure at the end. An error from a table does stop it, and the tables merged
// before stay merged.
extern "C" UINT MsiDatabaseMergeW(MSIHANDLE database, MSIHANDLE merge, LPCWSTR errorTableName)
{
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    auto other = LookupMsiHandleAs<DatabaseObject>(merge);
    if (!db || !other)
        return ERROR_INVALID_HANDLE;
    // Two handles may stand for one object, and the lock below must not be given the same mutex
    // twice.
    if (db == other)
        return ERROR_INVALID_PARAMETER;
    std::string errorTable = errorTableName ? ToUtf8(errorTableName) : std::string();
    if (errorTableName && QuoteIdentifier(errorTable).empty())
        return ERROR_INVALID_PARAMETER;
    // Both mutexes are taken together without deadlock, even when another thread merges the same
    // two databases in the opposite direction.
    std::scoped_lock lock(db->mutex, other->mutex);

    std::vector<std::vector<RecordField>> tables;
    UINT result = other->Select("SELECT `Name` FROM `_Tables`", {}, {}, tables);
    if (result != ERROR_SUCCESS)
        return result;
    std::map<std::string, int> conflicts;
    for (const auto& row : tables) {
        std::string table = ToUtf8(row[1].AsText());
        // Names with a leading underscore are passed over, as is the source's own table of the
        // error table's name, whose rows would otherwise mix with the counts written below.
        if (table.empty() || table[0] == '_' || table == errorTable)
            continue;
        int count = MergeTable(*db, *other, table, result);
        if (count > 0)
            conflicts[table] = count;
        if (result != ERROR_SUCCESS) {
            win32::LogMachineEvent("installer: merge stopped at table " + table + " (" + std::to_string(result) + ")");
            SetLastErrorRecord(kErrorTableUpdateFailed, {db->path, FromUtf8(table)});
            return result;
        }
    }
    // Without conflicts the error table is neither created nor touched.
    if (conflicts.empty())
        return ERROR_SUCCESS;

    if (errorTableName) {
        std::string quoted = QuoteIdentifier(errorTable);
        if (!db->TableExists(errorTable)) {
            result = db->Run("CREATE TABLE " + quoted + " (`Table` CHAR(255) NOT NULL, `NumRowMergeConflicts` SHORT NOT NULL PRIMARY KEY `Table`)", {}, {});
            if (result != ERROR_SUCCESS)
                return result;
        }
        for (const auto& [table, count] : conflicts) {
            std::vector<RecordField> values{RecordField{}, RecordField::Str(FromUtf8(table)), RecordField::Int(count)};
            // The table name is the primary key, so a count from an earlier merge has to go before
            // the new one can be inserted.
            db->Run("DELETE FROM " + quoted + " WHERE `Table`=?", {RecordField{}, values[1]}, "s");
            result = db->Run("INSERT INTO " + quoted + " (`Table`, `NumRowMergeConflicts`) VALUES (?, ?)", values, "si");
            if (result != ERROR_SUCCESS)
                return result;
        }
    }
    SetLastErrorRecord(kErrorTableUpdateFailed, {db->path, errorTableName ? errorTableName : L""});
    return ERROR_FUNCTION_FAILED;
}
