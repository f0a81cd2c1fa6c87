// Handle table: open addressing on the handle's low bits under one mutex. Handles are handed out in sequence
// and most live briefly (a row, a record), so the live ones spread over the slots without a hash, and no entry
// costs an allocation. Objects are destroyed outside the lock so that a destructor that closes further handles
// cannot deadlock.
#include "platform/installer/msi_handles.h"
#include "platform/installer/msi_api.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace msi_service {
namespace {

struct HandleSlot {
    MSIHANDLE handle = 0;  // 0: free
    std::shared_ptr<MsiObject> object;
};

class HandleSlots {
public:
    HandleSlots() : slots_(64) {}

    size_t Size() const { return used_; }

    std::shared_ptr<MsiObject> Find(MSIHANDLE handle) const
    {
        for (size_t i = handle & Mask();; i = (i + 1) & Mask()) {
            const HandleSlot& slot = slots_[i];
            if (slot.handle == handle)
                return slot.object;
            if (slot.handle == 0)
                return nullptr;
        }
    }

    bool Insert(MSIHANDLE handle, std::shared_ptr<MsiObject> object)
    {
        if ((used_ + 1) * 2 > slots_.size())
            Grow();
        size_t i = handle & Mask();
        for (; slots_[i].handle != 0; i = (i + 1) & Mask())
            if (slots_[i].handle == handle)
                return false;
        slots_[i].handle = handle;
        slots_[i].object = std::move(object);
        ++used_;
        return true;
    }

    // Moves the entry's object to `object` and empties its slot; later entries of its run move back so that no
    // search stops short. False for a handle that is not in the table.
    bool Remove(MSIHANDLE handle, std::shared_ptr<MsiObject>& object)
    {
        size_t hole = handle & Mask();
        for (; slots_[hole].handle != handle; hole = (hole + 1) & Mask())
            if (slots_[hole].handle == 0)
                return false;
        object = std::move(slots_[hole].object);
        for (size_t next = (hole + 1) & Mask(); slots_[next].handle != 0; next = (next + 1) & Mask()) {
            const size_t home = slots_[next].handle & Mask();
            // The entry stays when its home lies cyclically in (hole, next].
            const bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (stays)
                continue;
            slots_[hole] = std::move(slots_[next]);
            hole = next;
        }
        slots_[hole].handle = 0;
        slots_[hole].object.reset();
        --used_;
        return true;
    }

    template <class Visit>
    void TakeAll(Visit visit)
    {
        for (HandleSlot& slot : slots_)
            if (slot.handle != 0) {
                visit(std::move(slot.object));
                slot.handle = 0;
            }
        used_ = 0;
    }

private:
    size_t Mask() const { return slots_.size() - 1; }

    void Grow()
    {
        std::vector<HandleSlot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (HandleSlot& slot : old)
            if (slot.handle != 0)
                Insert(slot.handle, std::move(slot.object));
    }

    std::vector<HandleSlot> slots_;  // a power of two, at most half used
    size_t used_ = 0;
};

struct Table {
    std::mutex mutex;
    HandleSlots slots;
    MSIHANDLE next = 1;
    // Counts the closes: a thread's kept object still stands for its handle while the count is unchanged
    // (handles are never reused, so only a close can end that). Written under `mutex`.
    std::atomic<unsigned long long> closes{0};

    void NoteClose() { closes.store(closes.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};

// The object this thread last found by LookupMsiHandleOnThread.
struct ThreadKeptObject {
    MSIHANDLE handle = 0;
    const std::type_info* type = nullptr;
    unsigned long long closes = 0;
    std::shared_ptr<MsiObject> object;
};

thread_local ThreadKeptObject threadKeptObject;

Table& TheTable()
{
    static Table* table = new Table;  // lives to the end of the process: handles may close at exit
    return *table;
}

} // namespace

namespace {

// Under the table's lock.
MSIHANDLE EnterObject(Table& table, std::shared_ptr<MsiObject> object)
{
    MSIHANDLE handle = table.next++;
    if (table.next == 0)
        table.next = 1;
    table.slots.Insert(handle, std::move(object));
    return handle;
}

} // namespace

MSIHANDLE AddMsiHandle(std::shared_ptr<MsiObject> object)
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return EnterObject(table, std::move(object));
}

MSIHANDLE AddMsiHandleOnThread(std::shared_ptr<MsiObject> object, const std::type_info& type)
{
    ThreadKeptObject& kept = threadKeptObject;
    std::shared_ptr<MsiObject> previous = std::move(kept.object);  // let go after the lock
    kept.handle = 0;
    kept.object = object;
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const MSIHANDLE handle = EnterObject(table, std::move(object));
    kept.handle = handle;
    kept.type = &type;
    kept.closes = table.closes.load(std::memory_order_relaxed);
    return handle;
}

std::shared_ptr<MsiObject> LookupMsiHandle(MSIHANDLE handle)
{
    if (handle == 0)
        return nullptr;
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.slots.Find(handle);
}

MsiObject* LookupMsiHandleOnThread(MSIHANDLE handle, const std::type_info& type)
{
    if (handle == 0)
        return nullptr;
    Table& table = TheTable();
    ThreadKeptObject& kept = threadKeptObject;
    if (kept.handle == handle && kept.type == &type && kept.closes == table.closes.load(std::memory_order_acquire))
        return kept.object.get();
    std::shared_ptr<MsiObject> previous = std::move(kept.object);  // let go outside the lock
    kept.handle = 0;
    std::lock_guard lock(table.mutex);
    std::shared_ptr<MsiObject> object = table.slots.Find(handle);
    if (!object || typeid(*object) != type)
        return nullptr;
    kept.handle = handle;
    kept.type = &type;
    kept.closes = table.closes.load(std::memory_order_relaxed);
    kept.object = std::move(object);
    return kept.object.get();
}

bool RemoveMsiHandle(MSIHANDLE handle)
{
    // Declared first, both are let go after the lock: what this thread kept of the handle goes with it.
    std::shared_ptr<MsiObject> doomed;
    std::shared_ptr<MsiObject> kept;
    if (threadKeptObject.handle == handle) {
        kept = std::move(threadKeptObject.object);
        threadKeptObject.handle = 0;
    }
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    if (!table.slots.Remove(handle, doomed))
        return false;
    table.NoteClose();
    return true;
}

size_t OpenMsiHandleCount()
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.slots.Size();
}

} // namespace msi_service

extern "C" UINT MsiCloseHandle(MSIHANDLE handle)
{
    if (handle == 0)
        return ERROR_SUCCESS;
    return msi_service::RemoveMsiHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" UINT MsiCloseAllHandles()
{
    std::vector<std::shared_ptr<msi_service::MsiObject>> doomed;
    {
        msi_service::Table& table = msi_service::TheTable();
        std::lock_guard lock(table.mutex);
        table.slots.TakeAll([&doomed](std::shared_ptr<msi_service::MsiObject> object) { doomed.push_back(std::move(object)); });
        table.NoteClose();
    }
    const auto closed = static_cast<UINT>(doomed.size());
    doomed.push_back(std::move(msi_service::threadKeptObject.object));
    msi_service::threadKeptObject.handle = 0;
    return closed;
}
