// Files out of a package's cabinets through the cabinet library's FDI half: the cabinet is read from memory and
// decompressed on a thread of its own, a few files ahead; each wanted file is collected in memory and handed to the
// install's writer on the calling thread, one file at a time and in cabinet order.
#include "platform/installer/install_sources.h"

#include "platform/cabinet/fdi.h"
#include "platform/installer/msi_text.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace msi_service {
namespace {

constexpr INT_PTR kCabinetHandle = 1;
constexpr INT_PTR kFileHandle = 2;
constexpr size_t kReserveLimit = 64 * 1024 * 1024;
// How far decompression may run ahead of the writer: enough to keep both busy, little beside the peak of one file.
constexpr size_t kAheadBytes = 1024 * 1024;
constexpr size_t kRecycledCapacity = 1024 * 1024;
constexpr size_t kSpareBuffers = 64;

// Decompressed files on their way from the reading thread to the writer, in cabinet order. The reader waits while
// too much lies ahead; the writer waits for the next file. Either side's stop ends the other's wait.
class ExtractedFileQueue {
public:
    // False when the writer has stopped: the reader then ends its copy.
    bool Push(std::wstring key, std::vector<char> bytes)
    {
        std::unique_lock<std::mutex> guard(lock_);
        spaceFreed_.wait(guard, [&] { return stopped_ || files_.empty() || queuedBytes_ + bytes.size() <= kAheadBytes; });
        if (stopped_)
            return false;
        queuedBytes_ += bytes.size();
        files_.emplace_back(std::move(key), std::move(bytes));
        fileAdded_.notify_one();
        return true;
    }

    // False once the reader has finished and every file has been taken.
    bool Pop(std::wstring& key, std::vector<char>& bytes)
    {
        std::unique_lock<std::mutex> guard(lock_);
        fileAdded_.wait(guard, [&] { return finished_ || !files_.empty(); });
        if (files_.empty())
            return false;
        key = std::move(files_.front().first);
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
    std::deque<std::pair<std::wstring, std::vector<char>>> files_;
    std::vector<std::vector<char>> spare_;
    size_t queuedBytes_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
};

// The extraction the callbacks serve; the library's callbacks carry no context of their own.
struct CabinetExtraction {
    const std::vector<char>* cabinet = nullptr;
    size_t position = 0;
    std::set<std::wstring> wanted;
    std::set<std::wstring> seen;
    std::wstring currentKey;
    std::vector<char> currentBytes;
    ExtractedFileQueue* extracted = nullptr;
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
    const std::vector<char>& bytes = *t_extraction->cabinet;
    size_t available = t_extraction->position < bytes.size() ? bytes.size() - t_extraction->position : 0;
    size_t n = std::min<size_t>(count, available);
    std::memcpy(buffer, bytes.data() + t_extraction->position, n);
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
    int64_t size = static_cast<int64_t>(t_extraction->cabinet->size());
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
        std::wstring key = FromUtf8(notification->psz1 ? notification->psz1 : "");
        if (!extraction.wanted.count(key) || extraction.seen.count(key))
            return 0;
        extraction.currentKey = key;
        extraction.currentBytes.clear();
        // The size the cabinet states, up to a bound a damaged header cannot push past; the buffer is kept for the next file.
        extraction.currentBytes.reserve(std::min<size_t>(notification->cb, kReserveLimit));
        return kFileHandle;
    }
    case fdintCLOSE_FILE_INFO: {
        extraction.seen.insert(extraction.currentKey);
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

} // namespace

bool ExtractCabinetFiles(SessionObject& session, const std::wstring& cabinet, const std::vector<std::wstring>& keys,
                         const CabinetFileWriter& write)
{
    std::vector<char> bytes;
    if (!ReadCabinetBytes(session, cabinet, bytes)) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" cannot be found.");
        return false;
    }
    CabinetExtraction extraction;
    extraction.cabinet = &bytes;
    extraction.wanted.insert(keys.begin(), keys.end());
    ExtractedFileQueue extracted;
    extraction.extracted = &extracted;
    ERF error{};
    BOOL copied = FALSE;
    std::thread reader([&] {
        t_extraction = &extraction;
        HFDI context = FDICreate(CabinetAlloc, CabinetFree, CabinetOpen, CabinetRead, CabinetWrite, CabinetClose, CabinetSeek,
                                 cpuUNKNOWN, &error);
        char name[] = "cabinet";
        char path[] = "";
        copied = context && FDICopy(context, name, path, 0, CabinetNotify, nullptr, nullptr);
        if (context)
            FDIDestroy(context);
        t_extraction = nullptr;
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
    bool writerRefused = false;
    {
        JoinReader join{extracted, reader};
        std::wstring key;
        std::vector<char> fileBytes;
        while (!writerRefused && extracted.Pop(key, fileBytes)) {
            writerRefused = !write(key, fileBytes);
            extracted.Recycle(std::move(fileBytes));
        }
    }
    if (writerRefused)
        return false;
    if (!copied) {
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" cannot be read (cabinet error " + std::to_wstring(error.erfOper) + L").");
        return false;
    }
    for (const auto& key : keys)
        if (!extraction.seen.count(key)) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"Cabinet " + cabinet + L" lacks the file " + key + L".");
            return false;
        }
    return true;
}

} // namespace msi_service
