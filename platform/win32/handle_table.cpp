/*
 * Maps handle numbers to shared objects behind one mutex. AddHandle enters an object, LookupHandle
 * gives out a further reference to it, and RemoveHandle drops the table's own. An object thus
 * lives until its handle is closed and its last user has let go.
 */
#include "platform/win32/handle_table.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <mutex>
#include <unordered_map>

namespace win32 {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    uintptr_t next = 0x1000;
};

Table& TheTable()
{
    static Table* table = new Table;  // outlives static destructors that still close handles
    return *table;
}

} // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> object)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const uintptr_t value = t.next;
    // Counting only upwards makes a closed handle fail its look-up instead of reaching a later
    // object.
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
    // Declared outside the locked block so that a destructor which closes other handles can take
    // the lock again.
    std::shared_ptr<HandleObject> released;
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end())
            return false;
        released = std::move(it->second);
        t.objects.erase(it);
    }
    return true;  // the object is destroyed here, outside the lock, when this was its last user
}

size_t OpenHandleCount()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.size();
}

} // namespace win32

extern "C" BOOL CloseHandle(HANDLE handle)
{
    if (!win32::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // This reference keeps the object alive if another thread closes the handle during the wait.
    // The table's lock is already released, so other handles stay usable meanwhile.
    auto waitable = win32::LookupHandleAs<win32::WaitableObject>(handle);
    if (!waitable) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return waitable->Wait(milliseconds);
}
