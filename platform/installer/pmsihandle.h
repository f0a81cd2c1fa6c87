// PMSIHANDLE: an installer handle that is closed when its holder dies or is given another handle.
#pragma once

#include "platform/installer/msi_api.h"

class PMSIHANDLE {
public:
    PMSIHANDLE() = default;
    PMSIHANDLE(MSIHANDLE handle) : handle_(handle) {}
    ~PMSIHANDLE() { Close(); }
    PMSIHANDLE(const PMSIHANDLE&) = delete;
    PMSIHANDLE& operator=(const PMSIHANDLE&) = delete;
    PMSIHANDLE& operator=(MSIHANDLE handle)
    {
        Close();
        handle_ = handle;
        return *this;
    }
    operator MSIHANDLE() const { return handle_; }
    // For the calls that hand out a handle: whatever was held is closed first.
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
