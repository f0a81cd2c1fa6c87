// The thread wrapper every thread object of setup derives from: the error frames around the class library's
// InitInstance and Run that turn any escaping error into a fatal-error report and an exit code.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace orla_thread_frames {

// The outcome of a frame: whether its body completed, the title, details and exit code of what escaped.
struct FrameOutcome {
    bool completed = false;
    std::wstring title = L"Unknown Error";
    std::wstring details = L"No details available";
    int exitCode = 0;
    // What an error of no known type ends with: the thread frames end their thread, a window keeps running (0).
    int unknownErrorCode = -1;
};

// Runs the body inside the inner frame (UserInstallerError: reported without details, minus its code).
BOOL RunInnerFrame(BOOL (*body)(void*), void* object, FrameOutcome& outcome);
// Runs the body inside the outer frame (every other error, by the table of the application object).
BOOL RunOuterFrame(BOOL (*body)(void*), void* object, FrameOutcome& outcome);
// Run's guard: a standard or unknown exception gives -1.
int RunGuarded(int (*body)(void*), void* object);

}  // namespace orla_thread_frames

template <class T>
class TOrlaThread : public T {
public:
    using T::T;

    BOOL InitInstance() override
    {
        orla_thread_frames::FrameOutcome outcome;
        const BOOL result = orla_thread_frames::RunOuterFrame(
            [](void* self) { return static_cast<TOrlaThread*>(self)->CallInitInstanceBody(); }, this, outcome);
        if (outcome.exitCode != 0) {
            exitCode_ = outcome.exitCode;
            return FALSE;
        }
        return result;
    }

    int Run() override
    {
        exitCode_ = orla_thread_frames::RunGuarded([](void* self) { return static_cast<TOrlaThread*>(self)->RunBody(); },
                                                   this);
        return exitCode_;
    }

    int ExitInstance() override { return ExitInstanceBody(); }

    void SetExitCode(int exitCode) { exitCode_ = exitCode; }
    int GetExitCode() const { return exitCode_; }

protected:
    virtual BOOL InitInstanceBody() { return TRUE; }
    virtual int RunBody() { return T::Run(); }
    virtual int ExitInstanceBody() { return exitCode_; }

    BOOL CallInitInstanceBody()
    {
        orla_thread_frames::FrameOutcome outcome;
        const BOOL result = orla_thread_frames::RunInnerFrame(
            [](void* self) { return static_cast<TOrlaThread*>(self)->InitInstanceBody(); }, this, outcome);
        if (outcome.exitCode != 0) exitCode_ = outcome.exitCode;
        return result;
    }

private:
    int exitCode_ = 0;
};
