// Where a helper thread runs: beside the thread that started it, not behind it.
#pragma once

#include <thread>

namespace win32 {

// Called by the thread that just started `worker`: keeps the worker off the CPU the caller runs on, when the
// process may use another. The scheduler queues a new thread on its starter's CPU, and the two would take turns
// there, for milliseconds, while another CPU idles.
void KeepOffCallersCpu(std::thread& worker);

}  // namespace win32
