// Databases over the installer's database handles. Outside values reach queries only as parameters;
// table and column names only inside backquotes, and a name holding a backquote is refused.
#include "msi/MsiDatabase.h"

#include "msi/InstallerText.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/MsiTableInformation.h"
#include "msi/MsiView.h"
#include "msi/WindowsError.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"
#include "toolbox/KovoOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace {

// Wraps an installer database handle and carries out table work through SQL views or direct
// installer calls. ExecuteQuery opens and executes a view, and FirstRow fetches its first record,
// where an invalid record means no match; OpenView leaves executing to the caller. Direct
// operations pass their result to CheckInstallerAnswer, though Merge takes one result out first.
// CopyTable builds on CreateTableLike, and the code-page methods exchange a temporary file through
// ExportTable and ImportTable.
constexpr const char* kCodepageArchive = "\r\n\r\n%d\t_ForceCodepage\r\n";

// Fills the single question mark of a lookup query, which keeps a caller's text out of the SQL
// itself.
MsiSmartPtr<MsiRecord> OneTextRecord(const wchar_t* text)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    record->SetString(1, text);
    return record;
}

// Closes once and deletes the temporary file of a code-page exchange, whatever way the operation ends.
class TemporaryFile {
public:
    // Keeps the pointer without copying the path, so the buffer must outlive this object. Callers
    // declare the buffer first for that reason.
    explicit TemporaryFile(const wchar_t* path) : path_(path) {}
    ~TemporaryFile()
    {
        // The file is opened without sharing, so it can't be deleted until its handle is closed.
        Close();
        DeleteFileW(path_);
    }
    // A copy would close the same handle and delete the same file a second time.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void SetHandle(HANDLE handle) { handle_ = handle; }
    HANDLE Handle() const { return handle_; }
    void Close()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        // Resetting the handle lets SetCodepage close early and the destructor call Close again
        // without effect.
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    const wchar_t* path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

} // namespace

MsiDatabase::MsiDatabase(MSIHANDLE handle, bool ownsHandle) : handle_(handle), ownsHandle_(ownsHandle) {}

// Without a handle nothing is closed or deleted, which covers an Open that failed.
MsiDatabase::~MsiDatabase()
{
    if (handle_ == 0)
        return;
    // Closing comes before the deletion because an open database keeps its file in use. A handle
    // attached without ownership stays open for its owner.
    if (ownsHandle_)
        MsiCloseHandle(handle_);
    // A destructor must not throw: a file that will not go is logged instead.
    if (deleteOnRelease_ && !DeleteFileW(path_.GetString()))
        KovoToolbox::KovoOutput::DebugPrint(L"Windows error %u while deleting database %s", GetLastError(), path_.GetString());
}

MsiSmartPtr<MsiDatabase> MsiDatabase::Open(const wchar_t* filePath, LPCWSTR persist)
{
    // The object exists before the installer call, so the new handle lands directly in its owner.
    // If the call fails, the handle is still 0 and the destructor does nothing.
    MsiSmartPtr<MsiDatabase> database(new MsiDatabase(0, true));
    CheckInstallerAnswer(MsiOpenDatabaseW(filePath, persist, &database->handle_));
    database->path_ = filePath;
    return database;
}

// No path is recorded here, so Describe has just the handle number to show.
MsiSmartPtr<MsiDatabase> MsiDatabase::Attach(MSIHANDLE handle, bool ownsHandle)
{
    return MsiSmartPtr<MsiDatabase>(new MsiDatabase(handle, ownsHandle));
}

IPylonString& MsiDatabase::Describe(IPylonString& text)
{
    if (handle_ != 0)
        text.Format(L"MSI Database Handle: %d (%s)", static_cast<int>(handle_), path_.GetString());
    else
        text = L"<Null MSI Database Handle>";
    return text;
}

// Formats the arguments into the query text and returns a view that is open but not yet executed.
// Values become part of the SQL here, unlike the parameters of ExecuteQuery, so pass numbers
// rather than outside text.
MsiSmartPtr<MsiView> MsiDatabase::OpenView(const wchar_t* queryFormat, ...)
{
    va_list args;
    va_start(args, queryFormat);
    std::wstring query;
    try {
        query = win32::VFormatW(queryFormat, args);
    } catch (...) {
        // The argument list must be ended on the failing path too, before the exception goes on.
        va_end(args);
        throw;
    }
    va_end(args);
    MsiSmartPtr<MsiView> view(new MsiView);
    view->Open(Self(), query.c_str());
    return view;
}

MsiSmartPtr<MsiView> MsiDatabase::ExecuteQuery(const wchar_t* query, MsiSmartPtr<MsiRecord> parameters)
{
    MsiSmartPtr<MsiView> view(new MsiView);
    view->Open(Self(), query);
    view->Execute(parameters);
    return view;
}

// The view is a temporary that ends with this statement; just the fetched record goes back to the
// caller.
MsiSmartPtr<MsiRecord> MsiDatabase::FirstRow(const wchar_t* query, MsiSmartPtr<MsiRecord> parameters)
{
    return ExecuteQuery(query, parameters)->Fetch();
}

// Turns File into `File`. Names can't be query parameters, and a backquote inside one would end
// the quoting early, so it is refused along with null and empty names.
void MsiDatabase::AppendIdentifier(IPylonString& text, const wchar_t* name)
{
    if (name == nullptr || *name == L'\0' || std::wcschr(name, L'`') != nullptr)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    text.Append(L"`");
    text.Append(name);
    text.Append(L"`");
}

bool MsiDatabase::TableExists(const wchar_t* table)
{
    return FirstRow(L"SELECT `Name` FROM `_Tables` WHERE `Name`=?", OneTextRecord(table)).IsValid();
}

bool MsiDatabase::IsTableEmpty(const wchar_t* table)
{
    PylonString<wchar_t*> query(L"SELECT * FROM ");
    AppendIdentifier(query, table);
    // One fetched row settles the question, so the table is not read to its end.
    return !FirstRow(query.GetString(), {}).IsValid();
}

// A missing property leaves out as it was, so a caller can put a default there first.
// GetPropertyString starts with an empty text and so returns empty.
IPylonString& MsiDatabase::GetProperty(IPylonString& out, const wchar_t* name)
{
    MsiSmartPtr<MsiRecord> row = FirstRow(L"SELECT `Value` FROM `Property` WHERE `Property`=?", OneTextRecord(name));
    if (row.IsValid())
        row->GetString(out, 1);
    return out;
}

MfcPylonString MsiDatabase::GetPropertyString(const wchar_t* name)
{
    MfcPylonString value;
    GetProperty(value, name);
    return value;
}

void MsiDatabase::SetProperty(const wchar_t* name, const wchar_t* value)
{
    // The selected columns fix the record's layout: field 1 is the name, field 2 the value.
    // Assigning updates the row with that key or inserts it when there is none.
    MsiSmartPtr<MsiView> view = ExecuteQuery(L"SELECT `Property`,`Value` FROM `Property`");
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(2);
    record->SetString(1, name);
    record->SetString(2, value);
    view->Modify(MSIMODIFY_ASSIGN, record);
}

void MsiDatabase::SetIntegerProperty(const wchar_t* name, int value)
{
    SetProperty(name, win32::FormatW(L"%d", value).c_str());
}

bool MsiDatabase::SaveTableStreamToFile(const wchar_t* streamName, const wchar_t* filePath, const wchar_t* table)
{
    PylonString<wchar_t*> query(L"SELECT `Data` FROM ");
    AppendIdentifier(query, table);
    query.Append(L" WHERE `Name`=?");
    MsiSmartPtr<MsiRecord> row = FirstRow(query.GetString(), OneTextRecord(streamName));
    // A missing stream is reported as false before the target file is touched.
    if (!row.IsValid())
        return false;
    row->SaveStreamToFile(1, filePath);
    return true;
}

void MsiDatabase::AddTableStream(const wchar_t* streamName, const wchar_t* filePath, const wchar_t* table)
{
    PylonString<wchar_t*> query(L"SELECT `Name`, `Data` FROM ");
    AppendIdentifier(query, table);
    // Name is field 1 and Data field 2, matching the record below. Assigning replaces the data of
    // an existing name instead of failing on it.
    MsiSmartPtr<MsiView> view = ExecuteQuery(query.GetString());
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(2);
    record->SetString(1, streamName);
    record->SetStream(2, filePath);
    view->Modify(MSIMODIFY_ASSIGN, record);
}

bool MsiDatabase::SaveStreamToFile(const wchar_t* streamName, const wchar_t* filePath)
{
    return SaveTableStreamToFile(streamName, filePath, L"_Streams");
}

void MsiDatabase::AddStream(const wchar_t* streamName, const wchar_t* filePath)
{
    AddTableStream(streamName, filePath, L"_Streams");
}

bool MsiDatabase::SaveBinaryToFile(const wchar_t* name, const wchar_t* filePath)
{
    return SaveTableStreamToFile(name, filePath, L"Binary");
}

void MsiDatabase::AddBinary(const wchar_t* name, const wchar_t* filePath)
{
    AddTableStream(name, filePath, L"Binary");
}

// The installer answers with a record whose fields, counted from 1, hold the key column names in
// key order. The handle is passed on to the returned record.
MsiSmartPtr<MsiRecord> MsiDatabase::PrimaryKeys(const wchar_t* table)
{
    MSIHANDLE keys = 0;
    CheckInstallerAnswer(MsiDatabaseGetPrimaryKeysW(handle_, table, &keys));
    return MsiSmartPtr<MsiRecord>(new MsiRecord(keys, MsiRecord::kProgram));
}

UINT MsiDatabase::GetPrimaryKeyCount(const wchar_t* table)
{
    return PrimaryKeys(table)->GetFieldCount();
}

// Appends to out without clearing it. Two keys give "`Feature_`, `Level`" and the answer 2.
UINT MsiDatabase::GetPrimaryKeysText(const wchar_t* table, IPylonString& out)
{
    MsiSmartPtr<MsiRecord> keys = PrimaryKeys(table);
    const UINT count = keys->GetFieldCount();
    PylonString<wchar_t*> name;
    for (UINT i = 1; i <= count; ++i) {
        if (i > 1)
            out.Append(L", ");
        out.Append(L"`");
        out.Append(keys->GetString(name, i));
        out.Append(L"`");
    }
    return count;
}

void MsiDatabase::Commit()
{
    CheckInstallerAnswer(MsiDatabaseCommit(handle_));
}

void MsiDatabase::ApplyTransform(const wchar_t* transformPath, int errorConditions)
{
    CheckInstallerAnswer(MsiDatabaseApplyTransformW(handle_, transformPath, errorConditions));
}

void MsiDatabase::GenerateTransform(MsiSmartPtr<MsiDatabase> reference, const wchar_t* transformPath)
{
    // A missing reference is passed on as handle 0, which leaves the judgement to the installer.
    CheckInstallerAnswer(
        MsiDatabaseGenerateTransformW(handle_, reference.IsValid() ? reference.GetHandle() : 0, transformPath, 0, 0));
}

void MsiDatabase::CreateTransformSummaryInfo(MsiSmartPtr<MsiDatabase> reference, const wchar_t* transformPath,
                                             int errorConditions, int validation)
{
    CheckInstallerAnswer(MsiCreateTransformSummaryInfoW(handle_, reference.IsValid() ? reference.GetHandle() : 0,
                                                        transformPath, errorConditions, validation));
}

bool MsiDatabase::Merge(MsiSmartPtr<MsiDatabase> other, const wchar_t* errorTable)
{
    UINT answer = MsiDatabaseMergeW(handle_, other.IsValid() ? other.GetHandle() : 0, errorTable);
    // The installer uses this result for merge conflicts, so it becomes a false answer. Other
    // failures raise.
    if (answer == ERROR_FUNCTION_FAILED)
        return false;
    CheckInstallerAnswer(answer);
    return true;
}

void MsiDatabase::SplitPath(const wchar_t* path, IPylonString& folder, IPylonString& fileName)
{
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    if (slash != nullptr) {
        folder.Assign(path, 0, static_cast<int>(slash - path) + 1);
        fileName = slash + 1;
        return;
    }
    wchar_t current[kPathLength] = {};
    DWORD length = GetCurrentDirectoryW(kPathLength, current);
    // Zero means failure. When the buffer is too small the call returns the size it needs, so a
    // length at or above the buffer size also means the text is unusable.
    if (length == 0 || length >= kPathLength)
        throw WindowsError(GetLastError(), L"Unable to get current directory");
    folder = current;
    fileName = path;
}

void MsiDatabase::ImportTable(const wchar_t* idtPath)
{
    PylonString<wchar_t*> folder, fileName;
    SplitPath(idtPath, folder, fileName);
    CheckInstallerAnswer(MsiDatabaseImportW(handle_, folder.GetString(), fileName.GetString()));
}

void MsiDatabase::ExportTable(const wchar_t* table, const wchar_t* idtPath)
{
    PylonString<wchar_t*> folder, fileName;
    SplitPath(idtPath, folder, fileName);
    CheckInstallerAnswer(MsiDatabaseExportW(handle_, table, folder.GetString(), fileName.GetString()));
}

MsiSmartPtr<MsiDatabaseSummaryInfo> MsiDatabase::GetSummaryInfo(UINT updateCount)
{
    // The wrapper is created before the summary handle is opened, so a failed allocation can't
    // leave an open handle behind.
    MsiSmartPtr<MsiDatabaseSummaryInfo> info(new MsiDatabaseSummaryInfo);
    MSIHANDLE summary = 0;
    CheckInstallerAnswer(MsiGetSummaryInformationW(handle_, nullptr, updateCount, &summary));
    info->AttachDatabase(Self(), summary, updateCount);
    return info;
}

// Looks up the message template for the number in field 1 and lets the installer fill it from the
// record. The caller's record is changed: its field 0 holds the template afterwards.
IPylonString& MsiDatabase::FormatErrorRecord(IPylonString& out, MsiSmartPtr<MsiRecord> record)
{
    const int number = record->GetInteger(1);
    PylonString<wchar_t*> message;
    try {
        MsiSmartPtr<MsiView> view = OpenView(L"SELECT `Message` FROM `Error` WHERE `Error`=%d", number);
        view->Execute();
        MsiSmartPtr<MsiRecord> row = view->Fetch();
        if (row.IsValid())
            row->GetString(message, 1);
    } catch (const MsiInstallerError& error) {
        // A package without the table, or a broken one, still formats the record's own fields.
        KovoToolbox::KovoOutput::DebugPrint(L"No message for installer error %d (result %d)", number, error.GetCode());
        message.Empty();
    }
    out = message;
    // Field 0 is where the installer expects the format template, so it must be set before
    // formatting.
    record->SetString(0, message.GetString());
    return record->FormatWithSessionHandle(out, 0);
}

// Translates a column descriptor into SQL: s72 gives CHAR(72) NOT NULL, S255 gives CHAR(255), L0
// gives LONGCHAR LOCALIZABLE and i2 gives SHORT NOT NULL. An empty or unknown descriptor answers
// false with nothing appended.
bool MsiDatabase::AppendColumnType(IPylonString& text, const wchar_t* descriptor)
{
    if (descriptor == nullptr || *descriptor == L'\0')
        return false;
    const wchar_t letter = descriptor[0];
    const wchar_t lower = static_cast<wchar_t>(std::towlower(letter));
    const wchar_t* digits = descriptor + 1;
    const long number = std::wcstol(digits, nullptr, 10);
    const bool text_kind = lower == L's' || lower == L'l' || lower == L'g';
    const bool integer_kind = lower == L'i' || lower == L'j';
    if (text_kind) {
        // Length 0 stands for a text without a limit, which SQL writes as LONGCHAR.
        if (number != 0) {
            text.Append(L"CHAR(");
            text.Append(digits);
            text.Append(L")");
        } else {
            text.Append(L"LONGCHAR");
        }
    } else if (integer_kind) {
        text.Append(number == 2 ? L"SHORT" : L"LONG");
    } else if (lower == L'v') {
        text.Append(L"OBJECT");
    } else {
        return false;
    }
    // A small letter means the column must have a value, a capital one that it may be null. The
    // attributes are appended in the order that the installer's SQL grammar sets.
    if (letter == lower)
        text.Append(L" NOT NULL");
    if (lower == L'g' || lower == L'j')
        text.Append(L" TEMPORARY");
    if (lower == L'l')
        text.Append(L" LOCALIZABLE");
    return true;
}

void MsiDatabase::CreateTable(const wchar_t* table, const MsiColumnDef* columns, int count, bool hold)
{
    // With -1 the array must end in an entry whose name is null; its entries before that are
    // counted.
    if (count == -1)
        for (count = 0; columns[count].name != nullptr; ++count) {
        }
    PylonString<wchar_t*> query(L"CREATE TABLE ");
    AppendIdentifier(query, table);
    query.Append(L" (");
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            query.Append(L", ");
        AppendIdentifier(query, columns[i].name);
        query.Append(L" ");
        AppendColumnType(query, columns[i].type);
    }
    // The key list follows the last column without a comma, as in "... PRIMARY KEY `Feature_`,
    // `Level`)". The flag picks the opening words for the first key and a comma for later ones.
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (!columns[i].isPrimaryKey)
            continue;
        query.Append(first ? L" PRIMARY KEY " : L", ");
        AppendIdentifier(query, columns[i].name);
        first = false;
    }
    query.Append(L")");
    if (hold)
        query.Append(L" HOLD");
    ExecuteQuery(query.GetString());
}

// Rebuilds the definition from the source's column names, types and keys, but copies no rows. A
// null newName keeps the source name.
void MsiDatabase::CreateTableLike(MsiSmartPtr<MsiDatabase> source, const wchar_t* sourceTable, const wchar_t* newName)
{
    MsiTableInformation info(source, sourceTable);
    PylonString<wchar_t*> query(L"CREATE TABLE ");
    AppendIdentifier(query, newName != nullptr ? newName : sourceTable);
    query.Append(L" (");
    for (UINT i = 1; i <= info.GetColumnCount(); ++i) {
        if (i > 1)
            query.Append(L", ");
        AppendIdentifier(query, info.GetColumnName(i));
        query.Append(L" ");
        AppendColumnType(query, info.GetColumnType(i));
    }
    // The keys come from the source as a separate list, which preserves their order even where it
    // might differ from that of the columns.
    MsiSmartPtr<MsiRecord> keys = source->PrimaryKeys(sourceTable);
    PylonString<wchar_t*> key;
    for (UINT i = 1; i <= keys->GetFieldCount(); ++i) {
        query.Append(i == 1 ? L" PRIMARY KEY " : L", ");
        AppendIdentifier(query, keys->GetString(key, i).GetString());
    }
    query.Append(L")");
    ExecuteQuery(query.GetString());
}

void MsiDatabase::CreateTableLike(const wchar_t* sourceTable, const wchar_t* newName)
{
    CreateTableLike(Self(), sourceTable, newName);
}

void MsiDatabase::CopyTable(MsiSmartPtr<MsiDatabase> source, const wchar_t* table, const wchar_t* newName)
{
    const wchar_t* target = newName != nullptr ? newName : table;
    // An existing target keeps its rows and definition, and the copied rows are added to it.
    if (!TableExists(target))
        CreateTableLike(source, table, target);
    PylonString<wchar_t*> sourceQuery(L"SELECT * FROM "), targetQuery(L"SELECT * FROM ");
    AppendIdentifier(sourceQuery, table);
    AppendIdentifier(targetQuery, target);
    MsiSmartPtr<MsiView> from = source->ExecuteQuery(sourceQuery.GetString());
    MsiSmartPtr<MsiView> to = ExecuteQuery(targetQuery.GetString());
    // Rows are handed over whole, so both tables need the same columns in the same order. An
    // insert does not overwrite a row that already has the same key.
    while (MsiSmartPtr<MsiRecord> row = from->Fetch())
        to->Modify(MSIMODIFY_INSERT, row, true);
}

void MsiDatabase::CopyTable(const wchar_t* table, const wchar_t* newName)
{
    CopyTable(Self(), table, newName);
}

void MsiDatabase::MakeTempFileName(wchar_t (&buffer)[kPathLength])
{
    wchar_t folder[kPathLength] = {};
    DWORD length = GetTempPathW(kPathLength, folder);
    if (length == 0 || length >= kPathLength)
        throw WindowsError(GetLastError(), L"Unable to get temporary folder");
    // With 0 as the number, the call picks an unused name and creates the file, so the caller has
    // a file to delete from here on.
    if (GetTempFileNameW(folder, L"ncp", 0, buffer) == 0)
        throw WindowsError(GetLastError(), L"Unable to create temporary file");
}

int MsiDatabase::GetCodepage()
{
    wchar_t path[kPathLength] = {};
    MakeTempFileName(path);
    // Set up before the export, so the file is removed even when a later step throws.
    TemporaryFile file(path);
    // The export must finish before the file is opened below, since that open allows no sharing.
    ExportTable(L"_ForceCodepage", path);
    file.SetHandle(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Handle() == INVALID_HANDLE_VALUE)
        throw WindowsError(GetLastError(), L"Unable to open temporary file");
    // One character more than is read, which leaves room for the terminator even when 50 bytes
    // arrive.
    char text[51] = {};
    DWORD read = 0;
    if (!ReadFile(file.Handle(), text, 50, &read, nullptr))
        throw WindowsError(GetLastError(), L"Failed to read temporary file");
    text[read] = '\0';
    int codepage = 0;
    // White space in the format matches differing line breaks, so
    // "\r\n\r\n1252\t_ForceCodepage\r\n" yields 1252. Fewer than one converted number means the
    // file has another layout.
    if (std::sscanf(text, kCodepageArchive, &codepage) < 1)
        throw WindowsError(0, L"Unexpected idt file format while reading codepage");
    return codepage;
}

void MsiDatabase::SetCodepage(int codepage)
{
    wchar_t path[kPathLength] = {};
    MakeTempFileName(path);
    TemporaryFile file(path);
    file.SetHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (file.Handle() == INVALID_HANDLE_VALUE)
        throw WindowsError(GetLastError(), L"Unable to create temporary file");
    // Writes the layout that GetCodepage reads, from the same format text, so a change to that
    // text affects both directions.
    const std::string text = win32::FormatA(kCodepageArchive, codepage);
    DWORD written = 0;
    // A short write counts as a failure too, so a cut-off file is not imported.
    if (!WriteFile(file.Handle(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
        throw WindowsError(GetLastError(), L"Failed to write temporary file");
    // The handle was opened without sharing, so the installer could not read the file while it is
    // open. The file itself stays until this method ends.
    file.Close();
    ImportTable(path);
}
