#include "platform/win32/registry_store.h"

#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace win32 {

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " class TEXT NOT NULL DEFAULT '', volatile INTEGER NOT NULL DEFAULT 0, written INTEGER NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

const wchar_t* const kHives[] = {L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"};

int64_t Now() { return CurrentClock().UtcFileTime(); }

} // namespace

struct RegistryStore::Impl {
    std::recursive_mutex lock;
    sqlite3* db = nullptr;
    std::string path;
    pid_t pid = 0;
    LONG openStatus = ERROR_SUCCESS;
    LONG loggedStatus = ERROR_SUCCESS;
    bool broken = false;
    std::map<const char*, sqlite3_stmt*> statements;

    LONG Ready();
    LONG Open();
    void Close(bool finalize);
    LONG Fail(int rc, const char* what);
    LONG Exec(const char* sql);
    sqlite3_stmt* Statement(const char* sql, LONG& status);

    LONG Begin() { return Exec("BEGIN IMMEDIATE"); }
    LONG Commit()
    {
        const LONG status = Exec("COMMIT");
        if (status != ERROR_SUCCESS)
            Rollback();
        return status;
    }
    void Rollback()
    {
        if (db && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    LONG Exists(RegKeyId id);
    LONG TouchKey(RegKeyId id);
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
    Query& Bind(const std::wstring& text)
    {
        if (stmt_) {
            const std::string utf8 = ToUtf8(text);
            sqlite3_bind_text(stmt_, ++index_, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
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
    std::wstring Text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? FromUtf8(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))) : std::wstring();
    }
    std::vector<uint8_t> Blob(int col) const
    {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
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
    if (status != loggedStatus) {
        LogMachineEvent("registry store " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" +
                        sqlite3_errstr(rc) + ") in " + (what ? what : "?") +
                        (status == ERROR_REGISTRY_CORRUPT ? "; the registry is unusable until the file is repaired"
                                                          : ""));
        loggedStatus = status;
    }
    if (status == ERROR_REGISTRY_CORRUPT) {
        Rollback();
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
}

LONG RegistryStore::Impl::Open()
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    openStatus = ERROR_SUCCESS;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const LONG status = Fail(rc, "open");
        Close(true);
        openStatus = status;
        return status;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 30000);
    LONG status = Exec("PRAGMA journal_mode=WAL");
    if (status == ERROR_SUCCESS)
        status = Exec("PRAGMA synchronous=NORMAL");
    if (status == ERROR_SUCCESS)
        status = Begin();
    if (status == ERROR_SUCCESS)
        status = Exec(kSchema);
    for (const wchar_t* hive : kHives) {
        if (status != ERROR_SUCCESS)
            break;
        Query find(*this, "SELECT id FROM keys WHERE parent = 0 AND fold = ?");
        find.Bind(FoldName(hive));
        if (find.Step() || find.status() != ERROR_SUCCESS) {
            status = find.status();
            continue;
        }
        Query add(*this, "INSERT INTO keys(parent, name, fold, written) VALUES(0, ?, ?, ?)");
        add.Bind(std::wstring(hive)).Bind(FoldName(hive)).Bind(Now());
        add.Step();
        status = add.status();
    }
    if (status == ERROR_SUCCESS)
        status = Commit();
    else
        Rollback();
    if (status != ERROR_SUCCESS) {
        Close(true);
        openStatus = status;
        return status;
    }
    if (loggedStatus != ERROR_SUCCESS)
        LogMachineEvent("registry store " + path + ": usable again");
    loggedStatus = ERROR_SUCCESS;
    return ERROR_SUCCESS;
}

LONG RegistryStore::Impl::Ready()
{
    const std::string wanted = (MachineRoot() / "registry.db").string();
    const pid_t self = ::getpid();
    if (pid != self) {
        Close(false);
        pid = self;
        path.clear();
    }
    if (wanted != path) {
        Close(true);
        path = wanted;
        loggedStatus = ERROR_SUCCESS;
        return Open();
    }
    if (broken) {
        Close(true);
        broken = false;
    }
    if (!db)
        return Open();
    return ERROR_SUCCESS;
}

LONG RegistryStore::Impl::Exists(RegKeyId id)
{
    Query q(*this, "SELECT 1 FROM keys WHERE id = ?");
    q.Bind(id);
    if (q.Step())
        return ERROR_SUCCESS;
    return q.status() != ERROR_SUCCESS ? q.status() : ERROR_KEY_DELETED;
}

LONG RegistryStore::Impl::TouchKey(RegKeyId id)
{
    Query q(*this, "UPDATE keys SET written = ? WHERE id = ?");
    q.Bind(Now()).Bind(id);
    q.Step();
    return q.status();
}

RegistryStore::RegistryStore() : impl_(new Impl) {}
RegistryStore::~RegistryStore() { delete impl_; }

RegistryStore& RegistryStore::Current()
{
    static RegistryStore* store = new RegistryStore;  // lives to the end: handles may be closed during exit
    return *store;
}

#define STORE_READY()                                         \
    std::lock_guard<std::recursive_mutex> guard(impl_->lock); \
    if (LONG ready = impl_->Ready(); ready != ERROR_SUCCESS)  \
    return ready

LONG RegistryStore::HiveRoot(const std::wstring& hive, RegKeyId& id)
{
    STORE_READY();
    Query q(*impl_, "SELECT id FROM keys WHERE parent = 0 AND fold = ?");
    q.Bind(FoldName(hive));
    if (q.Step()) {
        id = q.Int(0);
        return ERROR_SUCCESS;
    }
    return q.status() != ERROR_SUCCESS ? q.status() : ERROR_REGISTRY_CORRUPT;
}

LONG RegistryStore::FindKey(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id)
{
    STORE_READY();
    RegKeyId current = parent;
    if (path.empty()) {
        if (LONG status = impl_->Exists(parent); status != ERROR_SUCCESS)
            return status;
    }
    for (const auto& name : path) {
        Query q(*impl_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        q.Bind(current).Bind(FoldName(name));
        if (!q.Step()) {
            if (q.status() != ERROR_SUCCESS)
                return q.status();
            if (current == parent)
                if (LONG status = impl_->Exists(parent); status != ERROR_SUCCESS)
                    return status;
            return ERROR_FILE_NOT_FOUND;
        }
        current = q.Int(0);
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG RegistryStore::CreateKey(RegKeyId parent, const std::vector<std::wstring>& path, const std::wstring& keyClass,
                              bool isVolatile, RegKeyId& id, bool& created)
{
    STORE_READY();
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = impl_->Exists(parent);
    RegKeyId current = parent;
    created = false;
    for (size_t i = 0; status == ERROR_SUCCESS && i < path.size(); ++i) {
        const std::wstring fold = FoldName(path[i]);
        Query find(*impl_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        find.Bind(current).Bind(fold);
        if (find.Step()) {
            current = find.Int(0);
            created = false;
            continue;
        }
        if ((status = find.status()) != ERROR_SUCCESS)
            break;
        const int64_t now = Now();
        Query add(*impl_, "INSERT INTO keys(parent, name, fold, class, volatile, written) VALUES(?, ?, ?, ?, ?, ?)");
        add.Bind(current).Bind(path[i]).Bind(fold).Bind(i + 1 == path.size() ? keyClass : std::wstring())
            .Bind(isVolatile ? 1 : 0).Bind(now);
        add.Step();
        if ((status = add.status()) != ERROR_SUCCESS)
            break;
        if ((status = impl_->TouchKey(current)) != ERROR_SUCCESS)
            break;
        current = sqlite3_last_insert_rowid(impl_->db);
        created = true;
    }
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    if ((status = impl_->Commit()) == ERROR_SUCCESS)
        id = current;
    return status;
}

LONG RegistryStore::KeyExists(RegKeyId id)
{
    STORE_READY();
    return impl_->Exists(id);
}

LONG RegistryStore::SetValue(RegKeyId key, const std::wstring& name, DWORD type, const std::vector<uint8_t>& bytes)
{
    STORE_READY();
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    // Stamping the key first also proves it still exists, without a query of its own.
    LONG status = impl_->TouchKey(key);
    if (status == ERROR_SUCCESS && sqlite3_changes(impl_->db) == 0)
        status = ERROR_KEY_DELETED;
    if (status == ERROR_SUCCESS) {
        Query put(*impl_,
                  "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
                  "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        put.Bind(key).Bind(name).Bind(FoldName(name)).Bind(static_cast<int64_t>(type)).Bind(bytes);
        put.Step();
        status = put.status();
    }
    if (status != ERROR_SUCCESS) {
        impl_->Rollback();
        return status;
    }
    return impl_->Commit();
}

LONG RegistryStore::GetValue(RegKeyId key, const std::wstring& name, RegStoredValue& value)
{
    STORE_READY();
    Query q(*impl_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
    q.Bind(key).Bind(FoldName(name));
    if (q.Step()) {
        value.name = q.Text(0);
        value.type = static_cast<DWORD>(q.Int(1));
        value.bytes = q.Blob(2);
        return ERROR_SUCCESS;
    }
    if (q.status() != ERROR_SUCCESS)
        return q.status();
    const LONG exists = impl_->Exists(key);
    return exists != ERROR_SUCCESS ? exists : ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::DeleteValue(RegKeyId key, const std::wstring& name)
{
    STORE_READY();
    if (LONG status = impl_->Begin(); status != ERROR_SUCCESS)
        return status;
    LONG status = impl_->Exists(key);
    if (status == ERROR_SUCCESS) {
        Query del(*impl_, "DELETE FROM vals WHERE key = ? AND fold = ?");
        del.Bind(key).Bind(FoldName(name));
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
    Query q(*impl_, "SELECT name, class, written FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(key).Bind(static_cast<int64_t>(index));
    if (q.Step()) {
        name = q.Text(0);
        keyClass = q.Text(1);
        lastWrite = q.Int(2);
        return ERROR_SUCCESS;
    }
    if (q.status() != ERROR_SUCCESS)
        return q.status();
    const LONG exists = impl_->Exists(key);
    return exists != ERROR_SUCCESS ? exists : ERROR_NO_MORE_ITEMS;
}

LONG RegistryStore::EnumValue(RegKeyId key, DWORD index, RegStoredValue& value)
{
    STORE_READY();
    Query q(*impl_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    q.Bind(key).Bind(static_cast<int64_t>(index));
    if (q.Step()) {
        value.name = q.Text(0);
        value.type = static_cast<DWORD>(q.Int(1));
        value.bytes = q.Blob(2);
        return ERROR_SUCCESS;
    }
    if (q.status() != ERROR_SUCCESS)
        return q.status();
    const LONG exists = impl_->Exists(key);
    return exists != ERROR_SUCCESS ? exists : ERROR_NO_MORE_ITEMS;
}

LONG RegistryStore::QueryInfo(RegKeyId key, RegKeyInfo& info)
{
    STORE_READY();
    // One read transaction, so the counts and lengths describe one moment.
    if (LONG status = impl_->Exec("BEGIN"); status != ERROR_SUCCESS)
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
        return impl_->Commit();
    impl_->Rollback();
    return status;
}

LONG RegistryStore::DeleteKey(RegKeyId key)
{
    STORE_READY();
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
    STORE_READY();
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
