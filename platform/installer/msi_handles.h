// The process's table of installer handles (databases, views, records, summary information):
// safe for several threads; MsiCloseHandle and MsiCloseAllHandles release entries.
#pragma once

#include "platform/win32/windows_types.h"

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace msi_service {

// An object an MSIHANDLE stands for; its destructor releases what it holds.
class MsiObject {
public:
    virtual ~MsiObject() = default;
};

// Enters an object and gives its new handle (never 0, never reused within the process).
MSIHANDLE AddMsiHandle(std::shared_ptr<MsiObject> object);

// The object of a handle, or null for 0, an unknown or a closed handle.
std::shared_ptr<MsiObject> LookupMsiHandle(MSIHANDLE handle);

// Every row read goes through here several times: an exact type check is cheaper than a dynamic cast.
template <class T>
std::shared_ptr<T> LookupMsiHandleAs(MSIHANDLE handle)
{
    static_assert(std::is_final_v<T>, "handle objects are looked up by their exact type");
    std::shared_ptr<MsiObject> object = LookupMsiHandle(handle);
    if (!object || typeid(*object) != typeid(T))
        return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// The object of a handle when it is exactly of `type`, without a reference count touched: the calling thread
// keeps the last object it found this way, so a run of calls on one handle finds it at once. The pointer holds
// until the thread's next such look-up or its next handle close. Only for objects whose end has no effect
// outside them (records): a handle closed on another thread lets its object go at this thread's next look-up.
MsiObject* LookupMsiHandleOnThread(MSIHANDLE handle, const std::type_info& type);

template <class T>
T* LookupMsiHandleOnThreadAs(MSIHANDLE handle)
{
    static_assert(std::is_final_v<T>, "handle objects are looked up by their exact type");
    return static_cast<T*>(LookupMsiHandleOnThread(handle, typeid(T)));
}

// Enters an object as AddMsiHandle does and keeps it as LookupMsiHandleOnThread would have found it: the thread
// that makes a record (a fetched row, say) is mostly the one that reads it next.
MSIHANDLE AddMsiHandleOnThread(std::shared_ptr<MsiObject> object, const std::type_info& type);

template <class T>
MSIHANDLE AddMsiHandleOnThreadAs(std::shared_ptr<T> object)
{
    static_assert(std::is_final_v<T>, "handle objects are looked up by their exact type");
    return AddMsiHandleOnThread(std::move(object), typeid(T));
}

bool RemoveMsiHandle(MSIHANDLE handle);
size_t OpenMsiHandleCount();

} // namespace msi_service
