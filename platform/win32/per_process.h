// One object of a kind per process, for objects that own threads: a forked child has none of its parent's threads,
// so it starts with a fresh object, and the parent's stays reachable from it (T::forkedFrom) untouched.
#pragma once

#include <atomic>
#include <cstdlib>
#include <pthread.h>

namespace win32 {

// The process's object, null before the first PerProcess<T> call.
template <class T>
std::atomic<T*>& PerProcessSlot()
{
    static std::atomic<T*> slot{nullptr};
    return slot;
}

// The process's object, made at the first call; `atExit` runs at exit (it finds the object in PerProcessSlot).
template <class T>
T& PerProcess(void (*atExit)())
{
    static const bool registered = [atExit] {
        PerProcessSlot<T>().store(new T);
        pthread_atfork(nullptr, nullptr, [] {
            auto* fresh = new T;
            fresh->forkedFrom = PerProcessSlot<T>().load();
            PerProcessSlot<T>().store(fresh);
        });
        std::atexit(atExit);
        return true;
    }();
    (void)registered;
    return *PerProcessSlot<T>().load();
}

} // namespace win32
