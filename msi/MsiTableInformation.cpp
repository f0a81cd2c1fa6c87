// Table layouts from a view's column information; unique keys by lookup with a parameter record.
#include "msi/MsiTableInformation.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Reads a table's column layout once, in the constructor, into maps that serve the later name and
// number lookups without another query. Key generation does go back to the database, trying
// candidates in a column until one matches no row. GenerateUniqueIdentifier shapes its base text
// with MakeIdentifier and the ProductCode property, then leaves the search to GenerateUniqueKey.
// The key pointers handed out refer to reused buffers, so a caller copies a key it needs beyond
// the next call.
bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

} // namespace

MsiTableInformation::MsiTableInformation(MsiSmartPtr<MsiDatabase> database, const wchar_t* tableName)
{
    if (!database->TableExists(tableName))
        MsiInstallerError(ERROR_INVALID_TABLE).Raise();
    tableName_ = tableName;
    PylonString<wchar_t*> query(L"SELECT * FROM ");
    MsiDatabase::AppendIdentifier(query, tableName);
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query.GetString());
    MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
    MsiSmartPtr<MsiRecord> types = view->GetColumnTypes();
    columnCount_ = names->GetFieldCount();
    Name name, type;
    // Record fields count from 1, so the loop includes columnCount_ itself; the same number ties a
    // column's name to its type in the maps.
    for (UINT i = 1; i <= columnCount_; ++i) {
        names->GetString(name, i);
        types->GetString(type, i);
        indexByName_.emplace(name, i);
        nameByIndex_.emplace(i, name);
        typeByIndex_.emplace(i, type);
    }
    keyCounter_ = 1;
}

MsiTableInformation::~MsiTableInformation() = default;

IPylonString& MsiTableInformation::Describe(IPylonString& text)
{
    text.Format(L"MsiTableInformation Object for table %s", tableName_.GetString());
    return text;
}

UINT MsiTableInformation::GetColumnIndex(const wchar_t* name) const
{
    auto found = indexByName_.find(Name(name));
    // Raise must not return here, because the next line reads through the iterator.
    if (found == indexByName_.end())
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return found->second;
}

bool MsiTableInformation::HasColumn(const wchar_t* name) const
{
    return indexByName_.count(Name(name)) != 0;
}

const wchar_t* MsiTableInformation::GetColumnName(UINT index) const
{
    auto found = nameByIndex_.find(index);
    if (found == nameByIndex_.end())
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return found->second.GetString();
}

const wchar_t* MsiTableInformation::GetColumnType(UINT index) const
{
    auto found = typeByIndex_.find(index);
    if (found == typeByIndex_.end())
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    return found->second.GetString();
}

const wchar_t* MsiTableInformation::GenerateUniqueKey(MsiSmartPtr<MsiDatabase> database, const wchar_t* column,
                                                      const wchar_t* base)
{
    lastKey_ = base;
    // An empty base skips the lookup: the generated GUID identifier is returned without asking the
    // column.
    if (lastKey_.IsEmpty()) {
        PylonString<wchar_t*> guid;
        GenerateGuidIdentifier(guid);
        lastKey_.Append(guid);
        return lastKey_.GetString();
    }
    // The key travels as a parameter, so that any text (quotes included) can be looked up.
    PylonString<wchar_t*> query(L"SELECT ");
    MsiDatabase::AppendIdentifier(query, column);
    query.Append(L" FROM ");
    MsiDatabase::AppendIdentifier(query, tableName_.GetString());
    query.Append(L" WHERE ");
    MsiDatabase::AppendIdentifier(query, column);
    query.Append(L" = ?");
    MsiSmartPtr<MsiRecord> parameter = MsiRecord::Create(1);
    for (;;) {
        parameter->SetString(1, lastKey_.GetString());
        // No row means the key is free. Nothing is reserved, so until the caller inserts a row,
        // asking again with the same free base gives the same text.
        if (!database->ExecuteQuery(query.GetString(), parameter)->Fetch().IsValid())
            return lastKey_.GetString();
        ++keyCounter_;
        // Each try formats from base again, so numbers replace one another instead of piling up;
        // base must therefore not point into lastKey_. The counter is kept between calls: if "Key"
        // is taken, "Key2" is tried first, and a later clash on "Row" goes on with "Row3".
        lastKey_.Format(L"%s%d", base, keyCounter_);
    }
}

const wchar_t* MsiTableInformation::GenerateUniqueIdentifier(MsiSmartPtr<MsiDatabase> database, const wchar_t* column,
                                                             const wchar_t* prefix)
{
    // One text for the process, as callers keep the answer until their next call.
    static PylonString<wchar_t*> identifier;
    identifier = prefix;
    if (!identifier.IsEmpty()) {
        for (int i = 0; i < identifier.GetLength(); ++i)
            identifier.SetAt(i, static_cast<wchar_t>(std::towupper(identifier.GetAt(i))));
        identifier.Append(L".");
    }
    // Runs before the product code is added, so that code is converted separately below. The text
    // is never empty afterwards, which keeps GenerateUniqueKey off its GUID path.
    MakeIdentifier(identifier);
    PylonString<wchar_t*> productCode;
    database->GetProperty(productCode, L"ProductCode");
    GuidStringToIdentifier(productCode);
    identifier.Append(productCode);
    PylonString<wchar_t*> base(identifier);
    identifier = GenerateUniqueKey(database, column, base.GetString());
    return identifier.GetString();
}

void MsiTableInformation::MakeIdentifier(IPylonString& text)
{
    // An empty text also gets the underscore: a product code after it may start with a digit.
    const wchar_t first = text.IsEmpty() ? L'\0' : text.GetAt(0);
    if (first != L'_' && !IsAsciiLetter(first)) {
        // The copy is needed because Format overwrites the text it would be reading from.
        PylonString<wchar_t*> copy(text);
        text.Format(L"_%s", copy.GetString());
    }
    // Position 0 is already an underscore or a letter, so checking starts at 1. For example, "1st
    // key" first becomes "_1st key" and then "_1st_key".
    for (int i = 1; i < text.GetLength(); ++i) {
        const wchar_t c = text.GetAt(i);
        if (c != L'_' && c != L'.' && !(c >= L'0' && c <= L'9') && !IsAsciiLetter(c))
            text.SetAt(i, L'_');
    }
}

MsiSmartPtr<MsiRecord> MsiTableInformation::SplitIntoRecord(const wchar_t* text)
{
    std::wstring all(text != nullptr ? text : L"");
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        size_t mark = all.find(L'\x01', start);
        pieces.push_back(all.substr(start, mark == std::wstring::npos ? std::wstring::npos : mark - start));
        if (mark == std::wstring::npos)
            break;
        start = mark + 1;
    }
    // The loop always stores at least one piece, so the subtraction cannot wrap. Three pieces "a",
    // "b", "c" make a record of two fields, with "a" in field 0; a null or empty text makes a
    // record of no fields with an empty field 0.
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<UINT>(pieces.size() - 1));
    for (size_t i = 0; i < pieces.size(); ++i)
        record->SetString(static_cast<UINT>(i), pieces[i].c_str());
    return record;
}
