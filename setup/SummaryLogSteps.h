// A step of the run in the summary log: the changes a thread makes while it has a step open are held, and posted as
// one change when its outermost step ends, so that the log saves them once. Each thread has its own steps.
#pragma once

#include "toolbox/InstallationSummaryLog.h"

#include <functional>

class SummaryLogSteps {
public:
    using Change = std::function<void(KovoToolbox::InstallationSummaryLog& log)>;

    static void Begin();
    // The held changes as one when the calling thread's outermost step ends; else an empty change.
    static Change End();
    // Holds the change when the calling thread has a step open; false (the change untouched) when it has none.
    static bool Hold(Change& change);
    // The changes held so far as one (empty when none), the step staying open: for a change that must not wait.
    static Change TakeHeld();
};
