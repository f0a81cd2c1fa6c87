#include "platform/win32/thread_placement.h"

#include <pthread.h>
#include <sched.h>

namespace win32 {

void KeepOffCallersCpu(std::thread& worker)
{
    if (!worker.joinable())
        return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int here = sched_getcpu();
    if (here < 0 || !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(here, &allowed);
    // A refusal (the process's CPUs changed meanwhile) leaves the worker where the scheduler put it.
    pthread_setaffinity_np(worker.native_handle(), sizeof allowed, &allowed);
}

}  // namespace win32
