// Toolbox lists (positions from 1) and white-space helpers.
#include <cstring>

#include "test_support.h"

namespace tpx::testing {
namespace {

struct PortItem {   // a record led by its int key, as the terminal's port list
    int port;
    int control;
    char label[256];
    int state;
    int dimmed;
};

// Value-initialising the record zeroes the fields not set here; `label` must fit in 256 bytes with
// its terminator, since strcpy checks no length.
PortItem Item(int port, const char* label) {
    PortItem p{};
    p.port = port;
    std::strcpy(p.label, label);
    return p;
}

TEST(Lists, RecordsKeepTheirBytesAndPositionsCountFromOne) {
    ListType list = ListCreate(sizeof(PortItem));
    ASSERT_NE(list, nullptr);
    PortItem a = Item(12, "(COM12) USB"), b = Item(3, "(COM3) Serial"), c = Item(7, "(COM7) pty");
    ASSERT_EQ(ListInsertItem(list, &a, END_OF_LIST), 1);
    ASSERT_EQ(ListInsertItem(list, &b, END_OF_LIST), 1);
    // Going in at the front moves the other two back: the order is now 7, 12, 3, which puts key 3
    // at position 3.
    ASSERT_EQ(ListInsertItem(list, &c, FRONT_OF_LIST), 1);
    EXPECT_EQ(ListNumItems(list), 3u);
    int key = 3;
    // The key is a bare int, not a whole record, so the comparison may read no more than a
    // record's leading int.
    EXPECT_EQ(ListFindItem(list, &key, FRONT_OF_LIST, IntCompare), 3u);
    key = 99;
    EXPECT_EQ(ListFindItem(list, &key, FRONT_OF_LIST, IntCompare), 0u);
    ListQuickSort(list, IntCompare);
    std::vector<int> order;
    for (size_t i = 1; i <= ListNumItems(list); ++i) {
        PortItem p;
        ASSERT_EQ(ListGetItem(list, &p, static_cast<long>(i)), 1);
        order.push_back(p.port);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 7, 12}));
    PortItem changed = Item(7, "(COM7) pty");
    changed.state = -1;
    // Position 2 holds port 7 after the sort; the replacement has the same port, so the list stays
    // in order.
    ASSERT_EQ(ListReplaceItem(list, &changed, 2), 1);
    PortItem back;
    ListGetItem(list, &back, 2);
    EXPECT_EQ(back.state, -1);
    EXPECT_STREQ(back.label, "(COM7) pty");
    ListGetItem(list, &back, END_OF_LIST);
    EXPECT_EQ(back.port, 12);
    // Three records are held, so position 4 is past the last and the call reports 0 instead of 1.
    EXPECT_EQ(ListGetItem(list, &back, 4), 0);
    EXPECT_EQ(ListReplaceItem(list, &back, 0 - 5), 0);
    EXPECT_EQ(ListInsertItem(list, &back, 5), 0);
    ListClear(list);
    EXPECT_EQ(ListNumItems(list), 0u);
    EXPECT_EQ(ListGetItem(list, &back, END_OF_LIST), 0);
    ListDispose(list);
}

TEST(WhiteSpace, TrimmedInPlaceAndSkipped) {
    struct Case {
        const char *in, *trimmed;
    };
    const Case cases[] = {{" 0123 ", "0123"}, {"\t\r\nx y\t", "x y"}, {"   ", ""}, {"", ""}, {"abc", "abc"}};
    for (const Case& c : cases) {
        // Trimming writes into its argument, so each literal is first copied to a writable buffer.
        char buf[32];
        std::strcpy(buf, c.in);
        RemoveSurroundingWhiteSpace(buf);
        EXPECT_STREQ(buf, c.trimmed) << '"' << c.in << '"';
    }
    EXPECT_STREQ(SkipWhiteSpace("  \tREADY "), "READY ");
}

}  // namespace
}  // namespace tpx::testing
