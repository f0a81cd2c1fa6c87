// Files out of a package's cabinets through the cabinet library's FDI half: the cabinet is read a piece at a time
// and decompressed on a thread of its own, a few files ahead; each wanted file is collected in memory and handed to
// the install's writer on the calling thread, one file at a time and in cabinet order. A small cabinet is
// decompressed on the calling thread: a thread costs more to start than such a cabinet takes to read.
#include "platform/installer/install_sources.h"

#include "platform/cabinet/fdi.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/package_check.h"
#include "platform/installer/patch_package.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace msi_service {
namespace {

constexpr INT_PTR kCabinetHandle = 1;
constexpr INT_PTR kFileHandle = 2;
constexpr size_t kReserveLimit = 64 * 1024 * 1024;
// How far decompression may run ahead of the writer: enough to keep both busy, little beside the peak of one file.
// The reading thread's allocator keeps what it once held for the rest of the run.
constexpr size_t kAheadBytes = 256 * 1024;
constexpr size_t kRecycledCapacity = 64 * 1024;
constexpr size_t kSpareBuffers = 32;
// Up to this size a cabinet is decompressed on the calling thread.
constexpr uint64_t kInlineCabinetBytes = 64 * 1024;

// The cabinet's bytes as the reading thread asks for them: a stream of the package's own file is read a window at a
// time (the decompressor asks for a few bytes at a time: a block's header field by field); the others (the package
// held by libmsi, a patch's stream, a file beside the package) are read whole.
class CabinetSource {
public:
    bool Open(SessionObject& session, const std::wstring& cabinet)
    {
        if (!cabinet.empty() && cabinet[0] == L'#' && session.database &&
            (stored_ = PlaceDatabaseStream(*session.database, cabinet.substr(1), place_)))
            return true;
        return ReadCabinetBytes(session, cabinet, whole_);
    }

    uint64_t Size() const { return stored_ ? place_.size : whole_.size(); }

    // `count` bytes at `offset`, within Size().
    bool Read(uint64_t offset, void* buffer, size_t count)
    {
        if (count == 0)
            return true;
        if (!stored_) {
            std::memcpy(buffer, whole_.data() + offset, count);
            return true;
        }
        if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
            if (count >= kWindowBytes)
                return stored_->ReadStreamPiece(place_, offset, buffer, count);
            window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, place_.size - offset)));
            windowStart_ = offset;
            if (!stored_->ReadStreamPiece(place_, offset, window_.data(), window_.size())) {
                window_.clear();
                return false;
            }
        }
        std::memcpy(buffer, window_.data() + (offset - windowStart_), count);
        return true;
    }

private:
    static constexpr size_t kWindowBytes = 64 * 1024;

    std::shared_ptr<const StoredTables> stored_;
    CompoundFileReader::StreamPlace place_;
    std::vector<char> whole_;
    std::vector<char> window_;
    uint64_t windowStart_ = 0;
};

// The files asked for, by File key: looked up as the cabinet names them, each taken once.
class WantedFiles {
public:
    explicit WantedFiles(const std::vector<const std::wstring*>& keys) : keys_(keys)
    {
        std::sort(keys_.begin(), keys_.end(), [](const auto* a, const auto* b) { return *a < *b; });
        keys_.erase(std::unique(keys_.begin(), keys_.end(), [](const auto* a, const auto* b) { return *a == *b; }),
                    keys_.end());
        taken_.assign(keys_.size(), false);
    }

    // The index of a key asked for and not yet taken; kNone otherwise.
    size_t Find(const std::wstring& key) const
    {
        auto found = std::lower_bound(keys_.begin(), keys_.end(), key, [](const auto* a, const std::wstring& b) { return *a < b; });
        if (found == keys_.end() || **found != key || taken_[found - keys_.begin()])
            return kNone;
        return static_cast<size_t>(found - keys_.begin());
    }

    void Take(size_t index) { taken_[index] = true; }
    bool Taken(const std::wstring& key) const
    {
        auto found = std::lower_bound(keys_.begin(), keys_.end(), key, [](const auto* a, const std::wstring& b) { return *a < b; });
        return found != keys_.end() && **found == key && taken_[found - keys_.begin()];
    }
    const std::wstring& Key(size_t index) const { return *keys_[index]; }

    static constexpr size_t kNone = SIZE_MAX;

private:
    std::vector<const std::wstring*> keys_;  // the caller's keys, sorted, once each
    std::vector<bool> taken_;
};

// Decompressed files on their way from the reading thread to the writer, in cabinet order. The reader waits while
// too much lies ahead; the writer waits for the next file. Either side's stop ends the other's wait.
class ExtractedFileQueue {
public:
    // False when the writer has stopped: the reader then ends its copy.
    bool Push(size_t key, std::vector<char> bytes)
    {
        std::unique_lock<std::mutex> guard(lock_);
        spaceFreed_.wait(guard, [&] { return stopped_ || files_.empty() || queuedBytes_ + bytes.size() <= kAheadBytes; });
        if (stopped_)
            return false;
        queuedBytes_ += bytes.size();
        files_.emplace_back(key, std::move(bytes));
        fileAdded_.notify_one();
        return true;
    }

    // False once the reader has finished and every file has been taken.
    bool Pop(size_t& key, std::vector<char>& bytes)
    {
        std::unique_lock<std::mutex> guard(lock_);
        fileAdded_.wait(guard, [&] { return finished_ || !files_.empty(); });
        if (files_.empty())
            return false;
        key = files_.front().first;
        bytes = std::move(files_.front().second);
        files_.pop_front();
        queuedBytes_ -= bytes.size();
        // A reader that found no room is woken once half the room is free, not once per file taken.
        if (queuedBytes_ <= kAheadBytes / 2 || files_.empty())
            spaceFreed_.notify_one();
        return true;
    }

    void Finish()
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
        fileAdded_.notify_one();
    }

    void Stop()
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
        spaceFreed_.notify_one();
    }

    // Buffers go back from the writer to the reader: a file's buffer freed on another thread than the one that
    // made it costs the allocator far more than its reuse.
    void Recycle(std::vector<char> bytes)
    {
        if (bytes.capacity() > kRecycledCapacity)
            return;
        bytes.clear();
        std::lock_guard<std::mutex> guard(lock_);
        if (spare_.size() < kSpareBuffers)
            spare_.push_back(std::move(bytes));
    }

    std::vector<char> Spare()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (spare_.empty())
            return {};
        std::vector<char> bytes = std::move(spare_.back());
        spare_.pop_back();
        return bytes;
    }

private:
    std::mutex lock_;
    std::condition_variable fileAdded_, spaceFreed_;
    std::deque<std::pair<size_t, std::vector<char>>> files_;
    std::vector<std::vector<char>> spare_;
    size_t queuedBytes_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
};

// The extraction the callbacks serve; the library's callbacks carry no context of their own.
struct CabinetExtraction {
    CabinetSource* cabinet = nullptr;
    uint64_t position = 0;
    WantedFiles* wanted = nullptr;
    size_t currentKey = WantedFiles::kNone;
    std::vector<char> currentBytes;
    ExtractedFileQueue* extracted = nullptr;
    // Set when the files go straight to the writer, on the thread that decompresses them.
    const CabinetFileWriter* writer = nullptr;
    bool writerRefused = false;
    std::exception_ptr writerFailure;  // what the writer threw, thrown again once the library is done
};

thread_local CabinetExtraction* t_extraction = nullptr;

void* CabinetAlloc(ULONG size) { return std::malloc(size); }
void CabinetFree(void* memory) { std::free(memory); }

INT_PTR CabinetOpen(char* name, int flags, int mode)
{
    (void)name;
    (void)mode;
    if (t_extraction == nullptr || (flags & (_O_WRONLY | _O_RDWR)))
        return -1;
    t_extraction->position = 0;
    return kCabinetHandle;
}

UINT CabinetRead(INT_PTR handle, void* buffer, UINT count)
{
    if (t_extraction == nullptr || handle != kCabinetHandle)
        return static_cast<UINT>(-1);
    CabinetSource& cabinet = *t_extraction->cabinet;
    const uint64_t size = cabinet.Size();
    const uint64_t available = t_extraction->position < size ? size - t_extraction->position : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, available));
    if (!cabinet.Read(t_extraction->position, buffer, n))
        return static_cast<UINT>(-1);
    t_extraction->position += n;
    return static_cast<UINT>(n);
}

UINT CabinetWrite(INT_PTR handle, void* buffer, UINT count)
{
    if (t_extraction == nullptr || handle != kFileHandle)
        return static_cast<UINT>(-1);
    const char* bytes = static_cast<const char*>(buffer);
    t_extraction->currentBytes.insert(t_extraction->currentBytes.end(), bytes, bytes + count);
    return count;
}

int CabinetClose(INT_PTR handle)
{
    (void)handle;
    return 0;
}

LONG CabinetSeek(INT_PTR handle, LONG distance, int from)
{
    if (t_extraction == nullptr || handle != kCabinetHandle)
        return -1;
    int64_t size = static_cast<int64_t>(t_extraction->cabinet->Size());
    int64_t base = from == SEEK_SET ? 0 : from == SEEK_CUR ? static_cast<int64_t>(t_extraction->position) : size;
    int64_t target = base + distance;
    if (target < 0 || target > size)
        return -1;
    t_extraction->position = static_cast<size_t>(target);
    return static_cast<LONG>(target);
}

INT_PTR CabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
{
    CabinetExtraction& extraction = *t_extraction;
    switch (type) {
    case fdintCOPY_FILE: {
        const size_t key = extraction.wanted->Find(FromUtf8(notification->psz1 ? notification->psz1 : ""));
        if (key == WantedFiles::kNone)
            return 0;
        extraction.currentKey = key;
        extraction.currentBytes.clear();
        // The size the cabinet states, up to a bound a damaged header cannot push past; the buffer is kept for the next file.
        extraction.currentBytes.reserve(std::min<size_t>(notification->cb, kReserveLimit));
        return kFileHandle;
    }
    case fdintCLOSE_FILE_INFO: {
        extraction.wanted->Take(extraction.currentKey);
        if (extraction.writer) {
            try {
                extraction.writerRefused = !(*extraction.writer)(extraction.wanted->Key(extraction.currentKey), extraction.currentBytes);
            } catch (...) {
                extraction.writerFailure = std::current_exception();
                extraction.writerRefused = true;
            }
            extraction.currentBytes.clear();
            return extraction.writerRefused ? -1 : TRUE;
        }
        std::vector<char> bytes = std::move(extraction.currentBytes);
        extraction.currentBytes = extraction.extracted->Spare();
        return extraction.extracted->Push(extraction.currentKey, std::move(bytes)) ? TRUE : -1;
    }
    case fdintPARTIAL_FILE:
    case fdintNEXT_CABINET:
        return -1;  // sets of cabinets are not used by packages here
    default:
        return 0;
    }
}

// The library's copy of the whole cabinet on this thread; the notifications hand on the files.
BOOL CopyCabinet(CabinetExtraction& extraction, ERF& error)
{
    CabinetExtraction* const outer = t_extraction;  // a writer's own extraction, should one ever run one
    t_extraction = &extraction;
    HFDI context = FDICreate(CabinetAlloc, CabinetFree, CabinetOpen, CabinetRead, CabinetWrite, CabinetClose, CabinetSeek,
                             cpuUNKNOWN, &error);
    char name[] = "cabinet";
    char path[] = "";
    const BOOL copied = context && FDICopy(context, name, path, 0, CabinetNotify, nullptr, nullptr);
    if (context)
        FDIDestroy(context);
    t_extraction = outer;
    return copied;
}

} // namespace

bool ExtractCabinetFiles(SessionObject& session, const std::wstring& cabinet,
                         const std::vector<const std::wstring*>& keys, const CabinetFileWriter& write)
{
    CabinetSource source;
    if (!source.Open(session, cabinet)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" cannot be found.");
        return false;
    }
    WantedFiles wanted(keys);
    CabinetExtraction extraction;
    extraction.cabinet = &source;
    extraction.wanted = &wanted;
    ExtractedFileQueue extracted;
    extraction.extracted = &extracted;
    ERF error{};
    BOOL copied = FALSE;
    bool writerRefused = false;
    if (source.Size() <= kInlineCabinetBytes) {
        extraction.writer = &write;
        copied = CopyCabinet(extraction, error);
        if (extraction.writerFailure)
            std::rethrow_exception(extraction.writerFailure);
        writerRefused = extraction.writerRefused;
    } else {
        std::thread reader([&] {
            copied = CopyCabinet(extraction, error);
            extracted.Finish();
        });
        // The reader is stopped and waited for on every way out, a throwing writer included.
        struct JoinReader {
            ExtractedFileQueue& queue;
            std::thread& thread;
            ~JoinReader()
            {
                queue.Stop();
                thread.join();
            }
        };
        JoinReader join{extracted, reader};
        size_t key = 0;
        std::vector<char> fileBytes;
        while (!writerRefused && extracted.Pop(key, fileBytes)) {
            writerRefused = !write(wanted.Key(key), fileBytes);
            extracted.Recycle(std::move(fileBytes));
        }
    }
    if (writerRefused)
        return false;
    if (!copied) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" cannot be read (cabinet error " + std::to_wstring(error.erfOper) + L").");
        return false;
    }
    for (const std::wstring* key : keys)
        if (!wanted.Taken(*key)) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" lacks the file " + *key + L".");
            return false;
        }
    return true;
}

} // namespace msi_service
