// The process's table of installer handles (databases, views, records, summary information):
// safe for several threads; MsiCloseHandle and MsiCloseAllHandles release entries.
#pragma once

#include "platform/win32/windows_types.h"

#include <memory>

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

template <class T>
std::shared_ptr<T> LookupMsiHandleAs(MSIHANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupMsiHandle(handle));
}

bool RemoveMsiHandle(MSIHANDLE handle);
size_t OpenMsiHandleCount();

} // namespace msi_service
