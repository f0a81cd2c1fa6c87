// The state behind a view handle: its query, the libmsi query or stored tables answering it, its columns and, for a view
// on one table, where the table's primary keys sit among them (what row changes through the view need).
#pragma once

#include "platform/installer/database_object.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/msi_query.h"
#include "platform/installer/view_stored.h"

#include <memory>
#include <string>

namespace msi_service {

class ViewObject final : public MsiObject, public std::enable_shared_from_this<ViewObject> {
public:
    ~ViewObject() override;

    std::shared_ptr<DatabaseObject> database;
    std::wstring queryText;
    QueryShape shape;
    GObjectPtr<LibmsiQuery> query;
    // Set while the stored tables answer this SELECT instead of `query`, until an execute they cannot serve.
    std::unique_ptr<StoredSelect> stored;
    bool executed = false;
    TableColumns columns;  // of a SELECT

    // A SELECT on one table: its keys and their 0-based positions among the view's columns (-1: absent).
    std::string table;
    std::vector<std::string> keyColumns;
    std::vector<int> keyPositions;
    // Worked out once the columns and keys are known: every fetch asks.
    bool keysInView = false;
    bool hasStreamColumns = false;
    void NoteColumnFacts();

    // The row fetched last, unless it has streams. Rows are mostly read and closed one by one: once its handle is
    // closed and nothing else holds it, the next fetch fills it again instead of building a record. Under the
    // database's lock.
    std::shared_ptr<RecordObject> lastRow;
    std::shared_ptr<RecordObject> TakeClosedRow(size_t fieldCount);

    std::string overlongStreamName;  // set when it executes: a row's stream name libmsi cannot take
    MSIDBERROR lastError = MSIDBERROR_NOERROR;
    std::wstring lastErrorColumn;

    bool KeysInView() const;
    std::vector<RecordField> KeyValuesOf(const std::vector<RecordField>& fields) const;  // fields[1..]
};

} // namespace msi_service
