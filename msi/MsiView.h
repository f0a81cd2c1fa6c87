// An installer view: a query opened on a database, executed with an optional parameter record and
// read row by row. The view keeps its database alive.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "platform/installer/msi_defs.h"
#include "toolbox/PylonString.h"

class MsiDatabase;
class MsiRecord;

class MsiView : public IMsiObject {
public:
    MsiView();
    ~MsiView() override;

    // Opens the query on the database's handle, then holds the database and the query text.
    void Open(MsiSmartPtr<MsiDatabase> database, const wchar_t* query);

    MSIHANDLE GetHandle() const override { return handle_; }
    IPylonString& Describe(IPylonString& text) override;
    const wchar_t* GetQuery() const { return query_.GetString(); }

    // An empty record pointer executes without parameters.
    void Execute(MsiSmartPtr<MsiRecord> parameters = {});
    // The next row, or an empty pointer after the last one.
    MsiSmartPtr<MsiRecord> Fetch();
    // With `tolerate`, a failure whose error record carries 2259 counts as done.
    void Modify(MSIMODIFY mode, MsiSmartPtr<MsiRecord> record, bool tolerate = false);
    MsiSmartPtr<MsiRecord> GetColumnNames();
    MsiSmartPtr<MsiRecord> GetColumnTypes();

private:
    MsiSmartPtr<MsiRecord> GetColumnInfo(MSICOLINFO kind);

    MSIHANDLE handle_ = 0;
    MsiSmartPtr<MsiDatabase> database_;
    PylonString<wchar_t*> query_;
};
