// Opening packages built with wixl: persist modes, broken files, commit, primary keys and persistence.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;

namespace {

// Opens a small package through the MSI API, changes it, and then checks the file itself, by
// exporting tables with msiinfo or by opening it again. Each test builds its own package in a
// scratch folder, so it may rewrite or damage the file freely. The same file has two names here:
// package is the path for streams and msiinfo, packagePath the Windows form the API takes. Handles
// are often closed by the end of an inner block, because what the file holds afterwards is the
// point of the test.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spec.properties = {{"ALPHA", "one"}, {"BETA", "two"}};
        package = kovo_testing::BuildPackage(folder, "fixture.msi", spec);
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // package being there.
        ASSERT_FALSE(package.empty());
        packagePath = folder.WindowsPath("fixture.msi");
    }

    ScratchFolder folder{"database"};
    kovo_testing::PackageSpec spec;
    std::filesystem::path package;
    std::wstring packagePath;
};

TEST_F(DatabaseTest, OpensReadOnlyAndReadsTables)
{
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
    EXPECT_EQ(MsiGetDatabaseState(db), MSIDBSTATE_READ);
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"), std::vector<std::wstring>{L"one"});
    // Commit of a read-only database has nothing to write.
    EXPECT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
}

// A package rewritten in place while a handle still holds what was read of it: the next open reads the new bytes,
// whether the file grew or kept its size.
TEST_F(DatabaseTest, APackageRewrittenWhileAHandleIsOpenIsReadAgain)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // "uno" is as long as "one", so the first package can keep its size while its content changes.
    // A check of the file size alone would notice only the second case.
    const Case cases[] = {{"same size", "uno"}, {"larger", "a longer value than before"}};
    for (const auto& c : cases) {
        kovo_testing::PackageSpec other = spec;
        other.properties["ALPHA"] = c.value;
        const auto rewritten = kovo_testing::BuildPackage(folder, std::string("other-") + c.name + ".msi", other);
        ASSERT_FALSE(rewritten.empty());
        std::string bytes;
        {
            std::ifstream in(rewritten, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // This handle has to be opened and read before the rewrite and stay open past the second
        // open, or nothing read earlier would still be held.
        Handle held;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, held.out()), ERROR_SUCCESS);
        ASSERT_EQ(Rows(held, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"), std::vector<std::wstring>{L"one"}) << c.name;
        const std::string original = [&] {
            std::ifstream in(package, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        // Equal lengths of the values do not guarantee equal sizes of the built files, so the
        // condition this case depends on is checked.
        if (std::string(c.name) == "same size") {
            ASSERT_EQ(bytes.size(), original.size()) << "the case needs packages of one size";
        }
        {
            // Opening with in as well as out keeps the existing content; out alone would empty the
            // file first. Writing starts at the beginning, so the new package must be at least as
            // large as the old one, or old bytes would remain at the end. The block closes the
            // stream, which puts the bytes in the file before the next open.
            std::ofstream out(package, std::ios::binary | std::ios::in | std::ios::out);  // the same file, in place
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        Handle again;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, again.out()), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(Rows(again, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"),
                  std::vector<std::wstring>{std::wstring(c.value, c.value + std::strlen(c.value))}) << c.name;
        // The next round expects "one" again. Truncating is needed here because the longer value
        // may have made the file grow, and the stream is closed at the end of the round.
        std::ofstream restore(package, std::ios::binary | std::ios::trunc);
        restore.write(original.data(), static_cast<std::streamsize>(original.size()));
    }
}

TEST_F(DatabaseTest, BrokenFilesGiveClearErrors)
{
    std::string bytes;
    {
        std::ifstream in(package, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    folder.Write("empty.msi", "");
    folder.Write("text.msi", "this is not a database\n");
    folder.Write("truncated.msi", bytes.substr(0, bytes.size() / 3));
    std::string corrupt = bytes;
    // The first 512 bytes stay as they were, so the file still begins like a package. After that
    // every 97th byte is changed; XOR with a value other than zero never leaves a byte as it was.
    for (size_t i = 512; i < corrupt.size(); i += 97)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    folder.Write("corrupt.msi", corrupt);
    std::filesystem::create_directories(folder.Path() / "folder.msi");

    struct Case { const char* name; UINT answer; };
    // Paths that cannot be opened as a file give ERROR_OPEN_FAILED; files that open but hold no
    // complete package give ERROR_INSTALL_PACKAGE_INVALID. In each case the handle stays 0 and the
    // error record carries 2203.
    const Case cases[] = {
        {"missing.msi", ERROR_OPEN_FAILED},
        {"folder.msi", ERROR_OPEN_FAILED},
        {"empty.msi", ERROR_INSTALL_PACKAGE_INVALID},
        {"text.msi", ERROR_INSTALL_PACKAGE_INVALID},
        {"truncated.msi", ERROR_INSTALL_PACKAGE_INVALID},
    };
    for (const auto& c : cases) {
        Handle db;
        EXPECT_EQ(MsiOpenDatabaseW(folder.WindowsPath(c.name).c_str(), MSIDBOPEN_READONLY, db.out()), c.answer) << c.name;
        EXPECT_EQ(static_cast<MSIHANDLE>(db), 0u);
        EXPECT_EQ(msi_test::LastErrorNumber(), 2203) << c.name;
    }
    // A scrambled body may open or not, but must neither crash nor answer rows it cannot have.
    Handle db;
    UINT answer = MsiOpenDatabaseW(folder.WindowsPath("corrupt.msi").c_str(), MSIDBOPEN_READONLY, db.out());
    if (answer == ERROR_SUCCESS) {
        UINT queryAnswer = 0;
        // The rows and the answer are left unchecked because either outcome is allowed; the query
        // is there to make the damaged content be read.
        Rows(db, L"SELECT * FROM `Property`", 0, &queryAnswer);
    } else {
        EXPECT_EQ(answer, ERROR_INSTALL_PACKAGE_INVALID);
    }
}

TEST_F(DatabaseTest, TransactCommitWritesTheFile)
{
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        EXPECT_EQ(MsiGetDatabaseState(db), MSIDBSTATE_WRITE);
        // The values go in through a record, so the apostrophe in "it's three" needs no quoting in
        // the query text.
        Handle params(MsiCreateRecord(2));
        MsiRecordSetStringW(params, 1, L"GAMMA");
        MsiRecordSetStringW(params, 2, L"it's three");
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", params), ERROR_SUCCESS);
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }
    std::string exported = kovo_testing::ExportWithMsiinfo(package, "Property");
    EXPECT_NE(exported.find("GAMMA\tit's three\r\n"), std::string::npos) << exported;

    // Without a commit nothing reaches the file.
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"DELETE FROM `Property` WHERE `Property`='GAMMA'"), ERROR_SUCCESS);
    }
    // The whole export is compared, so the row must still be there and no other row may have
    // changed.
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "Property"), exported);
}

// libmsi never closes the files it reads or commits to: a process that opens many databases must not
// run out of descriptors.
TEST_F(DatabaseTest, OpeningAndCommittingLeavesNoDescriptorOpen)
{
    // Listing the directory takes a descriptor of its own, which is counted too. Both counts
    // include it, so it cancels out when they are compared.
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    Handle kept;  // a database that stays open keeps what it needs
    ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, kept.out()), ERROR_SUCCESS);
    const auto before = openDescriptors();
    // Even rounds open read-only, odd rounds open for writing and commit, ten of each. Every
    // handle closes at the end of its round, so the count must come back to exactly the same
    // number, not just stay small.
    for (int round = 0; round < 20; ++round) {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), round % 2 ? MSIDBOPEN_TRANSACT : MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
        EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"), std::vector<std::wstring>{L"one"});
        if (round % 2) {
            ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
        }
    }
    EXPECT_EQ(openDescriptors(), before);
    // Closing descriptors for the other handles must not take away what this one needs: it reads a
    // row it has not asked for before.
    EXPECT_EQ(Rows(kept, L"SELECT `Value` FROM `Property` WHERE `Property`='BETA'"), std::vector<std::wstring>{L"two"});
}

TEST_F(DatabaseTest, CreateAndOutputPathModes)
{
    std::wstring created = folder.WindowsPath("new.msi");
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(created.c_str(), MSIDBOPEN_CREATEDIRECT, db.out()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Things` (`Key` CHAR(20) NOT NULL, `Count` SHORT PRIMARY KEY `Key`)"), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Things` (`Key`, `Count`) VALUES ('a', 3)"), ERROR_SUCCESS);
    }  // direct mode: written when the handle closes
    // The export has three heading lines, with the column names, the column types, and the table
    // with its key, followed by the rows. The lower-case s20 is the CHAR(20) NOT NULL column; the
    // capital in I2 marks a SHORT that may be null.
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(folder.Path() / "new.msi", "Things"), "Key\tCount\r\ns20\tI2\r\nThings\tKey\r\na\t3\r\n");

    // An output path as persist mode: the source stays as it was, the copy gets the change.
    std::wstring copy = folder.WindowsPath("copy.msi");
    // Taken before the open, so that the source can be compared after the commit has gone to the
    // copy.
    std::string before = kovo_testing::ExportWithMsiinfo(package, "Property");
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), copy.c_str(), db.out()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"UPDATE `Property` SET `Value`='changed' WHERE `Property`='ALPHA'"), ERROR_SUCCESS);
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "Property"), before);
    EXPECT_NE(kovo_testing::ExportWithMsiinfo(folder.Path() / "copy.msi", "Property").find("ALPHA\tchanged\r\n"), std::string::npos);
}

TEST_F(DatabaseTest, PrimaryKeysAndPersistence)
{
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
    Handle keys;
    ASSERT_EQ(MsiDatabaseGetPrimaryKeysW(db, L"FeatureComponents", keys.out()), ERROR_SUCCESS);
    // Field 0 holds the table name and is not part of the count, so two key columns give 2 with
    // the names in fields 1 and 2.
    EXPECT_EQ(MsiRecordGetFieldCount(keys), 2u);
    EXPECT_EQ(msi_test::FieldText(keys, 0), L"FeatureComponents");
    EXPECT_EQ(msi_test::FieldText(keys, 1), L"Feature_");
    EXPECT_EQ(msi_test::FieldText(keys, 2), L"Component_");
    EXPECT_EQ(MsiDatabaseGetPrimaryKeysW(db, L"NoSuchTable", keys.out()), ERROR_INVALID_TABLE);

    EXPECT_EQ(MsiDatabaseIsTablePersistentW(db, L"Property"), MSICONDITION_TRUE);
    EXPECT_EQ(MsiDatabaseIsTablePersistentW(db, L"NoSuchTable"), MSICONDITION_NONE);
    // Every column is marked TEMPORARY, which makes the table temporary and lets a read-only
    // database take it. HOLD keeps it in memory once the query is done, so the next line can still
    // find it.
    ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Scratch` (`K` CHAR(10) NOT NULL TEMPORARY, `V` LONG TEMPORARY PRIMARY KEY `K`) HOLD"), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseIsTablePersistentW(db, L"Scratch"), MSICONDITION_FALSE);
    // The four answers differ: true for a stored table, false for a temporary one, none for a
    // missing one and error for a bad handle.
    EXPECT_EQ(MsiDatabaseIsTablePersistentW(0, L"Property"), MSICONDITION_ERROR);
}

// A damaged package whose _Tables names "Up'rade", a table the file lacks (found by the open harness): asked for
// its keys, libmsi reports an error and hands back an uninitialised pointer, which is neither read nor released.
// What the pointer holds is whatever the stack held, so a run shows the fault only when that was not null.
TEST(DamagedDatabase, AViewOnATableTheFileLacksTrustsNoKeysLibmsiFailedToRead)
{
    // Static, so that the lambda can use it without a capture; only a lambda without captures
    // converts to the plain function pointer GLib takes.
    static std::atomic<int> criticals{0};
    const auto count = [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; };
    // GLib looks up handlers by log domain, so the default domain and GLib-GObject each need their
    // own.
    const guint own = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, count, nullptr);
    const guint objects = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_CRITICAL, count, nullptr);
    ScratchFolder folder{"missing-table"};
    std::filesystem::copy_file(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "fixtures/table-listed-but-missing.msi",
                               folder.Path() / "damaged.msi");
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("damaged.msi").c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
    Handle view;
    const UINT opened = MsiDatabaseOpenViewW(db, L"SELECT * FROM `Up'rade`", view.out());
    // The handlers are removed before the checks, so they no longer count messages from later
    // tests in this process.
    g_log_remove_handler(nullptr, own);
    g_log_remove_handler("GLib-GObject", objects);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(criticals.load(), 0);
}

TEST(MsiHandles, SeveralThreadsCreateAndClose)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, t] {
            // The value is different for every thread and round: i stays below 2000, so thread 3
            // in round 5 writes 30005 and no other thread writes that. A record shared between two
            // threads by mistake could then show as a wrong number. Failures are counted in an
            // atomic and checked once, after the joins.
            for (int i = 0; i < 2000; ++i) {
                MSIHANDLE r = MsiCreateRecord(1);
                if (r == 0 || MsiRecordSetInteger(r, 1, t * 10000 + i) != ERROR_SUCCESS || MsiRecordGetInteger(r, 1) != t * 10000 + i ||
                    MsiCloseHandle(r) != ERROR_SUCCESS)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MsiHandles, CloseAllCountsWhatWasOpen)
{
    // Clears whatever earlier tests left open, so that the count below is exactly the two records
    // made here.
    MsiCloseAllHandles();
    // Plain MSIHANDLE values are used because MsiCloseAllHandles does the closing and the test
    // then tries a closed one again. That gives an error, while closing 0 succeeds.
    MSIHANDLE a = MsiCreateRecord(1), b = MsiCreateRecord(2);
    EXPECT_NE(a, b);
    EXPECT_EQ(MsiCloseAllHandles(), 2u);
    EXPECT_EQ(MsiCloseHandle(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiCloseHandle(0), ERROR_SUCCESS);
}

} // namespace
