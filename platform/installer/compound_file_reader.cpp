// The compound-file structure read from the bytes themselves: every sector a chain names must lie in
// the file and belong to no other chain, so that loops, cross-links and runs off the end show as faults.
#include "platform/installer/compound_file_reader.h"

#include "platform/win32/utf16_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace msi_service {
namespace {

// Checks the structure of a compound file and then hands out its root streams by name. Open runs
// the steps in an order each depends on: LoadFat fills fat_, LoadDirectory fills entries_,
// WalkTree picks the streams out of the tree, and CheckStreams follows their chains. The first
// three chain-reading steps and the large streams share the marks in owner_, which is how a sector
// claimed twice is noticed. Later reads turn a chain into runs of file bytes with PlaceOfStream
// and fetch them with ReadStreamPiece, relying on the checks made by Open.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kHeaderFatEntries = 109;
constexpr int kMaxStorageNesting = 32;

constexpr uint8_t kStorageEntry = 1;
constexpr uint8_t kStreamEntry = 2;
constexpr uint8_t kRootEntry = 5;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not
// fit an int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t U32(const std::string& s, size_t at) { return U32(reinterpret_cast<const uint8_t*>(s.data() + at)); }

// A directory entry's name: UTF-16LE units ending in one terminator, with no NUL or lone surrogate inside.
bool EntryName(const uint8_t* raw, uint16_t bytes, std::string& out)
{
    // The byte count includes the terminator: 22 bytes give 10 units, with the terminator at raw +
    // 20. The caller has to refuse counts below 2 first, or the subtraction would wrap to a huge
    // number.
    const size_t units = bytes / 2 - 1;  // without the terminator
    if (U16(raw + 2 * units) != 0)
        return false;
    bool invalid = false;
    const std::wstring name = win32::FromUtf16LeBytes(raw, 2 * units, &invalid);
    if (invalid || name.find(L'\0') != std::wstring::npos)
        return false;
    out += win32::ToUtf8(name, nullptr);
    return true;
}

// Rounds up: 513 bytes in sectors of 512 take (513 + 511) / 512 = 2, and 0 bytes take none. The
// sum wraps for sizes near the top of the range, so callers first hold the size to the file size
// or the mini cutoff.
uint64_t SectorsFor(uint64_t size, uint32_t sectorSize) { return (size + sectorSize - 1) / sectorSize; }

} // namespace

CompoundFileReader::~CompoundFileReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CompoundFileReader::ReadAt(uint64_t offset, void* buffer, size_t length) const
{
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    // A range past the end of the file stops the loop instead of failing, so a sector wholly
    // outside the file would read as zeros and succeed. Callers must check sector numbers
    // themselves.
    while (done < length && offset + done < fileSize_) {
        ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A 0 here means that the file has shrunk since Open took its size; failing keeps the lost
        // bytes from passing as zeros.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    std::memset(out + done, 0, length - done);  // a last sector cut short reads as zeros
    return true;
}

bool CompoundFileReader::ReadSector(uint32_t sector, std::string& out) const
{
    out.assign(sectorSize_, '\0');
    // The header fills the place of one sector, so sector 3 of 512 bytes starts at 4 * 512 = 2048.
    // The number is widened first, since the product can exceed 32 bits.
    return ReadAt((static_cast<uint64_t>(sector) + 1) * sectorSize_, out.data(), sectorSize_);
}

bool CompoundFileReader::Open(const std::string& hostPath, std::string& problem)
{
    // The descriptor is kept on failure too and closed by the destructor. Use one Open for each
    // object: the tables and name maps are filled on the assumption that they start empty.
    fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The bounds checks rest on the size from fstat, which gives the length of the content for a
    // regular file.
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "cannot be read";
        return false;
    }
    fileSize_ = static_cast<uint64_t>(info.st_size);
    uint8_t header[512];
    if (fileSize_ < sizeof header || !ReadAt(0, header, sizeof header)) {
        problem = "header: shorter than a compound-file header";
        return false;
    }
    static const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(header, signature, 8) != 0) {
        problem = "header: no compound-file signature";
        return false;
    }
    uint16_t major = U16(header + 0x1A), shift = U16(header + 0x1E);
    // Major version 3 goes with 512-byte sectors (shift 9) and 4 with 4096-byte ones (shift 12).
    // The mini sector shift must be 6 because kMiniSectorSize is fixed at 64.
    if (U16(header + 0x1C) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        U16(header + 0x20) != 6 || U32(header + 0x38) != 4096) {
        problem = "header: unknown version, byte order or sector sizes";
        return false;
    }
    sectorSize_ = 1u << shift;
    // The header does not count as a sector. A file of 1600 bytes with 512-byte sectors has 1088
    // bytes left, which makes 3 sectors, the last cut short. The comparison keeps the subtraction
    // from wrapping.
    uint64_t sectors = fileSize_ > sectorSize_ ? SectorsFor(fileSize_ - sectorSize_, sectorSize_) : 0;
    if (sectors > kLastRegularSector) {
        problem = "header: file too large";
        return false;
    }
    sectorCount_ = static_cast<uint32_t>(sectors);
    miniCutoff_ = U32(header + 0x38);
    firstMiniFat_ = U32(header + 0x3C);
    miniFatSectors_ = U32(header + 0x40);
    return LoadFat(problem) && LoadDirectory(problem) && WalkTree(problem) && CheckStreams(problem);
}

bool CompoundFileReader::LoadFat(std::string& problem)
{
    uint8_t header[512];
    ReadAt(0, header, sizeof header);
    uint32_t fatSectors = U32(header + 0x2C), firstDifat = U32(header + 0x44), difatSectors = U32(header + 0x48);
    // These counts come from the file, so they are held to its real number of sectors before one
    // of them sizes fat_.
    if (fatSectors == 0 || fatSectors > sectorCount_ || difatSectors > sectorCount_) {
        problem = "header: impossible count of allocation-table sectors";
        return false;
    }
    std::vector<uint8_t> used(sectorCount_, 0);
    std::vector<uint32_t> fatList;
    for (uint32_t i = 0; i < kHeaderFatEntries && fatList.size() < fatSectors; ++i)
        fatList.push_back(U32(header + 0x4C + 4 * i));
    uint32_t difat = firstDifat;
    std::string sector;
    for (uint32_t k = 0; k < difatSectors && fatList.size() < fatSectors; ++k) {
        if (difat >= sectorCount_ || used[difat]) {
            problem = "allocation table: the chain of its index sectors is broken or loops";
            return false;
        }
        used[difat] = 1;
        ReadSector(difat, sector);
        // The last slot of an index sector names the next index sector, so one of 512 bytes lists
        // 127 table sectors. With the 109 in the header, a count of 110 already needs one.
        uint32_t perSector = sectorSize_ / 4 - 1;
        for (uint32_t i = 0; i < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(sector, 4 * i));
        difat = U32(sector, 4 * perSector);
    }
    if (fatList.size() < fatSectors) {
        problem = "allocation table: fewer sectors listed than the header counts";
        return false;
    }
    fat_.reserve(static_cast<size_t>(fatSectors) * (sectorSize_ / 4));
    for (uint32_t fatSector : fatList) {
        // Index sectors were marked in the same array, so a sector cannot serve as both index and
        // table.
        if (fatSector >= sectorCount_ || used[fatSector]) {
            problem = "allocation table: sector " + std::to_string(fatSector) + " out of the file or listed twice";
            return false;
        }
        used[fatSector] = 1;
        ReadSector(fatSector, sector);
        for (uint32_t i = 0; i < sectorSize_ / 4; ++i)
            fat_.push_back(U32(sector, 4 * i));
    }
    // The last table sector can have slots for sectors beyond the end of the file; they are
    // dropped. The table may also stay shorter than sectorCount_, which is why WalkChain tests the
    // table's size as well as the limit.
    fat_.resize(std::min<size_t>(fat_.size(), sectorCount_));
    // The marks live on, so a later chain that runs into a table sector is refused.
    owner_ = std::move(used);
    return true;
}

// Follows the links in `table` from `start` to the end mark, listing each sector in `chain` and
// claiming it in `owner`. A loop must return to a claimed sector, so the walk always ends. A start
// that is the end mark itself gives an empty chain and success; callers therefore compare the
// chain's length with what they expect. `owner` has to cover each index that passes the limit and
// table tests, and claims stay set after a failure.
bool CompoundFileReader::WalkChain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint8_t>& owner,
                                   uint32_t limit, std::vector<uint32_t>& chain, const char* what, std::string& problem) const
{
    chain.clear();
    for (uint32_t sector = start; sector != kEndOfChain; sector = table[sector]) {
        if (sector >= limit || sector >= table.size()) {
            problem = std::string(what) + ": chain runs out of the file at sector " + std::to_string(sector);
            return false;
        }
        if (owner[sector]) {
            problem = std::string(what) + ": sector " + std::to_string(sector) + " is in another chain or loops";
            return false;
        }
        owner[sector] = 1;
        chain.push_back(sector);
    }
    return true;
}

bool CompoundFileReader::LoadDirectory(std::string& problem)
{
    uint8_t header[512];
    ReadAt(0, header, sizeof header);
    std::vector<uint32_t> chain;
    if (!WalkChain(U32(header + 0x30), fat_, owner_, sectorCount_, chain, "directory", problem))
        return false;
    if (chain.empty()) {
        problem = "directory: empty";
        return false;
    }
    entries_.clear();
    std::string sector;
    for (uint32_t s : chain) {
        ReadSector(s, sector);
        // A sector of 512 bytes holds 4 entries, one of 4096 holds 32. Unused entries are stored
        // too, because left, right and child refer to entries by their position in this sequence.
        for (uint32_t at = 0; at + 128 <= sectorSize_; at += 128) {
            const auto* raw = reinterpret_cast<const uint8_t*>(sector.data() + at);
            Entry entry;
            entry.type = raw[0x42];
            if (entry.type != 0) {
                uint16_t nameBytes = U16(raw + 0x40);
                // The name field is 64 bytes long and 2 bytes are the terminator alone. The range
                // is tested before EntryName runs, which would otherwise read outside the field.
                if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0 || !EntryName(raw, nameBytes, entry.name)) {
                    problem = "directory: entry " + std::to_string(entries_.size()) + " has a damaged name";
                    return false;
                }
            }
            entry.left = U32(raw + 0x44);
            entry.right = U32(raw + 0x48);
            entry.child = U32(raw + 0x4C);
            entry.start = U32(raw + 0x74);
            // In version 3 files the upper half of the size field may hold leftover bits, so it
            // counts only with the larger sectors.
            entry.size = U32(raw + 0x78) | (sectorSize_ == 512 ? 0 : static_cast<uint64_t>(U32(raw + 0x7C)) << 32);
            if (entries_.empty())
                std::memcpy(rootClassId_.data(), raw + 0x50, 16);
            entries_.push_back(std::move(entry));
        }
    }
    if (entries_[0].type != kRootEntry) {
        problem = "directory: the first entry is not the root";
        return false;
    }
    return true;
}

// Visits the entries that can be reached from the root, using its own stack instead of recursion
// so that a long line of siblings cannot exhaust the call stack. Each entry may be met once; a
// second meeting is reported as a loop. Entries outside the tree are not looked at.
bool CompoundFileReader::WalkTree(std::string& problem)
{
    std::vector<uint8_t> seen(entries_.size(), 0);
    // The root counts as seen from the start, so a link back to entry 0 is refused.
    seen[0] = 1;
    struct Pending {
        uint32_t entry;
        bool inRoot;
        int depth;
    };
    std::vector<Pending> pending;
    if (entries_[0].child != kNoEntry)
        pending.push_back({entries_[0].child, true, 1});
    if (entries_[0].left != kNoEntry || entries_[0].right != kNoEntry) {
        problem = "directory: the root has siblings";
        return false;
    }
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        if (next.entry >= entries_.size() || seen[next.entry]) {
            problem = "directory: the tree points out of the directory or loops at entry " + std::to_string(next.entry);
            return false;
        }
        seen[next.entry] = 1;
        const Entry& entry = entries_[next.entry];
        if (entry.type != kStorageEntry && entry.type != kStreamEntry) {
            problem = "directory: entry " + std::to_string(next.entry) + " in the tree is neither stream nor storage";
            return false;
        }
        // Siblings belong to the same storage and keep its depth and inRoot; only the step to a
        // child changes them.
        for (uint32_t sibling : {entry.left, entry.right})
            if (sibling != kNoEntry)
                pending.push_back({sibling, next.inRoot, next.depth});
        if (entry.type == kStorageEntry) {
            hasStorages_ = true;
            // The root's children are at depth 1, so a storage at depth 32 is refused while a
            // stream there still passes.
            if (next.depth >= kMaxStorageNesting) {
                problem = "directory: storages nested too deep";
                return false;
            }
            if (entry.child != kNoEntry)
                pending.push_back({entry.child, false, next.depth + 1});
        } else {
            if (entry.child != kNoEntry) {
                problem = "directory: stream " + std::to_string(next.entry) + " has children";
                return false;
            }
            // Streams of nested storages are listed here as well, so that CheckStreams covers
            // their chains; the name maps take the root's streams alone, where a name must be
            // unique.
            streams_.push_back(next.entry);
            if (next.inRoot) {
                if (!streamEntries_.emplace(entry.name, next.entry).second) {
                    problem = "directory: two streams named alike";
                    return false;
                }
                streamSizes_[entry.name] = entry.size;
            }
        }
    }
    return true;
}

bool CompoundFileReader::CheckStreams(std::string& problem)
{
    // The mini stream lives in the root entry's chain; its sectors are indexed by the mini allocation table.
    std::vector<uint32_t> chain;
    // A file without mini streams has the end mark as its start, which gives an empty chain to
    // match a header count of 0.
    if (!WalkChain(firstMiniFat_, fat_, owner_, sectorCount_, chain, "mini allocation table", problem))
        return false;
    if (chain.size() != miniFatSectors_) {
        problem = "mini allocation table: " + std::to_string(chain.size()) + " sectors where the header counts " +
                  std::to_string(miniFatSectors_);
        return false;
    }
    miniFat_.clear();
    std::string sector;
    for (uint32_t s : chain) {
        ReadSector(s, sector);
        for (uint32_t i = 0; i < sectorSize_ / 4; ++i)
            miniFat_.push_back(U32(sector, 4 * i));
    }
    const Entry& root = entries_[0];
    if (root.size > fileSize_) {
        problem = "mini stream: larger than the file";
        return false;
    }
    if (!WalkChain(root.start, fat_, owner_, sectorCount_, miniStreamChain_, "mini stream", problem))
        return false;
    // The match is exact: a mini stream of 1000 bytes in 512-byte sectors needs 2 sectors, and a
    // spare third one is a fault too. PlaceOfStream later indexes this chain without a check.
    if (miniStreamChain_.size() != SectorsFor(root.size, sectorSize_)) {
        problem = "mini stream: its chain does not match its size";
        return false;
    }
    uint64_t miniSectors = SectorsFor(root.size, kMiniSectorSize);
    // Mini sectors have a numbering of their own and so need their own marks. One array serves all
    // the streams, which shows two of them sharing a mini sector.
    std::vector<uint8_t> miniOwner(miniFat_.size(), 0);
    for (uint32_t index : streams_) {
        const Entry& entry = entries_[index];
        // An empty stream owns no sectors, so its start value is ignored here, and PlaceOfStream
        // never follows it either.
        if (entry.size == 0)
            continue;
        std::string what = "stream " + std::to_string(index);
        // With the cutoff at 4096, a stream of 4095 bytes lies in mini sectors and one of 4096 in
        // regular sectors. A stream of 100 bytes must have a chain of exactly 2 mini sectors.
        if (entry.size < miniCutoff_) {
            if (!WalkChain(entry.start, miniFat_, miniOwner, static_cast<uint32_t>(std::min<uint64_t>(miniSectors, UINT32_MAX)),
                           chain, what.c_str(), problem))
                return false;
            if (chain.size() != SectorsFor(entry.size, kMiniSectorSize)) {
                problem = what + ": its chain does not match its size";
                return false;
            }
        } else {
            if (entry.size > fileSize_) {
                problem = what + ": larger than the file";
                return false;
            }
            if (!WalkChain(entry.start, fat_, owner_, sectorCount_, chain, what.c_str(), problem))
                return false;
            if (chain.size() != SectorsFor(entry.size, sectorSize_)) {
                problem = what + ": its chain does not match its size";
                return false;
            }
        }
    }
    return true;
}

std::optional<std::string> CompoundFileReader::ReadStream(const std::string& name, uint64_t limit) const
{
    std::string bytes;
    if (!ReadStreamInto(name, bytes, limit))
        return std::nullopt;
    return bytes;
}

bool CompoundFileReader::ReadStreamInto(const std::string& name, std::string& bytes, uint64_t limit) const
{
    return ReadInto(name, bytes, limit);
}

bool CompoundFileReader::ReadStreamInto(const std::string& name, std::vector<char>& bytes, uint64_t limit) const
{
    return ReadInto(name, bytes, limit);
}

// Shared by the string and the vector form. The limit is tested before the resize, so a stream
// that is too large costs no memory. An unknown name or an exceeded limit leaves `bytes` as it
// was, but a failed read leaves it resized and perhaps partly filled.
template <typename Bytes>
bool CompoundFileReader::ReadInto(const std::string& name, Bytes& bytes, uint64_t limit) const
{
    auto found = streamEntries_.find(name);
    if (found == streamEntries_.end() || entries_[found->second].size > limit)
        return false;
    const std::optional<StreamPlace> place = PlaceOfStream(name);
    bytes.resize(static_cast<size_t>(place->size));
    return ReadStreamPiece(*place, 0, bytes.data(), bytes.size());
}

std::optional<CompoundFileReader::StreamPlace> CompoundFileReader::PlaceOfStream(const std::string& name) const
{
    auto found = streamEntries_.find(name);
    if (found == streamEntries_.end())
        return std::nullopt;
    const Entry& entry = entries_[found->second];
    StreamPlace place;
    place.size = entry.size;
    // Sectors that follow each other in the file make one run: most chains are one run.
    auto piece = [&](uint64_t offset, uint64_t length) {
        // Take 4096-byte sectors and a stream of 10000 bytes in the chain 5, 6, 9. Sectors 5 and 6
        // lie at 24576 and 28672 and merge into one run of 8192 bytes; sector 9 at 40960 opens a
        // second run at stream offset 8192 with the last 1808 bytes.
        if (!place.runs.empty()) {
            StreamPlace::Run& last = place.runs.back();
            if (last.fileOffset + last.length == offset) {
                last.length += length;
                return;
            }
        }
        const uint64_t at = place.runs.empty() ? 0 : place.runs.back().streamOffset + place.runs.back().length;
        place.runs.push_back({at, offset, length});
    };
    // The chains were checked when the file was opened: they end within the file and never loop.
    uint64_t done = 0;
    if (entry.size < miniCutoff_) {
        for (uint32_t mini = entry.start; done < entry.size; mini = miniFat_[mini]) {
            uint64_t offset = static_cast<uint64_t>(mini) * kMiniSectorSize;
            // Mini sector 10 starts at byte 640 of the mini stream; with 512-byte sectors that is
            // 128 bytes into the second sector of its chain. As 64 divides both sector sizes, a
            // mini sector never straddles two sectors.
            uint32_t big = miniStreamChain_[offset / sectorSize_];
            const uint64_t length = std::min<uint64_t>(kMiniSectorSize, entry.size - done);
            piece((static_cast<uint64_t>(big) + 1) * sectorSize_ + offset % sectorSize_, length);
            done += length;
        }
    } else {
        for (uint32_t sector = entry.start; done < entry.size; sector = fat_[sector]) {
            const uint64_t length = std::min<uint64_t>(sectorSize_, entry.size - done);
            piece((static_cast<uint64_t>(sector) + 1) * sectorSize_, length);
            done += length;
        }
    }
    return place;
}

// Copies a range of the stream, going from run to run. A range that passes the end of the stream
// is refused, not shortened, and after a failed read the buffer may be partly filled. The place
// must come from this same reader, since its runs are offsets into this file.
bool CompoundFileReader::ReadStreamPiece(const StreamPlace& place, uint64_t offset, void* buffer, size_t length) const
{
    // Comparing with what is left after `offset` avoids the sum offset + length, which could wrap.
    if (offset > place.size || length > place.size - offset)
        return false;
    // This has to come before the search: an empty stream has no runs, so stepping back from the
    // search result would leave the list.
    if (length == 0)
        return true;
    auto* out = static_cast<char*>(buffer);
    // The last run that starts at or before `offset` holds it; the runs after it go on without a gap.
    auto run = std::upper_bound(place.runs.begin(), place.runs.end(), offset,
                                [](uint64_t at, const StreamPlace::Run& r) { return at < r.streamOffset; }) - 1;
    for (; length > 0; ++run) {
        // Only the first run can be entered in its middle; after that `offset` equals the next
        // run's start and this is 0. With runs of 8192 and 1808 bytes, 100 bytes from offset 8150
        // take 42 from the first and 58 from the second.
        const uint64_t into = offset - run->streamOffset;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length, run->length - into));
        if (!ReadAt(run->fileOffset + into, out, count))
            return false;
        out += count;
        offset += count;
        length -= count;
    }
    return true;
}

} // namespace msi_service
