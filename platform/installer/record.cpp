// Records: field getters and setters with the installer's answers for null, integer, text and stream fields.
#include "platform/installer/record_object.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace msi_service {

// Holds the conversions between a field's null, integer, text and stream values, and the Msi
// record functions built on them. Those functions find the record by its handle, take its mutex
// and check the field number before they touch a field. Every setter calls KeepSourceKeys first,
// because the fields of a fetched row may still be the only copy of the key values it was fetched
// with. Field numbers run from 0, the template field, up to and including FieldCount.
RecordField RecordField::Int(int value)
{
    RecordField f;
    f.kind = Kind::Integer;
    f.integer = value;
    return f;
}

RecordField RecordField::Str(std::wstring value)
{
    RecordField f;
    if (!value.empty()) {  // an empty text is a null field, as the installer stores it
        f.kind = Kind::Text;
        f.text = std::move(value);
    }
    return f;
}

// Copies of the field share the same constant bytes, but each copy has its own read position.
// Unlike an empty text, an empty vector does not become null: it stays a stream of size 0.
RecordField RecordField::Bytes(std::vector<char> bytes)
{
    RecordField f;
    f.kind = Kind::Stream;
    f.stream = std::make_shared<const std::vector<char>>(std::move(bytes));
    return f;
}

std::wstring RecordField::AsText() const
{
    switch (kind) {
    case Kind::Integer: return std::to_wstring(integer);
    case Kind::Text: return text;
    default: return {};
    }
}

int RecordField::AsInteger() const
{
    if (kind == Kind::Integer)
        return integer;
    if (kind != Kind::Text || text.empty())
        return MSI_NULL_INTEGER;
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number look bad.
    errno = 0;
    long long value = std::wcstoll(begin, &end, 10);
    // The number must reach the end of the text: `12x` and `12 ` are null, while ` 12` gives 12
    // because wcstoll skips leading blanks. Reading into a long long lets 3000000000 be seen as
    // too large for an int and not be cut down to one.
    if (end == begin || *end != L'\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
        return MSI_NULL_INTEGER;
    return static_cast<int>(value);
}

// Streams are equal by their bytes, whatever their read positions, and never equal another kind;
// comparing the kinds first also keeps an unset `stream` from being dereferenced. Integers and
// texts compare as text, so the integer 5 equals the text 5 but not the text 05.
bool RecordField::SameValue(const RecordField& other) const
{
    if (kind == Kind::Stream || other.kind == Kind::Stream)
        return kind == other.kind && *stream == *other.stream;
    if (kind == Kind::Null || other.kind == Kind::Null)
        return kind == other.kind;
    return AsText() == other.AsText();
}

MSIHANDLE AddRecordHandle(std::shared_ptr<RecordObject> record)
{
    return AddMsiHandleOnThreadAs<RecordObject>(std::move(record));
}

} // namespace msi_service

using msi_service::RecordField;
using msi_service::RecordObject;

namespace {

// Every getter and setter here is a leaf: the record it finds holds until it returns.
RecordObject* FindRecord(MSIHANDLE handle)
{
    return msi_service::LookupMsiHandleOnThreadAs<RecordObject>(handle);
}

} // namespace

extern "C" MSIHANDLE MsiCreateRecord(UINT fieldCount)
{
    if (fieldCount > 65535)
        return 0;
    // The record holds one field more than asked for, field 0, and all of them start null.
    return msi_service::AddRecordHandle(std::make_shared<RecordObject>(fieldCount));
}

extern "C" UINT MsiRecordGetFieldCount(MSIHANDLE handle)
{
    auto record = FindRecord(handle);
    // 0 is a real answer, for a record with only its template field, so a bad handle gets the
    // largest UINT instead.
    if (!record)
        return static_cast<UINT>(-1);
    std::lock_guard lock(record->mutex);
    return static_cast<UINT>(record->FieldCount());
}

// A bad handle or a field past the end answers TRUE just like a null field, so TRUE does not show
// that the field exists.
extern "C" BOOL MsiRecordIsNull(MSIHANDLE handle, UINT field)
{
    auto record = FindRecord(handle);
    if (!record)
        return TRUE;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return TRUE;
    return record->fields[field].kind == RecordField::Kind::Null ? TRUE : FALSE;
}

extern "C" int MsiRecordGetInteger(MSIHANDLE handle, UINT field)
{
    auto record = FindRecord(handle);
    if (!record)
        return MSI_NULL_INTEGER;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return MSI_NULL_INTEGER;
    return record->fields[field].AsInteger();
}

extern "C" UINT MsiRecordSetInteger(MSIHANDLE handle, UINT field, int value)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return ERROR_INVALID_PARAMETER;
    record->KeepSourceKeys();
    // The getter answers MSI_NULL_INTEGER for null, so storing it as null lets a value read from
    // one record be set in another with its null kept.
    record->fields[field] = value == MSI_NULL_INTEGER ? RecordField{} : RecordField::Int(value);
    return ERROR_SUCCESS;
}

extern "C" UINT MsiRecordGetStringW(MSIHANDLE handle, UINT field, LPWSTR value, LPDWORD valueLength)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(record->mutex);
    // Read in place: a view's rows are read field by field, and a copy per field doubled the cost of reading.
    std::wstring_view text;
    // Room for the longest int, -2147483648, which has 11 characters. `text` may point into this
    // array or into the field itself, so both the array and the lock must last until CopyTextOut
    // returns.
    wchar_t digits[12];
    // A field past the end is no error here: `text` stays empty and is copied out as for a null
    // field.
    if (field <= record->FieldCount()) {
        const RecordField& f = record->fields[field];
        if (f.kind == RecordField::Kind::Stream)
            return ERROR_INVALID_DATATYPE;
        if (f.kind == RecordField::Kind::Text) {
            text = f.text;
        } else if (f.kind == RecordField::Kind::Integer) {
            wchar_t* end = digits + sizeof digits / sizeof digits[0];
            wchar_t* p = end;
            // The sign is removed in unsigned arithmetic because -2147483648 has no positive int.
            // The digits are then written from the back: -45 puts down 5, 4 and the minus. The do
            // loop runs at least once, so 0 gives one digit.
            unsigned magnitude = f.integer < 0 ? 0u - static_cast<unsigned>(f.integer) : static_cast<unsigned>(f.integer);
            do {
                *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
            } while (magnitude /= 10);
            if (f.integer < 0)
                *--p = L'-';
            text = std::wstring_view(p, static_cast<size_t>(end - p));
        }
    }
    return msi_service::CopyTextOut(text, value, valueLength);
}

extern "C" UINT MsiRecordSetStringW(MSIHANDLE handle, UINT field, LPCWSTR value)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return ERROR_INVALID_PARAMETER;
    record->KeepSourceKeys();
    // A null pointer and an empty text both leave the field null.
    record->fields[field] = RecordField::Str(value ? value : L"");
    return ERROR_SUCCESS;
}

// Texts count in characters without a terminator, not in bytes, and streams count in full however
// much has been read. 0 can mean a null field, an empty stream, a bad handle or a field past the
// end.
extern "C" UINT MsiRecordDataSize(MSIHANDLE handle, UINT field)
{
    auto record = FindRecord(handle);
    if (!record)
        return 0;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return 0;
    const RecordField& f = record->fields[field];
    switch (f.kind) {
    case RecordField::Kind::Integer: return sizeof(int);
    case RecordField::Kind::Text: return static_cast<UINT>(f.text.size());
    case RecordField::Kind::Stream: return static_cast<UINT>(f.stream->size());
    default: return 0;
    }
}

// Hands a stream out in pieces, going on from the field's read position. `bufferLength` brings the
// room and returns the bytes copied, so the caller sets it anew for each call: 10 bytes read
// through a buffer of 4 come as 4, 4, 2 and then 0, which marks the end.
extern "C" UINT MsiRecordReadStream(MSIHANDLE handle, UINT field, char* buffer, LPDWORD bufferLength)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    if (bufferLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(record->mutex);
    if (field > record->FieldCount())
        return ERROR_INVALID_PARAMETER;
    RecordField& f = record->fields[field];
    if (f.kind == RecordField::Kind::Null) {
        *bufferLength = 0;
        return ERROR_SUCCESS;
    }
    if (f.kind != RecordField::Kind::Stream)
        return ERROR_INVALID_DATATYPE;
    size_t remaining = f.stream->size() - f.streamPosition;
    // Without a buffer the call only tells how many bytes are left; the position does not move.
    if (buffer == nullptr) {
        *bufferLength = static_cast<DWORD>(remaining);
        return ERROR_SUCCESS;
    }
    size_t count = std::min<size_t>(remaining, *bufferLength);
    std::copy_n(f.stream->data() + f.streamPosition, count, buffer);
    f.streamPosition += count;
    *bufferLength = static_cast<DWORD>(count);
    return ERROR_SUCCESS;
}

extern "C" UINT MsiRecordSetStreamW(MSIHANDLE handle, UINT field, LPCWSTR filePath)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(record->mutex);
    // Field 0 is refused here, though the integer and text setters take it.
    if (field == 0 || field > record->FieldCount())
        return ERROR_INVALID_PARAMETER;
    record->KeepSourceKeys();
    RecordField& f = record->fields[field];
    if (filePath == nullptr) {  // rewinds the stream already in the field
        if (f.kind != RecordField::Kind::Stream)
            return ERROR_INVALID_PARAMETER;
        f.streamPosition = 0;
        return ERROR_SUCCESS;
    }
    std::string host = msi_service::HostPathOf(filePath);
    std::ifstream in(host, std::ios::binary);
    std::error_code ec;
    // A folder may open as a stream on some systems, hence the check for a regular file. The
    // overload with an error code reports a failure without throwing out of a C function.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec) || !in)
        return ERROR_BAD_PATHNAME;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return ERROR_FUNCTION_FAILED;
    // The field changes only once the whole file is in memory, so a failed read leaves its old
    // value; later reads do not need the file.
    f = RecordField::Bytes(std::move(bytes));
    return ERROR_SUCCESS;
}

extern "C" UINT MsiRecordClearData(MSIHANDLE handle)
{
    auto record = FindRecord(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(record->mutex);
    record->KeepSourceKeys();
    // The number of fields stays the same, and the template field is cleared with the rest.
    for (auto& f : record->fields)
        f = RecordField{};
    return ERROR_SUCCESS;
}
