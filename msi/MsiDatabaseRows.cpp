#include "msi/MsiDatabaseRows.h"

#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_api.h"

namespace {

// Closes the fetched row however the caller's callback leaves.
struct MsiFetchedRow {
    MSIHANDLE handle = 0;
    ~MsiFetchedRow()
    {
        if (handle != 0)
            MsiCloseHandle(handle);
    }
};

}  // namespace

DWORD MsiRowReader::ReadText(UINT field)
{
    DWORD length = static_cast<DWORD>(buffer_.size());
    UINT answer = MsiRecordGetStringW(row_, field, buffer_.data(), &length);
    if (answer == ERROR_MORE_DATA) {
        buffer_.resize(static_cast<size_t>(length) + 1);
        length = static_cast<DWORD>(buffer_.size());
        answer = MsiRecordGetStringW(row_, field, buffer_.data(), &length);
    }
    CheckInstallerAnswer(answer);
    return length;
}

const std::wstring& MsiRowReader::Text(UINT field)
{
    const DWORD length = ReadText(field);
    text_.assign(buffer_.data(), length);
    return text_;
}

void MsiRowReader::TextInto(UINT field, std::wstring& text)
{
    const DWORD length = ReadText(field);
    text.assign(buffer_.data(), length);
}

int MsiRowReader::Integer(UINT field) const
{
    const int value = MsiRecordGetInteger(row_, field);
    if (value == MSI_NULL_INTEGER)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return value;
}

int MsiRowReader::IntegerOr(UINT field, int fallback) const
{
    const int value = MsiRecordGetInteger(row_, field);
    return value == MSI_NULL_INTEGER ? fallback : value;
}

void MsiReadRows(MsiDatabase& database, const wchar_t* query, const std::function<void(MsiRowReader&)>& row)
{
    MsiSmartPtr<MsiView> view = database.ExecuteQuery(query);
    MsiRowReader reader;
    for (;;) {
        MsiFetchedRow fetched;
        const UINT answer = MsiViewFetch(view->GetHandle(), &fetched.handle);
        if (answer == ERROR_NO_MORE_ITEMS)
            return;
        CheckInstallerAnswer(answer);
        reader.row_ = fetched.handle;
        row(reader);
    }
}
