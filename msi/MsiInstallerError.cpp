// Installer failures and their texts.
#include "msi/MsiInstallerError.h"

#include "msi/InstallerText.h"
#include "msi/MsiRecord.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/format_message.h"

// The record is fetched during construction, so another installer call between the failure and
// this point could replace the error it describes.
MsiInstallerError::MsiInstallerError(int code)
    : kind_(kErrorRecord), code_(code), errorRecord_(MsiRecord::GetLastErrorRecord())
{
}

MsiInstallerError::MsiInstallerError(int code, const wchar_t* context) : kind_(kContext), context_(context), code_(code) {}

MsiInstallerError::MsiInstallerError(const MsiInstallerError& other)
    : InstallerError(other), kind_(other.kind_), context_(other.context_), code_(other.code_), errorRecord_(other.errorRecord_)
{
}

MsiInstallerError::~MsiInstallerError() = default;

// Throws a copy, so it works on a temporary. The copy shares the same error record through its
// smart pointer.
void MsiInstallerError::Raise() const
{
    throw MsiInstallerError(*this);
}

void MsiInstallerError::SetErrorRecord(MsiSmartPtr<MsiRecord> record)
{
    errorRecord_ = record;
}

MsiSmartPtr<MsiRecord> MsiInstallerError::GetErrorRecord() const
{
    return errorRecord_;
}

IPylonString& MsiInstallerError::Describe(IPylonString& text) const
{
    if (kind_ == kContext) {
        // The buffer starts zeroed, so a code without a system text gives an empty first line.
        // Inserts are ignored because no arguments are supplied for them.
        wchar_t buffer[256] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code_), 0, buffer,
                       256, nullptr);
        text = buffer;
        text.Append(L"\noccured while ");
        text.Append(context_);
        return text;
    }
    const MSIHANDLE record = errorRecord_.IsValid() ? errorRecord_.GetHandle() : 0;
    UINT answer = ReadInstallerText(text, [record](wchar_t* buffer, DWORD* size) {
        return MsiFormatRecordW(0, record, buffer, size);
    });
    // Formatting can be refused, for instance when there is no record and the handle is 0. A fixed
    // text then stands in, so describing one error does not raise another.
    if (answer != 0)
        text = L"<Unable to format error record.>";
    return text;
}
