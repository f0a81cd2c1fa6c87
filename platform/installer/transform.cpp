// Transforms: generating one from two databases, adding its summary information, and applying one to
// an open database. libmsi's own application looks every table up under a wrong name and changes
// nothing, so transforms are applied here.
#include "platform/installer/database_object.h"

#include "platform/installer/compound_file.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/transform_apply.h"
#include "platform/installer/transform_format.h"
#include "platform/installer/transform_summary.h"
#include "platform/installer/transform_writer.h"
#include "platform/win32/machine_log.h"

using namespace msi_service;

namespace {

// Locks one database, or two in a fixed order.
class BothLocked {
public:
    // Ordering by address makes calls for (A, B) and (B, A) take the same mutex first, so two
    // threads cannot each hold one and wait for the other. When both handles name one database,
    // the same mutex is locked twice, which works because it is recursive.
    BothLocked(std::recursive_mutex& a, std::recursive_mutex& b)
        : first_(&a < &b ? a : b), second_(&a < &b ? b : a)
    {
        first_.lock();
        second_.lock();
    }
    ~BothLocked()
    {
        // Released in the reverse of the locking order; with one shared mutex the two calls
        // balance the two locks.
        second_.unlock();
        first_.unlock();
    }

private:
    std::recursive_mutex& first_;
    std::recursive_mutex& second_;
};

// The transform a caller names, read whole: ERROR_OPEN_FAILED when there is no such file,
// ERROR_INSTALL_TRANSFORM_FAILURE when it is no transform.
UINT ReadTransformFile(LPCWSTR transformFile, std::optional<CompoundFile>& file)
{
    std::string host = HostPathOf(transformFile);
    UINT check = CheckDatabaseFile(host, PackageKind::Transform);
    // This code is passed on as it is so that the caller can tell a file that cannot be opened
    // from one that is no transform. Other failures of the check become
    // ERROR_INSTALL_TRANSFORM_FAILURE.
    if (check == ERROR_OPEN_FAILED)
        return ERROR_OPEN_FAILED;
    if (check != ERROR_SUCCESS)
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    std::string problem;
    // The check above may accept a file that still cannot be read whole. The reason goes to the
    // machine log, because the caller gets just a code.
    file = ReadCompoundFile(host, &problem);
    if (!file) {
        win32::LogMachineEvent("installer: transform " + host + " unreadable: " + problem);
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace

extern "C" UINT MsiDatabaseApplyTransformW(MSIHANDLE database, LPCWSTR transformFile, int errorConditions)
{
    if (transformFile == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    std::optional<CompoundFile> transform;
    // The file is read before the database is locked, so other users of the database do not wait
    // for the disk.
    if (UINT read = ReadTransformFile(transformFile, transform); read != ERROR_SUCCESS)
        return read;
    std::string host = HostPathOf(transformFile), problem;
    std::lock_guard lock(db->mutex);
    // This flag is noted in the log and the call goes on.
    if (errorConditions & MSITRANSFORM_ERROR_VIEWTRANSFORM)
        win32::LogMachineEvent("installer: transform " + host + ": no _TransformView table is made");
    // Done under the lock and before ApplyTransform, which compares the database's codepage with
    // the transform's.
    db->ForgetCodepage();
    // Every failure of ApplyTransform reaches the caller as the same code, so the log line is
    // where `problem` can be found.
    if (ApplyTransform(*db, *transform, errorConditions, problem) != ERROR_SUCCESS) {
        win32::LogMachineEvent("installer: transform " + host + " not applied: " + problem);
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiDatabaseGenerateTransformW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile,
                                              int reserved1, int reserved2)
{
    if (reserved1 != 0 || reserved2 != 0)
        return ERROR_INVALID_PARAMETER;
    // The direction matters: `database` is the changed state and `reference` the starting point,
    // so the transform leads from `original` to `changed`.
    auto changed = LookupMsiHandleAs<DatabaseObject>(database);
    auto original = LookupMsiHandleAs<DatabaseObject>(reference);
    if (!changed || !original)
        return ERROR_INVALID_HANDLE;
    std::string host;
    // The path is resolved before the comparison starts, so an unusable name fails early. A null
    // name is allowed and leaves `host` empty.
    if (transformFile != nullptr) {
        host = HostPathOf(transformFile);
        if (host.empty())
            return ERROR_INVALID_PARAMETER;
    }
    BothLocked lock(changed->mutex, original->mutex);
    CompoundFile file;
    std::string problem;
    // Both databases stay locked from here until the function returns, so neither changes while
    // they are compared or while the file is written.
    UINT result = BuildTransform(*changed, *original, file, problem);
    if (result == ERROR_INSTALL_TRANSFORM_FAILURE)
        win32::LogMachineEvent("installer: no transform from " + original->hostPath + " to " + changed->hostPath + ": " + problem);
    // Without a file the call only answers whether the databases differ.
    if (result != ERROR_SUCCESS || transformFile == nullptr)
        return result;
    if (!WriteCompoundFile(host, file, &problem)) {
        win32::LogMachineEvent("installer: cannot write transform " + problem);
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiCreateTransformSummaryInfoW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile,
                                               int errorConditions, int validation)
{
    // Here the name is required, since the summary is added to a transform that already exists.
    if (transformFile == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto changed = LookupMsiHandleAs<DatabaseObject>(database);
    auto original = LookupMsiHandleAs<DatabaseObject>(reference);
    if (!changed || !original)
        return ERROR_INVALID_HANDLE;
    std::optional<CompoundFile> file;
    if (UINT read = ReadTransformFile(transformFile, file); read != ERROR_SUCCESS)
        return read;
    std::string host = HostPathOf(transformFile), problem;
    {
        // The inner block holds both locks just while the summary is computed; writing the file
        // needs neither database.
        BothLocked lock(changed->mutex, original->mutex);
        // The assignment adds the summary stream or replaces an earlier one. The other streams
        // stay as they were read.
        file->streams[transform_format::kSummaryStream] = TransformSummaryStream(*changed, *original, errorConditions, validation);
    }
    // The compound file is written back whole to the path it was read from.
    if (!WriteCompoundFile(host, *file, &problem)) {
        win32::LogMachineEvent("installer: cannot write transform " + problem);
        return ERROR_INSTALL_TRANSFORM_FAILURE;
    }
    return ERROR_SUCCESS;
}
