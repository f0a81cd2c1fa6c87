// A progress page for the install tests: a window on its own thread with a message loop, as the wizard's page
// runs beside the install thread. It writes down every message it gets, one line each, and answers with the
// test's function (on its own thread).
#pragma once

#include "engine/InstallPageMessages.h"
#include "engine/MediaPrompt.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/window_table.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace install_tests {

class ProgressPageDouble {
public:
    // Answers a message (number, wParam, lParam); the default answers 1027 with OK, everything else with 1.
    using Answer = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

    // shared: a window other processes of the machine reach, as a master's is for its linked children.
    explicit ProgressPageDouble(Answer answer = {}, bool shared = false) : answer_(std::move(answer))
    {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready, shared] {
            threadId_ = GetCurrentThreadId();
            const LONG_PTR self = reinterpret_cast<LONG_PTR>(this);
            window_ = shared ? win32::RegisterSharedWindow(&ProgressPageDouble::Procedure, self)
                             : win32::RegisterWindow(&ProgressPageDouble::Procedure, self);
            ready.set_value();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            if (shared)
                win32::UnregisterSharedWindow(window_);
            else
                win32::UnregisterWindow(window_);
        });
        ready.get_future().wait();
    }
    ~ProgressPageDouble()
    {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    ProgressPageDouble(const ProgressPageDouble&) = delete;
    ProgressPageDouble& operator=(const ProgressPageDouble&) = delete;

    HWND Window() const { return window_; }
    std::vector<std::wstring> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    // Answers a medium prompt: the folder the user points at (kept when empty) and the button.
    static LRESULT AnswerMedium(LPARAM lParam, WPARAM wParam, const std::wstring& folder, int button)
    {
        auto* prompt = reinterpret_cast<MediaPrompt*>(wParam);
        auto* answer = reinterpret_cast<MediaPromptAnswer*>(lParam);
        if (!folder.empty())
            prompt->SetMediaPath(folder);
        answer->answer = button == 1 && !prompt->IsMediaPresent() ? 2 : button;
        SetEvent(answer->event);
        return 0;
    }

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<ProgressPageDouble*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        return self->Handle(message, wParam, lParam);
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam)
    {
        std::wstring line = std::to_wstring(message);
        switch (message) {
        case kPackageFailedMessage: {
            const auto* failure = reinterpret_cast<const PackageFailure*>(lParam);
            line += L" " + std::to_wstring(static_cast<int>(wParam)) + L" " + failure->packageName +
                    (failure->ownReturnCode ? L" own" : L"");
            break;
        }
        case kPackageCancelledMessage:
        case kLinkedStartedMessage:
            if (message == kLinkedStartedMessage)
                line += L" " + std::to_wstring(wParam);
            line += L" " + std::wstring(reinterpret_cast<const wchar_t*>(lParam));
            break;
        case kLinkedEndedMessage:
            line += L" " + std::to_wstring(wParam);
            break;
        case kMediaPromptMessage:
            line += L" " + reinterpret_cast<MediaPrompt*>(wParam)->text;
            break;
        default:
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(line);
        }
        if (answer_)
            return answer_(message, wParam, lParam);
        if (message == kMediaPromptMessage)
            return AnswerMedium(lParam, wParam, L"", 2);
        return message == kPackageFailedMessage ? kAnswerOk : 1;
    }

    Answer answer_;
    std::thread thread_;
    std::atomic<DWORD> threadId_{0};
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::vector<std::wstring> seen_;
};

}  // namespace install_tests
