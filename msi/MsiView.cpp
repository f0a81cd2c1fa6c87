// Views over the installer's view handles.
#include "msi/MsiView.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "platform/installer/msi_api.h"

namespace {

// Wraps an installer view handle for its whole life: Open obtains it, Execute runs the query,
// Fetch hands out rows until none are left, and the destructor closes it. Execute has to come
// before Fetch. Installer answers go through CheckInstallerAnswer, except in Modify, which may
// inspect the error record first.
constexpr int kTableUpdateFailed = 2259;

} // namespace

MsiView::MsiView() = default;

MsiView::~MsiView()
{
    // The handle is still zero if no query was opened. database_ is released only after this body,
    // so the view closes before its hold on the database ends.
    if (handle_ != 0) {
        MsiViewClose(handle_);
        MsiCloseHandle(handle_);
    }
}

void MsiView::Open(MsiSmartPtr<MsiDatabase> database, const wchar_t* query)
{
    CheckInstallerAnswer(MsiDatabaseOpenViewW(database.IsValid() ? database.GetHandle() : 0, query, &handle_));
    database_ = database;
    query_ = query;
}

void MsiView::Execute(MsiSmartPtr<MsiRecord> parameters)
{
    CheckInstallerAnswer(MsiViewExecute(handle_, parameters.IsValid() ? parameters.GetHandle() : 0));
}

MsiSmartPtr<MsiRecord> MsiView::Fetch()
{
    MSIHANDLE row = 0;
    UINT answer = MsiViewFetch(handle_, &row);
    // Running out of rows is a normal end, so it is sorted out before CheckInstallerAnswer sees
    // the code.
    if (answer == ERROR_NO_MORE_ITEMS)
        return {};
    CheckInstallerAnswer(answer);
    return MsiSmartPtr<MsiRecord>(new MsiRecord(row, MsiRecord::kViewRow, this));
}

void MsiView::Modify(MSIMODIFY mode, MsiSmartPtr<MsiRecord> record, bool tolerate)
{
    UINT answer = MsiViewModify(handle_, mode, record.IsValid() ? record.GetHandle() : 0);
    if (answer == ERROR_SUCCESS)
        return;
    MsiInstallerError error(static_cast<int>(answer));
    if (tolerate) {
        MsiSmartPtr<MsiRecord> errorRecord = error.GetErrorRecord();
        // The decision rests on field 1 of the error record, not on the answer code. A missing
        // record or another number still raises, even with tolerate set.
        if (errorRecord.IsValid() && errorRecord.GetHandle() != 0 && errorRecord->GetRawInteger(1) == kTableUpdateFailed)
            return;
    }
    error.Raise();
}

MsiSmartPtr<MsiRecord> MsiView::GetColumnInfo(MSICOLINFO kind)
{
    MSIHANDLE info = 0;
    CheckInstallerAnswer(MsiViewGetColumnInfo(handle_, kind, &info));
    return MsiSmartPtr<MsiRecord>(new MsiRecord(info, MsiRecord::kViewInfo, this));
}

MsiSmartPtr<MsiRecord> MsiView::GetColumnNames()
{
    return GetColumnInfo(MSICOLINFO_NAMES);
}

MsiSmartPtr<MsiRecord> MsiView::GetColumnTypes()
{
    return GetColumnInfo(MSICOLINFO_TYPES);
}

IPylonString& MsiView::Describe(IPylonString& text)
{
    if (handle_ == 0) {
        text = L"<Null MSI View Handle>";
        return text;
    }
    text.Format(L"MSI View Handle: %u", static_cast<unsigned>(handle_));
    text.Append(L" (Queried \"");
    text.Append(query_);
    text.Append(L"\" on ");
    PylonString<wchar_t*> databaseText;
    if (database_.IsValid())
        text.Append(database_->Describe(databaseText));
    text.Append(L")");
    return text;
}
