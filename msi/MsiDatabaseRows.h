// Reading every row of a query once, field by field, without a record object or a text probe per field:
// what whole-table reads into look-ups use.
#pragma once

#include "msi/MsiDatabase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service {
class StoredRow;
}

// The current row of MsiReadRows.
class MsiRowReader {
public:
    // A null field is the empty text, an integer its decimal text. Holds until the next read of this reader.
    const std::wstring& Text(UINT field);
    // The same into a string of the caller's: one copy fewer.
    void TextInto(UINT field, std::wstring& text);
    // Whether Text would give `text`: a row read in place compares without making the text.
    bool TextEquals(UINT field, std::wstring_view text);
    // For a row read in place, a number for the field's text that two fields of one database share when they hold
    // the same stored text: equal numbers spare comparing the texts. 0 for a fetched record, a null or an integer
    // field; unequal numbers say nothing.
    uint32_t TextId(UINT field) const;
    // A null field raises MsiInstallerError 87.
    int Integer(UINT field) const;
    int IntegerOr(UINT field, int fallback) const;
    // How many rows the read gives in all when the installer says so up front; 0 when it does not.
    size_t RowsInRead() const;

private:
    // The field's length in buffer_.
    DWORD ReadText(UINT field);

    friend void MsiReadRows(MsiDatabase& database, const wchar_t* query, const std::function<void(MsiRowReader&)>& row);
    // Either a fetched record or a row the installer lets us read in place.
    MSIHANDLE row_ = 0;
    const msi_service::StoredRow* stored_ = nullptr;
    std::vector<wchar_t> buffer_ = std::vector<wchar_t>(128);
    std::wstring text_;
};

// `row` is called for each row in the order the installer gives them; a refused query or fetch raises
// MsiInstallerError with the installer's answer.
void MsiReadRows(MsiDatabase& database, const wchar_t* query, const std::function<void(MsiRowReader&)>& row);
