// Helpers of the installer tests: owned handles and whole-view reads.
#pragma once

#include "platform/installer/msi_api.h"

#include <string>
#include <vector>

namespace msi_test {

// Sole owner of an MSI handle, with 0 for none; copying is barred because two owners would close
// it twice. out() closes what is held and returns the address for a call to fill, so one object
// can serve several opens.
class Handle {
public:
    Handle() = default;
    explicit Handle(MSIHANDLE h) : h_(h) {}
    ~Handle() { if (h_) MsiCloseHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    MSIHANDLE* out() { if (h_) MsiCloseHandle(h_); h_ = 0; return &h_; }
    operator MSIHANDLE() const { return h_; }
private:
    MSIHANDLE h_ = 0;
};

// Reads in two steps: the first call only asks for the length, which leaves out the terminator.
// For "two" it gives 3, so the buffer takes 4 and the text is cut back to 3. Other errors come
// back as text, so that a failed comparison shows them.
inline std::wstring FieldText(MSIHANDLE record, UINT field)
{
    DWORD length = 0;
    wchar_t probe[1] = {};
    UINT answer = MsiRecordGetStringW(record, field, probe, &length);
    if (answer != ERROR_MORE_DATA && answer != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(answer) + L">";
    std::wstring text(length + 1, L'\0');
    ++length;
    MsiRecordGetStringW(record, field, text.data(), &length);
    text.resize(length);
    return text;
}

// Every row of a query as tab-joined field texts; parameters optional.
inline std::vector<std::wstring> Rows(MSIHANDLE database, const wchar_t* query, MSIHANDLE parameters = 0, UINT* answer = nullptr)
{
    std::vector<std::wstring> rows;
    Handle view;
    UINT r = MsiDatabaseOpenViewW(database, query, view.out());
    if (r == ERROR_SUCCESS)
        r = MsiViewExecute(view, parameters);
    if (answer)
        *answer = r;
    // An empty result can also mean a failed query; only answer tells the two apart.
    if (r != ERROR_SUCCESS)
        return rows;
    for (;;) {
        Handle row;
        r = MsiViewFetch(view, row.out());
        if (r != ERROR_SUCCESS)
            break;
        std::wstring line;
        UINT count = MsiRecordGetFieldCount(row);
        for (UINT i = 1; i <= count; ++i)
            line += (i > 1 ? L"\t" : L"") + FieldText(row, i);
        rows.push_back(line);
    }
    // NO_MORE_ITEMS is the normal end of the loop and leaves answer at success.
    if (answer && r != ERROR_NO_MORE_ITEMS)
        *answer = r;
    return rows;
}

// The view is closed on return, so this suits statements run for their effect.
inline UINT Run(MSIHANDLE database, const wchar_t* query, MSIHANDLE parameters = 0)
{
    Handle view;
    UINT r = MsiDatabaseOpenViewW(database, query, view.out());
    if (r == ERROR_SUCCESS)
        r = MsiViewExecute(view, parameters);
    return r;
}

// Field 1 of the last error record (0 when there is none).
inline int LastErrorNumber()
{
    Handle record(MsiGetLastErrorRecord());
    return record ? MsiRecordGetInteger(record, 1) : 0;
}

} // namespace msi_test
