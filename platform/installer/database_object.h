// The state behind a database handle: the libmsi database, how it was opened, and the temporary rows
// and tables it holds, which never reach the file on commit.
#pragma once

#include "platform/installer/libmsi_bridge.h"
#include "platform/installer/libmsi_descriptors.h"
#include "platform/installer/msi_handles.h"
#include "platform/installer/package_check.h"

#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace msi_service {

struct TableColumns {
    std::vector<std::string> names;
    std::string types;  // one type letter per column (s, l, i, v...)
    std::vector<std::string> typeTexts;  // the whole descriptors (s72, I2...)
};

// The names and types libmsi reports for a query's columns; nothing when it reports none.
std::optional<TableColumns> LibmsiColumnsOf(LibmsiQuery* query);

// A file libmsi can be handed: its structure checked by our own reader (libmsi and the structured-storage
// reader below it are not robust against damaged input). ERROR_OPEN_FAILED for a missing file or a
// folder, ERROR_INSTALL_PACKAGE_INVALID (with a machine-log line naming the fault) for other content.
UINT CheckDatabaseFile(const std::string& host, PackageKind kind, std::shared_ptr<const StoredTables>* tables = nullptr);

// MsiOpenDatabaseW; with `summaryOnly` a transform is accepted too, for its summary information alone.
UINT OpenCheckedDatabase(LPCWSTR databasePath, LPCWSTR persist, bool summaryOnly, MSIHANDLE* database);

class DatabaseObject final : public MsiObject {
public:
    ~DatabaseObject() override;

    // Every libmsi call on this database and on its views holds this lock: libmsi is not thread-safe.
    std::recursive_mutex mutex;
    LibmsiDescriptors descriptors;  // what libmsi leaves open on this database's files
    // Opens the database through libmsi, noting the descriptors it leaves open.
    void OpenLibmsi(const std::string& file, guint flags, const char* persist, GError** error);
    // libmsi reads the whole string pool and every table when it opens a file: a read-only database whose reads
    // the file can serve leaves that to the first call that needs libmsi. The check has shown libmsi will open it.
    void DeferLibmsi();
    // The libmsi database, opened now if it was deferred; null only if that open fails after all.
    LibmsiDatabase* Libmsi();
    // Whether libmsi has opened the database (no statement can have changed it before).
    bool LibmsiOpened() const { return static_cast<bool>(db_); }
    std::wstring path;      // as the caller named it
    std::string hostPath;
    bool readOnly = true;
    bool commitOnClose = false;  // the direct modes write what is pending when the handle goes
    // libmsi writes a commit to its persist file and deletes that file when the database closes
    // uncommitted: it writes to a scratch file beside the target, which a commit renames over it.
    std::string persistTarget;
    std::string persistScratch;
    std::wstring persistWindowsPath;  // the target as the caller named it
    bool persistReadOnly = false;     // the target lies on a drive the machine may only read
    // The tables as the file held them when opened (none for a created database): what readers of whole
    // tables size their storage by, and read from while nothing has changed them.
    std::shared_ptr<const StoredTables> storedTables;
    // Statements and imports that may have changed a table since the open.
    unsigned long changes = 0;
    // Whether the stored tables still hold what the database holds.
    bool StoredReadsHold() const { return readOnly && changes == 0 && storedTables != nullptr; }

    // Temporary rows inserted through a view or an INSERT ... TEMPORARY: table and key values.
    struct TemporaryRow {
        std::string table;
        std::vector<std::string> keyColumns;
        std::vector<RecordField> keyValues;
    };
    std::vector<TemporaryRow> temporaryRows;
    std::set<std::string> heldTemporaryTables;
    // Keys of the tables created through this handle: libmsi knows none for a temporary table.
    std::map<std::string, std::vector<std::string>> createdTableKeys;

    // Runs one statement the stand-in built itself (identifiers quoted, values as parameters).
    // Fetches nothing; answers the Win32 result.
    UINT Run(const std::string& sql, const std::vector<RecordField>& parameters, const std::string& parameterTypes,
             std::string* errorText = nullptr);
    // The rows of a SELECT the stand-in built, each converted with the view's column types.
    UINT Select(const std::string& sql, const std::vector<RecordField>& parameters, const std::string& parameterTypes,
                std::vector<std::vector<RecordField>>& rows);
    // The same rows one at a time: `each` sees fields [1..] of one row, whose storage the next row reuses, so a
    // caller keeping only what it needs holds no copy of the table; it may take texts out of the fields.
    UINT EachRow(const std::string& sql, const std::vector<RecordField>& parameters, const std::string& parameterTypes,
                 const std::function<void(std::vector<RecordField>&)>& each);

    // The rows of SELECT `columns` FROM `table`, as EachRow gives them, read from the file when the database
    // is opened read-only and unchanged (and the file's form allows); else through libmsi.
    UINT EachTableRow(const std::string& table, const std::vector<std::string>& columns,
                      const std::function<void(std::vector<RecordField>&)>& each);

    bool TableExists(const std::string& table);
    std::optional<TableColumns> Columns(const std::string& table);
    std::vector<std::string> PrimaryKeys(const std::string& table);

    // Whether libmsi can store `text` whole in this database's string pool: the code page holds it and
    // it is not longer than libmsi writes; `problem` says why not. Texts it cannot store would be
    // lost or break the commit.
    bool StorableText(std::wstring_view text, std::string& problem);
    // The same for the texts of fields [1..]; a refusal goes to the machine log.
    bool StorableFields(const std::vector<RecordField>& fields);
    // The string pool's code page changes with an import of _ForceCodepage or a transform.
    void ForgetCodepage() { codepage_.reset(); }

    // Writes pending persistent changes, keeping temporary rows out of the file.
    UINT Commit();
    std::map<std::string, std::vector<std::wstring>> SnapshotTablesWithTemporaryRows();
    bool WrittenTablesMatch(const std::map<std::string, std::vector<std::wstring>>& snapshot);

    std::set<std::string> tablesWithTemporaryRows;  // ever, on this handle
    void NoteTemporaryRow(TemporaryRow row)
    {
        tablesWithTemporaryRows.insert(row.table);
        temporaryRows.push_back(std::move(row));
    }
    // Forgets temporary rows that a delete has taken away, so that a persistent row inserted later
    // under the same keys is not mistaken for one of them.
    void ForgetDeletedTemporaryRows();

private:
    std::optional<unsigned> codepage_;
    GObjectPtr<LibmsiDatabase> db_;
    bool deferred_ = false;
};

} // namespace msi_service
