// The rows that stay where they were made and the nodes' block that lends its slack: rows read back in place
// across the block boundaries with and without a lent first block (short, exact, overflowing), each row destroyed
// once, and a slack that refuses what does not fit.
#include "engine/FeatureStore.h"
#include "engine/StableRows.h"
#include "feature/Feature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tests two containers by address: rows are remembered by pointer as they are made and compared
// with what the container returns later, so a moved row shows even when its text is intact. Each
// CountedRow adds to a shared counter when destroyed, which lets a test match rows made against
// rows destroyed once the container is gone. Lend counts only before the first row, and the lent
// memory must outlive the rows built in it. The FeatureStore test likewise uses node addresses to
// place the slack.
struct CountedRow {
    std::wstring text;
    int* destroyed = nullptr;
    ~CountedRow()
    {
        // A row has no counter until the test sets one after emplace_back, so the destructor must
        // accept null.
        if (destroyed != nullptr)
            ++*destroyed;
    }
};

TEST(StableRows, RowsStayInPlaceAcrossBlocksWithOrWithoutALentBlock)
{
    struct Case {
        const char* name;
        size_t rows;
        size_t lent;  // rows of the lent first block; 0 none
    };
    const Case cases[] = {
        {"none", 0, 0},
        {"one", 1, 0},
        {"the first block exactly", StableRows<CountedRow>::kFirstBlock, 0},
        {"one past the first block", StableRows<CountedRow>::kFirstBlock + 1, 0},
        {"thousands on the heap", 5161, 0},
        {"lent, the table fits", 5161, 5161},
        {"lent, exactly full then one more", 65, 64},
        {"lent, short: the rest on the heap", 5161, 100},
        {"lent one row", 40, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int destroyed = 0;
        // The extra alignof bytes leave std::align room to move the start forward and still fit
        // all the lent rows.
        std::vector<std::byte> lender(test.lent * sizeof(CountedRow) + alignof(CountedRow));
        void* lent = lender.data();
        size_t room = lender.size();
        lent = std::align(alignof(CountedRow), test.lent * sizeof(CountedRow), lent, room);
        {
            // The rows end with this inner block, before the counter is checked and while the
            // lender's memory is still alive.
            StableRows<CountedRow> rows;
            if (test.lent != 0)
                rows.Lend(lent, test.lent);
            std::vector<CountedRow*> made;
            for (size_t index = 0; index < test.rows; ++index) {
                CountedRow& row = rows.emplace_back();
                row.text = L"row " + std::to_wstring(index);
                row.destroyed = &destroyed;
                made.push_back(&row);
            }
            ASSERT_EQ(test.rows, rows.size());
            for (size_t index = 0; index < test.rows; ++index) {
                ASSERT_EQ(made[index], &rows[index]) << index;
                ASSERT_EQ(L"row " + std::to_wstring(index), rows[index].text);
            }
            if (test.lent != 0 && test.rows != 0) {
                EXPECT_EQ(lent, static_cast<void*>(&rows[0])) << "the first rows lie in the lent block";
                // Checks the last row in the lent block: with 5161 rows and 100 lent, row 99 must
                // lie at lent + 99. With 65 rows and 64 lent, it is row 63, and row 64 goes
                // elsewhere.
                EXPECT_EQ(static_cast<CountedRow*>(lent) + std::min(test.rows, test.lent) - 1,
                          &rows[std::min(test.rows, test.lent) - 1]);
            }
        }
        EXPECT_EQ(static_cast<int>(test.rows), destroyed) << "each row destroyed once, the lent ones too";
    }
}

TEST(StableRows, ALateLendIsIgnored)
{
    StableRows<int> rows;
    rows.emplace_back() = 7;
    int lent[4] = {};
    // The first row already exists, so this block is refused and the next row must not land at its
    // start.
    rows.Lend(lent, 4);
    rows.emplace_back() = 8;
    EXPECT_EQ(7, rows[0]);
    EXPECT_EQ(8, rows[1]);
    EXPECT_NE(static_cast<void*>(lent), static_cast<void*>(&rows[1])) << "a lend after the first row changes nothing";
}

TEST(FeatureStore, SlackBeyondTheNodesIsLentOnceAndWithinTheBlock)
{
    struct Case {
        const char* name;
        size_t nodes;
        bool slack;
    };
    const Case cases[] = {
        {"a small tree stays on the heap: no slack", 100, false},
        {"thousands of nodes: slack after them", 5161, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FeatureStore store;
        store.Reserve(test.nodes);
        std::vector<CFeature*> nodes;
        for (size_t n = 0; n < test.nodes; ++n)
            nodes.push_back(store.Make());
        void* first = store.TakeSlack(1000);
        if (!test.slack) {
            EXPECT_EQ(nullptr, first);
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer build keeps the nodes on the heap";
#endif
        ASSERT_NE(nullptr, first);
        // One past the last node made; the slack may begin here or later, but never inside a node.
        const auto* end = reinterpret_cast<const std::byte*>(nodes.back() + 1);
        EXPECT_LE(end, static_cast<const std::byte*>(first)) << "the slack lies past the last node";
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t));
        void* second = store.TakeSlack(24);
        ASSERT_NE(nullptr, second);
        // The first 1000 bytes are spoken for, so the second piece must start behind them.
        EXPECT_LE(static_cast<std::byte*>(first) + 1000, static_cast<std::byte*>(second)) << "taken once";
        // 64 << 20 is 67108864 bytes; a request that does not fit gives nullptr.
        EXPECT_EQ(nullptr, store.TakeSlack(size_t(64) << 20)) << "more than the block's pages hold";
        // The slack is writable to its end of a whole page.
        std::fill_n(static_cast<std::byte*>(second), 24, std::byte{0x5a});
    }
}

}  // namespace
