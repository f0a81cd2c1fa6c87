/*
 * Runs a query and hands its rows one at a time to a callback through a single MsiRowReader.
 * MsiReadRows first tries the stored-row path, where stored_ points at the current row; if that
 * path declines the query, it executes a view and puts each fetched record handle in row_. The
 * reader's methods test stored_ first and turn to row_ only when it is null, so callers need not
 * know which path is in use. A row is valid only during its callback.
 */
#include "msi/MsiDatabaseRows.h"

#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/stored_rows.h"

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
    // The length goes in as the buffer's capacity and comes back without the terminator. A
    // 200-character field does not fit the initial 128, so the buffer grows to 201 and the second
    // call succeeds; it stays that large for later fields.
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

size_t MsiRowReader::RowsInRead() const { return stored_ != nullptr ? stored_->RowsInRead() : 0; }

const std::wstring& MsiRowReader::Text(UINT field)
{
    TextInto(field, text_);
    return text_;
}

void MsiRowReader::TextInto(UINT field, std::wstring& text)
{
    if (stored_ != nullptr) {
        stored_->TextInto(field, text);
        return;
    }
    const DWORD length = ReadText(field);
    text.assign(buffer_.data(), length);
}

bool MsiRowReader::TextEquals(UINT field, std::wstring_view text)
{
    if (stored_ != nullptr)
        return stored_->TextEquals(field, text);
    // On a fetched record this overwrites text_, so a reference obtained earlier from Text changes
    // too.
    return Text(field) == text;
}

int MsiRowReader::Integer(UINT field) const
{
    // Passing the null marker as the fallback lets null come through unchanged. Text that does not
    // convert to a number raises in the same way.
    const int value = IntegerOr(field, MSI_NULL_INTEGER);
    if (value == MSI_NULL_INTEGER)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return value;
}

uint32_t MsiRowReader::TextId(UINT field) const { return stored_ != nullptr ? stored_->TextId(field) : 0; }

int MsiRowReader::IntegerOr(UINT field, int fallback) const
{
    int value = MSI_NULL_INTEGER;
    if (stored_ != nullptr) {
        if (stored_->IntegerOr(field, fallback, value))
            return value;
        using Kind = msi_service::RecordField::Kind;
        if (stored_->KindOf(field) == Kind::Text) {
            // Rare: a text read as a number converts as a record's does.
            msi_service::RecordField text;
            text.kind = Kind::Text;
            stored_->TextInto(field, text.text);
            value = text.AsInteger();
        }
    } else {
        value = MsiRecordGetInteger(row_, field);
    }
    // A stored field that is neither an integer nor text leaves the marker in value, so it ends
    // here as the fallback.
    return value == MSI_NULL_INTEGER ? fallback : value;
}

void MsiReadRows(MsiDatabase& database, const wchar_t* query, const std::function<void(MsiRowReader&)>& row)
{
    MsiRowReader reader;
    // A package's own tables come in bulk, without a record per row; anything else through a view.
    if (msi_service::ReadStoredRows(database.GetHandle(), query, nullptr,
                                    [&reader, &row](const msi_service::StoredRow& stored) {
                                        reader.stored_ = &stored;
                                        row(reader);
                                    }))
        return;
    MsiSmartPtr<MsiView> view = database.ExecuteQuery(query);
    for (;;) {
        // Declared inside the loop so that each record is closed before the next fetch.
        MsiFetchedRow fetched;
        const UINT answer = MsiViewFetch(view->GetHandle(), &fetched.handle);
        if (answer == ERROR_NO_MORE_ITEMS)
            return;
        CheckInstallerAnswer(answer);
        reader.row_ = fetched.handle;
        row(reader);
    }
}
