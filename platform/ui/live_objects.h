// The objects of one kind alive now, so that a handle a caller gives is taken only when it names one of them.
#pragma once

#include <mutex>
#include <unordered_set>

namespace ui {

template <class T>
class LiveObjects {
public:
    void Add(const T* object)
    {
        std::lock_guard guard(lock_);
        objects_.insert(object);
    }
    void Remove(const T* object)
    {
        std::lock_guard guard(lock_);
        objects_.erase(object);
    }
    // The object a handle names, or null.
    template <class Handle>
    T* Find(Handle handle)
    {
        auto* candidate = reinterpret_cast<T*>(handle);
        std::lock_guard guard(lock_);
        return objects_.count(candidate) ? candidate : nullptr;
    }

private:
    std::mutex lock_;
    std::unordered_set<const T*> objects_;
};

}  // namespace ui
