// Thread slices through sched_setattr and sched_getattr, which glibc 2.36 does not wrap.
#include "platform/tpxrte/short_slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tpx::detail {
namespace {

// The kernel's struct sched_attr (linux/sched/types.h); for a normal thread sched_runtime is its slice.
struct KernelSchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
    uint32_t sched_util_min;
    uint32_t sched_util_max;
};

bool GetAttr(int tid, KernelSchedAttr& attr) {
    attr = KernelSchedAttr{};
    return ::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0;
}

}  // namespace

bool RequestThreadSlice(uint64_t nanoseconds) {
    KernelSchedAttr attr;
    // Real-time and deadline threads have no slice of this kind; a normal one keeps its policy and nice value.
    if (!GetAttr(0, attr) || (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)) return false;
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = nanoseconds;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

uint64_t ThreadSlice(int tid) {
    KernelSchedAttr attr;
    if (!GetAttr(tid, attr) || (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)) return 0;
    return attr.sched_runtime;
}

}  // namespace tpx::detail
