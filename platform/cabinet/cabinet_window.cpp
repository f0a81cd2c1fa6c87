#include "platform/cabinet/cabinet_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cabinet {
namespace {

// Large enough that a data block (at most 38 KiB with its header) is a small part of it, small enough to stay in
// the processor's cache between the read and the checksum. The first read is smaller: a look at the header alone
// should not read (and fault in) more than a small cabinet.
constexpr uint32_t kFirstWindowBytes = 64 * 1024;
constexpr uint32_t kWindowBytes = 256 * 1024;
constexpr UINT kFailed = static_cast<UINT>(-1);

}  // namespace

const uint8_t* CabinetWindow::Bytes(uint32_t offset, uint32_t count)
{
    static const uint8_t kNothing = 0;
    if (offset > 0x7FFFFFFFu || count > 0x7FFFFFFFu - offset)
        return nullptr;
    if (count == 0)
        return &kNothing;  // an empty data block: nothing to read
    const uint64_t end = uint64_t(start_) + filled_;
    if (offset >= start_ && uint64_t(offset) + count <= end)
        return bytes_.get() + (offset - start_);
    if (offset >= start_ && offset <= end) {
        // The bytes still ahead move to the front; the rest is read on from where the handle stands.
        const uint32_t kept = static_cast<uint32_t>(end - offset);
        if (kept > 0)
            std::memmove(bytes_.get(), bytes_.get() + (offset - start_), kept);
        filled_ = kept;
    } else {
        filled_ = 0;
    }
    start_ = offset;
    if (!Fill(count) || filled_ < count)
        return nullptr;
    return bytes_.get();
}

bool CabinetWindow::Read(uint32_t offset, void* buffer, uint32_t count)
{
    const uint8_t* bytes = Bytes(offset, count);
    if (!bytes)
        return false;
    if (count > 0)
        std::memcpy(buffer, bytes, count);
    return true;
}

bool CabinetWindow::Fill(uint32_t count)
{
    const uint32_t wanted = std::max(count, capacity_ == 0 ? kFirstWindowBytes : kWindowBytes);
    if (capacity_ < wanted) {
        std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[wanted]);
        if (!larger)
            return false;
        if (filled_ > 0)
            std::memcpy(larger.get(), bytes_.get(), filled_);
        bytes_ = std::move(larger);
        capacity_ = wanted;
    }
    const uint32_t at = start_ + filled_;
    if (position_ != at) {
        position_ = -1;
        if (seek_(handle_, static_cast<LONG>(at), SEEK_SET) != static_cast<LONG>(at))
            return false;
        position_ = at;
    }
    while (filled_ < capacity_) {
        const UINT got = read_(handle_, bytes_.get() + filled_, capacity_ - filled_);
        if (got == kFailed || got > capacity_ - filled_) {
            position_ = -1;
            return false;
        }
        if (got == 0)
            break;  // the cabinet ends here
        filled_ += got;
        position_ += got;
    }
    return true;
}

}  // namespace cabinet
