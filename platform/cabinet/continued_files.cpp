/*
 * Detects file entries whose data crosses into another cabinet, and removes them from a cabinet's
 * raw bytes. The removal walks the variable-length file table, collects the entries to keep, then
 * writes them back over the table with a new count.
 */
#include "platform/cabinet/continued_files.h"

#include <cstddef>
#include <cstring>

namespace cabinet {
namespace {

constexpr size_t kFileCountAt = 28;
constexpr size_t kFilesOffsetAt = 16;
constexpr size_t kFileEntryFixed = 16;
constexpr size_t kEntryFolderAt = 8;

// Starts at the highest byte: 34 12 with width 2 gives 0x1234. The caller must have checked that
// the bytes exist.
uint32_t ReadLittle(const std::vector<uint8_t>& bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

}  // namespace

// Needs a directory read with its file entries; without them the answer is false.
bool HasContinuedFiles(const CabinetDirectory& directory)
{
    for (const auto& file : directory.files)
        if (file.folder >= kContinuedFromPrevious)
            return true;
    return false;
}

bool DropContinuedFiles(std::vector<uint8_t>& cabinet)
{
    if (cabinet.size() < 36)
        return false;
    const size_t start = ReadLittle(cabinet, kFilesOffsetAt, 4);
    const uint32_t count = ReadLittle(cabinet, kFileCountAt, 2);
    std::vector<uint8_t> kept;
    uint32_t keptCount = 0;
    size_t at = start;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry needs its 16 fixed bytes and at least a name's terminator. Every false return
        // comes before the first write, leaving the bytes unchanged.
        if (at > cabinet.size() || cabinet.size() - at < kFileEntryFixed + 1)
            return false;
        const void* end = std::memchr(cabinet.data() + at + kFileEntryFixed, 0, cabinet.size() - at - kFileEntryFixed);
        if (!end)
            return false;
        const size_t next = static_cast<size_t>(static_cast<const uint8_t*>(end) - cabinet.data()) + 1;
        // Copied whole, from the fixed fields through the terminator.
        if (ReadLittle(cabinet, at + kEntryFolderAt, 2) < kContinuedFromPrevious) {
            kept.insert(kept.end(), cabinet.begin() + static_cast<ptrdiff_t>(at), cabinet.begin() + static_cast<ptrdiff_t>(next));
            ++keptCount;
        }
        at = next;
    }
    // The kept entries move to the front of the table; the rest of it is no longer read.
    std::memcpy(cabinet.data() + start, kept.data(), kept.size());
    // The kept count cannot exceed the 16-bit count it replaces, so two bytes hold it.
    cabinet[kFileCountAt] = static_cast<uint8_t>(keptCount & 0xFF);
    cabinet[kFileCountAt + 1] = static_cast<uint8_t>(keptCount >> 8);
    return true;
}

}  // namespace cabinet
