// The guarded window procedure: every message of a window of setup is handled inside the error frames, so that
// an error escaping a handler is reported (ReportFatalError) and, with a code, ends the message loop with it.
#pragma once

#include "app/OrlaThread.h"
#include "platform/ui/user32.h"

template <class T>
class TOrlaWnd : public T {
public:
    using T::T;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        struct Call {
            TOrlaWnd* self;
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
            LRESULT result;
            orla_thread_frames::FrameOutcome* inner;
        };
        orla_thread_frames::FrameOutcome inner;
        orla_thread_frames::FrameOutcome outer;
        outer.unknownErrorCode = 0;  // an error of no known type is reported and the program goes on
        Call call{this, message, wParam, lParam, 0, &inner};
        orla_thread_frames::RunOuterFrame(
            [](void* p) {
                auto& c = *static_cast<Call*>(p);
                return orla_thread_frames::RunInnerFrame(
                    [](void* q) {
                        auto& d = *static_cast<Call*>(q);
                        d.result = d.self->T::WindowProc(d.message, d.wParam, d.lParam);
                        return TRUE;
                    },
                    p, *c.inner);
            },
            &call, outer);
        const int exitCode = !outer.completed ? outer.exitCode : (!inner.completed ? inner.exitCode : 0);
        if (exitCode != 0) PostQuitMessage(exitCode);
        return inner.completed && outer.completed ? call.result : 0;
    }
};
