// Whether a folder's change times alone tell that its listing is still the one read after them.
#pragma once

#include <sys/types.h>

namespace win32 {

// True when the file system on `device` gives every change made after a look at an entry's times a change time of
// its own, even within one tick of the clock (multigrain time stamps): a listing read after a look at the folder's
// times then stays right for as long as those times stay as they were, however recently the folder changed.
// Proven once per device on the machine root, the one folder this program may touch for it; false for any other
// device, and wherever the proof fails.
bool ChangeTimesMoveAfterEachLook(dev_t device);

} // namespace win32
