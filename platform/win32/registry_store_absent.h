// The registry of a machine that has no store file yet, answered as a new store answers: the hive tops, and the
// keys the system makes on first use (the classes, the user's hive) with their parents; no key has values. Its
// keys are named by ids below zero, each of which stands, once the store exists, for the key at its path there.
#pragma once

#include "platform/win32/registry_store.h"
#include "platform/win32/winerror.h"

#include <cstddef>
#include <string>
#include <vector>

namespace win32 {

class AbsentStore {
public:
    static bool Names(RegKeyId id) { return id < 0; }

    // The hive tops, written at `now`, unless they are already there.
    void Start(const std::vector<std::wstring>& hives, int64_t now);
    // Another machine: the keys named so far are none of its keys.
    void Forget() { keys_.clear(); }

    LONG HiveRoot(std::wstring_view hive, RegKeyId& id) const;
    LONG Exists(RegKeyId id) const;
    LONG Find(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id) const;
    // Find, making what is missing (written at `now`, as is the parent of each key made).
    LONG Make(RegKeyId parent, const std::vector<std::wstring>& path, int64_t now, RegKeyId& id);
    LONG EnumKey(RegKeyId key, DWORD index, std::wstring& name, int64_t& lastWrite) const;
    // No key has values: what a read of one, or of the first, answers.
    LONG GetValue(RegKeyId key) const { return Exists(key) == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED; }
    LONG EnumValue(RegKeyId key) const { return Exists(key) == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED; }
    LONG QueryInfo(RegKeyId key, RegKeyInfo& info) const;

    // Where the store keeps the key of `id`: 0 until it has been found there. Null for an id not given here.
    RegKeyId* StoreId(RegKeyId id);
    // The key's hive (its place in Start's list) and path below the hive's top.
    void PathOf(RegKeyId id, size_t& hive, std::vector<std::wstring>& path) const;

private:
    static constexpr size_t kTop = SIZE_MAX;  // the parent of a hive's top
    struct Key {
        size_t parent;
        std::wstring name;
        std::string fold;
        int64_t written;
        RegKeyId storeId = 0;
    };
    static RegKeyId IdOf(size_t index) { return -static_cast<RegKeyId>(index) - 1; }
    // The index of the key `id` names; SIZE_MAX when there is none.
    size_t IndexOf(RegKeyId id) const;
    size_t Child(size_t parent, const std::string& fold) const;

    std::vector<Key> keys_;
};

} // namespace win32
