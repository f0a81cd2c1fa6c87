// The Feature table's keys looked up by their text: open addressing over the places the keys were filed with,
// the texts staying where their owner keeps them, so that thousands of keys cost no heap block each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class FeatureKeyIndex {
public:
    static constexpr uint32_t kNone = static_cast<uint32_t>(-1);

    // Room for `count` keys without a regrowth.
    void Reserve(size_t count);
    // The place filed under `key`, else `place`, filed under it now. keyOf(place) gives a filed place's key text.
    template <class KeyOf>
    uint32_t FindOrAdd(std::wstring_view key, uint32_t place, const KeyOf& keyOf)
    {
        if (2 * (count_ + 1) > slots_.size())
            Rebuild(slots_.empty() ? 16 : 2 * slots_.size());
        const uint32_t hash = HashOf(key);
        size_t at = hash & (slots_.size() - 1);
        for (; slots_[at].place != kNone; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at].hash == hash && keyOf(slots_[at].place) == key)
                return slots_[at].place;
        }
        slots_[at] = {hash, place};
        ++count_;
        return place;
    }
    // The place filed under `key`; kNone when none is.
    template <class KeyOf>
    uint32_t Find(std::wstring_view key, const KeyOf& keyOf) const
    {
        if (slots_.empty())
            return kNone;
        const uint32_t hash = HashOf(key);
        for (size_t at = hash & (slots_.size() - 1); slots_[at].place != kNone; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at].hash == hash && keyOf(slots_[at].place) == key)
                return slots_[at].place;
        }
        return kNone;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t place = kNone;
    };
    // Keys are short: a character a step costs less than the library's hash over their bytes. The low bits pick
    // the slot, so the high ones are folded in.
    static uint32_t HashOf(std::wstring_view key)
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const wchar_t c : key)
            hash = (hash ^ static_cast<uint32_t>(c)) * 0x100000001b3ull;
        return static_cast<uint32_t>(hash ^ (hash >> 29));
    }
    // The kept hashes place every key again without its text.
    void Rebuild(size_t size);

    // At most half full, a power of two in size.
    std::vector<Slot> slots_;
    size_t count_ = 0;
};
