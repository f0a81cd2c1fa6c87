/*
 * Gives configuration code a log stream that can be written to even without an application.
 */
#include "config/ConfigLog.h"

#include "app/OrlaInstallerApp.h"

std::wostream& ConfigLog(int level)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        return app->GetLog(level, 0);
    // One silent stream per thread: without a buffer it discards output, and threads share no
    // stream state.
    thread_local std::wostream dropped(nullptr);
    return dropped;
}
