// Small helpers of setup's tests: the configuration's start-up phases, and whether the next installer could
// take the single-instance mutex.
#pragma once

#include "config/ConfigInfo.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/sync_objects.h"

// The phases the start-up runs before the load, over the distribution at C:\dist.
inline void RunStartupConfigurationPhases(CConfigInfo& config)
{
    config.PrePopulateInfo(L"C:\\dist", L"setup.ini");
    config.PopulateDebugInfo();
    config.LoadLanguageResource();
    config.PopulateDotNetInfo();
    config.PopulateStartupInfo();
}

inline bool InstallerMutexIsFree()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
    const bool free = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
    if (free)
        ReleaseMutex(mutex);
    CloseHandle(mutex);
    return free;
}
