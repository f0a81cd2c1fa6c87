// An installer database: a package file opened by path or a database handle given by a session.
// Views, the common lookups, streams, tables, transforms, merges, idt files and the code page.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "platform/installer/msi_defs.h"
#include "toolbox/PylonString.h"

class MsiView;
class MsiRecord;
class MsiSession;
class MsiDatabaseSummaryInfo;

// One column of MsiDatabase::CreateTable; an array of them ends at a null name when counted with -1.
struct MsiColumnDef {
    const wchar_t* name;
    const wchar_t* type;  // installer descriptor: s72, L0, i2, V0...
    bool isPrimaryKey;
};

class MsiDatabase : public IMsiObject {
public:
    static constexpr size_t kPathLength = 260;

    // Never empty: a refused open raises MsiInstallerError with the installer's result.
    static MsiSmartPtr<MsiDatabase> Open(const wchar_t* filePath, LPCWSTR persist = MSIDBOPEN_READONLY);
    static MsiSmartPtr<MsiDatabase> Attach(MSIHANDLE handle, bool ownsHandle);

    ~MsiDatabase() override;

    MSIHANDLE GetHandle() const override { return handle_; }
    IPylonString& Describe(IPylonString& text) override;
    const wchar_t* GetPath() const { return path_.GetString(); }
    void SetDeleteOnRelease(bool deleteOnRelease) { deleteOnRelease_ = deleteOnRelease; }

    // The query is the format filled printf-style; values from outside belong in a parameter record
    // given to MsiView::Execute, never in the format.
    MsiSmartPtr<MsiView> OpenView(const wchar_t* queryFormat, ...);
    // The query as it is, with an optional parameter record, executed.
    MsiSmartPtr<MsiView> ExecuteQuery(const wchar_t* query, MsiSmartPtr<MsiRecord> parameters = {});

    bool TableExists(const wchar_t* table);
    bool IsTableEmpty(const wchar_t* table);
    // An absent property leaves `out` as it was.
    IPylonString& GetProperty(IPylonString& out, const wchar_t* name);
    MfcPylonString GetPropertyString(const wchar_t* name);
    void SetProperty(const wchar_t* name, const wchar_t* value);
    void SetIntegerProperty(const wchar_t* name, int value);

    // Streams of a table with `Name` and `Data` columns; false when the table has no such row.
    bool SaveTableStreamToFile(const wchar_t* streamName, const wchar_t* filePath, const wchar_t* table);
    void AddTableStream(const wchar_t* streamName, const wchar_t* filePath, const wchar_t* table);
    bool SaveStreamToFile(const wchar_t* streamName, const wchar_t* filePath);
    void AddStream(const wchar_t* streamName, const wchar_t* filePath);
    bool SaveBinaryToFile(const wchar_t* name, const wchar_t* filePath);
    void AddBinary(const wchar_t* name, const wchar_t* filePath);

    UINT GetPrimaryKeyCount(const wchar_t* table);
    // Appends the key names, each in backquotes, separated by ", "; answers their number.
    UINT GetPrimaryKeysText(const wchar_t* table, IPylonString& out);

    void Commit();
    void ApplyTransform(const wchar_t* transformPath, int errorConditions);
    void GenerateTransform(MsiSmartPtr<MsiDatabase> reference, const wchar_t* transformPath);
    void CreateTransformSummaryInfo(MsiSmartPtr<MsiDatabase> reference, const wchar_t* transformPath, int errorConditions,
                                    int validation);
    // False when the installer reports conflicts (1627); they are counted in the error table.
    bool Merge(MsiSmartPtr<MsiDatabase> other, const wchar_t* errorTable);
    void ImportTable(const wchar_t* idtPath);
    void ExportTable(const wchar_t* table, const wchar_t* idtPath);

    MsiSmartPtr<MsiDatabaseSummaryInfo> GetSummaryInfo(UINT updateCount = 0);
    // A session on this database (its package path is "#" and the handle); defined with the sessions.
    MsiSmartPtr<MsiSession> OpenSession();

    // The message of the record's error number from the `Error` table, filled with the record's fields.
    IPylonString& FormatErrorRecord(IPylonString& out, MsiSmartPtr<MsiRecord> record);

    void CreateTable(const wchar_t* table, const MsiColumnDef* columns, int count, bool hold);
    void CreateTableLike(MsiSmartPtr<MsiDatabase> source, const wchar_t* sourceTable, const wchar_t* newName = nullptr);
    void CreateTableLike(const wchar_t* sourceTable, const wchar_t* newName);
    void CopyTable(MsiSmartPtr<MsiDatabase> source, const wchar_t* table, const wchar_t* newName = nullptr);
    void CopyTable(const wchar_t* table, const wchar_t* newName);

    int GetCodepage();
    void SetCodepage(int codepage);

    // The CREATE TABLE type of a descriptor appended to text; false (nothing appended) for an unknown letter.
    static bool AppendColumnType(IPylonString& text, const wchar_t* descriptor);
    // Folder up to and including the last backslash, else the current directory; the rest is the file.
    static void SplitPath(const wchar_t* path, IPylonString& folder, IPylonString& fileName);
    // A new empty file "ncp*.tmp" in the temporary folder; raises WindowsError.
    static void MakeTempFileName(wchar_t (&buffer)[kPathLength]);
    // Appends the name between backquotes; a null or empty name or one holding a backquote raises 87.
    static void AppendIdentifier(IPylonString& text, const wchar_t* name);

private:
    MsiDatabase(MSIHANDLE handle, bool ownsHandle);
    MsiSmartPtr<MsiDatabase> Self() { return MsiSmartPtr<MsiDatabase>(this); }
    MsiSmartPtr<MsiRecord> FirstRow(const wchar_t* query, MsiSmartPtr<MsiRecord> parameters);
    MsiSmartPtr<MsiRecord> PrimaryKeys(const wchar_t* table);

    MSIHANDLE handle_;
    PylonString<wchar_t*> path_;
    bool deleteOnRelease_ = false;
    bool ownsHandle_;
};
