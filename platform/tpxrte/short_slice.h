// Scheduler slices of threads: a thread that runs for microseconds at each wake-up (a port's reader) asks
// for a short one, so that its wake-ups preempt a thread busy for milliseconds instead of queueing behind it.
#pragma once

#include <cstdint>

namespace tpx::detail {

// A port's reader: the shortest slice the kernel gives (100 µs).
constexpr uint64_t kReaderSliceNanoseconds = 100000;

// Sets the calling thread's slice, its policy and nice value unchanged; false where the kernel refuses.
// Kernels before Linux 6.12 take the request and keep their own slice.
bool RequestThreadSlice(uint64_t nanoseconds);

// The slice of thread `tid` (0: the calling thread) as the kernel reports it; 0 where it reports none.
uint64_t ThreadSlice(int tid);

}  // namespace tpx::detail
