// Databases: opening in the persist modes, commit without temporary rows, primary keys and persistence.
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_query.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/stream_name_limit.h"
#include "platform/installer/transform_tables.h"
#include "platform/installer/view_stored.h"
#include "platform/win32/file_state.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/path_mapping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace msi_service {

// Carries an installer database from its opening to its commit. An existing file is checked first,
// which can hand back its parsed tables; a read-only database can live on those and open libmsi at
// the first call that needs it, while a writable one opens libmsi at once with a scratch file
// beside its target. Row reads try the stored tables before libmsi, and statements that change
// rows go through Run. Commit lets libmsi write the scratch file and renames it over the target.
// The methods share one mutex and lock it again when they call one another, so it has to be
// recursive.
DatabaseObject::~DatabaseObject()
{
    // Without a libmsi database the opening failed or was never needed, and there is nothing to
    // write. A destructor cannot return a result, so a failure is only logged.
    if (commitOnClose && !readOnly && db_) {
        UINT result = Commit();
        if (result != ERROR_SUCCESS)
            win32::LogMachineEvent("installer: closing a database opened for direct writing could not write it: " + hostPath +
                                   " (" + std::to_string(result) + ")");
    }
    descriptors.Release([this] { db_.reset(); });
    // A commit renames its scratch file over the target: one still there is what a failed commit left.
    if (!persistScratch.empty())
        std::remove(persistScratch.c_str());
}

// Leaves db_ null and fills `error` when libmsi cannot open the file; callers test for that.
// `persist` is the scratch file a later commit writes, or null for a read-only opening.
void DatabaseObject::OpenLibmsi(const std::string& file, guint flags, const char* persist, GError** error)
{
    descriptors.Watch({file, persist ? std::string(persist) : std::string()},
                      [&] { db_.reset(libmsi_database_new(file.c_str(), flags, persist, error)); });
}

// Puts the opening off until Libmsi() is first called. That call takes the file name from
// storedTables, so they must be set by then.
void DatabaseObject::DeferLibmsi()
{
    deferred_ = true;
}

// Where the libmsi database is fetched, opened now if it was deferred. Can return null after a
// failed opening.
LibmsiDatabase* DatabaseObject::Libmsi()
{
    std::lock_guard lock(mutex);
    if (deferred_ && !db_) {
        // Cleared before the attempt, so a failed opening is tried and logged once and later calls
        // simply get null.
        deferred_ = false;
        GErrorHolder error;
        OpenLibmsi(storedTables->OpenedFile(), LIBMSI_DB_FLAGS_READONLY, nullptr, error.out());
        if (!db_)
            win32::LogMachineEvent("installer: libmsi cannot open the checked database " + hostPath + ": " + error.Message());
    }
    return db_.get();
}

// Executes one statement that returns no rows. `parameters` is laid out like a record: slot 0 is
// unused and the first ? takes slot 1, while `parameterTypes` has its first letter for that same
// slot 1.
UINT DatabaseObject::Run(const std::string& sql, const std::vector<RecordField>& parameters,
                         const std::string& parameterTypes, std::string* errorText)
{
    std::lock_guard lock(mutex);
    // Counted before the checks, so a refused or failed statement raises it as well, and so do the
    // statements Commit uses to take out and restore temporary rows.
    ++changes;
    if (!StorableFields(parameters)) {
        if (errorText) *errorText = "a value the database cannot store";
        return ERROR_FUNCTION_FAILED;
    }
    // Tested before libmsi sees the statement, so a stream name it cannot take leaves the database
    // unchanged.
    if (std::string overlong = OverlongStoredStreamName(*this, sql, parameters); !overlong.empty()) {
        if (errorText) *errorText = "a stream name longer than libmsi takes";
        return RefuseOverlongStoredStreamName(*this, AnalyzeQuery(sql)->tables.front(), overlong);
    }
    GErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(Libmsi(), sql.c_str(), error.out()));
    if (!query) {
        if (errorText) *errorText = error.Message();
        // The call has failed, so an error that maps to ERROR_SUCCESS is replaced by a real
        // failure code; the same is done for the execution below.
        return ResultFromGError(error.error) == ERROR_SUCCESS ? ERROR_BAD_QUERY_SYNTAX : ResultFromGError(error.error);
    }
    GObjectPtr<LibmsiRecord> params;
    if (!parameters.empty())
        params = ToLibmsiRecord(parameters, parameterTypes);
    if (!libmsi_query_execute(query.get(), params.get(), error.out())) {
        if (errorText) *errorText = error.Message();
        UINT result = ResultFromGError(error.error);
        return result == ERROR_SUCCESS ? ERROR_FUNCTION_FAILED : result;
    }
    return ERROR_SUCCESS;
}

UINT DatabaseObject::Select(const std::string& sql, const std::vector<RecordField>& parameters,
                            const std::string& parameterTypes, std::vector<std::vector<RecordField>>& rows)
{
    // The row has to be copied, because EachRow hands over the same vector again and again. Rows
    // are appended to whatever `rows` already holds.
    return EachRow(sql, parameters, parameterTypes, [&rows](std::vector<RecordField>& row) { rows.push_back(row); });
}

// Hands the rows to `each` one at a time, with column 1 in slot 1. The mutex stays locked during
// the calls, and the vector is reused, so `each` must copy or move out what it wants to keep.
UINT DatabaseObject::EachRow(const std::string& sql, const std::vector<RecordField>& parameters,
                             const std::string& parameterTypes,
                             const std::function<void(std::vector<RecordField>&)>& each)
{
    std::lock_guard lock(mutex);
    // The install's own queries, like a view's: opening libmsi loads every string of the package's pool.
    if (!db_ && StoredReadsHold()) {
        TableColumns columns;
        // A query the stored tables cannot plan or execute is no error here: it falls through to
        // libmsi, which opens a deferred database.
        if (std::unique_ptr<StoredSelect> stored = PlanStoredSelect(storedTables, sql, columns);
            stored && ExecuteStoredSelect(*stored, parameters.empty() ? nullptr : &parameters)) {
            std::vector<RecordField> fields(stored->picks.size() + 1);
            while (FetchStoredRow(*stored, fields))
                each(fields);
            return ERROR_SUCCESS;
        }
    }
    GErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(Libmsi(), sql.c_str(), error.out()));
    if (!query)
        return ERROR_BAD_QUERY_SYNTAX;
    GObjectPtr<LibmsiRecord> params;
    if (!parameters.empty())
        params = ToLibmsiRecord(parameters, parameterTypes);
    if (!libmsi_query_execute(query.get(), params.get(), error.out()))
        return ResultFromGError(error.error) == ERROR_SUCCESS ? ERROR_FUNCTION_FAILED : ResultFromGError(error.error);
    GObjectPtr<LibmsiRecord> types(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, error.out()));
    std::string letters;
    if (types) {
        for (unsigned i = 1; i <= libmsi_record_get_field_count(types.get()); ++i) {
            gchar* t = libmsi_record_get_string(types.get(), i);
            // Only the first letter of a column's type is kept, to tell ReadLibmsiField how to
            // read the field; a column without a type is read as a string.
            letters.push_back(t && *t ? t[0] : 's');
            g_free(t);
        }
    }
    // Decided before the first fetch, so `each` has seen no row when the query is refused.
    if (std::string overlong = OverlongStreamNameOf(*this, sql, letters); !overlong.empty())
        return RefuseOverlongStreamName(*this, overlong);
    std::vector<RecordField> fields;
    for (;;) {
        GObjectPtr<LibmsiRecord> row(libmsi_query_fetch(query.get(), error.out()));
        if (!row)
            break;
        const unsigned count = libmsi_record_get_field_count(row.get());
        fields.resize(count + 1);
        // libmsi counts fields from 1 and `letters` from 0, so field 1 is read by letters[0].
        for (unsigned i = 1; i <= count; ++i)
            ReadLibmsiField(row.get(), i, i - 1 < letters.size() ? letters[i - 1] : 's', fields[i]);
        each(fields);
    }
    return ERROR_SUCCESS;
}

// Reads named columns of one table without a condition. The stored tables are asked directly, with
// no SQL to parse, and unlike EachRow it asks them even when libmsi is already open. The SQL below
// is the fallback.
UINT DatabaseObject::EachTableRow(const std::string& table, const std::vector<std::string>& columns,
                                  const std::function<void(std::vector<RecordField>&)>& each)
{
    std::lock_guard lock(mutex);
    if (StoredReadsHold() && storedTables->EachRow(table, columns, each))
        return ERROR_SUCCESS;
    std::string sql = "SELECT ";
    for (const std::string& column : columns) {
        const std::string quoted = QuoteIdentifier(column);
        if (quoted.empty())
            return ERROR_BAD_QUERY_SYNTAX;
        // "SELECT " is 7 characters long, so the comma appears from the second column on.
        sql += (sql.size() > 7 ? ", " : "") + quoted;
    }
    const std::string quotedTable = QuoteIdentifier(table);
    if (columns.empty() || quotedTable.empty())
        return ERROR_BAD_QUERY_SYNTAX;
    return EachRow(sql + " FROM " + quotedTable, {}, {}, each);
}

bool DatabaseObject::TableExists(const std::string& table)
{
    static const char* const systemTables[] = {"_Tables", "_Columns", "_Streams", "_Storages"};
    auto isSystemTable = [&] {
        return std::any_of(std::begin(systemTables), std::end(systemTables), [&](const char* name) { return table == name; });
    };
    // A definite answer from the stored tables saves opening libmsi. They may also have none, and
    // then the query below decides. The lock covers this test only; Select takes its own.
    if (std::lock_guard lock(mutex); !db_ && storedTables) {
        if (std::optional<bool> listed = storedTables->HasTable(table))
            return *listed || isSystemTable();
    }
    std::vector<std::vector<RecordField>> rows;
    if (Select("SELECT `Name` FROM `_Tables` WHERE `Name`=?", {RecordField{}, RecordField::Str(FromUtf8(table))}, "s", rows) != ERROR_SUCCESS)
        return false;
    if (!rows.empty() || isSystemTable())
        return true;
    // Temporary tables this object holds count as existing even when _Tables does not list them.
    return heldTemporaryTables.count(table) != 0;
}

// The query is prepared but not executed, since its column information is all that is needed.
// Nothing comes back for a name that cannot be quoted or a table libmsi cannot select from. This
// opens a deferred database.
std::optional<TableColumns> DatabaseObject::Columns(const std::string& table)
{
    std::string quoted = QuoteIdentifier(table);
    if (quoted.empty())
        return std::nullopt;
    std::lock_guard lock(mutex);
    GErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(Libmsi(), ("SELECT * FROM " + quoted).c_str(), error.out()));
    if (!query)
        return std::nullopt;
    return LibmsiColumnsOf(query.get());
}

// Fills three lists in step: entry i - 1 of the names, the full type texts and the type letters
// all belong to column i. A missing type counts as a string in the letters.
std::optional<TableColumns> LibmsiColumnsOf(LibmsiQuery* query)
{
    GErrorHolder error;
    GObjectPtr<LibmsiRecord> names(libmsi_query_get_column_info(query, LIBMSI_COL_INFO_NAMES, error.out()));
    GObjectPtr<LibmsiRecord> types(libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, error.out()));
    if (!names || !types)
        return std::nullopt;
    TableColumns columns;
    for (unsigned i = 1; i <= libmsi_record_get_field_count(names.get()); ++i) {
        gchar* n = libmsi_record_get_string(names.get(), i);
        gchar* t = libmsi_record_get_string(types.get(), i);
        columns.names.emplace_back(n ? n : "");
        columns.typeTexts.emplace_back(t ? t : "");
        columns.types.push_back(t && *t ? t[0] : 's');
        g_free(n);
        g_free(t);
    }
    return columns;
}

// Asks the stored tables first, then libmsi, and last the keys remembered in createdTableKeys, for
// a table of which libmsi reports none. An empty list means that none of them knows a key.
std::vector<std::string> DatabaseObject::PrimaryKeys(const std::string& table)
{
    std::lock_guard lock(mutex);
    if (!db_ && StoredReadsHold()) {
        if (std::optional<std::vector<std::string>> keys = storedTables->PrimaryKeysOf(table))
            return *keys;
    }
    GErrorHolder error;
    // For a table the file lacks, libmsi reports an error and hands back an uninitialised pointer: only an answer
    // without an error is a record.
    LibmsiRecord* answer = libmsi_database_get_primary_keys(Libmsi(), table.c_str(), error.out());
    GObjectPtr<LibmsiRecord> keys(error.error == nullptr ? answer : nullptr);
    std::vector<std::string> names;
    if (!keys || libmsi_record_get_field_count(keys.get()) == 0) {
        auto created = createdTableKeys.find(table);
        if (created != createdTableKeys.end())
            names = created->second;
        return names;
    }
    for (unsigned i = 1; i <= libmsi_record_get_field_count(keys.get()); ++i) {
        gchar* n = libmsi_record_get_string(keys.get(), i);
        names.emplace_back(n ? n : "");
        g_free(n);
    }
    return names;
}

namespace {

// Two keys A and B give " WHERE A=? AND B=?" with both names quoted, so the values must be bound
// in the same order as the names. An empty list gives an empty string, and the statement is then
// not restricted at all.
std::string KeyCondition(const std::vector<std::string>& keyColumns)
{
    std::string where;
    for (const auto& key : keyColumns) {
        where += where.empty() ? " WHERE " : " AND ";
        where += QuoteIdentifier(key) + "=?";
    }
    return where;
}

// One letter for each name, in the order of `names`, ready to go with the parameters of a
// KeyCondition. A name the table does not have counts as a string.
std::string ColumnTypesOf(const TableColumns& columns, const std::vector<std::string>& names)
{
    std::string types;
    for (const auto& name : names) {
        char type = 's';
        for (size_t i = 0; i < columns.names.size(); ++i)
            if (columns.names[i] == name)
                type = columns.types[i];
        types.push_back(type);
    }
    return types;
}

} // namespace

namespace {

// Makes two readings of a table comparable whatever order the rows come in: each row becomes one
// line with a tab after every field, and the lines are sorted. Rows (b, 2) and (a, 1) become "a 1"
// and "b 2" with tabs. Equal rows stay as separate lines, so a lost duplicate shows. Slot 0 is
// skipped because it is no column.
std::vector<std::wstring> RowLines(const std::vector<std::vector<RecordField>>& rows)
{
    std::vector<std::wstring> out;
    for (const auto& row : rows) {
        std::wstring line;
        for (size_t i = 1; i < row.size(); ++i)
            line += row[i].AsText() + L'\t';
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Commit calls this once the temporary rows are parked. Taken earlier, the lines would hold rows
// that are not meant to reach the file, and the comparison in WrittenTablesMatch would fail.
std::map<std::string, std::vector<std::wstring>> DatabaseObject::SnapshotTablesWithTemporaryRows()
{
    std::map<std::string, std::vector<std::wstring>> snapshot;
    for (const auto& table : tablesWithTemporaryRows) {
        std::vector<std::vector<RecordField>> rows;
        if (Select("SELECT * FROM " + QuoteIdentifier(table), {}, {}, rows) == ERROR_SUCCESS)
            snapshot[table] = RowLines(rows);
    }
    return snapshot;
}

// libmsi loses a string that a temporary row brought into the string pool when a persistent row uses it
// as well, in the file and in memory: the table gets an empty field there. The scratch file is read back
// and compared with the rows as they were before the commit; only a faithful file may replace the target.
bool DatabaseObject::WrittenTablesMatch(const std::map<std::string, std::vector<std::wstring>>& snapshot)
{
    DatabaseObject written;
    GErrorHolder error;
    // Opened directly and not deferred, so the Select calls below read the scratch file through
    // libmsi.
    written.OpenLibmsi(persistScratch, LIBMSI_DB_FLAGS_READONLY, nullptr, error.out());
    if (!written.LibmsiOpened()) {
        win32::LogMachineEvent("installer: the committed database cannot be read back: " + error.Message());
        return false;
    }
    for (const auto& [table, lines] : snapshot) {
        std::vector<std::vector<RecordField>> rows;
        if (written.Select("SELECT * FROM " + QuoteIdentifier(table), {}, {}, rows) != ERROR_SUCCESS || RowLines(rows) != lines) {
            win32::LogMachineEvent("installer: commit refused: libmsi would write table " + table +
                                   " with values lost to temporary rows");
            // Names the table in the error record, as the result code alone would not tell the
            // caller which one stopped the commit.
            SetLastErrorRecord(kErrorTableUpdateFailed, {path, FromUtf8(table)});
            return false;
        }
    }
    return true;
}

bool DatabaseObject::StorableText(std::wstring_view text, std::string& problem)
{
    if (text.empty())
        return true;
    std::lock_guard lock(mutex);
    // Looked up at the first text that is not empty, then kept, so that storing many rows does not
    // ask for the code page each time.
    if (!codepage_)
        codepage_ = DatabaseCodepage(*this);
    // Counts bytes in the database's code page, not characters, because the limit below is in
    // bytes. No length means that a character has no form in that code page.
    std::optional<size_t> length = StoredLength(*codepage_, text);
    if (!length) {
        problem = "a text the database's code page " + std::to_string(*codepage_) + " cannot hold";
        return false;
    }
    if (*length > kMaxStoredStringBytes) {
        problem = "a text of " + std::to_string(*length) + " bytes, longer than a string of the database can be";
        return false;
    }
    return true;
}

// Checks the parameters before Run passes them on and stops at the first that cannot be stored.
// Slot 0 is not a parameter, and only text fields are looked at.
bool DatabaseObject::StorableFields(const std::vector<RecordField>& fields)
{
    std::string problem;
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].kind == RecordField::Kind::Text && !StorableText(fields[i].text, problem)) {
            win32::LogMachineEvent("installer: refused to store in " + hostPath + ": " + problem + " (field " + std::to_string(i) + ")");
            return false;
        }
    }
    return true;
}

// Rebuilds the list from the rows that can still be found by their key values. A row that a
// statement has deleted drops out, and so does one whose table is gone.
void DatabaseObject::ForgetDeletedTemporaryRows()
{
    std::lock_guard lock(mutex);
    std::vector<TemporaryRow> remaining;
    for (auto& row : temporaryRows) {
        auto columns = Columns(row.table);
        if (!columns)
            continue;
        // The empty first entry is the unused slot 0 of a record, so the first key value binds to
        // the first ?.
        std::vector<RecordField> keyParams(1);
        keyParams.insert(keyParams.end(), row.keyValues.begin(), row.keyValues.end());
        std::vector<std::vector<RecordField>> found;
        if (Select("SELECT * FROM " + QuoteIdentifier(row.table) + KeyCondition(row.keyColumns), keyParams,
                   ColumnTypesOf(*columns, row.keyColumns), found) == ERROR_SUCCESS && !found.empty())
            remaining.push_back(std::move(row));
    }
    temporaryRows = std::move(remaining);
}

// The order of steps matters: refusals come before anything is touched, temporary rows leave
// before the snapshot and the write, the scratch file is compared before it replaces the target,
// and the rows return whether or not the commit worked.
UINT DatabaseObject::Commit()
{
    std::lock_guard lock(mutex);
    if (readOnly)
        return ERROR_SUCCESS;  // nothing can be pending in a read-only database
    // A database in a read-only place can be opened for writing and changed in memory; it is here
    // that the change is refused.
    if (persistReadOnly) {
        win32::RefuseReadOnlyChange(persistWindowsPath);
        return ERROR_CANTWRITE;
    }
    if (!heldTemporaryTables.empty()) {
        // libmsi corrupts its heap committing a database that holds a temporary table.
        win32::LogMachineEvent("installer: refused to commit " + hostPath + " while it holds temporary table " +
                               *heldTemporaryTables.begin());
        SetLastErrorRecord(kErrorTableUpdateFailed, {path, FromUtf8(*heldTemporaryTables.begin())});
        return ERROR_FUNCTION_FAILED;
    }

    // libmsi would write temporary rows into the table with shifted columns: take them out while it
    // commits and put them back afterwards, with their current values.
    struct Parked {
        std::string table;
        std::vector<std::string> columns;
        std::string types;
        std::vector<RecordField> values;
    };
    std::vector<Parked> parked;
    for (const auto& row : temporaryRows) {
        auto columns = Columns(row.table);
        if (!columns)
            continue;
        std::vector<RecordField> keyParams(1);
        keyParams.insert(keyParams.end(), row.keyValues.begin(), row.keyValues.end());
        std::string keyTypes = ColumnTypesOf(*columns, row.keyColumns);
        std::vector<std::vector<RecordField>> found;
        std::string where = KeyCondition(row.keyColumns);
        // Reads the row afresh by its key, because its other fields may have changed since it was
        // inserted. One that is no longer there needs no parking.
        if (Select("SELECT * FROM " + QuoteIdentifier(row.table) + where, keyParams, keyTypes, found) != ERROR_SUCCESS || found.empty())
            continue;
        if (Run("DELETE FROM " + QuoteIdentifier(row.table) + where, keyParams, keyTypes) != ERROR_SUCCESS)
            continue;
        // The values come from SELECT *, so they stand in the order of columns->names and can be
        // bound unchanged by the INSERT below.
        parked.push_back({row.table, columns->names, columns->types, std::move(found.front())});
    }

    auto snapshot = SnapshotTablesWithTemporaryRows();
    GErrorHolder error;
    gboolean committed = FALSE;
    descriptors.Watch({hostPath, persistScratch}, [&] { committed = libmsi_database_commit(Libmsi(), error.out()); });
    UINT result = committed ? ERROR_SUCCESS : ResultFromGError(error.error);
    // libmsi can fail with an error that maps to success; without this the rename would run on a
    // file that was not fully written.
    if (result == ERROR_SUCCESS && !committed)
        result = ERROR_FUNCTION_FAILED;
    if (result == ERROR_SUCCESS && !snapshot.empty() && !WrittenTablesMatch(snapshot))
        result = ERROR_FUNCTION_FAILED;  // the target file stays as it was
    // The scratch file's name is the target's name with a suffix, so both lie in one directory and
    // the rename replaces the target in one step: a reader finds the old file or the new one, not
    // a half-written one.
    if (result == ERROR_SUCCESS && std::rename(persistScratch.c_str(), persistTarget.c_str()) != 0) {
        win32::LogMachineEvent("installer: committed database could not replace " + persistTarget + ": " + std::strerror(errno));
        result = ERROR_CANTWRITE;
    }

    // Runs after a failed commit too, since the session goes on using its temporary rows.
    for (const auto& row : parked) {
        std::string columnList, marks;
        for (const auto& name : row.columns) {
            columnList += (columnList.empty() ? "" : ",") + QuoteIdentifier(name);
            marks += marks.empty() ? "?" : ",?";
        }
        // For columns A and B of table T this reads INSERT INTO T (A,B) VALUES (?,?) TEMPORARY,
        // with the names quoted.
        std::string sql = "INSERT INTO " + QuoteIdentifier(row.table) + " (" + columnList + ") VALUES (" + marks + ") TEMPORARY";
        // A row that cannot be put back is only logged: the file may already be replaced, so the
        // commit's result stands.
        if (Run(sql, row.values, row.types) != ERROR_SUCCESS)
            win32::LogMachineEvent("installer: a temporary row of " + row.table + " could not be restored after commit");
    }
    if (result != ERROR_SUCCESS) {
        std::remove(persistScratch.c_str());
        win32::LogMachineEvent("installer: commit of " + hostPath + " failed: " + error.Message());
        SetLastErrorRecord(kErrorTableUpdateFailed, {path});
    }
    return result;
}

} // namespace msi_service

using msi_service::DatabaseObject;

namespace msi_service {

namespace {

// The last database whose check handed out its tables, known by the file's identity while a handle still holds
// them: a package open for its costing is opened again to install it, and each check reads and parses the whole
// file. A file changed since (another file at the path, another size, a later change time) is checked again; the
// tables are never kept beyond their handles, which alone hold the file open.
class LastCheckedDatabase {
public:
    // Null both when the file or the kind differs and when the last holder of the tables has let
    // them go. The kind is part of the match because the same file is checked differently as a
    // database, a patch or a summary holder.
    std::shared_ptr<const StoredTables> Find(const std::string& host, PackageKind kind, const struct stat& status)
    {
        std::lock_guard lock(mutex_);
        if (host == host_ && kind == kind_ && SameFile(status, status_))
            return tables_.lock();
        return nullptr;
    }
    // There is a single entry, so a newly checked file takes the place of the one before.
    void Keep(const std::string& host, PackageKind kind, const struct stat& status, const std::shared_ptr<const StoredTables>& tables)
    {
        std::lock_guard lock(mutex_);
        host_ = host;
        kind_ = kind;
        status_ = status;
        tables_ = tables;
    }

private:
    static bool SameFile(const struct stat& a, const struct stat& b)
    {
        return win32::SameFileState(a, b);
    }

    std::mutex mutex_;
    // Empty until the first Keep. CheckDatabaseFile does not look up an empty path, so the initial
    // state matches nothing.
    std::string host_;
    PackageKind kind_ = PackageKind::Database;
    struct stat status_ {};
    std::weak_ptr<const StoredTables> tables_;
};

// One instance for the whole process, made at the first call.
LastCheckedDatabase& LastChecked()
{
    static LastCheckedDatabase last;
    return last;
}

} // namespace

// Checks a file, or reuses the tables of the last check if the file is still the same. `tables`
// may be null for a caller that wants only the verdict; such a call neither looks up the kept
// tables nor replaces them.
UINT CheckDatabaseFile(const std::string& host, PackageKind kind, std::shared_ptr<const StoredTables>* tables)
{
    struct stat status {};
    const bool known = tables != nullptr && !host.empty() && ::stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (known) {
        if (auto kept = LastChecked().Find(host, kind, status)) {
            *tables = std::move(kept);
            return ERROR_SUCCESS;
        }
    }
    std::string problem;
    // Only a verdict of an invalid package has its problem logged here; other failures are
    // returned as they are.
    UINT answer = CheckPackageFile(host, kind, problem, tables);
    if (answer == ERROR_INSTALL_PACKAGE_INVALID)
        win32::LogMachineEvent("installer: refused " + host + ": " + problem);
    // Kept under the identity of the file the check read, which a file put in its place meanwhile does not share.
    struct stat read {};
    // `known` already implies that `tables` is not null, so it must stay the first test before the
    // pointer is followed.
    if (known && answer == ERROR_SUCCESS && *tables && ::stat((*tables)->OpenedFile().c_str(), &read) == 0)
        LastChecked().Keep(host, kind, read, *tables);
    return answer;
}

} // namespace msi_service

namespace msi_service {

// The common way to open a database. `persist` is either a small mode number in pointer form or a
// real pointer to an output path. `*database` stays 0 on failure.
UINT OpenCheckedDatabase(LPCWSTR databasePath, LPCWSTR persist, bool summaryOnly, MSIHANDLE* database)
{
    if (databasePath == nullptr || database == nullptr)
        return ERROR_INVALID_PARAMETER;
    *database = 0;
    auto persistValue = reinterpret_cast<uintptr_t>(persist);
    bool patch = false;
    std::string outputPath;
    uintptr_t mode;
    // No real string lies at so low an address, so a value under 64 is taken as a mode, possibly
    // with the patch flag added. What remains must be 0 to 4: 0 only reads, 3 and 4 create the
    // file, and 2 and 4 commit when the object is closed.
    if (persistValue < 64) {
        patch = (persistValue & MSIDBOPEN_PATCHFILE_FLAG) != 0;
        mode = persistValue & ~static_cast<uintptr_t>(MSIDBOPEN_PATCHFILE_FLAG);
        if (mode > 4)
            return ERROR_INVALID_PARAMETER;
    } else {
        mode = 1;  // an output path: read the database, write it there on commit
        outputPath = win32::ToHostPathForChange(persist);
        if (outputPath.empty())
            return ERROR_INVALID_PARAMETER;
    }

    auto object = std::make_shared<DatabaseObject>();
    object->path = databasePath;
    object->hostPath = HostPathOf(databasePath);
    bool create = mode == 3 || mode == 4;
    object->readOnly = mode == 0;
    object->commitOnClose = mode == 2 || mode == 4;

    // An existing file is checked before libmsi is given it. A file about to be created has
    // nothing to check and needs only a usable path. summaryOnly takes precedence over the patch
    // flag.
    if (!create) {
        UINT check = CheckDatabaseFile(object->hostPath, summaryOnly ? PackageKind::SummaryHolder
                                                         : patch    ? PackageKind::Patch : PackageKind::Database,
                                       &object->storedTables);
        if (check != ERROR_SUCCESS) {
            SetLastErrorRecord(kErrorCannotOpenDatabase, {databasePath, std::to_wstring(check)});
            return check;
        }
    } else if (object->hostPath.empty()) {
        return ERROR_INVALID_PARAMETER;
    }

    guint flags = 0;
    const char* persistPath = nullptr;
    if (object->readOnly) {
        flags = LIBMSI_DB_FLAGS_READONLY;
    } else {
        flags = LIBMSI_DB_FLAGS_TRANSACT | (create ? LIBMSI_DB_FLAGS_CREATE : 0);
        // The process id and this counter keep scratch names apart, between processes and between
        // two openings of the same target in one process.
        static std::atomic<unsigned> scratchCounter{0};
        object->persistTarget = outputPath.empty() ? object->hostPath : outputPath;
        object->persistWindowsPath = outputPath.empty() ? databasePath : persist;
        // Matters only when the database is written back to its own place; with an output path the
        // source is merely read. An existing file still opens and Commit refuses later, while
        // creating one there is refused at once.
        object->persistReadOnly = outputPath.empty() && win32::MapToHost(databasePath).readOnly;
        if (create && object->persistReadOnly) {
            win32::RefuseReadOnlyChange(databasePath);
            return ERROR_OPEN_FAILED;
        }
        object->persistScratch = object->persistTarget + ".kovo-" + std::to_string(::getpid()) + "-" + std::to_string(scratchCounter++);
        // Points into the object's own string, which must not change before OpenLibmsi has used
        // it.
        persistPath = object->persistScratch.c_str();
    }
    if (patch)
        flags |= LIBMSI_DB_FLAGS_PATCH;
    // The checked tables can serve this database's reads, so libmsi waits until something needs
    // it. Writable databases and patches are opened right away.
    if (object->readOnly && !patch && object->storedTables && object->storedTables->DatabaseClass()) {
        object->DeferLibmsi();
        *database = AddMsiHandle(std::move(object));
        return ERROR_SUCCESS;
    }
    GErrorHolder error;
    object->OpenLibmsi(object->hostPath, flags, persistPath, error.out());
    if (!object->LibmsiOpened()) {
        UINT result = create ? ERROR_CREATE_FAILED : ERROR_INSTALL_PACKAGE_INVALID;
        win32::LogMachineEvent("installer: cannot open database " + object->hostPath + ": " + error.Message());
        SetLastErrorRecord(kErrorCannotOpenDatabase, {databasePath, std::to_wstring(result)});
        // The object is destroyed on return, and it must not try to commit then. Its destructor
        // still removes a scratch file that the failed opening left.
        object->commitOnClose = false;
        return result;
    }
    *database = AddMsiHandle(std::move(object));
    return ERROR_SUCCESS;
}

} // namespace msi_service

extern "C" UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database)
{
    return msi_service::OpenCheckedDatabase(databasePath, persist, false, database);
}

extern "C" UINT MsiDatabaseCommit(MSIHANDLE database)
{
    auto object = msi_service::LookupMsiHandleAs<DatabaseObject>(database);
    if (!object)
        return ERROR_INVALID_HANDLE;
    return object->Commit();
}

// Tells how the database was opened, not whether changes are pending.
extern "C" MSIDBSTATE MsiGetDatabaseState(MSIHANDLE database)
{
    auto object = msi_service::LookupMsiHandleAs<DatabaseObject>(database);
    if (!object)
        return MSIDBSTATE_ERROR;
    return object->readOnly ? MSIDBSTATE_READ : MSIDBSTATE_WRITE;
}

// Gives a record with the table's name in field 0 and the key columns from field 1 on: two keys
// fill fields 1 and 2.
extern "C" UINT MsiDatabaseGetPrimaryKeysW(MSIHANDLE database, LPCWSTR tableName, MSIHANDLE* record)
{
    using namespace msi_service;
    if (tableName == nullptr || record == nullptr)
        return ERROR_INVALID_PARAMETER;
    *record = 0;
    auto object = LookupMsiHandleAs<DatabaseObject>(database);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::string table = ToUtf8(tableName);
    // Tested first because PrimaryKeys returns an empty list for an unknown table, which would
    // otherwise look like a table without keys.
    if (!object->TableExists(table))
        return ERROR_INVALID_TABLE;
    auto keys = object->PrimaryKeys(table);
    auto result = std::make_shared<RecordObject>(keys.size());
    result->fields[0] = RecordField::Str(tableName);
    for (size_t i = 0; i < keys.size(); ++i)
        result->fields[i + 1] = RecordField::Str(FromUtf8(keys[i]));
    *record = AddRecordHandle(std::move(result));
    return ERROR_SUCCESS;
}

// NONE means that there is no such table, while ERROR stands for a null name, a bad handle or a
// failure inside libmsi.
extern "C" MSICONDITION MsiDatabaseIsTablePersistentW(MSIHANDLE database, LPCWSTR tableName)
{
    using namespace msi_service;
    if (tableName == nullptr)
        return MSICONDITION_ERROR;
    auto object = LookupMsiHandleAs<DatabaseObject>(database);
    if (!object)
        return MSICONDITION_ERROR;
    std::string table = ToUtf8(tableName);
    if (!object->TableExists(table))
        return MSICONDITION_NONE;
    // Libmsi() releases its own lock when it returns, so the mutex is held here across the direct
    // libmsi call as well.
    std::lock_guard lock(object->mutex);
    GErrorHolder error;
    gboolean persistent = libmsi_database_is_table_persistent(object->Libmsi(), table.c_str(), error.out());
    if (error.error)
        return MSICONDITION_ERROR;
    return persistent ? MSICONDITION_TRUE : MSICONDITION_FALSE;
}
