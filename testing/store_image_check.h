// A new store written from its image beside one its build made at run time on the same clock: what each holds,
// for tests that the two stores are the same.
#pragma once

#include "platform/win32/clock.h"
#include "platform/win32/new_store_file.h"
#include "testing/sqlite_answers.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace testing_support {

struct NewStoreBytes {
    std::string file;
    std::string log;
    std::string found;  // SQLite's check of the store, its schema, and `rows`' answer, as a new process reads them
    std::string foundInLog;  // the same, read through the log beside a file of blank pages: the log is whole too
};

inline std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Found(const std::filesystem::path& store, const std::string& rows)
{
    sqlite3* db = nullptr;
    std::string found;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        found = Answers(db, "PRAGMA integrity_check") +
                Answers(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name") +
                Answers(db, "PRAGMA user_version") + Answers(db, rows);
    sqlite3_close(db);
    return found;
}

// Makes the store `name` in `folder` (from `image` when given) with the clock at `time`.
inline NewStoreBytes MakeNewStoreAt(const std::filesystem::path& folder, const std::string& name,
                                    const std::function<bool(sqlite3*)>& build, const win32::StoreImage* image,
                                    int64_t time, const std::string& rows)
{
    const std::shared_ptr<win32::Clock> before = win32::SetClock(std::make_shared<win32::ManualClock>(time));
    const std::filesystem::path store = folder / name;
    NewStoreBytes made;
    const bool built = win32::MakeNewStoreFile(store.string(), build, image);
    win32::SetClock(before);
    if (!built)
        return made;
    made.file = ReadWhole(store);
    made.log = ReadWhole(store.string() + "-wal");
    const std::filesystem::path logAlone = folder / ("log-alone-" + name);
    // SQLite drops a log beside an empty file: the file keeps its header (a store in log mode), its pages are blank.
    std::string blank = made.file.substr(0, 100);
    blank.resize(made.file.size(), '\0');
    std::ofstream(logAlone, std::ios::binary) << blank;
    std::ofstream(logAlone.string() + "-wal", std::ios::binary) << made.log;
    made.foundInLog = Found(logAlone, rows);
    made.found = Found(store, rows);
    for (const char* end : {"", "-wal", "-shm"})
        std::filesystem::remove(logAlone.string() + end);
    return made;
}

// The log without what differs between two logs of the same build: its salts and the checksums that follow.
inline std::string LogWithoutSalts(std::string log)
{
    if (log.size() < 32)
        return log;
    const size_t page = static_cast<unsigned char>(log[8]) << 24 | static_cast<unsigned char>(log[9]) << 16 |
                        static_cast<unsigned char>(log[10]) << 8 | static_cast<unsigned char>(log[11]);
    log.replace(16, 16, 16, '\0');
    for (size_t at = 32; page > 0 && at + 24 <= log.size(); at += 24 + page)
        log.replace(at + 8, 16, 16, '\0');
    return log;
}

} // namespace testing_support
