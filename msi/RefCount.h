// The intrusive reference count under every installer wrapper object and the counted light string:
// a plain integer, counted by the holders, deleting the object when the last holder lets go.
#pragma once

#include <cstdint>

class RefCount {
public:
    RefCount() = default;
    virtual ~RefCount() = default;
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    void AddRef() noexcept { ++refCount_; }
    // Drops one reference; the object deletes itself when that was the last one.
    void Release() noexcept
    {
        if (--refCount_ == 0)
            delete this;
    }
    int32_t GetRefCount() const noexcept { return refCount_; }

private:
    int32_t refCount_ = 0;
};
