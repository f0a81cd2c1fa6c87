// Records: fields, streams, formatting and descriptions over the installer's record handles.
#include "msi/MsiRecord.h"

#include "msi/InstallerText.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiView.h"
#include "msi/WindowsError.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"

namespace {

constexpr DWORD kStreamBlock = 1024;

} // namespace

// Holding the view keeps it alive for as long as a record taken from it exists.
MsiRecord::MsiRecord(MSIHANDLE handle, Kind kind, MsiSmartPtr<MsiView> view) : handle_(handle), view_(view), kind_(kind) {}
MsiRecord::MsiRecord(MSIHANDLE handle, Kind kind) : handle_(handle), kind_(kind) {}

MsiRecord::~MsiRecord()
{
    if (handle_ != 0)
        MsiCloseHandle(handle_);
}

// The handle is not checked here: if the installer cannot create the record it is 0, which the
// destructor and Describe both allow for.
MsiSmartPtr<MsiRecord> MsiRecord::Create(UINT fieldCount)
{
    return MsiSmartPtr<MsiRecord>(new MsiRecord(MsiCreateRecord(fieldCount), kProgram));
}

MsiSmartPtr<MsiRecord> MsiRecord::GetLastErrorRecord()
{
    return MsiSmartPtr<MsiRecord>(new MsiRecord(MsiGetLastErrorRecord(), kError));
}

UINT MsiRecord::GetFieldCount() const
{
    return MsiRecordGetFieldCount(handle_);
}

// A null field comes back as MSI_NULL_INTEGER, which the caller must test for; GetInteger raises
// instead and GetIntegerOr substitutes a value.
int MsiRecord::GetRawInteger(UINT field) const
{
    return MsiRecordGetInteger(handle_, field);
}

int MsiRecord::GetInteger(UINT field) const
{
    int value = MsiRecordGetInteger(handle_, field);
    if (value == MSI_NULL_INTEGER)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return value;
}

int MsiRecord::GetIntegerOr(UINT field, int fallback) const
{
    int value = MsiRecordGetInteger(handle_, field);
    return value == MSI_NULL_INTEGER ? fallback : value;
}

void MsiRecord::SetInteger(UINT field, int value)
{
    CheckInstallerAnswer(MsiRecordSetInteger(handle_, field, value));
}

void MsiRecord::SetString(UINT field, const wchar_t* text)
{
    // The installer treats an empty string as null, so a null pointer clears the field.
    CheckInstallerAnswer(MsiRecordSetStringW(handle_, field, text != nullptr ? text : L""));
}

IPylonString& MsiRecord::GetString(IPylonString& out, UINT field) const
{
    CheckInstallerAnswer(ReadInstallerText(out, [this, field](wchar_t* buffer, DWORD* size) {
        return MsiRecordGetStringW(handle_, field, buffer, size);
    }));
    return out;
}

MfcPylonString MsiRecord::GetString(UINT field) const
{
    MfcPylonString text;
    GetString(text, field);
    return text;
}

DWORD MsiRecord::GetStreamSize(UINT field) const
{
    DWORD size = 0;
    // Without a buffer the installer reports the bytes still unread and does not advance the
    // stream.
    CheckInstallerAnswer(MsiRecordReadStream(handle_, field, nullptr, &size));
    return size;
}

// On entry length is the buffer's capacity, on return the bytes read. A short read marks the end,
// so a stream that exactly fills the buffer needs one more call, which returns 0 bytes. Each call
// continues where the last one stopped.
bool MsiRecord::ReadStream(UINT field, char* buffer, DWORD& length)
{
    const DWORD asked = length;
    CheckInstallerAnswer(MsiRecordReadStream(handle_, field, buffer, &length));
    return length < asked;
}

void MsiRecord::SetStream(UINT field, const wchar_t* filePath)
{
    CheckInstallerAnswer(MsiRecordSetStreamW(handle_, field, filePath));
}

std::string MsiRecord::ReadWholeStream(UINT field)
{
    std::string bytes;
    for (;;) {
        const size_t used = bytes.size();
        // Grows by a full block, then trims to what arrived. For 5000 bytes the first pass keeps
        // 4096, and the second gets 904, trims to 5000 and stops.
        bytes.resize(used + 4096);
        DWORD length = 4096;
        bool exhausted = ReadStream(field, bytes.data() + used, length);
        bytes.resize(used + length);
        if (exhausted)
            return bytes;
    }
}

// Copies from the current stream position in blocks, so bytes consumed by an earlier ReadStream
// are not in the file. An existing file is replaced.
void MsiRecord::SaveStreamToFile(UINT field, const wchar_t* filePath)
{
    HANDLE file = CreateFileW(filePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw WindowsError(GetLastError(), nullptr);
    try {
        char block[kStreamBlock];
        for (;;) {
            DWORD length = kStreamBlock;
            const bool exhausted = ReadStream(field, block, length);
            DWORD written = 0;
            if (!WriteFile(file, block, length, &written, nullptr) || written != length) {
                DWORD error = GetLastError();
                // A short write can succeed without setting an error, so a zero code is replaced
                // by a general write fault.
                throw WindowsError(error != 0 ? error : ERROR_WRITE_FAULT, nullptr);
            }
            if (exhausted)
                break;
        }
    } catch (...) {
        // The file was opened without sharing, so it must be closed before it can be deleted.
        // Deleting it keeps a partial copy from being taken for a complete one.
        CloseHandle(file);
        DeleteFileW(filePath);
        throw;
    }
    CloseHandle(file);
}

// Field 0 supplies the template. The session lets property references in it resolve, which the
// zero handle used in Describe cannot do.
IPylonString& MsiRecord::FormatWithSessionHandle(IPylonString& out, MSIHANDLE session)
{
    CheckInstallerAnswer(ReadInstallerText(out, [this, session](wchar_t* buffer, DWORD* size) {
        return MsiFormatRecordW(session, handle_, buffer, size);
    }));
    return out;
}

IPylonString& MsiRecord::Describe(IPylonString& text)
{
    if (handle_ == 0) {
        text = L"<Null Msi Record Handle>";
        return text;
    }
    if (kind_ == kViewRow || kind_ == kViewInfo) {
        PylonString<wchar_t*> pattern;
        const UINT count = GetFieldCount();
        for (UINT i = 1; i <= count; ++i)
            pattern.AppendFormat(L"'[%d]' ", static_cast<int>(i));
        // Field 0 is the format template, so describing a view's record overwrites whatever it
        // held. Two fields give the pattern '[1]' '[2]', which prints as 'a' 'b' for the values a
        // and b. Other kinds keep their own template.
        SetString(0, pattern.GetString());
    }
    PylonString<wchar_t*> formatted;
    if (ReadInstallerText(formatted, [this](wchar_t* buffer, DWORD* size) {
            return MsiFormatRecordW(0, handle_, buffer, size);
        }) != 0)
        formatted = L"<Unable to read record>";
    // Indexed by kind_, so the order must follow the values of Kind, and a new kind needs an entry
    // here.
    static const wchar_t* const prefixes[] = {L"MSI Record Handle: ", L"MSI View Record Handle: ",
                                              L"MSI ViewInfo Record Handle: ", L"MSI Error Record Handle: "};
    text.Append(prefixes[kind_]);
    text.AppendFormat(L"%d (%s)", static_cast<int>(handle_), formatted.GetString());
    if (view_.IsValid()) {
        PylonString<wchar_t*> viewText;
        text.Append(L" from ");
        text.Append(view_->Describe(viewText));
    }
    return text;
}
