/*
 * Writes a new SQLite database and its "-wal" log from an image in memory, with the current time
 * put in at the image's stamp offsets. WriteStoreImage checks the image, reads the clock once and
 * lays out both files as Pieces. LogPieces renews the log's salt and recomputes the checksums over
 * the stamped pages. Writing starts when both layouts are complete. The pieces point into the
 * image, so its bytes must stay in place until then.
 */
#include "platform/win32/store_image.h"

#include "platform/win32/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace win32 {

namespace {

constexpr size_t kLogHeader = 32;
constexpr size_t kFrameHeader = 24;

uint32_t ReadBigEndian(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
}

void WriteBigEndian(unsigned char* bytes, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<unsigned char>(value);
}

// A file's bytes as pieces for one writev: the image's own where they are written as they are, copies where
// they change (the log's headers, the pages that hold a stamp). Nothing of the image is copied otherwise.
class Pieces {
public:
    // Bytes of the image at `from`, with the stamps that fall in them written.
    const unsigned char* Add(std::span<const unsigned char> image, size_t from, size_t size,
                             std::span<const uint32_t> stamps, int64_t now)
    {
        const unsigned char* bytes = image.data() + from;
        // One stamp in the range is enough to copy it, and the inner loop then writes all that lie
        // wholly inside, so the search ends there. For a page at 8192, a stamp at 8200 goes to
        // copy + 8. The returned pointer is to the bytes that will be written, which is what a
        // checksum must cover.
        for (const uint32_t at : stamps)
            if (at >= from && at < from + size) {
                unsigned char* copy = Own(bytes, size);
                for (const uint32_t stamp : stamps)
                    if (stamp >= from && stamp - from + 8 <= size)
                        WriteBigEndian(copy + (stamp - from), static_cast<uint64_t>(now), 8);
                return copy;
            }
        Append(bytes, size);
        return bytes;
    }

    // The copy is queued at once but may be changed until WriteNew runs; LogPieces fills in
    // checksums that way. Each copy has its own allocation, so its address holds when `owned_`
    // grows.
    unsigned char* Own(const unsigned char* bytes, size_t size)
    {
        owned_.push_back(std::make_unique<unsigned char[]>(size));
        unsigned char* copy = owned_.back().get();
        std::memcpy(copy, bytes, size);
        Append(copy, size);
        return copy;
    }

    bool WriteNew(const std::string& path)
    {
        // O_EXCL makes an existing file a failure instead of overwriting it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        size_t next = 0;
        bool written = true;
        while (written && next < pieces_.size()) {
            // writev refuses more than IOV_MAX pieces in one call, so a long list goes out in
            // batches.
            const int count = static_cast<int>(std::min<size_t>(pieces_.size() - next, IOV_MAX));
            const ssize_t n = ::writev(fd, pieces_.data() + next, count);
            if (n < 0 && errno == EINTR)
                continue;
            // A result of zero counts as failure, or the loop could run forever.
            written = n > 0;
            // What a short write left is written next.
            for (size_t left = written ? static_cast<size_t>(n) : 0; left > 0;) {
                // Pieces are used up in place, so an object can be written once. If 1000 bytes go
                // out of pieces of 24 and 4096, the first is finished and the second moves on by
                // 976 with 3120 left.
                iovec& piece = pieces_[next];
                const size_t done = std::min(left, piece.iov_len);
                piece.iov_base = static_cast<char*>(piece.iov_base) + done;
                piece.iov_len -= done;
                left -= done;
                if (piece.iov_len == 0)
                    ++next;
            }
        }
        // close comes first in the test so that the descriptor is released after a failed write
        // too, and its own error counts.
        return ::close(fd) == 0 && written;
    }

private:
    void Append(const unsigned char* bytes, size_t size)
    {
        iovec* last = pieces_.empty() ? nullptr : &pieces_.back();
        // Neighbouring unchanged pages join into one piece, which keeps the list short.
        if (last && static_cast<const unsigned char*>(last->iov_base) + last->iov_len == bytes)
            last->iov_len += size;
        else
            pieces_.push_back({const_cast<unsigned char*>(bytes), size});
    }

    std::vector<iovec> pieces_;
    std::vector<std::unique_ptr<unsigned char[]>> owned_;
};

// The log with fresh salts, as SQLite gives each new log, so that its frames are told from those of any log the
// file held before; every checksum follows from them.
bool LogPieces(const StoreImage& image, int64_t now, Pieces& pieces)
{
    const std::span<const unsigned char> log = image.log;
    if (log.size() <= kLogHeader)  // a log without the build's frames lacks the store's pages
        return false;
    const uint32_t pageSize = ReadBigEndian(log.data() + 8);
    const size_t page = pageSize == 1 ? 65536 : pageSize;
    // Behind the header the log must consist of whole frames: with pages of 4096 a frame takes
    // 4120 bytes, so 32 + 2 * 4120 = 8272 is accepted.
    if (pageSize == 0 || (log.size() - kLogHeader) % (kFrameHeader + page) != 0)
        return false;
    unsigned char* header = pieces.Own(log.data(), kLogHeader);
    unsigned char salt[4];
    // GRND_NONBLOCK returns an error rather than wait for the system's randomness; the clock and
    // the process id then supply the salt.
    if (::getrandom(salt, sizeof salt, GRND_NONBLOCK) != sizeof salt)
        WriteBigEndian(salt, static_cast<uint64_t>(CurrentClock().MonotonicNanoseconds()) ^ ::getpid(), 4);
    // This must precede the checksum, which covers the first 24 bytes. Bytes 16 to 19 stay as the
    // image has them, and the loop copies all eight into each frame header.
    std::memcpy(header + 20, salt, sizeof salt);
    // The lowest bit of the first word selects the byte order in which the checksum reads its
    // input. The sums themselves are stored big-endian either way.
    const bool bigEndian = ReadBigEndian(header) & 1;
    uint32_t sums[2] = {0, 0};
    LogChecksum(header, 24, bigEndian, sums);
    WriteBigEndian(header + 24, sums[0], 4);
    WriteBigEndian(header + 28, sums[1], 4);
    for (size_t at = kLogHeader; at < log.size(); at += kFrameHeader + page) {
        unsigned char* frame = pieces.Own(log.data() + at, kFrameHeader);
        std::memcpy(frame + 8, header + 16, 8);
        // `sums` runs on from the header through the frames, so each frame's checksum depends on
        // everything before it and the frames must be handled in order. The frame adds its first
        // eight bytes and its page, not its salts.
        LogChecksum(frame, 8, bigEndian, sums);
        LogChecksum(pieces.Add(log, at + kFrameHeader, page, image.logStamps, now), page, bigEndian, sums);
        WriteBigEndian(frame + 16, sums[0], 4);
        WriteBigEndian(frame + 20, sums[1], 4);
    }
    return true;
}

bool StampsFit(std::span<const uint32_t> stamps, size_t size)
{
    // `at <= size` keeps the subtraction from wrapping. In 100 bytes a stamp at 92 fits and one at
    // 93 does not.
    return std::all_of(stamps.begin(), stamps.end(), [&](uint32_t at) { return at <= size && size - at >= 8; });
}

} // namespace

// `sums` is both the starting value and the result, so calls can be chained. The second sum uses
// the first one already updated: from {0, 0} the words 1 and 2 give {1, 3}. Sums wrap at 32 bits,
// and a tail shorter than eight bytes is left out.
void LogChecksum(const unsigned char* bytes, size_t size, bool bigEndian, uint32_t sums[2])
{
    uint32_t s0 = sums[0], s1 = sums[1];
    for (size_t i = 0; i + 8 <= size; i += 8) {
        s0 += (bigEndian ? ReadBigEndian(bytes + i) : ReadLittleEndian(bytes + i)) + s1;
        s1 += (bigEndian ? ReadBigEndian(bytes + i + 4) : ReadLittleEndian(bytes + i + 4)) + s0;
    }
    sums[0] = s0;
    sums[1] = s1;
}

bool WriteStoreImage(const StoreImage& image, const std::string& file)
{
    if (image.file.empty() || !StampsFit(image.fileStamps, image.file.size()) ||
        !StampsFit(image.logStamps, image.log.size()))
        return false;
    const int64_t now = CurrentClock().UtcFileTime();
    // SQLite stores an integer in the fewest bytes that hold it, and a stamp fills an eight-byte
    // one. A time that fits 48 signed bits would belong in a shorter form, so it is refused when
    // there are stamps. For negative times `~` gives the matching magnitude: -1 becomes 0.
    const uint64_t magnitude = now < 0 ? ~static_cast<uint64_t>(now) : static_cast<uint64_t>(now);
    if (!(image.fileStamps.empty() && image.logStamps.empty()) && magnitude <= 0x7FFFFFFFFFFFull)
        return false;
    Pieces filePieces, logPieces;
    // A stamp never straddles a page: SQLite's cells lie within one.
    const size_t page = image.log.size() >= kLogHeader ? ReadBigEndian(image.log.data() + 8) : 0;
    if (page == 0 || page == 1 || image.file.size() % page != 0)
        return false;
    // Going page by page limits the copying to the pages that hold a stamp.
    for (size_t at = 0; at < image.file.size(); at += page)
        filePieces.Add(image.file, at, page, image.fileStamps, now);
    // The log is laid out before either file is created, so a malformed log leaves nothing on
    // disk.
    return LogPieces(image, now, logPieces) && filePieces.WriteNew(file) && logPieces.WriteNew(file + "-wal");
}

} // namespace win32
