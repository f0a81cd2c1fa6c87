// A process-wide map from thread to a cell of its own: the cabinet library's callbacks carry no context, so each
// operation puts its decompressor in the calling thread's cell first. Cells live until the process ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

template <typename T>
class TlsMapClass {
public:
    // The calling thread's cell, created (holding a default value) on first use.
    T& GetCurrentThreadSlot()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<T>& cell = cells_[std::this_thread::get_id()];
        if (!cell)
            cell = std::make_unique<T>();
        return *cell;
    }

private:
    std::mutex mutex_;
    std::map<std::thread::id, std::unique_ptr<T>> cells_;
};
