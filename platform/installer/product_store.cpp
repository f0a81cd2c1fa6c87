// The product store over SQLite: one connection per call keeps processes independent; WAL and a busy
// timeout let readers and a writer share the file; every value goes in as a parameter.
#include "platform/installer/product_store.h"

#include "platform/win32/new_store_file.h"

#include "platform/installer/install_journal.h"
#include "platform/installer/install_run.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/host_path.h"
#include "platform/win32/winerror.h"
#include "platform/win32/write_faults.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <map>
#include <set>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <stdexcept>
#include <variant>

namespace msi_service {
namespace {

// Keeps the installer's records of products, features, components, patches, user details and made
// folders in one SQLite file, installer.db, under the machine root. A writing call makes a
// Connection, which takes a process-wide mutex, reuses or opens the shared handle, and runs its
// statements in one transaction. A reading call first asks NoStoreYet and answers empty when there
// is no file. Abandoned journals are recovered before either reaches the database. StoreLock is a
// separate lock between processes that no method here takes, and RegisteredTransforms reads the
// registry instead of the store.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS products(seq INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " upgrade_code TEXT, package_code TEXT, version TEXT, language INTEGER, name TEXT, local_package TEXT,"
    " publisher TEXT, install_location TEXT, install_source TEXT, install_date TEXT, context INTEGER, state INTEGER,"
    " version_string INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS features(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
    " feature TEXT NOT NULL, parent TEXT, state INTEGER, UNIQUE(product, feature));"
    "CREATE TABLE IF NOT EXISTS components(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
    " component TEXT NOT NULL COLLATE NOCASE, key_path TEXT, state INTEGER, UNIQUE(product, component));"
    "CREATE TABLE IF NOT EXISTS patches(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
    " patch TEXT NOT NULL COLLATE NOCASE, transforms TEXT, local_package TEXT, state INTEGER, UNIQUE(product, patch));";

// Added with version 3 of the store; made in older stores as they are opened.
const char* const kSchemaVersion3 =
    "CREATE TABLE IF NOT EXISTS qualified_components(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
    " category TEXT NOT NULL COLLATE NOCASE, qualifier TEXT NOT NULL, component TEXT NOT NULL COLLATE NOCASE, app_data TEXT,"
    " feature TEXT, UNIQUE(product, category, qualifier));"
    "CREATE TABLE IF NOT EXISTS user_info(product TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, user_name TEXT, company TEXT,"
    " product_id TEXT);";

// Added with version 4: the folders each product's installs made, which are the only ones its removal may take. A
// product registered before (made_folders_recorded 0) has no list, and its removal keeps the older rule.
const char* const kSchemaVersion4 =
    "ALTER TABLE products ADD COLUMN made_folders_recorded INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE IF NOT EXISTS made_folders(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
    " path TEXT NOT NULL COLLATE NOCASE, UNIQUE(product, path));";

// One connection per process and machine root, held open: opening and closing a WAL database for every
// call makes each open recover the log under an exclusive lock, which stalls the other processes.
struct SharedConnection {
    // Held by a Connection for its whole life, so the threads of a process take turns at the
    // store. It is not recursive: code running under a Connection must not make a second one or
    // call another store method.
    std::mutex mutex;
    // With pid, this tells whether db still fits the caller: a changed machine root gives another
    // path, a fork another process id.
    std::string path;
    pid_t pid = 0;
    sqlite3* db = nullptr;
    // Prepared once per connection: an install registers thousands of rows with the same few statements.
    std::map<std::string, sqlite3_stmt*> statements;
};

// A function-local static is built on first use, under the language's own guard against two
// threads arriving together. It holds a raw handle and has no destructor to close it, so the
// connection stays open until the process ends or the path changes.
SharedConnection& Shared()
{
    static SharedConnection shared;
    return shared;
}

// This process's id, asked of the kernel once and again in a child made by fork: every call of the store compares it
// (a connection must not cross a fork), some calls several times.
pid_t ThisProcess()
{
    // Zero means "not asked yet", which no running process has as its own id.
    static std::atomic<pid_t> self{0};
    // The static registers the fork handler once. It runs in the child and puts the zero back, so
    // the child's next call asks the kernel instead of returning the parent's id.
    static const int watched = ::pthread_atfork(nullptr, nullptr, [] { self.store(0, std::memory_order_relaxed); });
    (void)watched;
    pid_t pid = self.load(std::memory_order_relaxed);
    // Two threads may both find zero here; they store the same number, so relaxed ordering is
    // enough.
    if (pid == 0) {
        pid = ::getpid();
        self.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Turns an SQLite result into a Windows error code. The mask drops the extended part: 1032, a
// variant of SQLITE_READONLY, is 0x408, and its low byte 8 gives ERROR_ACCESS_DENIED. Whatever is
// not listed, a busy timeout included, becomes ERROR_INSTALL_FAILURE.
DWORD StoreErrorCode(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY: case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_INSTALL_FAILURE;
    }
}

// Runs the recovery of abandoned journals before this process's first look at a machine's store. The recovery's
// own store calls, and those of a run that recovers itself, pass through.
void RecoverBeforeFirstUse()
{
    static std::mutex mutex;
    static std::set<std::string> recovered;
    static pid_t owner = 0;
    // Asked before the mutex is taken: store calls made by the recovery come back into this
    // function on the same thread and would otherwise wait for a lock their own caller holds.
    if (InstallJournal::Recovering())
        return;
    const std::string root = win32::MachineRoot().string();
    // Kept through the recovery itself, so other threads wait until it has finished and do not
    // read a store that is still being put right.
    std::lock_guard lock(mutex);
    if (owner != ThisProcess()) {
        recovered.clear();  // a child made by fork recovers for itself
        owner = ThisProcess();
    }
    if (recovered.count(root))
        return;
    InstallJournal::RecoverAbandoned();
    // Noted after the recovery has returned. If it throws, the root stays unmarked and the next
    // store call tries again.
    recovered.insert(root);
}

// A machine that has registered nothing has no store: reads answer as an empty store would and the first write
// makes it, so a look at a fresh machine leaves no file behind and waits for no sync.
bool NoStoreYet()
{
    // Goes before the look at the file, so that the answer reflects whatever the recovery did to
    // the store.
    RecoverBeforeFirstUse();
    const std::string path = (win32::MachineRoot() / "installer.db").string();
    SharedConnection& shared = Shared();
    {
        std::lock_guard lock(shared.mutex);
        // A connection already open on this path proves the store exists and saves the stat. The
        // inner block gives the mutex back before the file system is asked.
        if (shared.db != nullptr && shared.path == path && shared.pid == ThisProcess())
            return false;
    }
    struct stat status;
    // Only a missing file or folder counts as no store. Another failure, such as a refused
    // permission, answers false, so the caller goes on to open the store and gets a real error
    // instead of an empty result.
    return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// One turn at the store: the constructor takes the mutex and finds or opens the handle, the
// methods run SQL on it, and the destructor merely frees the mutex. The handle belongs to
// Shared(), not to this object.
class Connection {
public:
    // The comma expression runs the recovery while recovered_ is initialised, before lock_ takes
    // the mutex. The recovery makes Connections of its own, which could never get the mutex if it
    // were already held here.
    Connection() : recovered_((RecoverBeforeFirstUse(), true)), lock_(Shared().mutex)
    {
        SharedConnection& shared = Shared();
        std::filesystem::path root = win32::MachineRoot();
        std::string path = (root / "installer.db").string();
        if (shared.db != nullptr && shared.path == path && shared.pid == ThisProcess()) {
            db_ = shared.db;
            return;
        }
        // A connection inherited through fork belongs to the parent: left alone, never closed here.
        if (shared.db != nullptr && shared.pid == ThisProcess()) {
            // Reached when this process has a handle for another machine root. The statements must
            // be finalized first, because sqlite3_close refuses a connection that still has some
            // and leaves it open.
            for (auto& [sql, statement] : shared.statements)
                sqlite3_finalize(statement);
            sqlite3_close(shared.db);
        }
        // After a fork this drops the parent's statement pointers without finalizing them.
        // Clearing db as well means that a throw further down leaves nothing half-open in
        // Shared(), and the next call starts over.
        shared.statements.clear();
        shared.db = nullptr;
        std::filesystem::create_directories(root);
        // A store not there yet is made in one piece, at the current version: what the first open below would write,
        // with one sync.
        win32::MakeNewStoreFile(path, BuildProductStore, &kProductStoreImage);
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            win32::FaultedSqliteVfs()) != SQLITE_OK) {
            // SQLite usually gives back a handle even when the open fails, and the message is read
            // from it; it is null only when there was no memory for one. Closing is needed in the
            // first case and does nothing in the second.
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("installer store " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, 30000);
        // A process that dies loses nothing in WAL mode at this level; only a power cut could lose the last write.
        Exec("PRAGMA synchronous=NORMAL");
        // A run's writes dirty fewer pages than this; SQLite's default would keep four times as many read pages.
        Exec("PRAGMA cache_size=-512");
        // A database whose user_version was never set reports 0, which marks a file without a
        // schema. A store already at version 4 passes by both branches below.
        int version = 0;
        Run("PRAGMA user_version", {}, [&](sqlite3_stmt* s) { version = sqlite3_column_int(s, 0); });
        if (version == 0) {
            // Must stay outside Write, since SQLite cannot switch to WAL inside a transaction.
            Exec("PRAGMA journal_mode=WAL");  // persistent: set once, by whoever creates the store
            Write([&] {
                Exec(kSchema);
                Exec(kSchemaVersion3);
                Exec(kSchemaVersion4);
                Exec("PRAGMA user_version=4");
            });
        } else if (version < 4) {
            // Each older store takes the steps it lacks: version 1 gets version_string and then
            // both scripts, version 2 both scripts, and version 3 passes through CREATE IF NOT
            // EXISTS unchanged and gains version 4. The ALTER statements have no such guard and
            // fail on a column that exists, so the new user_version is committed together with
            // them.
            Write([&] {
                // A store written before products could lack "VersionString".
                if (version == 1)
                    Exec("ALTER TABLE products ADD COLUMN version_string INTEGER NOT NULL DEFAULT 1");
                Exec(kSchemaVersion3);
                Exec(kSchemaVersion4);
                Exec("PRAGMA user_version=4");
            });
        }
        // Published last, once the schema is complete. Until then Prepared sees a handle that is
        // not the shared one and caches nothing, so the statements run above are finalized
        // straight away.
        shared.db = db_;
        shared.path = path;
        shared.pid = ThisProcess();
    }

    // Runs a whole script of statements separated by semicolons, which the schema texts rely on; a
    // prepared statement would take just the first. It binds nothing, so values belong in Run.
    void Exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "";
            // The text was allocated by SQLite and has to go back to it, after the copy above was
            // taken.
            sqlite3_free(error);
            throw StoreError("installer store: " + message, StoreErrorCode(sqlite3_errcode(db_)));
        }
    }

    using Binder = std::vector<std::variant<std::wstring, int>>;

    // Binds the values by position and hands over to RunBound. SQLite counts parameters from 1, so
    // values[0] fills the first question mark; the order in the braces at each call must match the
    // SQL.
    void Run(const char* sql, const Binder& values, const std::function<void(sqlite3_stmt*)>& row = nullptr)
    {
        RunBound(sql, [&](sqlite3_stmt* statement) {
            for (size_t i = 0; i < values.size(); ++i) {
                int index = static_cast<int>(i + 1);
                if (auto* text = std::get_if<std::wstring>(&values[i])) {
                    std::string utf8 = ToUtf8(*text);
                    // The UTF-8 text dies at the end of this round of the loop, before the
                    // statement is stepped, so SQLite is told to take its own copy. The length is
                    // in bytes, not characters.
                    sqlite3_bind_text(statement, index, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int(statement, index, std::get<int>(values[i]));
                }
            }
        }, row);
    }

    // The same, with the values put in by `bind`; texts it binds without a copy must live until this returns.
    void RunBound(const char* sql, const std::function<void(sqlite3_stmt*)>& bind, const std::function<void(sqlite3_stmt*)>& row = nullptr)
    {
        // With caching on, the same SQL text yields the same statement object. A row handler must
        // therefore not run the SQL that is calling it, as that would reset the statement under
        // the loop below.
        sqlite3_stmt* statement = Prepared(sql);
        if (cached_)
            sqlite3_reset(statement);  // a row handler that threw left it where it stopped
        bind(statement);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            if (row)
                row(statement);
        // Copied before the cleanup, because later SQLite calls on this connection may replace the
        // message.
        std::string message = sqlite3_errmsg(db_);
        // A kept statement needs the reset before it can be bound again. Clearing the bindings
        // also drops pointers to texts bound without a copy, which the caller may free as soon as
        // this returns.
        if (cached_)
            sqlite3_reset(statement), void(sqlite3_clear_bindings(statement));
        else
            sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            throw StoreError("installer store: " + message, StoreErrorCode(rc));
    }

    // All statements of `body` in one write transaction.
    void Write(const std::function<void()>& body)
    {
        // IMMEDIATE takes the write lock at the start, where the busy timeout can wait for it; a
        // transaction that began by reading could be refused the upgrade without any wait. It
        // stands outside the try because a failed BEGIN leaves nothing to roll back. Calls of
        // Write cannot nest, since SQLite rejects a BEGIN within a transaction.
        Exec("BEGIN IMMEDIATE");
        try {
            body();
            Exec("COMMIT");
        } catch (...) {
            // Called directly and its result ignored: SQLite may already have rolled back after
            // the error, and a throw from here would hide the first exception. A failed COMMIT
            // comes this way too.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    // The statement of `sql`, kept on the shared connection once it is this process's own.
    sqlite3_stmt* Prepared(const char* sql)
    {
        SharedConnection& shared = Shared();
        cached_ = shared.db == db_ && shared.pid == ThisProcess();
        if (cached_) {
            // Looked up by the text of the SQL, not its address, so a string built afresh for each
            // call still finds its statement. Nothing is evicted while the connection lives, so
            // the set of different texts must stay small; values belong in parameters.
            if (auto found = shared.statements.find(sql); found != shared.statements.end())
                return found->second;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, cached_ ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("installer store: ") + sqlite3_errmsg(db_));
        if (cached_)
            shared.statements.emplace(sql, statement);
        return statement;
    }

    // Must stay declared ahead of lock_: members are initialised in order of declaration, and this
    // one's initialiser runs the recovery that has to finish before the mutex is taken.
    bool recovered_;
    std::lock_guard<std::mutex> lock_;
    sqlite3* db_ = nullptr;
    // Set by Prepared for the statement just handed out; RunBound reads it to decide between
    // resetting and finalizing.
    bool cached_ = false;
};

// Gives an empty string for NULL, so callers cannot tell the two apart. The text is converted at
// once because SQLite's pointer is good only until the next step or reset.
std::wstring Text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? FromUtf8(reinterpret_cast<const char*>(text)) : std::wstring();
}

// Reads columns by number, so it depends on the order in kProductColumns: code is 0 and
// version_string is 13. A column added in the middle there shifts every number after it here. A
// NULL integer reads as 0.
ProductEntry ProductFromRow(sqlite3_stmt* s)
{
    ProductEntry p;
    p.productCode = Text(s, 0);
    p.upgradeCode = Text(s, 1);
    p.packageCode = Text(s, 2);
    p.version = Text(s, 3);
    p.language = sqlite3_column_int(s, 4);
    p.name = Text(s, 5);
    p.localPackage = Text(s, 6);
    p.publisher = Text(s, 7);
    p.installLocation = Text(s, 8);
    p.installSource = Text(s, 9);
    p.installDate = Text(s, 10);
    p.context = sqlite3_column_int(s, 11);
    p.state = sqlite3_column_int(s, 12);
    p.versionStringRegistered = sqlite3_column_int(s, 13) != 0;
    return p;
}

// Shared by FindProduct and Products so that both produce the row layout ProductFromRow expects.
const char* const kProductColumns =
    "code, upgrade_code, package_code, version, language, name, local_package, publisher, install_location,"
    " install_source, install_date, context, state, version_string";

} // namespace

// Waits until no other holder has the lock file, then keeps it locked for the life of the object.
StoreLock::StoreLock()
{
    std::filesystem::path root = win32::MachineRoot();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    // With O_CLOEXEC a program started meanwhile does not inherit the descriptor, which would keep
    // the lock held after this object is gone.
    fd_ = ::open((root / "installer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return;  // a machine that cannot hold the lock file has no other process to keep out either
    // Zeroed on purpose: start 0 and length 0 cover the whole file, and this kind of lock requires
    // l_pid to be 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // The lock belongs to this open of the file, not to the process, so two StoreLocks in one
    // process also exclude each other. A signal may interrupt the wait, which is then simply
    // resumed.
    while (::fcntl(fd_, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
    }
}

StoreLock::~StoreLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Fills a new database in one go and must end with the same tables and version as the version 0
// branch of Connection; a schema change has to reach both. The journal mode again comes before
// BEGIN. Failure is reported by the result, not by an exception.
bool BuildProductStore(sqlite3* building)
{
    const std::string build =
        std::string("PRAGMA journal_mode=WAL; BEGIN; ") + kSchema + kSchemaVersion3 + kSchemaVersion4 + "PRAGMA user_version=4; COMMIT;";
    return sqlite3_exec(building, build.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Passes the same path and builder that Connection uses, so a store made here is one that
// Connection opens without upgrading. It takes neither the store mutex nor a connection, and
// ignores a failure to make the folder.
void ProductStore::MakeAhead()
{
    const std::filesystem::path root = win32::MachineRoot();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    win32::MakeNewStoreFileAhead((root / "installer.db").string(), BuildProductStore, {}, &kProductStoreImage);
}

// Inserts or updates by product code. The update keeps the row, and with it seq, the product's
// place in Products(), and made_folders_recorded, which is not in the list; replacing the row
// would lose both. The code keeps the letter case it was first stored with.
void ProductStore::PutProduct(const ProductEntry& p)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO products(code, upgrade_code, package_code, version, language, name, local_package, publisher,"
              " install_location, install_source, install_date, context, state, version_string) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
              " ON CONFLICT(code) DO UPDATE SET upgrade_code=excluded.upgrade_code, package_code=excluded.package_code,"
              " version=excluded.version, language=excluded.language, name=excluded.name, local_package=excluded.local_package,"
              " publisher=excluded.publisher, install_location=excluded.install_location, install_source=excluded.install_source,"
              " install_date=excluded.install_date, context=excluded.context, state=excluded.state,"
              " version_string=excluded.version_string",
              {p.productCode, p.upgradeCode, p.packageCode, p.version, p.language, p.name, p.localPackage, p.publisher,
               p.installLocation, p.installSource, p.installDate, p.context, p.state,
               p.versionStringRegistered ? 1 : 0});
    });
}

// The product code matches in either letter case, but the feature name does not: "Core" and "core"
// are two rows.
void ProductStore::PutFeature(const std::wstring& productCode, const FeatureEntry& f)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO features(product, feature, parent, state) VALUES(?,?,?,?)"
              " ON CONFLICT(product, feature) DO UPDATE SET parent=excluded.parent, state=excluded.state",
              {productCode, f.feature, f.parent, f.state});
    });
}

void ProductStore::UpdateFeatures(const std::wstring& productCode, const std::vector<FeatureEntry>& put,
                                  const std::vector<std::wstring>& removed)
{
    // Returns before a Connection is made, so an empty update neither creates the store nor waits
    // for a writer.
    if (put.empty() && removed.empty())
        return;
    Connection c;
    c.Write([&] {
        for (const FeatureEntry& f : put)
            c.Run("INSERT INTO features(product, feature, parent, state) VALUES(?,?,?,?)"
                  " ON CONFLICT(product, feature) DO UPDATE SET parent=excluded.parent, state=excluded.state",
                  {productCode, f.feature, f.parent, f.state});
        // Deletions follow the insertions in the same transaction, so a feature named in both
        // lists ends up removed.
        for (const std::wstring& feature : removed)
            c.Run("DELETE FROM features WHERE product=? AND feature=?", {productCode, feature});
    });
}

void ProductStore::PutComponent(const std::wstring& productCode, const ComponentEntry& e)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO components(product, component, key_path, state) VALUES(?,?,?,?)"
              " ON CONFLICT(product, component) DO UPDATE SET key_path=excluded.key_path, state=excluded.state",
              {productCode, e.componentCode, e.keyPath, e.state});
    });
}

void ProductStore::UpdateComponents(const std::wstring& productCode, const std::vector<ComponentEntry>& put,
                                    const std::vector<std::wstring>& removed)
{
    UpdateComponents(productCode, put.size(), [&put](size_t place) { return put[place]; }, removed);
}

// entryAt is called once for each place from 0 to putCount - 1, in order, inside the transaction
// and with the store mutex held. It must not call the store itself, and if it throws, the whole
// update is rolled back.
void ProductStore::UpdateComponents(const std::wstring& productCode, size_t putCount,
                                    const std::function<ComponentEntry(size_t)>& entryAt,
                                    const std::vector<std::wstring>& removed)
{
    // Many rows to a statement: each statement also reads and writes the table's AUTOINCREMENT counter. The rest
    // go one at a time, so that only four statements are ever prepared. The product code is one parameter (?1) of
    // every row, and each text is made UTF-8 once, a statement's rows at a time (all of them at once would weigh as
    // much again as the entries at many thousand components), and bound without a copy.
    constexpr size_t kRowsPerStatement = 50;
    const std::string upsert = " ON CONFLICT(product, component) DO UPDATE SET key_path=excluded.key_path, state=excluded.state";
    // Row i takes three numbered parameters from 2 + 3i on: row 0 uses ?2 to ?4, row 1 ?5 to ?7,
    // and row 49 ends at ?151. The binding loop below repeats this arithmetic and must change with
    // it.
    auto insert = [&](size_t rows) {
        std::string sql = "INSERT INTO components(product, component, key_path, state) VALUES";
        for (size_t i = 0; i < rows; ++i)
            sql += (i ? ",(?1,?" : "(?1,?") + std::to_string(2 + 3 * i) + ",?" + std::to_string(3 + 3 * i) + ",?" +
                   std::to_string(4 + 3 * i) + ")";
        return sql + upsert;
    };
    // The first code is written into the opening text, so the loop starts at 1 and one row gives
    // just "IN (?2)". Fifty rows end at ?51.
    auto erase = [](size_t rows) {
        std::string sql = "DELETE FROM components WHERE product=?1 AND component IN (?2";
        for (size_t i = 1; i < rows; ++i)
            sql += ",?" + std::to_string(2 + i);
        return sql + ")";
    };
    const std::string manyRows = insert(kRowsPerStatement), oneRow = insert(1);
    const std::string manyRemoved = erase(kRowsPerStatement), oneRemoved = erase(1);
    const std::string product = ToUtf8(productCode);
    // SQLITE_STATIC makes SQLite keep the pointer itself, so each text must stay alive and
    // unchanged until RunBound returns. That is why the callers pass strings declared outside
    // their loops.
    auto bindText = [](sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    std::vector<std::string> codes(kRowsPerStatement), keyPaths(kRowsPerStatement);
    std::vector<int> states(kRowsPerStatement);
    Connection c;
    c.Write([&] {
        for (size_t next = 0; next < putCount;) {
            // Takes a full batch while one is left, then single rows: 120 entries make two
            // statements of 50 and twenty of one, 22 in all.
            const size_t rows = putCount - next >= kRowsPerStatement ? kRowsPerStatement : 1;
            for (size_t i = 0; i < rows; ++i) {
                const ComponentEntry entry = entryAt(next + i);
                codes[i] = ToUtf8(entry.componentCode);
                keyPaths[i] = ToUtf8(entry.keyPath);
                states[i] = entry.state;
            }
            c.RunBound((rows == 1 ? oneRow : manyRows).c_str(), [&](sqlite3_stmt* statement) {
                bindText(statement, 1, product);
                for (size_t i = 0; i < rows; ++i) {
                    const int first = static_cast<int>(2 + 3 * i);
                    bindText(statement, first, codes[i]);
                    bindText(statement, first + 1, keyPaths[i]);
                    sqlite3_bind_int(statement, first + 2, states[i]);
                }
            });
            next += rows;
        }
        // Works in the same batches and reuses codes, whose earlier texts are no longer bound.
        // Coming after the insertions, it removes a component that stands in both lists.
        for (size_t next = 0; next < removed.size();) {
            const size_t rows = removed.size() - next >= kRowsPerStatement ? kRowsPerStatement : 1;
            for (size_t i = 0; i < rows; ++i)
                codes[i] = ToUtf8(removed[next + i]);
            c.RunBound((rows == 1 ? oneRemoved : manyRemoved).c_str(), [&](sqlite3_stmt* statement) {
                bindText(statement, 1, product);
                for (size_t i = 0; i < rows; ++i)
                    bindText(statement, static_cast<int>(2 + i), codes[i]);
            });
            next += rows;
        }
    });
}

// The key is product and patch together, so one patch may be recorded for several products, each
// with its own transforms and state.
void ProductStore::PutPatch(const std::wstring& productCode, const PatchEntry& e)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO patches(product, patch, transforms, local_package, state) VALUES(?,?,?,?,?)"
              " ON CONFLICT(product, patch) DO UPDATE SET transforms=excluded.transforms,"
              " local_package=excluded.local_package, state=excluded.state",
              {productCode, e.patchCode, e.transforms, e.localPackage, e.state});
    });
}

// The schema declares no foreign keys, so nothing is removed by cascade: a new table with a
// product column needs its own line here. One transaction keeps other processes from seeing a
// product half removed.
void ProductStore::RemoveProduct(const std::wstring& productCode)
{
    Connection c;
    c.Write([&] {
        for (const char* sql : {"DELETE FROM features WHERE product=?", "DELETE FROM components WHERE product=?",
                                "DELETE FROM patches WHERE product=?", "DELETE FROM qualified_components WHERE product=?",
                                "DELETE FROM user_info WHERE product=?", "DELETE FROM made_folders WHERE product=?",
                                "DELETE FROM products WHERE code=?"})
            c.Run(sql, {productCode});
    });
}

// Category and qualifier identify the row within a product; the component is ordinary data, so
// putting the same pair again redirects it to another component. Qualifiers are compared with
// their letter case.
void ProductStore::PutQualifiedComponent(const std::wstring& productCode, const QualifiedComponentEntry& e)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO qualified_components(product, category, qualifier, component, app_data, feature) VALUES(?,?,?,?,?,?)"
              " ON CONFLICT(product, category, qualifier) DO UPDATE SET component=excluded.component, app_data=excluded.app_data,"
              " feature=excluded.feature",
              {productCode, e.category, e.qualifier, e.componentCode, e.appData, e.feature});
    });
}

void ProductStore::RemoveQualifiedComponent(const std::wstring& productCode, const std::wstring& category, const std::wstring& qualifier)
{
    Connection c;
    c.Write([&] {
        c.Run("DELETE FROM qualified_components WHERE product=? AND category=? AND qualifier=?", {productCode, category, qualifier});
    });
}

// One row per product, replaced as a whole. The product itself need not be registered yet, as
// nothing ties the two tables together.
void ProductStore::PutUserInfo(const std::wstring& productCode, const UserInfoEntry& info)
{
    Connection c;
    c.Write([&] {
        c.Run("INSERT INTO user_info(product, user_name, company, product_id) VALUES(?,?,?,?)"
              " ON CONFLICT(product) DO UPDATE SET user_name=excluded.user_name, company=excluded.company,"
              " product_id=excluded.product_id",
              {productCode, info.userName, info.company, info.productId});
    });
}

void ProductStore::RemoveFeature(const std::wstring& productCode, const std::wstring& feature)
{
    Connection c;
    c.Write([&] { c.Run("DELETE FROM features WHERE product=? AND feature=?", {productCode, feature}); });
}

void ProductStore::RemoveComponent(const std::wstring& productCode, const std::wstring& componentCode)
{
    Connection c;
    c.Write([&] { c.Run("DELETE FROM components WHERE product=? AND component=?", {productCode, componentCode}); });
}

// Changes an existing row only. An unknown product matches nothing and is neither added nor
// reported, and the same holds for SetFeatureStates.
void ProductStore::SetProductState(const std::wstring& productCode, int state)
{
    Connection c;
    c.Write([&] { c.Run("UPDATE products SET state=? WHERE code=?", {state, productCode}); });
}

void ProductStore::SetFeatureStates(const std::wstring& productCode, int state)
{
    Connection c;
    c.Write([&] { c.Run("UPDATE features SET state=? WHERE product=?", {state, productCode}); });
}

std::optional<ProductEntry> ProductStore::FindProduct(const std::wstring& productCode)
{
    // Has to come before the Connection, whose constructor would create the missing file.
    if (NoStoreYet())
        return {};
    Connection c;
    std::optional<ProductEntry> found;
    c.Run((std::string("SELECT ") + kProductColumns + " FROM products WHERE code=?").c_str(), {productCode},
          [&](sqlite3_stmt* s) { found = ProductFromRow(s); });
    return found;
}

// The order is that of first registration. A product put again keeps its place; one removed and
// put back gets a new, higher seq and moves to the end.
std::vector<ProductEntry> ProductStore::Products()
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<ProductEntry> all;
    c.Run((std::string("SELECT ") + kProductColumns + " FROM products ORDER BY seq").c_str(), {},
          [&](sqlite3_stmt* s) { all.push_back(ProductFromRow(s)); });
    return all;
}

std::vector<FeatureEntry> ProductStore::Features(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<FeatureEntry> all;
    c.Run("SELECT feature, parent, state FROM features WHERE product=? ORDER BY seq", {productCode}, [&](sqlite3_stmt* s) {
        all.push_back({Text(s, 0), Text(s, 1), sqlite3_column_int(s, 2)});
    });
    return all;
}

// Searches across products, so each row is paired with the product that registered the component
// and its key path there.
std::vector<std::pair<std::wstring, ComponentEntry>> ProductStore::ComponentClients(const std::wstring& componentCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<std::pair<std::wstring, ComponentEntry>> all;
    c.Run("SELECT product, component, key_path, state FROM components WHERE component=? ORDER BY seq", {componentCode},
          [&](sqlite3_stmt* s) { all.push_back({Text(s, 0), ComponentEntry{Text(s, 1), Text(s, 2), sqlite3_column_int(s, 3)}}); });
    return all;
}

std::vector<ComponentEntry> ProductStore::Components(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<ComponentEntry> all;
    c.Run("SELECT component, key_path, state FROM components WHERE product=? ORDER BY seq", {productCode},
          [&](sqlite3_stmt* s) { all.push_back({Text(s, 0), Text(s, 1), sqlite3_column_int(s, 2)}); });
    return all;
}

// Comes back unsorted and with repeats: a component held by two other products appears twice. The
// comparison ignores letter case, so the given product's own rows are left out however its code is
// written.
std::vector<std::wstring> ProductStore::ComponentsOfOtherProducts(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<std::wstring> all;
    // Not DISTINCT: sorting out the repeats costs more than the callers' own sets pay for them.
    c.Run("SELECT component FROM components WHERE product<>?", {productCode},
          [&](sqlite3_stmt* s) { all.push_back(Text(s, 0)); });
    return all;
}

std::vector<PatchEntry> ProductStore::Patches(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<PatchEntry> all;
    c.Run("SELECT patch, transforms, local_package, state FROM patches WHERE product=? ORDER BY seq", {productCode},
          [&](sqlite3_stmt* s) { all.push_back({Text(s, 0), Text(s, 1), Text(s, 2), sqlite3_column_int(s, 3)}); });
    return all;
}

// Where several products have the patch, the one that recorded it first is returned.
std::optional<std::pair<std::wstring, PatchEntry>> ProductStore::FindPatch(const std::wstring& patchCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::optional<std::pair<std::wstring, PatchEntry>> found;
    c.Run("SELECT product, patch, transforms, local_package, state FROM patches WHERE patch=? ORDER BY seq LIMIT 1", {patchCode},
          [&](sqlite3_stmt* s) { found = {Text(s, 0), PatchEntry{Text(s, 1), Text(s, 2), Text(s, 3), sqlite3_column_int(s, 4)}}; });
    return found;
}

namespace {

// first is the column where the entry begins: 0 when the query selects the entry alone, 1 when the
// product code stands before it.
QualifiedComponentEntry QualifiedFromRow(sqlite3_stmt* s, int first)
{
    return {Text(s, first), Text(s, first + 1), Text(s, first + 2), Text(s, first + 3), Text(s, first + 4)};
}

} // namespace

std::vector<QualifiedComponentEntry> ProductStore::QualifiedComponents(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<QualifiedComponentEntry> all;
    c.Run("SELECT category, qualifier, component, app_data, feature FROM qualified_components WHERE product=? ORDER BY seq",
          {productCode}, [&](sqlite3_stmt* s) { all.push_back(QualifiedFromRow(s, 0)); });
    return all;
}

std::vector<std::pair<std::wstring, QualifiedComponentEntry>> ProductStore::QualifiedComponentsOfCategory(const std::wstring& category)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::vector<std::pair<std::wstring, QualifiedComponentEntry>> all;
    c.Run("SELECT product, category, qualifier, component, app_data, feature FROM qualified_components WHERE category=? ORDER BY seq",
          {category}, [&](sqlite3_stmt* s) { all.emplace_back(Text(s, 0), QualifiedFromRow(s, 1)); });
    return all;
}

std::optional<UserInfoEntry> ProductStore::UserInfo(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    std::optional<UserInfoEntry> found;
    c.Run("SELECT user_name, company, product_id FROM user_info WHERE product=?", {productCode},
          [&](sqlite3_stmt* s) { found = UserInfoEntry{Text(s, 0), Text(s, 1), Text(s, 2)}; });
    return found;
}

// No value and an empty list mean different things. No value says nothing was recorded, because
// the store, the product or its flag is missing; an empty list says the product is known to have
// made no folders.
std::optional<std::vector<std::wstring>> ProductStore::MadeFolders(const std::wstring& productCode)
{
    if (NoStoreYet())
        return {};
    Connection c;
    bool recorded = false;
    c.Run("SELECT made_folders_recorded FROM products WHERE code=?", {productCode},
          [&](sqlite3_stmt* s) { recorded = sqlite3_column_int(s, 0) != 0; });
    if (!recorded)
        return {};
    std::vector<std::wstring> folders;
    c.Run("SELECT path FROM made_folders WHERE product=? ORDER BY seq", {productCode},
          [&](sqlite3_stmt* s) { folders.push_back(Text(s, 0)); });
    return folders;
}

// Replaces the list and marks it as recorded, even when it is empty. The product has to be
// registered first: otherwise the UPDATE finds no row to flag, and MadeFolders goes on answering
// with no value.
void ProductStore::SetMadeFolders(const std::wstring& productCode, const std::vector<std::wstring>& folders)
{
    Connection c;
    c.Write([&] {
        c.Run("UPDATE products SET made_folders_recorded=1 WHERE code=?", {productCode});
        c.Run("DELETE FROM made_folders WHERE product=?", {productCode});
        // Paths are compared without regard to the case of ASCII letters, so C:\App followed by
        // c:\app keeps just the first; IGNORE lets the repeat pass without failing the
        // transaction.
        for (const auto& folder : folders)
            c.Run("INSERT OR IGNORE INTO made_folders(product, path) VALUES(?,?)", {productCode, folder});
    });
}

// Gives an empty string when the key or value is absent or is not REG_SZ. The context picks the
// hive as well as the path: per-machine products are under HKEY_LOCAL_MACHINE, others under the
// current user.
std::wstring RegisteredTransforms(const ProductEntry& product)
{
    const bool machine = product.context == MSIINSTALLCONTEXT_MACHINE;
    const std::wstring key = (machine ? L"Software\\Classes\\Installer\\Products\\" : L"Software\\Microsoft\\Installer\\Products\\") +
                             PackedGuid(product.productCode);
    // On a 64-bit system this asks for the 64-bit view, so a 32-bit process is not redirected to
    // its own copy of the key.
    const REGSAM view = win32::MachineSettings::Current().is64BitOs ? KEY_WOW64_64KEY : 0;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring text;
    DWORD size = 0, type = 0;
    // This first query passes no buffer and learns just the type and size.
    if (RegQueryValueExW(opened, L"Transforms", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0) {
        std::vector<wchar_t> buffer(size + 2, L'\0');  // room whatever unit the size counts
        // The value may change between the two queries, so the type is checked again; one that has
        // outgrown the buffer makes the call fail and leaves the text empty. The zero-filled spare
        // elements end the string even if the stored data has no terminator.
        if (RegQueryValueExW(opened, L"Transforms", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            text = buffer.data();
    }
    RegCloseKey(opened);
    return text;
}

} // namespace msi_service
