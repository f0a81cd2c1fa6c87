// The toolbox's lock and its scope lock: every lock of the toolbox is taken through a scope lock,
// so that an exception always leaves the section.
#pragma once

#include "platform/win32/sync.h"

namespace KovoToolbox {

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* section) : section_(section)
    {
        if (section_)
            section_->Enter();
    }
    ~CriticalSectionLock()
    {
        if (section_)
            section_->Leave();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection* section_;
};

}  // namespace KovoToolbox
