// Handle table: a mutex-guarded map; objects are destroyed outside the lock so that a destructor
// that closes further handles cannot deadlock.
#include "platform/installer/msi_handles.h"
#include "platform/installer/msi_api.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace msi_service {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<MSIHANDLE, std::shared_ptr<MsiObject>> objects;
    MSIHANDLE next = 1;
};

Table& TheTable()
{
    static Table* table = new Table;  // lives to the end of the process: handles may close at exit
    return *table;
}

} // namespace

MSIHANDLE AddMsiHandle(std::shared_ptr<MsiObject> object)
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    MSIHANDLE handle = table.next++;
    if (table.next == 0)
        table.next = 1;
    table.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<MsiObject> LookupMsiHandle(MSIHANDLE handle)
{
    if (handle == 0)
        return nullptr;
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveMsiHandle(MSIHANDLE handle)
{
    std::shared_ptr<MsiObject> doomed;
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(handle);
        if (it == table.objects.end())
            return false;
        doomed = std::move(it->second);
        table.objects.erase(it);
    }
    return true;
}

size_t OpenMsiHandleCount()
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.objects.size();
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
        for (auto& entry : table.objects)
            doomed.push_back(std::move(entry.second));
        table.objects.clear();
    }
    return static_cast<UINT>(doomed.size());
}
