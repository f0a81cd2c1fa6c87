// One error record per thread, as the installer keeps it.
#include "platform/installer/error_record.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/record_object.h"

#include <memory>

namespace msi_service {
namespace {

// Keeps one pending error record per thread, so one thread's failure never shows in another.
// Setting a record replaces the previous one.
thread_local std::shared_ptr<RecordObject> lastErrorRecord;

} // namespace

void SetLastErrorRecord(int number, std::initializer_list<std::wstring> inserts)
{
    // One field for the number plus one per insert: two inserts fill fields 1 to 3.
    auto record = std::make_shared<RecordObject>(1 + inserts.size());
    record->fields[1] = RecordField::Int(number);
    size_t i = 2;
    for (const auto& text : inserts)
        record->fields[i++] = RecordField::Str(text);
    lastErrorRecord = std::move(record);
}

void ClearLastErrorRecord()
{
    lastErrorRecord.reset();
}

} // namespace msi_service

extern "C" MSIHANDLE MsiGetLastErrorRecord()
{
    // Taking the record out empties the slot, so a second call returns 0.
    auto record = std::move(msi_service::lastErrorRecord);
    msi_service::lastErrorRecord.reset();
    if (!record)
        return 0;
    return msi_service::AddRecordHandle(std::move(record));
}
