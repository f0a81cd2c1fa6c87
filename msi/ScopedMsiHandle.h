// An installer handle closed when its holder dies or is given another handle.
#pragma once

#include "platform/installer/msi_api.h"

// Holds one installer handle, 0 meaning none; destruction, assignment and taking the address each
// close the held one first, so the address can go straight to a call that writes a new handle.
class ScopedMsiHandle {
public:
    ScopedMsiHandle() = default;
    explicit ScopedMsiHandle(MSIHANDLE handle) : handle_(handle) {}
    ~ScopedMsiHandle() { Close(); }
    ScopedMsiHandle(const ScopedMsiHandle&) = delete;
    ScopedMsiHandle& operator=(const ScopedMsiHandle&) = delete;
    ScopedMsiHandle& operator=(MSIHANDLE handle)
    {
        Close();
        handle_ = handle;
        return *this;
    }
    operator MSIHANDLE() const { return handle_; }
    MSIHANDLE* operator&()
    {
        Close();
        return &handle_;
    }

private:
    void Close()
    {
        if (handle_)
            MsiCloseHandle(handle_);
        handle_ = 0;
    }
    MSIHANDLE handle_ = 0;
};
