// Row changes through a view (libmsi has none): each mode becomes statements on the view's one table,
// built from the table's own column names with every value passed as a parameter.
#include "platform/installer/view_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

using namespace msi_service;

namespace {

// Turns one modify call into SQL on the view's table. It only borrows the view, database and
// record, so it must not outlive the locks that MsiViewModify holds while using it. Helpers that
// return UINT leave the reason for a refusal on the view through Reject.
struct RowChange {
    ViewObject& view;
    DatabaseObject& db;
    RecordObject& record;

    std::string Table() const { return QuoteIdentifier(view.table); }

    // One type letter per key, in the order of the marks KeyCondition writes. Each position is
    // used directly as an index, so a key absent from the view (-1) must be ruled out beforehand;
    // MsiViewModify asks KeysInView() first.
    std::string KeyTypes() const
    {
        std::string types;
        for (int position : view.keyPositions)
            types.push_back(view.columns.types[static_cast<size_t>(position)]);
        return types;
    }

    // Two keys K1 and K2 give " WHERE K1=? AND K2=?", with both names quoted. keyColumns must not
    // be empty, or the statement would have no condition and cover the whole table.
    std::string KeyCondition() const
    {
        std::string where;
        for (const auto& key : view.keyColumns)
            where += (where.empty() ? " WHERE " : " AND ") + QuoteIdentifier(key) + "=?";
        return where;
    }

    // Parameters count from 1, like record fields, so slot 0 is a filler and the first key lands
    // in slot 1.
    static std::vector<RecordField> AsParameters(const std::vector<RecordField>& values)
    {
        std::vector<RecordField> params(1);
        params.insert(params.end(), values.begin(), values.end());
        return params;
    }

    // The table's row with these key values, as the view's columns; nullopt when there is none.
    std::optional<std::vector<RecordField>> FindRow(const std::vector<RecordField>& keys)
    {
        std::string columnList;
        for (const auto& name : view.columns.names)
            columnList += (columnList.empty() ? "" : ",") + QuoteIdentifier(name);
        std::vector<std::vector<RecordField>> rows;
        // A failed query and an empty result both come back as nullopt, so callers cannot tell
        // them apart.
        if (db.Select("SELECT " + columnList + " FROM " + Table() + KeyCondition(), AsParameters(keys), KeyTypes(), rows) != ERROR_SUCCESS ||
            rows.empty())
            return std::nullopt;
        return std::move(rows.front());
    }

    UINT Insert(bool temporary)
    {
        std::string columnList, marks;
        for (const auto& name : view.columns.names) {
            columnList += (columnList.empty() ? "" : ",") + QuoteIdentifier(name);
            marks += marks.empty() ? "?" : ",?";
        }
        // Copies slot 0 and at most one value per column, then pads to the column count. With 4
        // columns, a record of 2 fields gives slots 0 to 2 plus two default ones, and a record of
        // 6 fields loses its last two.
        std::vector<RecordField> values(record.fields.begin(), record.fields.begin() + 1 + std::min(record.FieldCount(), view.columns.names.size()));
        values.resize(view.columns.names.size() + 1);
        std::string sql = "INSERT INTO " + Table() + " (" + columnList + ") VALUES (" + marks + ")" + (temporary ? " TEMPORARY" : "");
        UINT result = db.Run(sql, values, view.columns.types);
        // Noted only after the insert succeeded, with the key values that identify the row later.
        if (result == ERROR_SUCCESS && temporary)
            db.NoteTemporaryRow({view.table, view.keyColumns, view.KeyValuesOf(record.fields)});
        return result == ERROR_SUCCESS ? ERROR_SUCCESS : Reject(MSIDBERROR_REQUIRED, FirstRequiredColumn());
    }

    // Sets every column that is not a key from the record, on the row with these keys. For columns
    // K, A, B with key K the statement is SET A=?,B=? WHERE K=?, so the parameters after slot 0
    // run A, B, K and the types must follow the same order.
    UINT Update(const std::vector<RecordField>& keys)
    {
        std::string assignments;
        std::vector<RecordField> params(1);
        std::string types;
        for (size_t i = 0; i < view.columns.names.size(); ++i) {
            bool isKey = false;
            for (int position : view.keyPositions)
                isKey = isKey || position == static_cast<int>(i);
            if (isKey)
                continue;
            assignments += (assignments.empty() ? "" : ",") + QuoteIdentifier(view.columns.names[i]) + "=?";
            // A record shorter than the view supplies a default field for each missing column.
            params.push_back(i + 1 < record.fields.size() ? record.fields[i + 1] : RecordField{});
            types.push_back(view.columns.types[i]);
        }
        if (assignments.empty())
            return ERROR_SUCCESS;  // nothing but keys: nothing to change
        // Key values go last because the WHERE marks stand after the SET marks.
        params.insert(params.end(), keys.begin(), keys.end());
        types += KeyTypes();
        UINT result = db.Run("UPDATE " + Table() + " SET " + assignments + KeyCondition(), params, types);
        return result == ERROR_SUCCESS ? ERROR_SUCCESS : Reject(MSIDBERROR_FUNCTIONERROR, L"");
    }

    UINT Delete(const std::vector<RecordField>& keys)
    {
        UINT result = db.Run("DELETE FROM " + Table() + KeyCondition(), AsParameters(keys), KeyTypes());
        // A deleted row may have been a temporary one, so the list of those is brought up to date;
        // an empty list spares the work.
        if (result == ERROR_SUCCESS && !db.temporaryRows.empty())
            db.ForgetDeletedTemporaryRows();
        return result == ERROR_SUCCESS ? ERROR_SUCCESS : Reject(MSIDBERROR_FUNCTIONERROR, L"");
    }

    // Names the first column that may not be null but has no value in the record, for the error a
    // failed insert leaves on the view. The result is empty when no such column exists.
    std::wstring FirstRequiredColumn() const
    {
        for (size_t i = 0; i < view.columns.names.size(); ++i) {
            // The case of the type text's first letter carries nullability: "S72" may be null,
            // "s72" may not. StoredTypeText writes the same form.
            bool nullable = !view.columns.typeTexts[i].empty() && std::isupper(static_cast<unsigned char>(view.columns.typeTexts[i][0]));
            bool isNull = i + 1 >= record.fields.size() || record.fields[i + 1].kind == RecordField::Kind::Null;
            if (!nullable && isNull)
                return FromUtf8(view.columns.names[i]);
        }
        return {};
    }

    // A refused change: ERROR_FUNCTION_FAILED with error record 2259, as the installer answers it.
    UINT Reject(MSIDBERROR error, std::wstring column)
    {
        view.lastError = error;
        view.lastErrorColumn = std::move(column);
        SetLastErrorRecord(kErrorTableUpdateFailed, {db.path, FromUtf8(view.table)});
        return ERROR_FUNCTION_FAILED;
    }

    // Reports the first key column even when the key has several, and so relies on keyColumns not
    // being empty.
    UINT DuplicateKey() { return Reject(MSIDBERROR_DUPLICATEKEY, FromUtf8(view.keyColumns.front())); }
};

// Compares from slot 1, since slot 0 holds no column. Columns the record lacks count as default
// fields, and record fields beyond the row are ignored.
bool SameRow(const std::vector<RecordField>& row, const RecordObject& record)
{
    for (size_t i = 1; i < row.size(); ++i) {
        RecordField value = i < record.fields.size() ? record.fields[i] : RecordField{};
        if (!row[i].SameValue(value))
            return false;
    }
    return true;
}

} // namespace

extern "C" UINT MsiViewModify(MSIHANDLE view, MSIMODIFY mode, MSIHANDLE record)
{
    auto object = LookupMsiHandleAs<ViewObject>(view);
    auto rec = LookupMsiHandleAs<RecordObject>(record);
    if (!object || !rec)
        return ERROR_INVALID_HANDLE;
    DatabaseObject& db = *object->database;
    // Held until the call returns, so a FindRow and the write that depends on it are not split by
    // another holder of this lock. The database is locked before the record; taking them the other
    // way round elsewhere could deadlock.
    std::lock_guard lock(db.mutex);
    std::lock_guard recordLock(rec->mutex);
    rec->KeepSourceKeys();
    // Clears what an earlier call left, so the view's error describes this call only.
    object->lastError = MSIDBERROR_NOERROR;
    object->lastErrorColumn.clear();
    // Rows are found by their primary key alone, so the view must be a SELECT that shows every key
    // column.
    if (object->shape.kind != QueryShape::Kind::Select || !object->KeysInView()) {
        SetLastErrorRecord(kErrorTableUpdateFailed, {db.path, FromUtf8(object->table)});
        return ERROR_FUNCTION_FAILED;
    }
    // Temporary inserts are not counted as writes, so they go through on a read-only database.
    bool writes = mode != MSIMODIFY_SEEK && mode != MSIMODIFY_REFRESH && mode != MSIMODIFY_INSERT_TEMPORARY;
    if (writes && db.readOnly) {
        SetLastErrorRecord(kErrorTableUpdateFailed, {db.path, FromUtf8(object->table)});
        return ERROR_FUNCTION_FAILED;
    }

    RowChange change{*object, db, *rec};
    std::vector<RecordField> keys = object->KeyValuesOf(rec->fields);
    // True when the record's values came from this very view. Only then do sourceKeys name the row
    // it was read from, whatever the caller has since put in the key fields.
    bool fetchedHere = rec->sourceView.lock() == object && !rec->sourceKeys.empty();
    switch (mode) {
    case MSIMODIFY_SEEK:
    case MSIMODIFY_REFRESH: {
        // A refresh goes back to the row the record came from, even if its key fields were edited;
        // a seek looks for the keys the record holds now.
        auto row = change.FindRow(mode == MSIMODIFY_REFRESH && fetchedHere ? rec->sourceKeys : keys);
        if (!row)
            return change.Reject(MSIDBERROR_FUNCTIONERROR, L"");
        // Fills only the fields the record already has; it is never lengthened to fit the row.
        for (size_t i = 1; i < row->size() && i < rec->fields.size(); ++i)
            rec->fields[i] = (*row)[i];
        // From here the record counts as fetched from this view, so a later update or delete
        // accepts it and targets this row.
        rec->sourceView = object;
        rec->sourceKeys = object->KeyValuesOf(rec->fields);
        return ERROR_SUCCESS;
    }
    case MSIMODIFY_INSERT:
    case MSIMODIFY_INSERT_TEMPORARY:
        if (change.FindRow(keys))
            return change.DuplicateKey();
        return change.Insert(mode == MSIMODIFY_INSERT_TEMPORARY);
    case MSIMODIFY_UPDATE:
        if (!fetchedHere)
            return change.Reject(MSIDBERROR_FUNCTIONERROR, L"");
        // Checked before the lookup, so an edited key is refused by name instead of updating
        // whichever row has the new key.
        for (size_t k = 0; k < keys.size(); ++k)
            if (!keys[k].SameValue(rec->sourceKeys[k]))
                return change.Reject(MSIDBERROR_FUNCTIONERROR, FromUtf8(object->keyColumns[k]));  // keys cannot change
        if (!change.FindRow(keys))
            return change.Reject(MSIDBERROR_FUNCTIONERROR, L"");
        return change.Update(keys);
    case MSIMODIFY_ASSIGN:
        if (change.FindRow(keys))
            return change.Update(keys);
        return change.Insert(false);
    case MSIMODIFY_REPLACE: {
        // For a row fetched with key A and edited to key B, row A is deleted, then row B is
        // updated if it exists or inserted if not. With the key unchanged, the row is deleted and
        // inserted anew.
        const auto& oldKeys = fetchedHere ? rec->sourceKeys : keys;
        if (change.FindRow(oldKeys)) {
            UINT result = change.Delete(oldKeys);
            if (result != ERROR_SUCCESS)
                return result;
        }
        if (change.FindRow(keys))
            return change.Update(keys);
        return change.Insert(false);
    }
    case MSIMODIFY_MERGE: {
        auto row = change.FindRow(keys);
        if (!row)
            return change.Insert(false);
        // A row that already matches in every view column is a success with nothing written; the
        // same key with other values is refused as a duplicate.
        return SameRow(*row, *rec) ? ERROR_SUCCESS : change.DuplicateKey();
    }
    case MSIMODIFY_DELETE: {
        // A fetched record deletes the row it was read from, even if its key fields have changed
        // since.
        const auto& target = fetchedHere ? rec->sourceKeys : keys;
        if (!change.FindRow(target))
            return change.Reject(MSIDBERROR_FUNCTIONERROR, L"");
        return change.Delete(target);
    }
    case MSIMODIFY_VALIDATE:
    case MSIMODIFY_VALIDATE_NEW:
    case MSIMODIFY_VALIDATE_FIELD:
    case MSIMODIFY_VALIDATE_DELETE:
        win32::LogMachineEvent("installer: validation through MsiViewModify is not available");
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return ERROR_INVALID_PARAMETER;
}
