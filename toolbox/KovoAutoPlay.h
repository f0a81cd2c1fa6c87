// AutoPlay suppression while the installer prompts for a medium: a dedicated thread owns the suppressing COM
// server and is driven by posted thread messages; requests nest, so only the first begins and the last ends.
#pragma once

#include "platform/win32/com.h"
#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// The suppressing server, outside this system: created as a local server.
extern const CLSID CLSID_KovoAutoPlaySuppressor;
extern const IID IID_IKovoAutoPlaySuppressor;

class IKovoAutoPlaySuppressor : public IUnknown {
public:
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT BeginSuppression() = 0;
    virtual HRESULT EndSuppression() = 0;

protected:
    ~IKovoAutoPlaySuppressor() = default;
};

// The thread messages of the suppressor's thread.
constexpr UINT kAutoPlayBeginMessage = 0x0400;     // WM_USER
constexpr UINT kAutoPlayEndMessage = 0x0401;       // WM_USER + 1
constexpr UINT kAutoPlayShutdownMessage = 0x0402;  // WM_USER + 2

enum AutoPlayThreadState { AutoPlayNotStarted = 0, AutoPlayRunning = 1, AutoPlayError = 3 };

// Starts the thread when needed (again after a failure) and begins a suppression when none is open.
void SuppressAutoPlay();
// Ends one suppression request; the last one ends the suppression.
void RestoreAutoPlay();
// Ends the thread (waiting up to 4 seconds) and removes the suppressor.
void ShutdownAutoPlaySuppression();

// What the suppressor is doing, for diagnostics: whether it exists, its thread's state and the open requests.
struct AutoPlayStatus {
    bool exists = false;
    AutoPlayThreadState state = AutoPlayNotStarted;
    LONG count = 0;
};
AutoPlayStatus GetAutoPlayStatus();

}  // namespace KovoToolbox
