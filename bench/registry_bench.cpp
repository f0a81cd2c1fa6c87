// The machine's registry against plain SQLite: 100,000 values written (one transaction each, as the registry
// commits every write) and read back, beside SQLite's own insert rate with prepared INSERTs in one transaction
// and with one transaction per insert, on the same kind of file (WAL, synchronous=NORMAL).
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kValues = 100000;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* what, int operations, double seconds)
{
    std::printf("%-58s %8d ops %8.3f s %12.0f ops/s\n", what, operations, seconds, operations / seconds);
}

int Fail(const char* what)
{
    std::fprintf(stderr, "registry_bench: %s\n", what);
    return 1;
}

// Plain SQLite: one table of named blobs, prepared statements.
int SqliteInserts(const std::filesystem::path& file, bool oneTransaction)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        return Fail("cannot open the SQLite file");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE vals(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, data BLOB NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vals(name, data) VALUES(?, ?)", -1, &insert, nullptr);
    const auto start = std::chrono::steady_clock::now();
    if (oneTransaction)
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kValues; ++i) {
        if (!oneTransaction)
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const std::string name = "value" + std::to_string(i);
        const std::string data = "data of value " + std::to_string(i);
        sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return Fail("SQLite insert failed");
        sqlite3_reset(insert);
        if (!oneTransaction)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (oneTransaction)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(start);
    Report(oneTransaction ? "SQLite prepared INSERT, all in one transaction"
                          : "SQLite prepared INSERT, one transaction per insert",
           kValues, seconds);

    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name = ?", -1, &select, nullptr);
    const auto readStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kValues; ++i) {
        const std::string name = "value" + std::to_string(i);
        sqlite3_bind_text(select, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW)
            return Fail("SQLite read failed");
        sqlite3_reset(select);
    }
    if (!oneTransaction)
        Report("SQLite prepared SELECT by name", kValues, Seconds(readStart));
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main()
{
    const auto root = std::filesystem::temp_directory_path() / ("registry_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvant\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return Fail("cannot create the key");

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kValues; ++i) {
        const std::wstring name = L"value" + std::to_wstring(i);
        const std::wstring data = L"data of value " + std::to_wstring(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * 2)) != ERROR_SUCCESS)
            return Fail("RegSetValueExW failed");
    }
    const double writeSeconds = Seconds(start);

    start = std::chrono::steady_clock::now();
    wchar_t buffer[64];
    for (int i = 0; i < kValues; ++i) {
        const std::wstring name = L"value" + std::to_wstring(i);
        DWORD size = sizeof buffer / 2, type = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
            std::wstring(buffer) != L"data of value " + std::to_wstring(i))
            return Fail("RegQueryValueExW read back something else");
    }
    const double readSeconds = Seconds(start);
    RegCloseKey(key);

    std::printf("registry_bench: %d values, machine root %s\n", kValues, root.c_str());
    Report("registry RegSetValueExW (one transaction per write)", kValues, writeSeconds);
    Report("registry RegQueryValueExW", kValues, readSeconds);
    int rc = SqliteInserts(root / "peer-each.db", false);
    if (rc == 0)
        rc = SqliteInserts(root / "peer-one.db", true);
    std::filesystem::remove_all(root);
    return rc;
}
