// Views: open, execute with parameters, fetch, close and column information. Only a SELECT has rows:
// libmsi would hand out junk rows for other statements.
#include "platform/installer/view_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/stream_name_limit.h"
#include "platform/win32/machine_log.h"

#include <atomic>

namespace msi_service {

// Runs SQL views on an installer database by one of two routes: a plan that reads the stored
// tables directly, or a libmsi query. Opening analyses the statement and picks the route,
// executing may move a view from its plan to libmsi but not back, and fetching needs a successful
// execute first. Closing ends the run and keeps the view for another one. The database's mutex
// guards the work on queries and plans, which is why the destructor takes it to release the query;
// a parameter record's mutex is taken inside it, and that order must stay.
ViewObject::~ViewObject()
{
    if (query && database) {
        std::lock_guard lock(database->mutex);
        query.reset();
    }
}

// True when a fetched row carries its whole primary key. Views over several tables have no `table`
// and fail at once, and a key column that was not selected has position -1.
bool ViewObject::KeysInView() const
{
    if (table.empty() || keyColumns.empty())
        return false;
    for (int position : keyPositions)
        if (position < 0)
            return false;
    return true;
}

// Stores both answers so that a fetch need not work them out for each row. Call it once the
// columns and key positions are final.
void ViewObject::NoteColumnFacts()
{
    keysInView = KeysInView();
    hasStreamColumns = columns.types.find_first_of("vV") != std::string::npos;
}

// Positions count columns from 0 while field 0 is not a column, so position 0 reads field 1. A key
// that was not selected yields a null field, keeping the values in step with `keyColumns`.
std::vector<RecordField> ViewObject::KeyValuesOf(const std::vector<RecordField>& fields) const
{
    std::vector<RecordField> values;
    for (int position : keyPositions) {
        size_t index = static_cast<size_t>(position) + 1;
        values.push_back(position >= 0 && index < fields.size() ? fields[index] : RecordField{});
    }
    return values;
}

// Hands back the previous row's record for refilling when the view is its last owner and the width
// fits, else a new one. While a caller still holds the row the count is above one, so its contents
// are never overwritten under it.
std::shared_ptr<RecordObject> ViewObject::TakeClosedRow(size_t fieldCount)
{
    if (!lastRow || lastRow.use_count() != 1 || lastRow->FieldCount() != fieldCount)
        return std::make_shared<RecordObject>(fieldCount);
    // The count fell to one when the last other holder let go: what it wrote before that is ours to see.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::shared_ptr<RecordObject> row = std::move(lastRow);
    // Field 0 and the kept keys are reset here because a fetch writes only the column fields;
    // values a caller had set would otherwise show up in the next row.
    row->fields[0] = RecordField{};
    row->sourceKeys.clear();
    return row;
}

// Copies the key values the row was fetched with out of its fields. It must run before a field is
// changed, since until then the fields are the only place that has them. If the view is gone,
// nothing is copied.
void RecordObject::KeepSourceKeys()
{
    if (!sourceKeysInFields)
        return;
    // Cleared first, so a second call cannot take changed fields for the original keys.
    sourceKeysInFields = false;
    if (auto view = sourceView.lock())
        sourceKeys = view->KeyValuesOf(fields);
}

} // namespace msi_service

using namespace msi_service;

namespace {

// Records the primary key of a row inserted as temporary, so the database can tell it from
// persistent ones. The caller holds the database's lock and that of the parameters.
void NoteTemporaryInsert(ViewObject& view, const RecordObject* parameters)
{
    DatabaseObject& db = *view.database;
    if (view.shape.tables.empty())
        return;
    DatabaseObject::TemporaryRow row;
    row.table = view.shape.tables.front();
    row.keyColumns = db.PrimaryKeys(row.table);
    std::vector<std::string> columns = view.shape.insertColumns;
    // An INSERT without a column list gives its values in table order, so the table's own columns
    // stand in.
    if (columns.empty()) {
        if (auto all = db.Columns(row.table))
            columns = all->names;
    }
    // For (`A`, `B`) VALUES (?, 'x') with key `A`, column 0 matches and its value is parameter 1,
    // so the key value is field 1 of the parameters. A key column that gets no value is noted as
    // null.
    for (const auto& key : row.keyColumns) {
        RecordField value;
        for (size_t i = 0; i < columns.size() && i < view.shape.insertValues.size(); ++i) {
            if (columns[i] != key)
                continue;
            const auto& v = view.shape.insertValues[i];
            if (!v.isParameter)
                value = v.literal;
            else if (parameters && v.parameter <= parameters->FieldCount())
                value = parameters->fields[v.parameter];
        }
        row.keyValues.push_back(value);
    }
    db.NoteTemporaryRow(std::move(row));
}

std::shared_ptr<ViewObject> FindView(MSIHANDLE handle)
{
    return LookupMsiHandleAs<ViewObject>(handle);
}

// The libmsi query for the view's text; the Win32 result of a failure.
UINT OpenLibmsiQuery(ViewObject& view)
{
    GErrorHolder error;
    const std::string sql = view.shape.rewrittenSql.empty() ? ToUtf8(view.queryText) : view.shape.rewrittenSql;
    view.query.reset(libmsi_query_new(view.database->Libmsi(), sql.c_str(), error.out()));
    if (view.query)
        return ERROR_SUCCESS;
    const UINT result = ResultFromGError(error.error);
    // Without a query there must be an error, even if the GError maps to success.
    return result == ERROR_SUCCESS ? ERROR_BAD_QUERY_SYNTAX : result;
}

// A stored view's execute: answered from the stored tables while the file is still what the database holds and
// the parameters are ones they read as libmsi does; else the view turns to libmsi for good. The database's lock held.
std::optional<UINT> ExecuteStored(ViewObject& view, const std::shared_ptr<RecordObject>& parameters)
{
    // The fields are copied under the record's lock, so the select works on values that another
    // thread cannot change midway.
    std::vector<RecordField> fields;
    if (parameters) {
        std::lock_guard recordLock(parameters->mutex);
        fields = parameters->fields;
    }
    DatabaseObject& db = *view.database;
    if (db.StoredReadsHold() && ExecuteStoredSelect(*view.stored, parameters ? &fields : nullptr)) {
        view.executed = true;
        return ERROR_SUCCESS;
    }
    // From here on the view has no plan. `executed` is cleared with it because the new libmsi
    // query has not run yet, and MsiViewExecute would otherwise close it first.
    view.stored.reset();
    view.executed = false;
    if (UINT result = OpenLibmsiQuery(view); result != ERROR_SUCCESS) {
        SetLastErrorRecord(kErrorBadQuery, {db.path, view.queryText});
        return result;
    }
    // No answer means that the caller goes on and executes the libmsi query just opened.
    return std::nullopt;
}

} // namespace

extern "C" UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR queryText, MSIHANDLE* view)
{
    if (queryText == nullptr || view == nullptr)
        return ERROR_INVALID_PARAMETER;
    *view = 0;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    std::string sql = ToUtf8(queryText);
    auto shape = AnalyzeQuery(sql);
    if (!shape || shape->kind == QueryShape::Kind::Other) {
        SetLastErrorRecord(kErrorBadQuery, {db->path, queryText});
        return ERROR_BAD_QUERY_SYNTAX;
    }
    auto object = std::make_shared<ViewObject>();
    object->database = db;
    object->queryText = queryText;
    object->shape = *shape;

    std::lock_guard lock(db->mutex);
    // A CREATE names a table that is not there yet, so only other statements have their tables
    // checked.
    if (shape->kind != QueryShape::Kind::Create) {
        for (const auto& table : shape->tables) {
            if (!db->TableExists(table)) {
                SetLastErrorRecord(kErrorUnknownTable, {db->path, FromUtf8(table), queryText});
                return ERROR_BAD_QUERY_SYNTAX;
            }
        }
    }
    // Names and literals of a statement that writes go into the string pool as they are.
    if (std::string problem; shape->kind != QueryShape::Kind::Select && !db->StorableText(queryText, problem)) {
        win32::LogMachineEvent("installer: refused a statement on " + db->hostPath + ": " + problem);
        return ERROR_FUNCTION_FAILED;
    }
    // The plan is tried last, and only for a SELECT while libmsi has not been opened and the
    // stored tables still hold. PlanStoredSelect also fills in the columns; without a plan they
    // come from the libmsi query below.
    const bool storedAnswers = shape->kind == QueryShape::Kind::Select && !db->LibmsiOpened() && db->StoredReadsHold() &&
                               (object->stored = PlanStoredSelect(db->storedTables, sql, object->columns));
    if (!storedAnswers) {
        if (UINT result = OpenLibmsiQuery(*object); result != ERROR_SUCCESS) {
            SetLastErrorRecord(kErrorBadQuery, {db->path, queryText});
            return result;
        }
    }
    if (shape->kind == QueryShape::Kind::Select) {
        if (!storedAnswers)
            object->columns = LibmsiColumnsOf(object->query.get()).value_or(TableColumns{});
        // Rows can be traced back to their source only when they come from a single table; joins
        // leave `table` and the key lists empty.
        if (shape->tables.size() == 1) {
            object->table = shape->tables.front();
            object->keyColumns = db->PrimaryKeys(object->table);
            // For SELECT `B`, `A` with key `A` the position is 1. A key that is not selected keeps
            // -1, and one selected twice gets the later position.
            for (const auto& key : object->keyColumns) {
                int position = -1;
                for (size_t i = 0; i < object->columns.names.size(); ++i)
                    if (object->columns.names[i] == key)
                        position = static_cast<int>(i);
                object->keyPositions.push_back(position);
            }
        }
        object->NoteColumnFacts();
    }
    *view = AddMsiHandle(std::move(object));
    return ERROR_SUCCESS;
}

extern "C" UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters)
{
    auto object = FindView(view);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::shared_ptr<RecordObject> params;
    if (parameters != 0) {
        params = LookupMsiHandleAs<RecordObject>(parameters);
        if (!params)
            return ERROR_INVALID_HANDLE;
    }
    DatabaseObject& db = *object->database;
    std::lock_guard lock(db.mutex);
    if (object->stored) {
        if (std::optional<UINT> answer = ExecuteStored(*object, params))
            return *answer;
    }
    GErrorHolder error;
    // A run that is still open has to be closed before the same query can be executed again.
    if (object->executed)
        libmsi_query_close(object->query.get(), error.out());
    // Reset before anything can fail, so that after a failed execute a fetch is refused instead of
    // reading an earlier run.
    object->executed = false;
    object->lastError = MSIDBERROR_NOERROR;
    object->lastErrorColumn.clear();

    GObjectPtr<LibmsiRecord> libmsiParams;
    // A rewritten statement needs bound values even when the caller passes no record, since its
    // SET literals have become parameters; the single field made below is then just field 0.
    if (params || !object->shape.rewrittenSql.empty()) {
        std::vector<RecordField> fields;
        if (params) {
            std::lock_guard recordLock(params->mutex);
            fields = params->fields;
        } else {
            fields.resize(1);
        }
        if (!object->shape.rewrittenSql.empty()) {
            // The SET values first, then the caller's parameters after those the SET clause took.
            std::vector<RecordField> bound{fields[0]};
            // For SET `A`=?, `B`='x' WHERE `K`=? with parameters p1 and p2, the loop binds p1 and
            // 'x'. One mark was used up, so the copy below starts at field 2 and adds p2. A
            // parameter the caller left out is bound as null.
            for (const auto& value : object->shape.updateSetValues)
                bound.push_back(!value.isParameter ? value.literal
                                : value.parameter < fields.size() ? fields[value.parameter]
                                                                  : RecordField{});
            for (size_t i = 1 + object->shape.updateSetMarks; i < fields.size(); ++i)
                bound.push_back(fields[i]);
            fields = std::move(bound);
        }
        // A SELECT only looks texts up; any other statement may store them.
        if (object->shape.kind != QueryShape::Kind::Select && !db.StorableFields(fields))
            return ERROR_FUNCTION_FAILED;
        if (std::string overlong = OverlongStoredStreamName(db, object->shape, fields); !overlong.empty())
            return RefuseOverlongStoredStreamName(db, object->shape.tables.front(), overlong);
        libmsiParams = ToLibmsiRecord(fields);
    }
    // Counted before the statement runs, so one that fails counts as a change too.
    if (object->shape.kind != QueryShape::Kind::Select)
        ++db.changes;
    if (!libmsi_query_execute(object->query.get(), libmsiParams.get(), error.out())) {
        UINT result = ResultFromGError(error.error);
        if (result == ERROR_SUCCESS)
            result = ERROR_FUNCTION_FAILED;
        auto kind = object->shape.kind;
        // Statements that write name the table in the error record and leave a code for
        // MsiViewGetErrorW; a failed SELECT reports its query text instead.
        if (kind == QueryShape::Kind::Insert || kind == QueryShape::Kind::Update || kind == QueryShape::Kind::Delete ||
            kind == QueryShape::Kind::Create || kind == QueryShape::Kind::Drop || kind == QueryShape::Kind::Alter) {
            std::wstring table = object->shape.tables.empty() ? std::wstring() : FromUtf8(object->shape.tables.front());
            SetLastErrorRecord(kErrorTableUpdateFailed, {db.path, table});
            object->lastError = MSIDBERROR_FUNCTIONERROR;
        } else {
            SetLastErrorRecord(kErrorBadQuery, {db.path, object->queryText});
        }
        return result;
    }
    object->executed = true;
    // Only remembered here: the execute succeeds, and each fetch then refuses while the name is
    // set.
    object->overlongStreamName = OverlongStreamNameOf(*object);

    if (object->shape.kind == QueryShape::Kind::Delete && !db.temporaryRows.empty())
        db.ForgetDeletedTemporaryRows();
    // The parameters are read once more for the key values, so their lock is taken again; the one
    // held while copying the fields is long released.
    if (object->shape.kind == QueryShape::Kind::Insert && object->shape.temporary) {
        std::unique_lock<std::mutex> recordLock;
        if (params)
            recordLock = std::unique_lock(params->mutex);
        NoteTemporaryInsert(*object, params.get());
    }
    // The keys come from the statement's own analysis, and creating a table of the same name again
    // replaces the earlier entry. Only a table with HOLD whose columns are all temporary is listed
    // as held.
    if (object->shape.kind == QueryShape::Kind::Create && !object->shape.tables.empty()) {
        const std::string& table = object->shape.tables.front();
        db.createdTableKeys[table] = object->shape.primaryKeys;
        if (object->shape.hold && object->shape.allColumnsTemporary)
            db.heldTemporaryTables.insert(table);
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record)
{
    if (record == nullptr)
        return ERROR_INVALID_PARAMETER;
    *record = 0;
    auto object = FindView(view);
    if (!object)
        return ERROR_INVALID_HANDLE;
    // Both routes set `executed`, so this one test covers a view not yet run, one whose last run
    // failed and one that was closed.
    if (object->shape.kind != QueryShape::Kind::Select || !object->executed)
        return ERROR_FUNCTION_FAILED;
    DatabaseObject& db = *object->database;
    std::unique_lock lock(db.mutex);
    if (!object->overlongStreamName.empty())
        return RefuseOverlongStreamName(db, object->overlongStreamName);
    std::shared_ptr<RecordObject> fetched;
    if (StoredSelect* stored = object->stored.get()) {
        // `next` is the position among the matching rows; at their count the result is used up,
        // and further fetches give the same answer.
        if (stored->next >= stored->matches.size())
            return ERROR_NO_MORE_ITEMS;
        fetched = object->TakeClosedRow(stored->picks.size());
        FetchStoredRow(*stored, fetched->fields);
    } else {
        GErrorHolder error;
        GObjectPtr<LibmsiRecord> row(libmsi_query_fetch(object->query.get(), error.out()));
        if (!row) {
            // libmsi gives no row both at the end and on failure; only the error tells them apart.
            if (error.error == nullptr)
                return ERROR_NO_MORE_ITEMS;
            UINT result = ResultFromGError(error.error);
            return result == ERROR_SUCCESS ? ERROR_FUNCTION_FAILED : result;
        }
        unsigned count = libmsi_record_get_field_count(row.get());
        fetched = object->TakeClosedRow(count);
        const std::string& types = object->columns.types;
        // Fields count from 1 and type letters from 0, so field 1 uses types[0]. A field beyond
        // the known types is read as a string.
        for (unsigned i = 1; i <= count; ++i)
            ReadLibmsiField(row.get(), i, i - 1 < types.size() ? types[i - 1] : 's', fetched->fields[i]);
    }
    // A row with streams is not kept: their bytes (a whole cabinet, say) go when the caller closes the row.
    if (!object->hasStreamColumns)
        object->lastRow = fetched;
    else
        object->lastRow.reset();
    // What follows touches only this row and the handle table. The row cannot be refilled
    // meanwhile, because `fetched` still holds a reference to it.
    lock.unlock();
    // A row filled again mostly comes from this view already: no reference counts touched then.
    if (fetched->sourceView.owner_before(object) || object.owner_before(fetched->sourceView))
        fetched->sourceView = object;
    // Marks the keys as still lying in the fields, so they are copied only if KeepSourceKeys is
    // called, not for each row fetched.
    fetched->sourceKeysInFields = object->keysInView;
    *record = AddRecordHandle(std::move(fetched));
    return ERROR_SUCCESS;
}

extern "C" UINT MsiViewClose(MSIHANDLE view)
{
    auto object = FindView(view);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->database->mutex);
    // A view that was not executed, or is closed already, cannot be closed: a second call in a row
    // fails.
    if (!object->executed)
        return ERROR_FUNCTION_FAILED;
    object->executed = false;
    // A stored select has no libmsi query to close; clearing the flag is enough to stop fetches.
    if (object->stored)
        return ERROR_SUCCESS;
    GErrorHolder error;
    libmsi_query_close(object->query.get(), error.out());
    return ERROR_SUCCESS;
}

// Names or types as a record with one text per column, column 0 in field 1. They were gathered at
// opening, so the view need not have been executed.
extern "C" UINT MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO kind, MSIHANDLE* record)
{
    if (record == nullptr || (kind != MSICOLINFO_NAMES && kind != MSICOLINFO_TYPES))
        return ERROR_INVALID_PARAMETER;
    *record = 0;
    auto object = FindView(view);
    if (!object)
        return ERROR_INVALID_HANDLE;
    if (object->shape.kind != QueryShape::Kind::Select)
        return ERROR_FUNCTION_FAILED;
    const auto& texts = kind == MSICOLINFO_NAMES ? object->columns.names : object->columns.typeTexts;
    auto info = std::make_shared<RecordObject>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        info->fields[i + 1] = RecordField::Str(FromUtf8(texts[i]));
    *record = AddRecordHandle(std::move(info));
    return ERROR_SUCCESS;
}

extern "C" MSIDBERROR MsiViewGetErrorW(MSIHANDLE view, LPWSTR columnName, LPDWORD columnNameLength)
{
    if (columnNameLength == nullptr)
        return MSIDBERROR_INVALIDARG;
    auto object = FindView(view);
    if (!object)
        return MSIDBERROR_INVALIDARG;
    UINT copied = CopyTextOut(object->lastErrorColumn, columnName, columnNameLength);
    // A buffer too small for the column name is reported ahead of the view's own error, which
    // stays for the next call.
    if (copied == ERROR_MORE_DATA)
        return MSIDBERROR_MOREDATA;
    return object->lastError;
}
