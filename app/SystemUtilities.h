// Tests of the running system and actions on it: platform family and versions, restart, COM start-up, the
// resume-after-restart value, and disk space in clusters.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>

bool IsWindowsNT();
bool IsWindows2000OrLater();
// Systems that have a Starter edition: XP (5.1), XP x64 (5.2 workstation), Vista (6.0 workstation).
bool IsStarterEditionPlatform();
// Whether the user's token lists the Administrators group (S-1-5-32-544), also where it is only for denying;
// always true off the NT family.
bool IsUserAdmin();
// Requests the restart or shutdown; false when the request raised anything.
bool RebootWindows(UINT mode);
// CoInitializeEx from ole32.dll, bound by name (CoInitialize without it); E_FAIL when ole32 cannot be loaded.
HRESULT InitializeCom(LPVOID reserved, DWORD concurrency);
// Removes the resume-after-restart value; its message goes to the log (level 2 on failure, else 16).
LONG RemoveResumeValue();
// The bytes that files take: unitCount × 4096, plus for clusters above 4096 bytes fileCount × (cluster − 4096),
// all in 64 bits.
uint64_t ScaleByClusterSize(uint64_t unitCount, DWORD clusterSize, DWORD fileCount);
// Makes the allocation from the address on resident, so that the medium it was read from may be taken out: the
// first word of every committed page is read and written back, each region made writable for it and restored.
void PageInRegion(const void* start);
