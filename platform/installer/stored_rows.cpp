#include "platform/installer/stored_rows.h"

#include "platform/installer/database_object.h"
#include "platform/installer/msi_query.h"
#include "platform/installer/msi_text.h"

namespace msi_service {

bool ReadStoredRows(MSIHANDLE database, LPCWSTR query, const std::vector<RecordField>* parameters,
                    const std::function<void(const StoredRow&)>& each)
{
    if (query == nullptr)
        return false;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return false;
    const std::string sql = ToUtf8(query);
    // Only what a view's open would hand to the stored tables too.
    const std::optional<QueryShape> shape = AnalyzeQuery(sql);
    if (!shape || shape->kind != QueryShape::Kind::Select)
        return false;
    std::unique_ptr<StoredSelect> select;
    {
        std::lock_guard lock(db->mutex);
        for (const std::string& table : shape->tables)
            if (!db->TableExists(table))
                return false;
        if (db->LibmsiOpened() || !db->StoredReadsHold())
            return false;
        TableColumns columns;
        select = PlanStoredSelect(db->storedTables, sql, columns);
        if (!select || !ExecuteStoredSelect(*select, parameters))
            return false;
    }
    // The matches are settled and the cells never change: the rows need no lock, and `each` may use the database.
    for (const uint32_t row : select->matches)
        each(StoredRow(*select, row));
    return true;
}

} // namespace msi_service
