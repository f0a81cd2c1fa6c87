// The install list of a run: which parts take part, which baseline providers the core part needs, and the
// directory and property values every listed part passes on to its own install session.
#pragma once

#include "config/PartInfo.h"
#include "platform/win32/windows_types.h"

#include <cstdint>
#include <string>

// What decides whether a baseline provider is needed, taken from its setup.ini record.
struct BaselineProviderDrivers {
    std::wstring versions;
    uint64_t versionMin = 0;
    uint64_t versionMax = 0;
    uint64_t secondaryVersionMin = 0;
    uint64_t secondaryVersionMax = 0;

    static BaselineProviderDrivers FromRecord(const CConfigInfo::ZebBaselinePartInfo& record);
};

// Needed when the versions list holds "v" + the driver value anywhere, or a driver value parsed as a version
// lies in [min, max) of its limits (0 = no limit; both 0 = not asked).
bool IsBaselineProviderNeeded(const BaselineProviderDrivers& drivers, const std::wstring& driverValue,
                              const std::wstring& secondaryValue);

// A session property read into a buffer of `capacity` characters, the terminator included: a longer value is cut
// where the installer cuts it.
std::wstring ReadPropertyInto(MSIHANDLE session, const wchar_t* name, DWORD capacity);

// Buffer sizes of the two driver reads.
constexpr DWORD kDriverPropertyCapacity = 24;
constexpr DWORD kSecondaryDriverPropertyCapacity = 259;
