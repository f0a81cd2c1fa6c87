// Summary information of an open database or of a package, transform or patch named by path.
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

using namespace msi_service;

namespace {

// Ties a libmsi summary to the database it came from. All use of si goes through the database's
// mutex, since both work on the same libmsi objects.
class SummaryInfoObject final : public MsiObject {
public:
    // The summary is released under the database's lock, like every other use of it. The lock's
    // scope ends inside the if, before the database member, which may hold the last reference to
    // that mutex, is destroyed.
    ~SummaryInfoObject() override
    {
        if (si && database) {
            std::lock_guard lock(database->mutex);
            si.reset();
        }
    }

    std::mutex mutex;
    std::shared_ptr<DatabaseObject> database;
    bool openedByPath = false;  // Persist then writes the file itself
    GObjectPtr<LibmsiSummaryInfo> si;
    // Set before the handle is given out and not changed after, so it is read without the lock.
    // Zero means the summary is for reading only.
    UINT updateCount = 0;
};

// The value type each property must have.
UINT PropertyType(UINT property)
{
    // VT_EMPTY stands for a property that cannot be set; MsiSummaryInfoSetPropertyW turns it into
    // ERROR_UNKNOWN_PROPERTY.
    switch (property) {
    case PID_CODEPAGE: return VT_I2;
    case PID_TITLE: case PID_SUBJECT: case PID_AUTHOR: case PID_KEYWORDS: case PID_COMMENTS:
    case PID_TEMPLATE: case PID_LASTAUTHOR: case PID_REVNUMBER: case PID_APPNAME:
        return VT_LPSTR;
    case PID_EDITTIME: case PID_LASTPRINTED: case PID_CREATE_DTM: case PID_LASTSAVE_DTM:
        return VT_FILETIME;
    case PID_PAGECOUNT: case PID_WORDCOUNT: case PID_CHARCOUNT: case PID_SECURITY:
        return VT_I4;
    default:
        return VT_EMPTY;
    }
}

std::shared_ptr<SummaryInfoObject> FindSummary(MSIHANDLE handle)
{
    return LookupMsiHandleAs<SummaryInfoObject>(handle);
}

} // namespace

// Takes the database from a handle or, when the handle is 0, opens the one at databasePath. The
// output handle is zeroed first, so a failure after that leaves 0 in it.
extern "C" UINT MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR databasePath, UINT updateCount, MSIHANDLE* summaryInfo)
{
    if (summaryInfo == nullptr)
        return ERROR_INVALID_PARAMETER;
    *summaryInfo = 0;
    auto object = std::make_shared<SummaryInfoObject>();
    object->updateCount = updateCount;
    if (database != 0) {
        object->database = LookupMsiHandleAs<DatabaseObject>(database);
        if (!object->database)
            return ERROR_INVALID_HANDLE;
    } else {
        if (databasePath == nullptr)
            return ERROR_INVALID_PARAMETER;
        MSIHANDLE opened = 0;
        // A nonzero update count needs a database that can be committed later by
        // MsiSummaryInfoPersist; otherwise read-only is enough.
        UINT result = OpenCheckedDatabase(databasePath, updateCount ? MSIDBOPEN_TRANSACT : MSIDBOPEN_READONLY, true, &opened);
        if (result != ERROR_SUCCESS)
            return result;
        object->database = LookupMsiHandleAs<DatabaseObject>(opened);
        MsiCloseHandle(opened);  // the summary object keeps the database alive
        object->openedByPath = true;
    }
    std::lock_guard lock(object->database->mutex);
    // A deferred open that fails after all leaves no database: libmsi would answer an empty summary for none.
    LibmsiDatabase* libmsi = object->database->Libmsi();
    if (libmsi == nullptr)
        return ERROR_INSTALL_PACKAGE_INVALID;
    GErrorHolder error;
    object->si.reset(libmsi_summary_info_new(libmsi, updateCount, error.out()));
    if (!object->si) {
        win32::LogMachineEvent("installer: cannot read summary information: " + error.Message());
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    *summaryInfo = AddMsiHandle(std::move(object));
    return ERROR_SUCCESS;
}

extern "C" UINT MsiSummaryInfoGetPropertyCount(MSIHANDLE summaryInfo, UINT* propertyCount)
{
    auto object = FindSummary(summaryInfo);
    if (!object)
        return ERROR_INVALID_HANDLE;
    // The handle is checked before the pointer, so a bad handle together with a null pointer
    // reports the handle.
    if (propertyCount == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(object->database->mutex);
    // The array is this function's to release; a null one counts as no properties.
    GArray* properties = libmsi_summary_info_get_properties(object->si.get());
    *propertyCount = properties ? properties->len : 0;
    if (properties)
        g_array_unref(properties);
    return ERROR_SUCCESS;
}

// Asks libmsi for the property's type and fills only the outputs that match it, each of them
// optional. A property that is not set succeeds with VT_EMPTY and leaves the value outputs
// untouched.
extern "C" UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT* dataType, INT* intValue,
                                           FILETIME* fileTimeValue, LPWSTR textValue, LPDWORD textLength)
{
    auto object = FindSummary(summaryInfo);
    if (!object)
        return ERROR_INVALID_HANDLE;
    // Only the upper end is checked here, so an identifier below it that PropertyType does not
    // list still goes to libmsi, while setting it is refused.
    if (property > PID_SECURITY)
        return ERROR_UNKNOWN_PROPERTY;
    std::lock_guard lock(object->database->mutex);
    GErrorHolder error;
    auto prop = static_cast<LibmsiProperty>(property);
    // A failed type query is treated as an empty property. That also leads to the default case, so
    // the filled error holder is not handed to libmsi a second time.
    LibmsiPropertyType type = libmsi_summary_info_get_property_type(object->si.get(), prop, error.out());
    if (error.error)
        type = LIBMSI_PROPERTY_TYPE_EMPTY;
    UINT vt = VT_EMPTY;
    switch (type) {
    case LIBMSI_PROPERTY_TYPE_INT:
        // libmsi has one integer type; the code page is told apart by its identifier, so that the
        // type reported here is the one PropertyType demands when the value is set again.
        vt = property == PID_CODEPAGE ? VT_I2 : VT_I4;
        if (intValue)
            *intValue = libmsi_summary_info_get_int(object->si.get(), prop, error.out());
        break;
    case LIBMSI_PROPERTY_TYPE_FILETIME: {
        vt = VT_FILETIME;
        guint64 value = libmsi_summary_info_get_filetime(object->si.get(), prop, error.out());
        if (fileTimeValue) {
            // The 64-bit time is split into halves: 0x01D0000000000005 gives high 0x01D00000 and
            // low 5. The setter joins them the same way.
            fileTimeValue->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
            fileTimeValue->dwHighDateTime = static_cast<DWORD>(value >> 32);
        }
        break;
    }
    case LIBMSI_PROPERTY_TYPE_STRING: {
        vt = VT_LPSTR;
        const gchar* text = libmsi_summary_info_get_string(object->si.get(), prop, error.out());
        // Written before the text is copied, so the caller learns the type even when CopyTextOut
        // returns an error.
        if (dataType)
            *dataType = vt;
        // With neither a buffer nor a length the caller asked only for the type.
        if (textValue == nullptr && textLength == nullptr)
            return ERROR_SUCCESS;
        // The text still belongs to the summary, so it is converted and copied while the lock is
        // held. A null text is given out as an empty one.
        return CopyTextOut(text ? FromUtf8(text) : std::wstring(), textValue, textLength);
    }
    default:
        break;
    }
    if (dataType)
        *dataType = vt;
    return ERROR_SUCCESS;
}

// Changes the summary in memory only; MsiSummaryInfoPersist writes it. The checks run from
// property to type to update count, so a wrong type is reported even on a summary opened for
// reading.
extern "C" UINT MsiSummaryInfoSetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT dataType, INT intValue,
                                           FILETIME* fileTimeValue, LPCWSTR textValue)
{
    auto object = FindSummary(summaryInfo);
    if (!object)
        return ERROR_INVALID_HANDLE;
    UINT expected = PropertyType(property);
    if (expected == VT_EMPTY)
        return ERROR_UNKNOWN_PROPERTY;
    // The type must match exactly: VT_I4 for PID_CODEPAGE is a mismatch, however small the number.
    if (dataType != expected)
        return ERROR_DATATYPE_MISMATCH;
    if (object->updateCount == 0)
        return ERROR_FUNCTION_FAILED;  // opened for reading
    std::lock_guard lock(object->database->mutex);
    GErrorHolder error;
    auto prop = static_cast<LibmsiProperty>(property);
    gboolean done = FALSE;
    if (expected == VT_LPSTR) {
        if (textValue == nullptr)
            return ERROR_INVALID_PARAMETER;
        // The summary's texts are stored in its own code page: one that cannot hold the text would break the stream.
        int codepage = libmsi_summary_info_get_int(object->si.get(), LIBMSI_PROPERTY_CODEPAGE, nullptr);
        // Measures the text as the code page would store it, not as the UTF-8 passed to libmsi
        // below. The code page in force at this moment counts, so a caller changing PID_CODEPAGE
        // sets it before the texts. A zero or negative one is passed as 0.
        std::optional<size_t> length = StoredLength(codepage > 0 ? static_cast<unsigned>(codepage) : 0, textValue);
        if (!length || *length > kMaxStoredStringBytes) {
            win32::LogMachineEvent("installer: refused a summary text its code page " + std::to_string(codepage) + " cannot hold");
            return ERROR_FUNCTION_FAILED;
        }
        done = libmsi_summary_info_set_string(object->si.get(), prop, ToUtf8(textValue).c_str(), error.out());
    } else if (expected == VT_FILETIME) {
        if (fileTimeValue == nullptr)
            return ERROR_INVALID_PARAMETER;
        guint64 value = (static_cast<guint64>(fileTimeValue->dwHighDateTime) << 32) | fileTimeValue->dwLowDateTime;
        done = libmsi_summary_info_set_filetime(object->si.get(), prop, value, error.out());
    } else {
        // Only VT_I2 and VT_I4 get this far, and both go through libmsi's one integer setter.
        done = libmsi_summary_info_set_int(object->si.get(), prop, intValue, error.out());
    }
    if (!done) {
        UINT result = ResultFromGError(error.error);
        // A refusal for which ResultFromGError yields success must still reach the caller as a
        // failure.
        return result == ERROR_SUCCESS ? ERROR_FUNCTION_FAILED : result;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiSummaryInfoPersist(MSIHANDLE summaryInfo)
{
    auto object = FindSummary(summaryInfo);
    if (!object)
        return ERROR_INVALID_HANDLE;
    // Both conditions matter: a summary may be asked for with an update count on a database handle
    // that was itself opened read-only.
    if (object->updateCount == 0 || object->database->readOnly)
        return ERROR_FUNCTION_FAILED;
    std::lock_guard lock(object->database->mutex);
    GErrorHolder error;
    if (!libmsi_summary_info_persist(object->si.get(), error.out())) {
        win32::LogMachineEvent("installer: summary information could not be written: " + error.Message());
        return ERROR_FUNCTION_FAILED;
    }
    // The handle opened for a path was closed at once, so no caller can commit that database; it
    // is done here, with the lock still held. For a caller's own database the commit is left to
    // the caller.
    if (object->openedByPath)
        return object->database->Commit();
    return ERROR_SUCCESS;
}
