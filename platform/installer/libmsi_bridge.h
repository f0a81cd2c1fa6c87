// The crossing into libmsi: its errors as Win32 results, our record fields as libmsi records and back,
// and backquoted identifiers for the statements the stand-in builds itself.
#pragma once

#include "platform/installer/record_object.h"

#include <libmsi.h>

#include <memory>
#include <string>
#include <vector>

namespace msi_service {

// Win32 result for a libmsi error (ERROR_FUNCTION_FAILED for one it does not classify).
UINT ResultFromGError(const GError* error);

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { if (error) g_error_free(error); }
    GError** out() { if (error) { g_error_free(error); error = nullptr; } return &error; }
    std::string Message() const { return error && error->message ? error->message : ""; }
};

template <class T>
struct GObjectPtr {
    T* p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T* object) : p(object) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept { reset(); p = other.p; other.p = nullptr; return *this; }
    ~GObjectPtr() { reset(); }
    void reset(T* object = nullptr) { if (p) g_object_unref(p); p = object; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Fields [1..] of `fields` (index 0 is the template and is not passed). Integer-typed columns take the
// integer value of a text; `types` may be shorter than the fields (missing types pass fields as they are).
GObjectPtr<LibmsiRecord> ToLibmsiRecord(const std::vector<RecordField>& fields, const std::string& types = {});

// One field of a libmsi record; `type` is the column's type letter (s, l, i, v...), 0 when unknown.
RecordField FieldFromLibmsi(LibmsiRecord* record, unsigned field, char type);
// The same into `out`, whose text keeps its storage: what a row read after row into one record uses.
void ReadLibmsiField(LibmsiRecord* record, unsigned field, char type, RecordField& out);

// The whole stream `name` of the database's _Streams table, read straight into `bytes` (sized by the stream
// where libmsi can tell its length); false when there is no such stream or it cannot be read. The caller holds
// the database's lock.
bool ReadLibmsiStream(LibmsiDatabase* db, const std::string& name, std::vector<char>& bytes);

// `name` between backquotes; empty when the name cannot be a table or column identifier.
std::string QuoteIdentifier(const std::string& name);

} // namespace msi_service
