// Rows fetched one after another: a view fills the storage of a row the caller has closed again, so nothing
// of a closed row (its texts, its changes, its handle) may reach the next one, and rows still open keep theirs.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

using kovo_testing::ScratchFolder;
using msi_test::FieldText;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;

namespace {

// Texts that shrink, grow, vanish and leave ASCII from one row to the next; a nullable integer column.
class FetchedRowsTest : public ::testing::Test {
protected:
    // Fills the table in the order the tests expect to fetch it. Nothing is committed: the views
    // run on the same database handle and see the rows anyway.
    void SetUp() override
    {
        package = kovo_testing::BuildPackage(folder, "rows.msi");
        ASSERT_FALSE(package.empty());
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("rows.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        // `V` and `M` lack NOT NULL, so row b can leave both of them null.
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Words` (`K` CHAR(20) NOT NULL, `V` CHAR(60), `N` SHORT NOT NULL, "
                                    L"`M` SHORT PRIMARY KEY `K`)"),
                  ERROR_SUCCESS);
        struct Row { const wchar_t* key; const wchar_t* value; int n; int m; };
        const Row rows[] = {
            {L"a", L"a fairly long value that needs storage of its own", 1, 10},
            {L"b", nullptr, 2, MSI_NULL_INTEGER},
            {L"c", L"\u00fcberschrift \u2013 non-ASCII", 3, -7},
            {L"d", L"x", 4, 0},
        };
        for (const Row& row : rows) {
            // Fields 1 to 4 stand for the four question marks in order. A null text pointer or
            // MSI_NULL_INTEGER leaves the field null, which is how row b gets its gaps.
            Handle values(MsiCreateRecord(4));
            MsiRecordSetStringW(values, 1, row.key);
            MsiRecordSetStringW(values, 2, row.value);
            MsiRecordSetInteger(values, 3, row.n);
            MsiRecordSetInteger(values, 4, row.m);
            ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Words` (`K`, `V`, `N`, `M`) VALUES (?, ?, ?, ?)", values),
                      ERROR_SUCCESS);
        }
    }

    void OpenView()
    {
        ASSERT_EQ(MsiDatabaseOpenViewW(db, kQuery, view.out()), ERROR_SUCCESS);
        ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    }

    // A null field reads as empty text, so row b comes out as "b||2|". Tests that must tell null
    // from empty ask MsiRecordIsNull.
    static std::wstring Line(MSIHANDLE row)
    {
        return FieldText(row, 1) + L"|" + FieldText(row, 2) + L"|" + FieldText(row, 3) + L"|" + FieldText(row, 4);
    }

    // Sorting by `N`, which runs from 1 to 4, fixes the order: the first fetch is row a, the
    // second row b.
    static constexpr const wchar_t* kQuery = L"SELECT `K`, `V`, `N`, `M` FROM `Words` ORDER BY `N`";
    // The same rows as Rows() gives them, with tabs between the fields where Line() puts bars.
    const Lines all{L"a\ta fairly long value that needs storage of its own\t1\t10", L"b\t\t2\t",
                    L"c\t\u00fcberschrift \u2013 non-ASCII\t3\t-7", L"d\tx\t4\t0"};

    ScratchFolder folder{"fetched-rows"};
    std::filesystem::path package;
    Handle db, view;
};

TEST_F(FetchedRowsTest, RowsClosedOneByOneReadWhole)
{
    EXPECT_EQ(Rows(db, kQuery), all);
    EXPECT_EQ(Rows(db, kQuery), all) << "a second view on the same rows";
}

TEST_F(FetchedRowsTest, RowsHeldOpenKeepTheirValues)
{
    OpenView();
    // All four rows are open at once, so no fetch finds a closed row whose storage it could take.
    // They are read only after the last fetch, when an overwritten row would show.
    Handle rows[4];
    for (Handle& row : rows)
        ASSERT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS);
    EXPECT_EQ(Line(rows[3]) + Line(rows[2]) + Line(rows[1]) + Line(rows[0]),
              L"d|x|4|0" L"c|\u00fcberschrift \u2013 non-ASCII|3|-7" L"b||2|" L"a|a fairly long value that needs storage of its own|1|10");
    EXPECT_TRUE(MsiRecordIsNull(rows[1], 2));
    EXPECT_TRUE(MsiRecordIsNull(rows[1], 4));
    EXPECT_EQ(MsiRecordGetInteger(rows[2], 4), -7);
}

TEST_F(FetchedRowsTest, AClosedRowsHandleNeverReadsTheNextRow)
{
    OpenView();
    // A bare handle rather than a Handle, because the test closes it itself and goes on using the
    // number afterwards.
    MSIHANDLE first = 0;
    ASSERT_EQ(MsiViewFetch(view, &first), ERROR_SUCCESS);
    EXPECT_EQ(FieldText(first, 1), L"a");
    ASSERT_EQ(MsiCloseHandle(first), ERROR_SUCCESS);
    Handle second;
    ASSERT_EQ(MsiViewFetch(view, second.out()), ERROR_SUCCESS);
    // Even if the second row takes over the first one's storage, it needs a new number; with the
    // old one, `first` would quietly read row b.
    EXPECT_NE(static_cast<MSIHANDLE>(second), first);
    EXPECT_EQ(Line(second), L"b||2|");
    wchar_t text[8];
    DWORD length = 8;
    EXPECT_EQ(MsiRecordGetStringW(first, 1, text, &length), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiRecordGetFieldCount(first), static_cast<UINT>(-1));
    EXPECT_EQ(MsiRecordSetStringW(first, 1, L"z"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiCloseHandle(first), ERROR_INVALID_HANDLE);
    // Read once more because the calls in between tried to write to and close the stale handle,
    // and neither may have reached the open row.
    EXPECT_EQ(Line(second), L"b||2|");
}

TEST_F(FetchedRowsTest, ChangesToAClosedRowLeaveNothingBehind)
{
    OpenView();
    MSIHANDLE first = 0;
    ASSERT_EQ(MsiViewFetch(view, &first), ERROR_SUCCESS);
    // Field 0 holds a record's format template and is not filled by the query. A fetch that
    // rewrote only the four columns would leave this text behind.
    MsiRecordSetStringW(first, 0, L"[1] template");
    MsiRecordSetStringW(first, 1, L"changed-key");
    MsiRecordSetStringW(first, 2, L"changed value");
    ASSERT_EQ(MsiCloseHandle(first), ERROR_SUCCESS);

    Handle second;
    ASSERT_EQ(MsiViewFetch(view, second.out()), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(second, 0));
    EXPECT_EQ(Line(second), L"b||2|");
    // The row's own keys go with an update: only row b changes.
    MsiRecordSetStringW(second, 2, L"now set");
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, second), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, kQuery), (Lines{all[0], L"b\tnow set\t2\t", all[2], all[3]}));
    // Reads the row back from the table into the same record, which shows that the record still
    // knows which row it belongs to after the update.
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_REFRESH, second), ERROR_SUCCESS);
    EXPECT_EQ(Line(second), L"b|now set|2|");
}

// Runs tasks on a thread of its own, one at a time, each waited for.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker()
    {
        // An empty function tells the loop to end. The queue is first in, first out, so tasks
        // posted earlier still run before the join returns.
        Post(nullptr);
        thread_.join();
    }
    template <class F>
    auto Run(F task) -> decltype(task())
    {
        // A packaged_task cannot be copied, while std::function needs something that can, so the
        // queue gets a lambda that refers to it. get() waits for the result and passes on an
        // exception the task threw.
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        Post([&packaged] { packaged(); });
        return result.get();
    }

private:
    void Post(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push(std::move(task));
        ready_.notify_one();
    }
    void Loop()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            // The condition is tested before waiting, so a task posted before the thread got here
            // is not missed, and a wakeup with nothing queued goes back to waiting.
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop();
            // Released before the task runs, so that Post does not have to wait for a long task.
            lock.unlock();
            if (!task)
                return;
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::queue<std::function<void()>> tasks_;
    // Declared last because members are initialized in this order: the thread starts in the
    // constructor and uses the mutex, the condition and the queue at once.
    std::thread thread_;
};

TEST_F(FetchedRowsTest, ARowClosedOnAnotherThreadIsClosedForTheReader)
{
    OpenView();
    Worker reader;
    MSIHANDLE first = 0;
    ASSERT_EQ(MsiViewFetch(view, &first), ERROR_SUCCESS);
    EXPECT_EQ(reader.Run([first] { return FieldText(first, 1); }), L"a");
    ASSERT_EQ(MsiCloseHandle(first), ERROR_SUCCESS);
    // Reading on the other thread before the close gave it a chance to remember the record; it
    // must still learn that the handle is gone.
    EXPECT_EQ(reader.Run([first] { return MsiRecordGetFieldCount(first); }), static_cast<UINT>(-1));

    // The reader still read the closed row last: the next row is a record of its own.
    Handle second;
    ASSERT_EQ(MsiViewFetch(view, second.out()), ERROR_SUCCESS);
    // The tasks take the plain number, so `second` stays with this thread while the reader closes
    // the record behind it.
    const MSIHANDLE next = second;
    EXPECT_EQ(reader.Run([next] { return Line(next); }), L"b||2|");
    EXPECT_EQ(reader.Run([next] { return MsiCloseHandle(next); }), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(MsiRecordGetFieldCount(next), static_cast<UINT>(-1));
    second.out();  // the reader closed it
    Handle third;
    // The view goes on to row c although the previous row was closed on another thread.
    ASSERT_EQ(MsiViewFetch(view, third.out()), ERROR_SUCCESS);
    EXPECT_EQ(Line(third), L"c|\u00fcberschrift \u2013 non-ASCII|3|-7");
}

} // namespace
