// A new store made in one piece, and what it finds beside its place when an earlier run crashed at any instant:
// the store that comes out is always whole (SQLite's own check), and is the new build or the whole earlier store.
#include "platform/win32/new_store_file.h"

#include "machine_root.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What the stores' builders do: the write-ahead log first, then tables and rows in one transaction.
std::function<bool(sqlite3*)> BuildWith(const std::string& row)
{
    return [row](sqlite3* db) {
        const std::string sql = "PRAGMA journal_mode=WAL; BEGIN; CREATE TABLE t(x TEXT); CREATE INDEX tx ON t(x);"
                                " INSERT INTO t VALUES('" + row + "'); COMMIT;";
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
}

std::string Answer(sqlite3* db, const char* sql)
{
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    if (rc != SQLITE_DONE)
        out = std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return out;
}

// The store as a new process finds it: SQLite's check of the whole file and its log, and the rows.
std::string StoreAsFound(const fs::path& path)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        out = "cannot open";
    else
        out = Answer(db, "PRAGMA integrity_check") + " [" + Answer(db, "SELECT x FROM t ORDER BY rowid") + "]";
    sqlite3_close(db);
    return out;
}

// A write as a store's user makes it (shared log, no sync at commit), by a process that then dies without
// closing: its log keeps every frame.
void WriteAndDie(const fs::path& path, const std::string& row)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        const std::string sql = "PRAGMA synchronous=NORMAL; INSERT INTO t VALUES('" + row + "')";
        const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class NewStoreFileTest : public MachineRootTest {
protected:
    fs::path Store() const { return root_ / "store.db"; }
    fs::path Log() const { return root_ / "store.db-wal"; }
    // The log of an earlier store on this place, with one write after the build, as a crash leaves it when the
    // store's own name was lost and its log's was not.
    std::string EarlierLog()
    {
        const fs::path earlier = root_ / "earlier";
        fs::create_directories(earlier);
        EXPECT_TRUE(win32::MakeNewStoreFile((earlier / "store.db").string(), BuildWith("earlier")));
        WriteAndDie(earlier / "store.db", "written later");
        const std::string log = Bytes(earlier / "store.db-wal");
        fs::remove_all(earlier);
        return log;
    }
};

TEST_F(NewStoreFileTest, StoreComesWithItsLogAndIsWholeInTheFileAlone)
{
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built")));
    EXPECT_EQ(Names(root_).count("store.db"), 1u);
    EXPECT_EQ(Names(root_).count("store.db-wal"), 1u);
    for (const auto& name : Names(root_))
        EXPECT_EQ(name.find(".new-"), std::string::npos) << name;

    // A reader that ignores the log (a copy of the file alone) still finds the whole store.
    const fs::path alone = root_ / "alone";
    fs::create_directories(alone);
    fs::copy_file(Store(), alone / "store.db");
    EXPECT_EQ(StoreAsFound(alone / "store.db"), "ok [built]");

    // Writes go on after the log's frames and are read back by the next process.
    WriteAndDie(Store(), "second");
    EXPECT_EQ(StoreAsFound(Store()), "ok [built,second]");

    // A store that is there is never built again.
    EXPECT_FALSE(win32::MakeNewStoreFile(Store().string(), BuildWith("again")));
    EXPECT_EQ(StoreAsFound(Store()), "ok [built,second]");
}

TEST_F(NewStoreFileTest, WhatACrashLeftBesideTheStoresPlaceGivesAWholeStore)
{
    const std::string earlier = EarlierLog();
    ASSERT_GT(earlier.size(), 32u + 24u + 4096u);
    const size_t frame = 24 + 4096;
    struct Case {
        const char* what;
        std::map<std::string, std::string> beside;  // files already there, by name
        const char* expected;
    } cases[] = {
        {"nothing", {}, "ok [built]"},
        {"a build that died, its file and log", {{"store.db.new-99999-0", std::string(8192, 'x')},
                                                 {"store.db.new-99999-0-wal", earlier}}, "ok [built]"},
        {"an empty log", {{"store.db-wal", ""}}, "ok [built]"},
        {"a log with its header only", {{"store.db-wal", earlier.substr(0, 32)}}, "ok [built]"},
        {"a log cut inside its first frame", {{"store.db-wal", earlier.substr(0, 32 + frame / 2)}}, "ok [built]"},
        {"a log of noise", {{"store.db-wal", std::string(32 + 3 * frame, '\x5a')}}, "ok [built]"},
        // Its frames repeat every page of the store it was built with: that store comes back whole.
        {"the whole log of an earlier store", {{"store.db-wal", earlier}}, "ok [earlier,written later]"},
        {"an earlier store's log cut inside its later write", {{"store.db-wal", earlier.substr(0, earlier.size() - 100)}},
         "ok [earlier]"},
        {"a stale shared memory file", {{"store.db-shm", std::string(32768, '\x7f')}}, "ok [built]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : Names(root_))
            if (name.rfind("store.db", 0) == 0)
                fs::remove(root_ / name);
        for (const auto& [name, bytes] : c.beside)
            Put(root_ / name, bytes);
        ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built")));
        EXPECT_EQ(StoreAsFound(Store()), c.expected);
        // And the store takes writes as ever.
        WriteAndDie(Store(), "next");
        const std::string found = StoreAsFound(Store());
        EXPECT_EQ(found.substr(0, 3), "ok ");
        EXPECT_NE(found.find(",next]"), std::string::npos) << found;
    }
}

// The store's file was linked, its log's name was lost: the file alone is the whole store.
TEST_F(NewStoreFileTest, StoreWithoutItsLogIsWhole)
{
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built")));
    fs::remove(Log());
    EXPECT_EQ(StoreAsFound(Store()), "ok [built]");
    WriteAndDie(Store(), "next");
    EXPECT_EQ(StoreAsFound(Store()), "ok [built,next]");
}

TEST_F(NewStoreFileTest, FailedBuildLeavesNothing)
{
    const std::function<bool(sqlite3*)> failing[] = {
        [](sqlite3*) { return false; },
        [](sqlite3* db) { return sqlite3_exec(db, "CREATE TABLE t(x); CREATE TABLE t(x)", nullptr, nullptr, nullptr) == SQLITE_OK; },
        // Built, but not through the log: there is no log to link with the store.
        [](sqlite3* db) { return sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr) == SQLITE_OK; },
        // Tables made before the log, one of them never written again: the log lacks its page, though it holds
        // as many frames as the file has pages.
        [](sqlite3* db) {
            return sqlite3_exec(db, "CREATE TABLE a(x); CREATE TABLE b(x); PRAGMA journal_mode=WAL;"
                                    " INSERT INTO a VALUES(1); INSERT INTO a VALUES(2); INSERT INTO a VALUES(3)",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
        },
    };
    const std::set<std::string> before = Names(root_);
    for (const auto& build : failing) {
        EXPECT_FALSE(win32::MakeNewStoreFile(Store().string(), build));
        EXPECT_EQ(Names(root_), before);
    }
}

// A store built ahead on another thread: the first make takes it, waiting for it when under way; one nobody takes
// leaves nothing, at exit too; a failed one is built again by the make.
TEST_F(NewStoreFileTest, AheadBuildIsTakenByTheFirstMake)
{
    std::atomic<bool> begun{false};
    const auto build = BuildWith("ahead");
    win32::MakeNewStoreFileAhead(Store().string(), [&](sqlite3* db) {
        begun = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return build(db);
    });
    while (!begun)
        std::this_thread::yield();
    EXPECT_EQ(Names(root_).count("store.db"), 0u);
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("here")));
    EXPECT_EQ(StoreAsFound(Store()), "ok [ahead]");
    for (const auto& name : Names(root_))
        EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
    WriteAndDie(Store(), "next");
    EXPECT_EQ(StoreAsFound(Store()), "ok [ahead,next]");
}

// The step after the build runs on the builder's thread and may take the build itself; with a store already
// there it still runs, and nothing is built.
TEST_F(NewStoreFileTest, StepAfterAheadBuildRunsOnTheBuildersThread)
{
    for (const bool storeThere : {false, true}) {
        SCOPED_TRACE(storeThere ? "store there" : "fresh");
        if (storeThere)
            ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("before")));
        std::thread::id builder, stepper;
        bool linked = false;
        std::atomic<bool> stepped{false};
        win32::MakeNewStoreFileAhead(
            Store().string(),
            [&](sqlite3* db) {
                builder = std::this_thread::get_id();
                return BuildWith("ahead")(db);
            },
            [&] {
                stepper = std::this_thread::get_id();
                linked = win32::MakeNewStoreFile(Store().string(), BuildWith("step"));
                stepped = true;
            });
        // Finishing drops what has not begun (the process is ending): here the step is waited for first.
        while (!stepped)
            std::this_thread::yield();
        win32::FinishStoreFilesAhead();
        EXPECT_NE(stepper, std::thread::id());
        EXPECT_NE(stepper, std::this_thread::get_id());
        EXPECT_EQ(linked, !storeThere);
        EXPECT_EQ(builder, storeThere ? std::thread::id() : stepper);
        EXPECT_EQ(StoreAsFound(Store()), storeThere ? "ok [before]" : "ok [ahead]");
        for (const auto& name : Names(root_))
            EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
        fs::remove(Store());
        fs::remove(Store().string() + "-wal");
        fs::remove(Store().string() + "-shm");
    }
}

TEST_F(NewStoreFileTest, AheadBuildNobodyTakesLeavesNothing)
{
    const std::set<std::string> before = Names(root_);
    win32::MakeNewStoreFileAhead(Store().string(), BuildWith("ahead"));
    win32::FinishStoreFilesAhead();
    EXPECT_EQ(Names(root_), before);

    // A process that ends normally with a build nobody took.
    const pid_t pid = ::fork();
    if (pid == 0) {
        win32::MakeNewStoreFileAhead(Store().string(), BuildWith("ahead"));
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Names(root_), before);
}

TEST_F(NewStoreFileTest, AheadBuildThatFailedIsBuiltAgain)
{
    win32::MakeNewStoreFileAhead(Store().string(), [](sqlite3*) { return false; });
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("here")));
    EXPECT_EQ(StoreAsFound(Store()), "ok [here]");
    for (const auto& name : Names(root_))
        EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
}

TEST_F(NewStoreFileTest, AheadBuildGivesWayToAStoreMadeMeanwhile)
{
    win32::MakeNewStoreFileAhead(Store().string(), BuildWith("ahead"));
    sqlite3* other = nullptr;  // another process's store, made by its first open
    ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_TRUE(BuildWith("other")(other));
    sqlite3_close(other);
    EXPECT_FALSE(win32::MakeNewStoreFile(Store().string(), BuildWith("here")));
    win32::FinishStoreFilesAhead();
    EXPECT_EQ(StoreAsFound(Store()), "ok [other]");
    for (const auto& name : Names(root_))
        EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
}

// Side files of a build whose process died are removed by the next build; a live process's are its own.
TEST_F(NewStoreFileTest, SideFilesOfDeadBuildsAreRemoved)
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string deadBuild = "store.db.new-" + std::to_string(dead) + "-0";
    const std::string liveBuild = "store.db.new-" + std::to_string(::getppid()) + "-3";
    for (const std::string& name : {deadBuild, deadBuild + "-wal", liveBuild, liveBuild + "-wal",
                                    std::string("store.db.new-x-0"), std::string("other.db.new-") + std::to_string(dead) + "-0"})
        Put(root_ / name, "left");
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built")));
    const std::set<std::string> names = Names(root_);
    EXPECT_EQ(names.count(deadBuild), 0u);
    EXPECT_EQ(names.count(deadBuild + "-wal"), 0u);
    EXPECT_EQ(names.count(liveBuild), 1u);
    EXPECT_EQ(names.count(liveBuild + "-wal"), 1u);
    EXPECT_EQ(names.count("store.db.new-x-0"), 1u);
    EXPECT_EQ(names.count("other.db.new-" + std::to_string(dead) + "-0"), 1u);
}

} // namespace
