// Record lists of the toolbox: fixed-size items, positions from 1.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/tpxrte/tpx_toolbox.h"

// Implements a list of equally sized records whose contents it treats as raw bytes. Items are
// copied in and out, so the caller's memory is never kept. Positions count from 1, with special
// values for front and end, and are turned into vector indexes before use. The functions that
// change or fetch an item return 1 on success and 0 on failure. Searching and sorting leave the
// meaning of the bytes to a comparison function from the caller.
struct TpxList {
    size_t itemSize;
    std::vector<std::vector<unsigned char>> items;
};

namespace {

// 0-based index for an existing item, or -1.
long Existing(ListType l, long position) {
    long n = static_cast<long>(l->items.size());
    // In an empty list this gives -1, which is already the answer for "no such item".
    if (position == END_OF_LIST) return n - 1;
    if (position == FRONT_OF_LIST) return n > 0 ? 0 : -1;
    return position >= 1 && position <= n ? position - 1 : -1;
}

}  // namespace

extern "C" {

ListType ListCreate(size_t itemSize) {
    if (itemSize == 0) return nullptr;
    // Running out of memory here gives null, as an item size of 0 does. The caller releases the
    // list with ListDispose.
    return new (std::nothrow) TpxList{itemSize, {}};
}

void ListDispose(ListType list) { delete list; }

int ListInsertItem(ListType list, const void* item, long position) {
    if (!list || !item) return 0;
    long n = static_cast<long>(list->items.size());
    // Inserting allows one position more than the other calls: with 3 items, position 4 gives
    // index 3 and appends, and position 5 is refused.
    long at = position == END_OF_LIST ? n : position == FRONT_OF_LIST ? 0 : position - 1;
    if (at < 0 || at > n) return 0;
    const auto* bytes = static_cast<const unsigned char*>(item);
    // Reads exactly itemSize bytes from item, so the caller's record must be at least that long.
    list->items.emplace(list->items.begin() + at, bytes, bytes + list->itemSize);
    return 1;
}

int ListReplaceItem(ListType list, const void* item, long position) {
    if (!list || !item) return 0;
    long i = Existing(list, position);
    if (i < 0) return 0;
    std::memcpy(list->items[i].data(), item, list->itemSize);
    return 1;
}

int ListGetItem(ListType list, void* item, long position) {
    if (!list || !item) return 0;
    long i = Existing(list, position);
    if (i < 0) return 0;
    std::memcpy(item, list->items[i].data(), list->itemSize);
    return 1;
}

int ListRemoveItem(ListType list, void* item, long position) {
    if (!list) return 0;
    long i = Existing(list, position);
    if (i < 0) return 0;
    // The item is copied out before it is erased; a null item just discards it.
    if (item) std::memcpy(item, list->items[i].data(), list->itemSize);
    list->items.erase(list->items.begin() + i);
    return 1;
}

size_t ListNumItems(ListType list) { return list ? list->items.size() : 0; }

// Returns the position from 1, or 0 if nothing matches. To find further matches, start again at
// the last result plus 1.
size_t ListFindItem(ListType list, const void* item, long startPosition, CompareFunction compare) {
    if (!list || !item || !compare) return 0;
    // Both special positions mean a search from the first item.
    long from = startPosition == FRONT_OF_LIST || startPosition == END_OF_LIST ? 1 : startPosition;
    if (from < 1) return 0;
    for (size_t i = static_cast<size_t>(from - 1); i < list->items.size(); ++i)
        if (compare(item, list->items[i].data()) == 0) return i + 1;
    return 0;
}

void ListQuickSort(ListType list, CompareFunction compare) {
    if (!list || !compare) return;
    // Items that compare equal keep their order, so sorting by a second key first and the main key
    // afterwards works.
    std::stable_sort(list->items.begin(), list->items.end(),
                     [&](const auto& a, const auto& b) { return compare(a.data(), b.data()) < 0; });
}

void ListClear(ListType list) {
    if (list) list->items.clear();
}

int IntCompare(const void* a, const void* b) {
    int x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    // Compares instead of subtracting, because x - y can overflow for values far apart.
    return x < y ? -1 : x > y ? 1 : 0;
}

int DoubleCompare(const void* a, const void* b) {
    double x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // extern "C"
