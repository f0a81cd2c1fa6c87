/*
 * Keeps the keys in one flat vector, where each entry holds the index of its parent and a hive's
 * top holds kTop instead. An id is just an encoded index, so keys are only appended: erasing or
 * reordering single entries would make ids already handed out name other keys. Lookups find
 * nothing until Start has pushed the tops. Find and Make walk down by folded name, while EnumKey,
 * QueryInfo and PathOf work from the parent links.
 */
#include "platform/win32/registry_store_absent.h"

#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <algorithm>

namespace win32 {

void AbsentStore::Start(const std::vector<std::wstring>& hives, int64_t now)
{
    if (!keys_.empty())
        return;
    for (const std::wstring& hive : hives) {
        std::string utf8, fold;
        EncodeRegName(hive, utf8, fold);
        keys_.push_back({kTop, hive, fold, now});
    }
}

size_t AbsentStore::IndexOf(RegKeyId id) const
{
    if (!Names(id))
        return SIZE_MAX;
    // Reverses IdOf: index 2 has id -3, and -(-3 + 1) is 2 again. Adding 1 before negating keeps
    // the lowest int64_t from overflowing.
    const auto index = static_cast<size_t>(-(id + 1));
    return index < keys_.size() ? index : SIZE_MAX;
}

size_t AbsentStore::Child(size_t parent, const std::string& fold) const
{
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].parent == parent && keys_[i].fold == fold)
            return i;
    return SIZE_MAX;
}

LONG AbsentStore::HiveRoot(std::wstring_view hive, RegKeyId& id) const
{
    std::string utf8, fold;
    if (!EncodeRegName(hive, utf8, fold))
        return ERROR_INVALID_PARAMETER;
    const size_t top = Child(kTop, fold);
    if (top == SIZE_MAX)
        return ERROR_REGISTRY_CORRUPT;  // as a store without that hive's top
    id = IdOf(top);
    return ERROR_SUCCESS;
}

LONG AbsentStore::Exists(RegKeyId id) const
{
    return IndexOf(id) == SIZE_MAX ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LONG AbsentStore::Find(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id) const
{
    const size_t from = IndexOf(parent);
    if (from == SIZE_MAX)
        return ERROR_KEY_DELETED;
    size_t current = from;
    std::string utf8, fold;
    for (const std::wstring& name : path) {
        if (!EncodeRegName(name, utf8, fold))
            return ERROR_INVALID_PARAMETER;
        // A miss must return here: SIZE_MAX is also kTop, so going on would look for the next name
        // among the hive tops.
        if ((current = Child(current, fold)) == SIZE_MAX)
            return ERROR_FILE_NOT_FOUND;
    }
    id = IdOf(current);
    return ERROR_SUCCESS;
}

LONG AbsentStore::Make(RegKeyId parent, const std::vector<std::wstring>& path, int64_t now, RegKeyId& id)
{
    size_t current = IndexOf(parent);
    if (current == SIZE_MAX)
        return ERROR_KEY_DELETED;
    std::vector<std::string> folds(path.size());
    std::string utf8;
    // Every name is encoded before the first key is pushed, so a bad last name cannot leave its
    // parents behind.
    for (size_t i = 0; i < path.size(); ++i)
        if (!EncodeRegName(path[i], utf8, folds[i]))
            return ERROR_INVALID_PARAMETER;  // nothing made
    for (size_t i = 0; i < path.size(); ++i) {
        const size_t child = Child(current, folds[i]);
        if (child != SIZE_MAX) {
            current = child;
            continue;
        }
        keys_.push_back({current, path[i], folds[i], now});
        // The parent is reached by index because push_back may have moved the entries.
        keys_[current].written = now;
        current = keys_.size() - 1;
    }
    id = IdOf(current);
    return ERROR_SUCCESS;
}

LONG AbsentStore::EnumKey(RegKeyId key, DWORD index, std::wstring& name, int64_t& lastWrite) const
{
    const size_t parent = IndexOf(key);
    if (parent == SIZE_MAX)
        return ERROR_KEY_DELETED;
    std::vector<const Key*> children;
    for (const Key& k : keys_)
        if (k.parent == parent)
            children.push_back(&k);
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    // Order follows the folded name, not creation. Siblings never share a fold, since Make reuses
    // a match, so each index has one definite answer.
    std::sort(children.begin(), children.end(), [](const Key* a, const Key* b) { return a->fold < b->fold; });
    name = children[index]->name;
    lastWrite = children[index]->written;
    return ERROR_SUCCESS;
}

LONG AbsentStore::QueryInfo(RegKeyId key, RegKeyInfo& info) const
{
    const size_t index = IndexOf(key);
    if (index == SIZE_MAX)
        return ERROR_KEY_DELETED;
    info = RegKeyInfo{};
    info.lastWrite = keys_[index].written;
    for (const Key& k : keys_) {
        if (k.parent == index) {
            ++info.subKeys;
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, static_cast<DWORD>(Utf16Length(k.name)));
        }
    }
    return ERROR_SUCCESS;
}

// The pointer leads into keys_, so it holds only until a later Make adds a key or Forget clears
// them.
RegKeyId* AbsentStore::StoreId(RegKeyId id)
{
    const size_t index = IndexOf(id);
    return index == SIZE_MAX ? nullptr : &keys_[index].storeId;
}

void AbsentStore::PathOf(RegKeyId id, size_t& hive, std::vector<std::wstring>& path) const
{
    path.clear();
    size_t index = IndexOf(id);
    // Climbs from the key to its top, putting each name in front. Tops are pushed first, so the
    // index where the climb ends is also the hive's place in Start's list.
    for (; keys_[index].parent != kTop; index = keys_[index].parent)
        path.insert(path.begin(), keys_[index].name);
    hive = index;
}

} // namespace win32
