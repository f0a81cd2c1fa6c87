// Conversions between our records and libmsi's; stream fields are read whole when a row is fetched.
#include "platform/installer/libmsi_bridge.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"

#include <cctype>
#include <cstring>

namespace msi_service {

// A null error is the one input that gives ERROR_SUCCESS. Once an error object exists each path
// returns a failure code, even when its code is LIBMSI_RESULT_SUCCESS.
UINT ResultFromGError(const GError* error)
{
    if (error == nullptr)
        return ERROR_SUCCESS;
    // Codes are numbered per domain, so a GIO error with the same number must not reach the switch
    // below.
    if (error->domain != LIBMSI_RESULT_ERROR)
        return ERROR_FUNCTION_FAILED;
    switch (static_cast<LibmsiResultError>(error->code)) {
    case LIBMSI_RESULT_SUCCESS: return ERROR_FUNCTION_FAILED;  // a failure that libmsi did not classify
    case LIBMSI_RESULT_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case LIBMSI_RESULT_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case LIBMSI_RESULT_NOT_ENOUGH_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBMSI_RESULT_INVALID_DATA: return ERROR_INVALID_DATA;
    case LIBMSI_RESULT_OUTOFMEMORY: return ERROR_OUTOFMEMORY;
    case LIBMSI_RESULT_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case LIBMSI_RESULT_OPEN_FAILED: return ERROR_OPEN_FAILED;
    case LIBMSI_RESULT_CALL_NOT_IMPLEMENTED: return ERROR_CALL_NOT_IMPLEMENTED;
    case LIBMSI_RESULT_MORE_DATA: return ERROR_MORE_DATA;
    case LIBMSI_RESULT_NOT_FOUND: return ERROR_FUNCTION_FAILED;
    case LIBMSI_RESULT_CONTINUE: return ERROR_FUNCTION_FAILED;
    case LIBMSI_RESULT_UNKNOWN_PROPERTY: return ERROR_UNKNOWN_PROPERTY;
    case LIBMSI_RESULT_BAD_QUERY_SYNTAX: return ERROR_BAD_QUERY_SYNTAX;
    case LIBMSI_RESULT_INVALID_FIELD: return ERROR_INVALID_FIELD;
    case LIBMSI_RESULT_FUNCTION_FAILED: return ERROR_FUNCTION_FAILED;
    case LIBMSI_RESULT_INVALID_TABLE: return ERROR_INVALID_TABLE;
    case LIBMSI_RESULT_DATATYPE_MISMATCH: return ERROR_DATATYPE_MISMATCH;
    case LIBMSI_RESULT_INVALID_DATATYPE: return ERROR_INVALID_DATATYPE;
    }
    return ERROR_FUNCTION_FAILED;
}

GObjectPtr<LibmsiRecord> ToLibmsiRecord(const std::vector<RecordField>& fields, const std::string& types)
{
    // Index 0 holds the template, so three elements make a record of two fields. The empty check
    // keeps size() - 1 from wrapping around.
    unsigned count = fields.empty() ? 0 : static_cast<unsigned>(fields.size() - 1);
    GObjectPtr<LibmsiRecord> record(libmsi_record_new(count));
    for (unsigned i = 1; i <= count; ++i) {
        const RecordField& f = fields[i];
        // `types` counts from 0 and the fields from 1: with "sI", field 2 reads 'I' and becomes
        // 'i', while field 3 gets 0 and is passed unconverted.
        char type = i - 1 < types.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(types[i - 1]))) : 0;
        bool integerColumn = type == 'i' || type == 'j';
        switch (f.kind) {
        case RecordField::Kind::Null:
            // A field of a new record is null until it is set.
            break;
        case RecordField::Kind::Integer:
            libmsi_record_set_int(record.get(), i, f.integer);
            break;
        case RecordField::Kind::Text:
            // In an integer column the text "42" goes in as the number 42. A text that gives
            // MSI_NULL_INTEGER stays a string, so its content is not lost.
            if (integerColumn && f.AsInteger() != MSI_NULL_INTEGER)
                libmsi_record_set_int(record.get(), i, f.AsInteger());
            else
                libmsi_record_set_string(record.get(), i, ToUtf8(f.text).c_str());
            break;
        case RecordField::Kind::Stream: {
            // libmsi may read the stream after this call: it gets its own copy of the bytes.
            GInputStream* in = g_memory_input_stream_new_from_data(g_memdup2(f.stream->data(), f.stream->size()), static_cast<gssize>(f.stream->size()), g_free);
            libmsi_record_set_stream(record.get(), i, in, f.stream->size(), nullptr, nullptr);
            // Drops only the reference made here; the copied bytes are freed through g_free when
            // the stream itself goes.
            g_object_unref(in);
            break;
        }
        }
    }
    return record;
}

// Most package texts are ASCII: those widen byte by byte into the storage `wide` already has, the rest decode
// as UTF-8.
void WidenLibmsiText(const char* text, std::wstring& wide)
{
    wide.clear();
    if (text == nullptr)
        return;
    const size_t length = std::strlen(text);
    wide.resize(length);
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for ASCII without
        // this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // Bytes from 0x80 up belong to multi-byte sequences: é is C3 A9 and would widen to two
            // characters. The whole text is decoded again, replacing the part already widened.
            wide = FromUtf8(text);
            return;
        }
        wide[i] = static_cast<wchar_t>(byte);
    }
}

void ReadLibmsiField(LibmsiRecord* record, unsigned field, char type, RecordField& out)
{
    // `out` may still hold the previous row's field, so whatever the branches below do not set is
    // reset first.
    out.integer = 0;
    out.stream.reset();
    out.streamPosition = 0;
    if (libmsi_record_is_null(record, field)) {
        out.kind = RecordField::Kind::Null;
        out.text.clear();
        return;
    }
    // Column types come in either case; 'V' and 'I' must take the same branches as 'v' and 'i'.
    if (type >= 'A' && type <= 'Z')
        type = static_cast<char>(type - 'A' + 'a');
    if (type == 'v') {
        GInputStream* in = libmsi_record_get_stream(record, field);
        std::vector<char> bytes;
        if (in) {
            char chunk[8192];
            for (;;) {
                gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
                if (n <= 0)
                    break;
                bytes.insert(bytes.end(), chunk, chunk + n);
            }
            g_object_unref(in);
        }
        out = RecordField::Bytes(std::move(bytes));
        return;
    }
    if (type == 'i' || type == 'j') {
        out.kind = RecordField::Kind::Integer;
        out.integer = libmsi_record_get_int(record, field);
        out.text.clear();
        return;
    }
    // The string is the caller's to free. A null one is fine for both calls below and ends as a
    // Null field.
    gchar* text = libmsi_record_get_string(record, field);
    WidenLibmsiText(text, out.text);
    g_free(text);
    out.kind = out.text.empty() ? RecordField::Kind::Null : RecordField::Kind::Text;  // as RecordField::Str stores it
}

RecordField FieldFromLibmsi(LibmsiRecord* record, unsigned field, char type)
{
    RecordField f;
    ReadLibmsiField(record, field, type, f);
    return f;
}

bool ReadLibmsiStream(LibmsiDatabase* db, const std::string& name, std::vector<char>& bytes)
{
    GErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(db, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", error.out()));
    GObjectPtr<LibmsiRecord> parameters(libmsi_record_new(1));
    // The name is bound as a parameter, so quotes in it cannot change the statement.
    libmsi_record_set_string(parameters.get(), 1, name.c_str());
    if (!query || !libmsi_query_execute(query.get(), parameters.get(), error.out()))
        return false;
    GObjectPtr<LibmsiRecord> row(libmsi_query_fetch(query.get(), error.out()));
    if (!row)
        return false;
    // A row whose Data is null still counts as found: the result is true with no bytes, unlike a
    // missing row.
    GObjectPtr<GInputStream> in(libmsi_record_is_null(row.get(), 1) ? nullptr : libmsi_record_get_stream(row.get(), 1));
    bytes.clear();
    if (!in)
        return true;  // an empty stream
    // A cabinet is megabytes: its length, where the stream can tell it, sizes the buffer once.
    if (G_IS_SEEKABLE(in.get()) && g_seekable_can_seek(G_SEEKABLE(in.get()))) {
        GSeekable* seekable = G_SEEKABLE(in.get());
        const goffset start = g_seekable_tell(seekable);
        if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
            const goffset end = g_seekable_tell(seekable);
            // The seek back has to come before the length test is used: left at the end, the
            // stream would have nothing more to read. If either seek fails, `bytes` stays empty
            // and the loop below does the reading.
            if (g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) && end > start)
                bytes.resize(static_cast<size_t>(end - start));
        }
    }
    gsize read = 0;
    if (!bytes.empty() && !g_input_stream_read_all(in.get(), bytes.data(), bytes.size(), &read, nullptr, error.out()))
        return false;
    // The stream may end before its announced length; cutting to the count actually read removes
    // the zero bytes resize put in. When no length was known this leaves the buffer empty.
    bytes.resize(read);
    // What the length did not announce still comes in, a chunk at a time.
    char chunk[16384];
    // After a correct length the first read here returns 0 and ends the call. A read error gives
    // false even though `bytes` may already hold part of the stream.
    for (;;) {
        const gssize n = g_input_stream_read(in.get(), chunk, sizeof chunk, nullptr, error.out());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

std::string QuoteIdentifier(const std::string& name)
{
    // A backquote inside the name would end the quoting early. The empty result means refusal, so
    // it has to be checked before it is put into a statement.
    if (name.empty() || name.find('`') != std::string::npos)
        return {};
    // Taken as unsigned, the bytes of non-ASCII UTF-8 letters are above 0x20 and pass; only
    // control characters are refused.
    for (unsigned char c : name)
        if (c < 0x20)
            return {};
    return "`" + name + "`";
}

} // namespace msi_service
