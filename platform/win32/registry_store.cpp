#include "platform/win32/registry_store.h"
#include "platform/win32/write_faults.h"

#include "platform/win32/new_store_file.h"
#include "platform/win32/registry_store_absent.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <sqlite3.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <mutex>

namespace win32 {

const char kRegistrySchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " class TEXT NOT NULL DEFAULT '', volatile INTEGER NOT NULL DEFAULT 0, written INTEGER NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0, UNIQUE(key, fold));"
    // The highest key id ever deleted: a new key is numbered past it, so that a handle to a deleted key never comes
    // to name a key made later. A store made before it gets it at its first writable open.
    "CREATE TABLE IF NOT EXISTS key_ids(top INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS keys_retired AFTER DELETE ON keys"
    " BEGIN UPDATE key_ids SET top = max(top, old.id); END;";

namespace {

const wchar_t* const kHives[] = {L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"};

int64_t Now() { return CurrentClock().UtcFileTime(); }

// Set in the child of every fork: SQLite connections must not cross a fork, so the child opens its own.
std::atomic<bool> gRegistryForked{false};

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool StorableChar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Windows upper-cases each UTF-16 unit on its own, so characters beyond the BMP never match another spelling.
uint32_t RegFoldChar(uint32_t c)
{
    if (c >= 0x10000)
        return c;
    const auto upper = static_cast<uint32_t>(ToUpper(static_cast<wchar_t>(c)));
    return upper < 0x10000 && StorableChar(upper) ? upper : c;
}

} // namespace

bool EncodeRegName(std::wstring_view name, std::string& utf8, std::string& fold)
{
    utf8.clear();
    fold.clear();
    utf8.reserve(name.size());
    fold.reserve(name.size());
    for (const wchar_t wc : name) {
        const auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {  // nearly every name: one byte each, folded as ToUpper folds ASCII
            utf8.push_back(static_cast<char>(c));
            fold.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
            continue;
        }
        if (!StorableChar(c))
            return false;
        AppendUtf8(utf8, c);
        AppendUtf8(fold, RegFoldChar(c));
    }
    return true;
}

bool IsStorableRegText(std::wstring_view text)
{
    for (const wchar_t wc : text)
        if (!StorableChar(static_cast<uint32_t>(wc)))
            return false;
    return true;
}

struct RegistryStore::Impl {
    std::recursive_mutex lock;
    sqlite3* db = nullptr;
    std::string rootText;  // SETUP_MACHINE_ROOT as last seen; "" when unset
    bool opened = false;   // the store of rootText has been opened in this process
    std::string path;
    LONG openStatus = ERROR_SUCCESS;
    LONG loggedStatus = ERROR_SUCCESS;
    bool broken = false;
    bool readOnly = false;      // the file or its folder cannot be written: reads are answered, writes get 5
    bool valueTimes = false;    // vals.written exists (stores made before it keep the key's time only)
    RegKeyId hiveIds[2] = {0, 0};
    std::map<const char*, sqlite3_stmt*> statements;

    // While the machine has no store file, reads are answered by `absent` and make no file; the first write, or a
    // store another process made meanwhile, ends that.
    AbsentStore absent;
    bool storeAbsent = false;

    LONG Ready(bool write);
    LONG Attach(bool write);
    bool StoreFileThere() const;
    LONG Open();
    LONG OpenReadOnly();
    // `durable`: the store's own setting for syncs; a store being built in one piece keeps its builder's.
    LONG PrepareWritable(bool durable = true);
    // Fills a new store's connection as PrepareWritable prepares an existing one, with the builder's syncs.
    static bool Build(sqlite3* building);
    // What every writable connection sets for itself; the file's log mode, schema and hives are left as they are.
    LONG PrepareConnection(bool durable);
    void Close(bool finalize);
    LONG Fail(int rc, const char* what);
    void RemoveHalfMadeStore();
    LONG Exec(const char* sql);
    // Every call begins and ends a transaction: their statements are prepared once per connection, not parsed each time.
    LONG Control(const char* sql);
    sqlite3_stmt* Statement(const char* sql, LONG& status);

    // Inside a batch each call is a savepoint of the batch's transaction, so that one failing call undoes only
    // itself; the batch's own COMMIT makes them all durable at once.
    LONG Begin()
    {
        if (readOnly)
            return ERROR_ACCESS_DENIED;
        return Control(batch ? "SAVEPOINT call" : "BEGIN IMMEDIATE");
    }
    LONG BeginRead() { return Control(batch ? "SAVEPOINT call" : "BEGIN"); }
    LONG Commit()
    {
        const LONG status = Control(batch ? "RELEASE call" : "COMMIT");
        if (status != ERROR_SUCCESS)
            Rollback();
        return status;
    }
    void Rollback()
    {
        if (!db || sqlite3_get_autocommit(db))
            return;
        if (batch)
            sqlite3_exec(db, "ROLLBACK TO call; RELEASE call", nullptr, nullptr, nullptr);
        else
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool batch = false;        // a batch's write transaction is open on db
    bool batchLost = false;    // the connection of an open batch was dropped: its writes are gone
    LONG Exists(RegKeyId id);
    // The key reached from parent by the names; ERROR_FILE_NOT_FOUND when one is missing.
    LONG Follow(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id);
    // Follow in one read transaction; `held`, when not 0, must exist too (ERROR_KEY_DELETED).
    LONG Find(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id, RegKeyId held = 0);
    LONG Create(RegKeyId parent, const std::vector<std::wstring>& path, const std::string& classUtf8,
                bool isVolatile, RegKeyId& id, bool& created, size_t maxNewLevels);
    LONG FindOrMake(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id);
    LONG HiveTop(const std::wstring& hive, RegKeyId& id);
    // The store's key for an id given while there was no store: the key at its path, found (or made, as the
    // system's keys are) at its first use, and the same key from then on. Ids of the store pass as they are.
    LONG Backing(RegKeyId& id);
    LONG TouchKey(RegKeyId id);
    // The latest write among the key's own time and its values' times.
    LONG LastWrite(RegKeyId id, int64_t keyWritten, int64_t& lastWrite);
};

// Binds and steps one cached statement; the caller reads columns while the row is current.
class Query {
public:
    Query(RegistryStore::Impl& store, const char* sql) : store_(store), stmt_(store.Statement(sql, status_)) {}
    ~Query()
    {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Query& Bind(int64_t v) { if (stmt_) sqlite3_bind_int64(stmt_, ++index_, v); return *this; }
    // The text must outlive the query.
    Query& Bind(std::string_view utf8)
    {
        if (stmt_)
            sqlite3_bind_text(stmt_, ++index_, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
        return *this;
    }
    Query& Bind(const std::vector<uint8_t>& bytes)
    {
        if (stmt_)
            sqlite3_bind_blob(stmt_, ++index_, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                              static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW: row is current; SQLITE_DONE: no (more) rows; else the failure is in status().
    bool Step()
    {
        if (!stmt_)
            return false;
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            status_ = store_.Fail(rc, sqlite3_sql(stmt_));
        return false;
    }
    LONG status() const { return status_; }
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::wstring Text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? FromUtf8(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))) : std::wstring();
    }
    std::vector<uint8_t> Blob(int col) const
    {
        std::vector<uint8_t> bytes;
        BlobInto(col, bytes);
        return bytes;
    }
    // Into the caller's vector, whose room is used again.
    void BlobInto(int col, std::vector<uint8_t>& bytes) const
    {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        if (p)
            bytes.assign(p, p + n);
        else
            bytes.clear();
    }

private:
    RegistryStore::Impl& store_;
    LONG status_ = ERROR_SUCCESS;
    sqlite3_stmt* stmt_;
    int index_ = 0;
};

LONG RegistryStore::Impl::Fail(int rc, const char* what)
{
    const int primary = rc & 0xFF;
    LONG status = ERROR_REGISTRY_IO_FAILED;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT || primary == SQLITE_ERROR ||
        primary == SQLITE_SCHEMA || primary == SQLITE_MISMATCH)
        status = ERROR_REGISTRY_CORRUPT;
    else if (primary == SQLITE_READONLY || primary == SQLITE_PERM)
        status = ERROR_ACCESS_DENIED;
    else if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && db && sqlite3_system_errno(db) == ENOSPC))
        status = ERROR_DISK_FULL;
    if (status != loggedStatus && status != ERROR_ACCESS_DENIED) {  // a refused write is the caller's answer
        LogMachineEvent("registry store " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" +
                        sqlite3_errstr(rc) + ") in " + (what ? what : "?") +
                        (status == ERROR_REGISTRY_CORRUPT ? "; the registry is unusable until the file is repaired"
                                                          : ""));
        loggedStatus = status;
    }
    if (status == ERROR_REGISTRY_CORRUPT) {
        batchLost = batchLost || batch;
        batch = false;
        if (db && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        broken = true;  // closed and opened again by the next call, once no statement of this one is in use
        openStatus = status;
    }
    return status;
}

LONG RegistryStore::Impl::Exec(const char* sql)
{
    if (!db)
        return openStatus != ERROR_SUCCESS ? openStatus : ERROR_REGISTRY_IO_FAILED;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(sqlite3_extended_errcode(db), sql);
}

LONG RegistryStore::Impl::Control(const char* sql)
{
    Query q(*this, sql);
    q.Step();
    return q.status();
}

sqlite3_stmt* RegistryStore::Impl::Statement(const char* sql, LONG& status)
{
    auto it = statements.find(sql);
    if (it != statements.end())
        return it->second;
    if (!db) {
        status = openStatus != ERROR_SUCCESS ? openStatus : ERROR_REGISTRY_IO_FAILED;
        return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        status = Fail(sqlite3_extended_errcode(db), sql);
        return nullptr;
    }
    statements.emplace(sql, stmt);
    return stmt;
}

void RegistryStore::Impl::Close(bool finalize)
{
    if (finalize) {
        for (auto& [sql, stmt] : statements)
            sqlite3_finalize(stmt);
        if (db)
            sqlite3_close_v2(db);
    }
    // After a fork the parent's connection is left alone: SQLite must not be used across fork().
    statements.clear();
    db = nullptr;
    batchLost = batchLost || batch;
    batch = false;
    readOnly = false;
    valueTimes = false;
    storeAbsent = false;
    hiveIds[0] = hiveIds[1] = 0;
}

LONG RegistryStore::Impl::PrepareConnection(bool durable)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 30000);
    LONG status = Exec("PRAGMA journal_mode=WAL");
    if (status == ERROR_SUCCESS && durable)
        status = Exec("PRAGMA synchronous=NORMAL");
    return status;
}

// WAL, the schema (and the value-time column on older stores) and the hive tops, in one transaction.
LONG RegistryStore::Impl::PrepareWritable(bool durable)
{
    LONG status = PrepareConnection(durable);
    if (status == ERROR_SUCCESS)
        status = Begin();
    if (status == ERROR_SUCCESS)
        status = Exec(kRegistrySchema);
    if (status == ERROR_SUCCESS)
        status = Exec("INSERT INTO key_ids(top) SELECT coalesce(max(id), 0) FROM keys"
                      " WHERE NOT EXISTS (SELECT 1 FROM key_ids)");
    if (status == ERROR_SUCCESS) {
        Query column(*this, "SELECT 1 FROM pragma_table_info('vals') WHERE name = 'written'");
        if (!column.Step() && (status = column.status()) == ERROR_SUCCESS)
            status = Exec("ALTER TABLE vals ADD COLUMN written INTEGER NOT NULL DEFAULT 0");
    }
    for (const wchar_t* hive : kHives) {
        if (status != ERROR_SUCCESS)
            break;
        std::string name, fold;
        EncodeRegName(hive, name, fold);
        Query find(*this, "SELECT id FROM keys WHERE parent = 0 AND fold = ?");
        find.Bind(std::string_view(fold));
        if (find.Step() || find.status() != ERROR_SUCCESS) {
            status = find.status();
            continue;
        }
        Query add(*this, "INSERT INTO keys(parent, name, fold, written) VALUES(0, ?, ?, ?)");
        add.Bind(std::string_view(name)).Bind(std::string_view(fold)).Bind(Now());
        add.Step();
        status = add.status();
    }
    if (status == ERROR_SUCCESS)
        status = Commit();
    else
        Rollback();
    valueTimes = status == ERROR_SUCCESS;
    return status;
}

bool RegistryStore::Impl::Build(sqlite3* building)
{
    Impl builder;
    builder.db = building;
    builder.path = sqlite3_db_filename(building, "main");
    const bool prepared = builder.PrepareWritable(false) == ERROR_SUCCESS;
    for (auto& [sql, stmt] : builder.statements)
        sqlite3_finalize(stmt);
    builder.statements.clear();
    builder.db = nullptr;
    return prepared;
}

// A store this process may not write: plain read-only first, and when SQLite cannot set up the write-ahead log's
// shared memory beside it (a read-only folder), as an immutable file.
static std::string StoreUri(const std::string& path)
{
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            uri += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return uri;
}

LONG RegistryStore::Impl::OpenReadOnly()
{
    const std::string uri = StoreUri(path);
    int rc = SQLITE_CANTOPEN;
    for (const char* mode : {"?mode=ro", "?mode=ro&immutable=1"}) {
        Close(true);
        rc = sqlite3_open_v2((uri + mode).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, 30000);
            rc = sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK)
            break;
    }
    if (rc != SQLITE_OK) {
        const LONG status = Fail(db ? sqlite3_extended_errcode(db) : rc, "open read-only");
        Close(true);
        return status;
    }
    readOnly = true;
    Query column(*this, "SELECT 1 FROM pragma_table_info('vals') WHERE name = 'written'");
    valueTimes = column.Step();
    return column.status();
}

LONG RegistryStore::Impl::Open()
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    openStatus = ERROR_SUCCESS;
    const LONG before = loggedStatus;
    struct stat there {};
    const bool existed = ::lstat(path.c_str(), &there) == 0;
    // A store not there yet is made in one piece, by the same preparation an existing one gets below.
    const bool madeHere = MakeNewStoreFile(path, Build, &kRegistryStoreImage);
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   FaultedSqliteVfs());
    LONG status = ERROR_SUCCESS;
    if (rc == SQLITE_OK && !sqlite3_db_readonly(db, "main")) {
        // A store just built whole here went through the same preparation: only this connection is new.
        status = madeHere ? PrepareConnection(true) : PrepareWritable();
        if (madeHere)
            valueTimes = status == ERROR_SUCCESS;
        // A writable file in a folder that is not: the write-ahead log cannot be made beside it. (A store this
        // open has just made lies in a folder that can be written: its failure is the answer.)
        if ((existed || madeHere) && (status == ERROR_ACCESS_DENIED || status == ERROR_REGISTRY_IO_FAILED))
            status = OpenReadOnly();
    } else if (std::filesystem::exists(path, ec)) {
        status = OpenReadOnly();
    } else {
        status = Fail(rc == SQLITE_OK ? SQLITE_CANTOPEN : rc, "open");
    }
    if (status != ERROR_SUCCESS) {
        Close(true);
        if (!existed && !madeHere)
            RemoveHalfMadeStore();
        openStatus = status;
        return status;
    }
    if (readOnly)
        LogMachineEvent("registry store " + path + ": cannot be written; reads are answered, writes refused");
    else if (before != ERROR_SUCCESS)
        LogMachineEvent("registry store " + path + ": usable again");
    loggedStatus = ERROR_SUCCESS;
    return ERROR_SUCCESS;
}

// A store this open began in place and could not finish (a full disk) is taken away again, so that the next open
// makes it anew instead of finding a file without its tables. One that holds its keys (another process's, made
// meanwhile) stays.
void RegistryStore::Impl::RemoveHalfMadeStore()
{
    sqlite3* look = nullptr;
    bool keys = true;
    if (sqlite3_open_v2((StoreUri(path) + "?immutable=1").c_str(), &look, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(look, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'", -1, &stmt,
                               nullptr) == SQLITE_OK)
            keys = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(look);
    if (keys)
        return;
    for (const char* side : {"-wal", "-shm", ""})
        ::unlink((path + side).c_str());
    LogMachineEvent("registry store " + path + ": taken away again, unfinished");
}

bool RegistryStore::Impl::StoreFileThere() const
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;  // what cannot be looked at is Open's to answer
}

LONG RegistryStore::Impl::Attach(bool write)
{
    if (write || StoreFileThere())
        return Open();
    absent.Start({std::begin(kHives), std::end(kHives)}, Now());
    storeAbsent = true;
    return ERROR_SUCCESS;
}

// Checked once per process, again in a forked child, and when the machine root's setting changes (tests move it).
LONG RegistryStore::Impl::Ready(bool write)
{
    if (gRegistryForked.exchange(false, std::memory_order_relaxed)) {
        Close(false);
        opened = false;
    }
    const char* root = std::getenv("SETUP_MACHINE_ROOT");
    if (!root)
        root = "";
    if (!opened || std::strcmp(root, rootText.c_str()) != 0) {
        if (std::strcmp(root, rootText.c_str()) != 0)
            absent.Forget();  // its keys were another machine's
        Close(true);
        rootText = root;
        path = (MachineRoot() / "registry.db").string();
        opened = true;
        broken = false;
        loggedStatus = ERROR_SUCCESS;
        return Attach(write);
    }
    if (broken) {
        Close(true);
        broken = false;
    }
    // Another process may have made the store since: its writes are read from the next call on.
    if (storeAbsent && (write || StoreFileThere()))
        storeAbsent = false;
    if (!db && !storeAbsent)
        return Attach(write);
    return ERROR_SUCCESS;
}

LONG RegistryStore::Impl::Backing(RegKeyId& id)
{
    if (!AbsentStore::Names(id))
        return ERROR_SUCCESS;
    RegKeyId* const known = absent.StoreId(id);
    if (!known)
        return ERROR_KEY_DELETED;
    if (*known == 0) {
        size_t hive = 0;
        std::vector<std::wstring> names;
        absent.PathOf(id, hive, names);
        RegKeyId top = 0;
        LONG status = HiveTop(kHives[hive], top);
        if (status == ERROR_SUCCESS && !names.empty())
            status = FindOrMake(top, names, top);
        if (status != ERROR_SUCCESS)
            return status;
        *known = top;
    }
    id = *known;
    return ERROR_SUCCESS;
}

LONG RegistryStore::Impl::HiveTop(const std::wstring& hive, RegKeyId& id)
{
    const size_t slot = SameNameNoCase(hive, kHives[0]) ? 0 : SameNameNoCase(hive, kHives[1]) ? 1 : 2;
    if (slot < 2 && hiveIds[slot] != 0) {
        id = hiveIds[slot];
        return ERROR_SUCCESS;
    }
    std::string utf8, fold;
    if (!EncodeRegName(hive, utf8, fold))
        return ERROR_INVALID_PARAMETER;
    Query q(*this, "SELECT id FROM keys WHERE parent = 0 AND fold = ?");
    q.Bind(std::string_view(fold));
    if (q.Step()) {
        id = q.Int(0);
        if (slot < 2)
            hiveIds[slot] = id;  // a hive's top key is never deleted
        return ERROR_SUCCESS;
    }
    return q.status() != ERROR_SUCCESS ? q.status() : ERROR_REGISTRY_CORRUPT;
}

LONG RegistryStore::Impl::Find(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id, RegKeyId held)
{
    // One read transaction for the whole path, the check of the parent when a name is missing and of the key the
    // caller holds: one state, and one take of the log's read lock instead of one per statement.
    if (LONG status = BeginRead(); status != ERROR_SUCCESS)
        return status;
    RegKeyId found = 0;
    LONG status = held != 0 ? Exists(held) : ERROR_SUCCESS;
    if (status == ERROR_SUCCESS)
        status = Follow(parent, path, found);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_KEY_DELETED) {
        Rollback();
        return status;
    }
    if (LONG ended = Commit(); ended != ERROR_SUCCESS)
        return ended;
    if (status == ERROR_SUCCESS)
        id = found;
    return status;
}

LONG RegistryStore::Impl::FindOrMake(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id)
{
    const LONG status = Find(parent, path, id);
    if (status != ERROR_FILE_NOT_FOUND)
        return status;
    bool created = false;
    return Create(parent, path, "", false, id, created, SIZE_MAX);
}

LONG RegistryStore::Impl::Exists(RegKeyId id)
{
    Query q(*this, "SELECT 1 FROM keys WHERE id = ?");
    q.Bind(id);
    if (q.Step())
        return ERROR_SUCCESS;
    return q.status() != ERROR_SUCCESS ? q.status() : ERROR_KEY_DELETED;
}

LONG RegistryStore::Impl::Follow(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id)
{
    RegKeyId current = parent;
    if (path.empty()) {
        if (LONG status = Exists(parent); status != ERROR_SUCCESS)
            return status;
    }
    std::string utf8, fold;
    for (const auto& name : path) {
        if (!EncodeRegName(name, utf8, fold))
            return ERROR_INVALID_PARAMETER;
        Query q(*this, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        q.Bind(current).Bind(std::string_view(fold));
        if (!q.Step()) {
            if (q.status() != ERROR_SUCCESS)
                return q.status();
            if (current == parent)
                if (LONG status = Exists(parent); status != ERROR_SUCCESS)
                    return status;
            return ERROR_FILE_NOT_FOUND;
        }
        current = q.Int(0);
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG RegistryStore::Impl::TouchKey(RegKeyId id)
{
    Query q(*this, "UPDATE keys SET written = ? WHERE id = ?");
    q.Bind(Now()).Bind(id);
    q.Step();
    return q.status();
}

LONG RegistryStore::Impl::LastWrite(RegKeyId id, int64_t keyWritten, int64_t& lastWrite)
{
    lastWrite = keyWritten;
    if (!valueTimes)
        return ERROR_SUCCESS;
    Query q(*this, "SELECT max(written) FROM vals WHERE key = ?");
    q.Bind(id);
    if (q.Step())
        lastWrite = std::max(lastWrite, q.Int(0));
    return q.status();
}

RegistryStore::RegistryStore() : impl_(new Impl)
{
    pthread_atfork(nullptr, nullptr, [] { gRegistryForked.store(true, std::memory_order_relaxed); });
}
RegistryStore::~RegistryStore() { delete impl_; }

void OpenRegistryStoreAhead()
{
    const std::filesystem::path path = MachineRoot() / "registry.db";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    MakeNewStoreFileAhead(path.string(), RegistryStore::Impl::Build, [] { RegistryStore::Current().OpenAheadOfUse(); },
                          &kRegistryStoreImage);
}

bool BuildRegistryStore(sqlite3* building)
{
    return RegistryStore::Impl::Build(building);
}

RegistryStore& RegistryStore::Current()
{
    static RegistryStore* store = new RegistryStore;  // lives to the end: handles may be closed during exit
    return *store;
}

#define STORE_READY_TO(write)                                      \
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);      \
    if (LONG ready = impl_->Ready(write); ready != ERROR_SUCCESS)  \
    return ready

#define STORE_READY() STORE_READY_TO(false)
#define STORE_READY_TO_WRITE() STORE_READY_TO(true)

LONG RegistryStore::OpenForWriting()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    const LONG ready = impl_->Ready(true);
    return ready != ERROR_SUCCESS ? ready : impl_->readOnly ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

void RegistryStore::OpenAheadOfUse()
{
    // A call under way opens the connection itself; waiting for it here would only hold this thread up.
    std::unique_lock<std::recursive_mutex> guard(impl_->lock, std::try_to_lock);
    if (guard.owns_lock())
        impl_->Ready(true);
}

#define BACKING(id)                                                   \
    if (LONG backing = impl_->Backing(id); backing != ERROR_SUCCESS) \
    return backing

#define ENCODE_NAME(name, utf8, fold)       \
    std::string utf8, fold;                 \
    if (!EncodeRegName(name, utf8, fold))   \
    return ERROR_INVALID_PARAMETER

LONG RegistryStore::BeginBatch()
{
    STORE_READY_TO_WRITE();
    if (impl_->batch)
        return ERROR_INVALID_FUNCTION;
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    impl_->batch = true;
    impl_->batchLost = false;
    return ERROR_SUCCESS;
}

LONG RegistryStore::EndBatch(bool keep)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    const bool wasOpen = impl_->batch;
    const bool lost = impl_->batchLost;
    impl_->batch = false;
    impl_->batchLost = false;
    if (!wasOpen)
        return lost ? ERROR_REGISTRY_IO_FAILED : ERROR_INVALID_FUNCTION;
    // SQLite itself ends a transaction that a full disk or a lost lock broke; what followed went in on its own.
    if (!impl_->db || sqlite3_get_autocommit(impl_->db))
        return ERROR_REGISTRY_IO_FAILED;
    if (!keep) {
        impl_->Rollback();
        return ERROR_SUCCESS;
    }
    return impl_->Commit();
}

LONG RegistryStore::HiveRoot(const std::wstring& hive, RegKeyId& id)
{
    STORE_READY();
    return impl_->storeAbsent ? impl_->absent.HiveRoot(hive, id) : impl_->HiveTop(hive, id);
}

LONG RegistryStore::FindKey(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id, RegKeyId held)
{
    STORE_READY();
    if (impl_->storeAbsent) {
        if (held != 0)
            if (LONG status = impl_->absent.Exists(held); status != ERROR_SUCCESS)
                return status;
        return impl_->absent.Find(parent, path, id);
    }
    BACKING(parent);
    if (held != 0)
        BACKING(held);
    return impl_->Find(parent, path, id, held);
}

LONG RegistryStore::SystemKey(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id)
{
    STORE_READY();
    if (impl_->storeAbsent)
        return impl_->absent.Make(parent, path, Now(), id);
    BACKING(parent);
    return impl_->FindOrMake(parent, path, id);
}

LONG RegistryStore::CreateKey(RegKeyId parent, const std::vector<std::wstring>& path, const std::wstring& keyClass,
                              bool isVolatile, RegKeyId& id, bool& created, size_t maxNewLevels)
{
    STORE_READY_TO_WRITE();
    BACKING(parent);
    std::string classUtf8, classFold;
    if (!EncodeRegName(keyClass, classUtf8, classFold))
        return ERROR_INVALID_PARAMETER;
    return impl_->Create(parent, path, classUtf8, isVolatile, id, created, maxNewLevels);
}

LONG RegistryStore::Impl::Create(RegKeyId parent, const std::vector<std::wstring>& path, const std::string& classUtf8,
                                 bool isVolatile, RegKeyId& id, bool& created, size_t maxNewLevels)
{
    if (LONG status = Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = Exists(parent);
    RegKeyId current = parent;
    created = false;
    size_t newLevels = 0;
    std::string utf8, fold;
    for (size_t i = 0; status == ERROR_SUCCESS && i < path.size(); ++i) {
        if (!EncodeRegName(path[i], utf8, fold)) {
            status = ERROR_INVALID_PARAMETER;
            break;
        }
        Query find(*this, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        find.Bind(current).Bind(std::string_view(fold));
        if (find.Step()) {
            current = find.Int(0);
            created = false;
            continue;
        }
        if ((status = find.status()) != ERROR_SUCCESS)
            break;
        if (++newLevels > maxNewLevels) {
            status = ERROR_INVALID_PARAMETER;
            break;
        }
        const int64_t now = Now();
        Query add(*this, "INSERT INTO keys(id, parent, name, fold, class, volatile, written) VALUES("
                         "max(coalesce((SELECT max(id) FROM keys), 0), coalesce((SELECT max(top) FROM key_ids), 0)) + 1,"
                         " ?, ?, ?, ?, ?, ?)");
        add.Bind(current).Bind(std::string_view(utf8)).Bind(std::string_view(fold))
            .Bind(i + 1 == path.size() ? std::string_view(classUtf8) : std::string_view("", 0))
            .Bind(isVolatile ? 1 : 0).Bind(now);
        add.Step();
        if ((status = add.status()) != ERROR_SUCCESS)
            break;
        if ((status = TouchKey(current)) != ERROR_SUCCESS)
            break;
        current = sqlite3_last_insert_rowid(db);
        created = true;
    }
    if (status != ERROR_SUCCESS) {
        Rollback();
        return status;
    }
    if ((status = Commit()) == ERROR_SUCCESS)
        id = current;
    return status;
}

LONG RegistryStore::KeyExists(RegKeyId id)
{
    STORE_READY();
    if (impl_->storeAbsent)
        return impl_->absent.Exists(id);
    BACKING(id);
    return impl_->Exists(id);
}

LONG RegistryStore::SetValue(RegKeyId key, std::wstring_view name, DWORD type, const std::vector<uint8_t>& bytes)
{
    STORE_READY_TO_WRITE();
    BACKING(key);
    ENCODE_NAME(name, utf8, fold);
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = impl_->Exists(key);
    if (status == ERROR_SUCCESS) {
        // The key's time goes into the value's own row, so a write changes no page of the keys table.
        Query put(*impl_,
                  "INSERT INTO vals(key, name, fold, type, data, written) VALUES(?, ?, ?, ?, ?, ?) "
                  "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data, "
                  "written = excluded.written");
        put.Bind(key).Bind(std::string_view(utf8)).Bind(std::string_view(fold)).Bind(static_cast<int64_t>(type))
            .Bind(bytes).Bind(Now());
        put.Step();
        status = put.status();
    }
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    return impl_->Commit();
}

LONG RegistryStore::GetValue(RegKeyId key, std::wstring_view name, RegStoredValue& value)
{
    STORE_READY();
    if (impl_->storeAbsent) {
        ENCODE_NAME(name, utf8, fold);
        return impl_->absent.GetValue(key);
    }
    BACKING(key);
    ENCODE_NAME(name, utf8, fold);
    // One statement, so one read. A key's values go with it, so a value found proves its key; the key's row is
    // sought only when the value is missing (LIMIT 1 ends the statement at the value's row).
    Query q(*impl_, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"
                    " UNION ALL SELECT NULL, NULL FROM keys WHERE id = ?1 LIMIT 1");
    q.Bind(key).Bind(std::string_view(fold));
    if (!q.Step())
        return q.status() != ERROR_SUCCESS ? q.status() : ERROR_KEY_DELETED;
    if (q.IsNull(0))
        return ERROR_FILE_NOT_FOUND;
    value.type = static_cast<DWORD>(q.Int(0));
    q.BlobInto(1, value.bytes);
    return ERROR_SUCCESS;
}

LONG RegistryStore::DeleteValue(RegKeyId key, std::wstring_view name)
{
    {
        // Without a store no value is there to delete: nothing to make the store for.
        STORE_READY();
        if (impl_->storeAbsent) {
            ENCODE_NAME(name, utf8, fold);
            return impl_->absent.GetValue(key);
        }
    }
    STORE_READY_TO_WRITE();
    BACKING(key);
    ENCODE_NAME(name, utf8, fold);
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = impl_->Exists(key);
    if (status == ERROR_SUCCESS) {
        Query del(*impl_, "DELETE FROM vals WHERE key = ? AND fold = ?");
        del.Bind(key).Bind(std::string_view(fold));
        del.Step();
        status = del.status();
        if (status == ERROR_SUCCESS && sqlite3_changes(impl_->db) == 0)
            status = ERROR_FILE_NOT_FOUND;
    }
    if (status == ERROR_SUCCESS)
        status = impl_->TouchKey(key);
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    return impl_->Commit();
}

LONG RegistryStore::EnumKey(RegKeyId key, DWORD index, std::wstring& name, std::wstring& keyClass, int64_t& lastWrite)
{
    STORE_READY();
    if (impl_->storeAbsent) {
        keyClass.clear();
        return impl_->absent.EnumKey(key, index, name, lastWrite);
    }
    BACKING(key);
    // The subkey, its values' times and, past the last one, the key itself: one read.
    if (LONG status = impl_->BeginRead(); status != ERROR_SUCCESS)
        return status;
    LONG status = ERROR_SUCCESS;
    RegKeyId sub = 0;
    int64_t written = 0;
    {
        Query q(*impl_, "SELECT name, class, written, id FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
        q.Bind(key).Bind(static_cast<int64_t>(index));
        if (q.Step()) {
            name = q.Text(0);
            keyClass = q.Text(1);
            written = q.Int(2);
            sub = q.Int(3);
        } else if ((status = q.status()) == ERROR_SUCCESS) {
            status = impl_->Exists(key);
            if (status == ERROR_SUCCESS)
                status = ERROR_NO_MORE_ITEMS;
        }
    }
    if (status == ERROR_SUCCESS)
        status = impl_->LastWrite(sub, written, lastWrite);
    if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS && status != ERROR_KEY_DELETED) {
        impl_->Rollback();
        return status;
    }
    if (LONG ended = impl_->Commit(); ended != ERROR_SUCCESS)
        return ended;
    return status;
}

LONG RegistryStore::EnumValue(RegKeyId key, DWORD index, RegStoredValue& value)
{
    STORE_READY();
    if (impl_->storeAbsent)
        return impl_->absent.EnumValue(key);
    BACKING(key);
    // Values come in the order they were made (by id). The ids are read from the key's index and ordered here:
    // ordering them in SQL built a temporary table at every call. One read transaction keeps both steps on one state.
    if (LONG status = impl_->BeginRead(); status != ERROR_SUCCESS)
        return status;
    LONG status = ERROR_SUCCESS;
    bool found = false;
    std::vector<int64_t> ids;
    {
        Query q(*impl_, "SELECT id FROM vals WHERE key = ?");
        q.Bind(key);
        while (q.Step())
            ids.push_back(q.Int(0));
        status = q.status();
    }
    if (status == ERROR_SUCCESS && index < ids.size()) {
        std::nth_element(ids.begin(), ids.begin() + index, ids.end());
        Query q(*impl_, "SELECT name, type, data FROM vals WHERE id = ?");
        q.Bind(ids[index]);
        if ((found = q.Step())) {
            value.name = q.Text(0);
            value.type = static_cast<DWORD>(q.Int(1));
            value.bytes = q.Blob(2);
        }
        status = q.status();
    }
    if (status == ERROR_SUCCESS && !found)
        if (const LONG exists = impl_->Exists(key); exists != ERROR_SUCCESS)
            status = exists;
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    if (LONG ended = impl_->Commit(); ended != ERROR_SUCCESS)
        return ended;
    return found ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

LONG RegistryStore::QueryInfo(RegKeyId key, RegKeyInfo& info)
{
    STORE_READY();
    if (impl_->storeAbsent)
        return impl_->absent.QueryInfo(key, info);
    BACKING(key);
    // One read transaction, so the counts and lengths describe one moment.
    if (LONG status = impl_->BeginRead(); status != ERROR_SUCCESS)
        return status;
    LONG status = ERROR_SUCCESS;
    {
        Query self(*impl_, "SELECT class, written FROM keys WHERE id = ?");
        self.Bind(key);
        if (self.Step()) {
            info.keyClass = self.Text(0);
            info.lastWrite = self.Int(1);
        } else {
            status = self.status() != ERROR_SUCCESS ? self.status() : ERROR_KEY_DELETED;
        }
    }
    if (status == ERROR_SUCCESS) {
        info.subKeys = info.maxSubKeyLen = 0;
        Query subs(*impl_, "SELECT name FROM keys WHERE parent = ?");
        subs.Bind(key);
        while (subs.Step()) {
            ++info.subKeys;
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, static_cast<DWORD>(Utf16Length(subs.Text(0))));
        }
        status = subs.status();
    }
    if (status == ERROR_SUCCESS) {
        info.values = info.maxValueNameLen = info.maxValueLen = 0;
        Query vals(*impl_, "SELECT name, length(data) FROM vals WHERE key = ?");
        vals.Bind(key);
        while (vals.Step()) {
            ++info.values;
            info.maxValueNameLen = std::max(info.maxValueNameLen, static_cast<DWORD>(Utf16Length(vals.Text(0))));
            info.maxValueLen = std::max(info.maxValueLen, static_cast<DWORD>(vals.Int(1)));
        }
        status = vals.status();
    }
    if (status == ERROR_SUCCESS)
        status = impl_->LastWrite(key, info.lastWrite, info.lastWrite);
    if (status == ERROR_SUCCESS)
        return impl_->Commit();
    impl_->Rollback();
    return status;
}

LONG RegistryStore::DeleteKey(RegKeyId key)
{
    STORE_READY_TO_WRITE();
    BACKING(key);
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = ERROR_SUCCESS;
    RegKeyId parent = 0;
    {
        Query self(*impl_, "SELECT parent FROM keys WHERE id = ?");
        self.Bind(key);
        if (self.Step())
            parent = self.Int(0);
        else
            status = self.status() != ERROR_SUCCESS ? self.status() : ERROR_KEY_DELETED;
    }
    if (status == ERROR_SUCCESS && parent == 0)
        status = ERROR_ACCESS_DENIED;  // a hive's top key stays
    if (status == ERROR_SUCCESS) {
        Query children(*impl_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        children.Bind(key);
        if (children.Step())
            status = ERROR_ACCESS_DENIED;
        else
            status = children.status();
    }
    if (status == ERROR_SUCCESS) {
        Query vals(*impl_, "DELETE FROM vals WHERE key = ?");
        vals.Bind(key);
        vals.Step();
        status = vals.status();
    }
    if (status == ERROR_SUCCESS) {
        Query self(*impl_, "DELETE FROM keys WHERE id = ?");
        self.Bind(key);
        self.Step();
        status = self.status();
    }
    if (status == ERROR_SUCCESS)
        status = impl_->TouchKey(parent);
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    return impl_->Commit();
}

LONG RegistryStore::DeleteTree(RegKeyId key, bool withSelf)
{
    STORE_READY_TO_WRITE();
    BACKING(key);
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    RegKeyId parent = 0;
    LONG status = ERROR_SUCCESS;
    {
        Query self(*impl_, "SELECT parent FROM keys WHERE id = ?");
        self.Bind(key);
        if (self.Step())
            parent = self.Int(0);
        else
            status = self.status() != ERROR_SUCCESS ? self.status() : ERROR_KEY_DELETED;
    }
    if (status == ERROR_SUCCESS && withSelf && parent == 0)
        status = ERROR_ACCESS_DENIED;
    static const char kValues[] =
        "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
    static const char kKeys[] =
        "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ? "
        " UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
    if (status == ERROR_SUCCESS) {
        Query vals(*impl_, kValues);
        vals.Bind(key);
        vals.Step();
        status = vals.status();
    }
    if (status == ERROR_SUCCESS) {
        Query keys(*impl_, kKeys);
        keys.Bind(key);
        keys.Step();
        status = keys.status();
    }
    if (status == ERROR_SUCCESS && withSelf) {
        Query self(*impl_, "DELETE FROM keys WHERE id = ?");
        self.Bind(key);
        self.Step();
        status = self.status();
    }
    if (status == ERROR_SUCCESS)
        status = impl_->TouchKey(withSelf ? parent : key);
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    return impl_->Commit();
}

} // namespace win32
