// A new store made in one piece, and what it finds beside its place when an earlier run crashed at any instant:
// the store that comes out is always whole (SQLite's own check), and is the new build or the whole earlier store.
#include "platform/win32/new_store_file.h"

#include "platform/win32/registry_store.h"
#include "platform/win32/store_image.h"
#include "machine_root.h"
#include "testing/store_image_check.h"

#include <sqlite3.h>

#include <algorithm>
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
#include <csignal>
#include <sys/resource.h>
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

// A one-column answer, its rows joined by commas.
std::string Answer(sqlite3* db, const char* sql)
{
    std::string rows = testing_support::Answers(db, sql);
    if (!rows.empty() && rows.back() == '\n')
        rows.pop_back();
    std::replace(rows.begin(), rows.end(), '\n', ',');
    return rows;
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

// The image of a build, as the program's build takes it: the bytes of a store that build made.
struct TestImage {
    std::string file, log;
    std::vector<uint32_t> fileStamps, logStamps;
    win32::StoreImage image() const
    {
        return {{reinterpret_cast<const unsigned char*>(file.data()), file.size()},
                {reinterpret_cast<const unsigned char*>(log.data()), log.size()}, fileStamps, logStamps};
    }
};

class NewStoreFileTest : public MachineRootTest {
protected:
    fs::path Store() const { return root_ / "store.db"; }
    TestImage ImageOf(const std::function<bool(sqlite3*)>& build)
    {
        const fs::path folder = root_ / "image";
        fs::create_directories(folder);
        EXPECT_TRUE(win32::MakeNewStoreFile((folder / "store.db").string(), build));
        TestImage image{Bytes(folder / "store.db"), Bytes(folder / "store.db-wal"), {}, {}};
        fs::remove_all(folder);
        return image;
    }
    fs::path Log() const { return root_ / "store.db-wal"; }
    // The log of an earlier store on this place, with one write after the build, as a crash leaves it when the
    // store's own name was lost and its log's was not.
    std::string EarlierLog(const win32::StoreImage* image = nullptr)
    {
        const fs::path earlier = root_ / "earlier";
        fs::create_directories(earlier);
        EXPECT_TRUE(win32::MakeNewStoreFile((earlier / "store.db").string(), BuildWith("earlier"), image));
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
    // The build's image (a store written from it and one built at run time are the same) is written instead of
    // building whenever it is given: each crash case holds for both.
    const TestImage built = ImageOf(BuildWith("built")), earlierBuilt = ImageOf(BuildWith("earlier"));
    const win32::StoreImage image = built.image(), earlierImage = earlierBuilt.image();
  for (const win32::StoreImage* made : {static_cast<const win32::StoreImage*>(nullptr), &image}) {
    SCOPED_TRACE(made ? "from the image" : "built");
    const std::string earlier = EarlierLog(made ? &earlierImage : nullptr);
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
        ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built"), made));
        EXPECT_EQ(StoreAsFound(Store()), c.expected);
        // And the store takes writes as ever.
        WriteAndDie(Store(), "next");
        const std::string found = StoreAsFound(Store());
        EXPECT_EQ(found.substr(0, 3), "ok ");
        EXPECT_NE(found.find(",next]"), std::string::npos) << found;
    }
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
        if (storeThere) {
            ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("before")));
        }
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

// The registry's image, from the program's build, writes the store its build makes at run time: the file byte
// for byte with the clock's time where the build wrote it, the log but for its salts and their checksums.
TEST_F(NewStoreFileTest, RegistryStoreFromItsImageIsTheStoreItsBuildMakes)
{
    ASSERT_FALSE(win32::kRegistryStoreImage.file.empty());
    const char* rows = "SELECT id, parent, name, fold, written FROM keys ORDER BY id; SELECT * FROM key_ids";
    for (const int64_t time : {int64_t{133801234567890123}, win32::kFileTimeUnixEpoch, int64_t{0x7FFFFFFFFFFFFFFF}}) {
        SCOPED_TRACE(time);
        const auto built = testing_support::MakeNewStoreAt(root_, "built.db", win32::BuildRegistryStore, nullptr,
                                                           time, rows);
        const auto image = testing_support::MakeNewStoreAt(root_, "image.db", win32::BuildRegistryStore,
                                                           &win32::kRegistryStoreImage, time, rows);
        const auto again = testing_support::MakeNewStoreAt(root_, "again.db", win32::BuildRegistryStore,
                                                           &win32::kRegistryStoreImage, time, rows);
        EXPECT_EQ(built.found.substr(0, 3), "ok\n");
        EXPECT_NE(built.found.find("|" + std::to_string(time) + "\n"), std::string::npos) << built.found;
        EXPECT_EQ(image.found, built.found);
        EXPECT_EQ(image.foundInLog, built.found);
        EXPECT_TRUE(image.file == built.file);
        EXPECT_TRUE(testing_support::LogWithoutSalts(image.log) == testing_support::LogWithoutSalts(built.log));
        // Each store's log has salts of its own, as SQLite gives each new log.
        EXPECT_NE(image.log.substr(16, 8), again.log.substr(16, 8));
        for (const char* name : {"built.db", "image.db", "again.db"})
            for (const char* end : {"", "-wal"})
                fs::remove(root_ / (std::string(name) + end));
    }
    // A time SQLite stores in fewer bytes than the image holds: the build makes that store.
    const auto built =
        testing_support::MakeNewStoreAt(root_, "built.db", win32::BuildRegistryStore, nullptr, 1000, rows);
    const auto image = testing_support::MakeNewStoreAt(root_, "image.db", win32::BuildRegistryStore,
                                                       &win32::kRegistryStoreImage, 1000, rows);
    EXPECT_EQ(image.found, built.found);
    EXPECT_TRUE(image.file == built.file);
}

// The first write after the store is made from its image appends to the log (no new header, no sync of one), and a
// process that opens the store meanwhile, before anything is written, finds it whole.
TEST_F(NewStoreFileTest, StoreFromAnImageTakesWritesAfterItsLog)
{
    const TestImage built = ImageOf(BuildWith("built"));
    const win32::StoreImage image = built.image();
    ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("not used"), &image));
    const std::string log = Bytes(Log());
    ASSERT_EQ(log.size(), built.log.size());
    // A reader that ends without closing (one that closes last checkpoints the log away).
    const pid_t reader = ::fork();
    if (reader == 0) {
        sqlite3* db = nullptr;
        ::_exit(sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                        Answer(db, "PRAGMA integrity_check") == "ok" && Answer(db, "SELECT x FROM t") == "built"
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    WriteAndDie(Store(), "next");
    const std::string after = Bytes(Log());
    EXPECT_EQ(after.substr(0, log.size()), log);
    EXPECT_GT(after.size(), log.size());
    EXPECT_EQ(StoreAsFound(Store()), "ok [built,next]");
}

// A damaged image, or one whose stamps the clock's time cannot fill, is not written: the build makes the store;
// a store that cannot be written at all is not made, and leaves nothing beside its place.
TEST_F(NewStoreFileTest, DamagedImageGivesWayToTheBuild)
{
    const TestImage good = ImageOf(BuildWith("image"));
    const size_t frame = 24 + 4096;
    struct Case {
        const char* what;
        std::function<void(TestImage&)> damage;
    } cases[] = {
        {"no file", [](TestImage& i) { i.file.clear(); }},
        {"a file cut inside a page", [](TestImage& i) { i.file.resize(i.file.size() - 100); }},
        {"no log", [](TestImage& i) { i.log.clear(); }},
        {"a log with its header only", [](TestImage& i) { i.log.resize(32); }},
        {"a log cut inside a frame", [&](TestImage& i) { i.log.resize(32 + frame + frame / 2); }},
        {"a log of page size 0", [](TestImage& i) { i.log.replace(8, 4, 4, '\0'); }},
        {"a stamp past the file", [](TestImage& i) { i.fileStamps = {static_cast<uint32_t>(i.file.size() - 4)}; }},
        {"a stamp past the log", [](TestImage& i) { i.logStamps = {static_cast<uint32_t>(i.log.size())}; }},
        // The test's clock reads 1970: SQLite would store that time in fewer bytes than a stamp holds.
        {"a stamp the time does not fill", [](TestImage& i) { i.fileStamps = {100}; }},
    };
    const std::set<std::string> before = Names(root_);
    const auto clock = win32::SetClock(std::make_shared<win32::ManualClock>(1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage damaged = good;
        c.damage(damaged);
        const win32::StoreImage image = damaged.image();
        ASSERT_TRUE(win32::MakeNewStoreFile(Store().string(), BuildWith("built"), &image));
        EXPECT_EQ(StoreAsFound(Store()), "ok [built]");
        for (const auto& name : Names(root_))
            EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
        fs::remove(Store());
        fs::remove(Log());
    }
    win32::SetClock(clock);

    // Files may not grow past a few bytes: neither the image nor the build can be written.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        const win32::StoreImage image = good.image();
        ::_exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                        !win32::MakeNewStoreFile(Store().string(), BuildWith("built"), &image)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Names(root_), before);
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
