// Transforms: applying one to an open database. libmsi applies what it can and reports no conditions,
// so the error-condition mask has nothing to filter; generating transforms is not available yet.
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

#include <filesystem>

using namespace msi_service;

extern "C" UINT MsiDatabaseApplyTransformW(MSIHANDLE database, LPCWSTR transformFile, int errorConditions)
{
    if (transformFile == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    std::string host = HostPathOf(transformFile);
    UINT check = CheckDatabaseFile(host);
    if (check == ERROR_OPEN_FAILED)
        return ERROR_OPEN_FAILED;
    if (check != ERROR_SUCCESS)
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    std::lock_guard lock(db->mutex);
    GErrorHolder error;
    if (!libmsi_database_apply_transform(db->db.get(), host.c_str(), error.out())) {
        win32::LogMachineEvent("installer: transform " + host + " failed: " + error.Message());
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiDatabaseGenerateTransformW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile, int, int)
{
    win32::LogMachineEvent("installer: generating transforms is not available");
    return ERROR_CALL_NOT_IMPLEMENTED;
}

extern "C" UINT MsiCreateTransformSummaryInfoW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile, int, int)
{
    win32::LogMachineEvent("installer: transform summary information is not available");
    return ERROR_CALL_NOT_IMPLEMENTED;
}
