// The column layout of one table, read once: column numbers by name, names and type descriptors by
// number; and key values not yet used in a column.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "toolbox/PylonString.h"

#include <map>

class MsiDatabase;
class MsiRecord;

class MsiTableInformation : public IMsiObject {
public:
    // A table the database lacks raises MsiInstallerError 1628.
    MsiTableInformation(MsiSmartPtr<MsiDatabase> database, const wchar_t* tableName);
    ~MsiTableInformation() override;

    MSIHANDLE GetHandle() const override { return 0; }
    IPylonString& Describe(IPylonString& text) override;

    UINT GetColumnCount() const { return columnCount_; }
    // Names compare with case; an unknown name or a number outside 1..count raises 87.
    UINT GetColumnIndex(const wchar_t* name) const;
    bool HasColumn(const wchar_t* name) const;
    const wchar_t* GetColumnName(UINT index) const;
    const wchar_t* GetColumnType(UINT index) const;

    // A value of the column not yet used: the base, else the base with a number; an empty base gives a
    // GUID identifier. The text lives until the next call.
    const wchar_t* GenerateUniqueKey(MsiSmartPtr<MsiDatabase> database, const wchar_t* column, const wchar_t* base);
    // The upper-cased prefix and ".", then the product code as an identifier, made unique in the column.
    const wchar_t* GenerateUniqueIdentifier(MsiSmartPtr<MsiDatabase> database, const wchar_t* column, const wchar_t* prefix);
    // A valid installer identifier: a leading "_" unless it starts with "_" or a letter, and "_" for
    // every character that is not "_", ".", a digit or a letter.
    static void MakeIdentifier(IPylonString& text);

    // Splits a text at the character 1: the text before the first one in field 0, each piece after
    // it one field of its own.
    static MsiSmartPtr<MsiRecord> SplitIntoRecord(const wchar_t* text);

private:
    using Name = PylonString<wchar_t*>;

    UINT columnCount_ = 0;
    Name tableName_;
    Name lastKey_;
    std::map<Name, UINT, PylonStringLess> indexByName_;
    std::map<UINT, Name> nameByIndex_;
    std::map<UINT, Name> typeByIndex_;
    int32_t keyCounter_ = 1;
};
