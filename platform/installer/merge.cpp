// Merging one database into another; conflicting rows are counted per table in the error table.
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

using namespace msi_service;

extern "C" UINT MsiDatabaseMergeW(MSIHANDLE database, MSIHANDLE merge, LPCWSTR errorTableName)
{
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    auto other = LookupMsiHandleAs<DatabaseObject>(merge);
    if (!db || !other)
        return ERROR_INVALID_HANDLE;
    if (db == other)
        return ERROR_INVALID_PARAMETER;
    std::string errorTable = errorTableName ? ToUtf8(errorTableName) : std::string();
    if (errorTableName && QuoteIdentifier(errorTable).empty())
        return ERROR_INVALID_PARAMETER;
    std::scoped_lock lock(db->mutex, other->mutex);
    GErrorHolder error;
    if (libmsi_database_merge(db->db.get(), other->db.get(), errorTableName ? errorTable.c_str() : nullptr, error.out()))
        return ERROR_SUCCESS;
    UINT result = ResultFromGError(error.error);
    if (result == ERROR_SUCCESS)
        result = ERROR_FUNCTION_FAILED;
    if (result != ERROR_FUNCTION_FAILED)
        win32::LogMachineEvent("installer: merge failed: " + error.Message());
    SetLastErrorRecord(kErrorTableUpdateFailed, {db->path, errorTableName ? errorTableName : L""});
    return result;
}
