// The counted pointer through which every installer wrapper object is held: copies share the object,
// the last release deletes it. An empty pointer means no object.
#pragma once

#include <utility>

template <class T>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(T* object) noexcept : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    SmartPtr(const SmartPtr& other) noexcept : SmartPtr(other.object_) {}
    SmartPtr(SmartPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    virtual ~SmartPtr() { Reset(); }

    // The new object gains its reference before the old one loses it, so self-assignment is safe.
    SmartPtr& operator=(const SmartPtr& other) noexcept { return Assign(other.object_); }
    SmartPtr& operator=(SmartPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    SmartPtr& operator=(T* object) noexcept { return Assign(object); }

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    bool IsValid() const noexcept { return object_ != nullptr; }
    explicit operator bool() const noexcept { return IsValid(); }

    void Reset() noexcept
    {
        if (T* old = std::exchange(object_, nullptr))
            old->Release();
    }

private:
    SmartPtr& Assign(T* object) noexcept
    {
        if (object)
            object->AddRef();
        T* old = std::exchange(object_, object);
        if (old)
            old->Release();
        return *this;
    }

    T* object_ = nullptr;
};
