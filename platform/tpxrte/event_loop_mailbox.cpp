// Calls that other threads (port readers, queue writers) hand to the event loop's thread: a
// list under a mutex of ours and an eventfd that a socket notifier watches, so that no Qt object
// crosses threads and the hand-over stays visible to thread checkers.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <mutex>
#include <vector>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

struct EventLoopMailbox {
    std::mutex mutex;
    std::vector<std::function<void()>> calls;
    int wake = -1;
};

EventLoopMailbox& Mailbox() {
    static EventLoopMailbox mailbox;
    return mailbox;
}

void RunPostedCalls() {
    uint64_t count;
    while (::read(Mailbox().wake, &count, sizeof count) > 0) {
    }
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(Mailbox().mutex);
        calls.swap(Mailbox().calls);
    }
    for (auto& call : calls) call();
}

}  // namespace

void PrepareEventLoopMailbox() {
    static QSocketNotifier* notifier = nullptr;
    if (notifier) return;
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return;
    {
        std::lock_guard lock(Mailbox().mutex);
        Mailbox().wake = fd;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { RunPostedCalls(); });
}

void PostToEventLoop(std::function<void()> call) {
    int wake;
    {
        std::lock_guard lock(Mailbox().mutex);
        Mailbox().calls.push_back(std::move(call));
        wake = Mailbox().wake;
    }
    uint64_t one = 1;
    if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
        // The counter is full only when a great many wake-ups wait; those will run the call.
    }
}

}  // namespace tpx::detail
