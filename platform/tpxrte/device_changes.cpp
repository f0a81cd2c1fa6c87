// Window-message callbacks and the device-change notification: the COM namespace is watched
// (ports folder, device folders, link targets) and every change is delivered as WM_DEVICECHANGE.
#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QTimer>
#include <filesystem>
#include <set>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

struct Hook {
    int panel, message;
    WinMsgCallbackPtr callback;
    void* data;
    int postingHandle;
};

// State shared by the callbacks, the watcher and the timer. A non-null watcher means watching has
// started, and poll is created and deleted along with it. The set known holds the (number, device)
// pairs of the last look, against which the next one is compared.
struct Changes {
    std::vector<Hook> hooks;
    int nextPostingHandle = 1;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* poll = nullptr;
    std::set<std::pair<int, std::string>> known;
};

Changes& DeviceChanges() {
    static Changes c;
    return c;
}

std::set<std::pair<int, std::string>> Snapshot() {
    std::set<std::pair<int, std::string>> s;
    for (const auto& e : ListPorts()) s.emplace(e.number, e.device);
    return s;
}

void WatchPaths() {
    QStringList paths;
    auto add = [&](const std::string& p) {
        std::error_code ec;
        // The error_code overload keeps a missing or unreadable path from throwing; such a path is
        // just left out.
        if (!p.empty() && std::filesystem::is_directory(p, ec)) paths << QString::fromStdString(p);
    };
    add(PortsFolder());
    add("/dev");
    for (const auto& [n, dev] : DeviceChanges().known) add(std::filesystem::path(dev).parent_path().string());
    QStringList old = DeviceChanges().watcher->directories();
    // Old directories go first, so folders that mattered only to vanished devices don't stay
    // watched.
    if (!old.isEmpty()) DeviceChanges().watcher->removePaths(old);
    paths.removeDuplicates();
    if (!paths.isEmpty()) DeviceChanges().watcher->addPaths(paths);
}

// The directory signal, the timer and CheckPortsNow all end here. Comparing whole snapshots
// filters out folder changes that leave the ports alone, and one change seen by several of them is
// posted once.
void Recheck() {
    auto now = Snapshot();
    if (now == DeviceChanges().known) return;
    bool arrived = false;
    // One new pair is enough for an arrival, even if others left: going from {(3, a)} to {(4, b)}
    // posts a single DBT_DEVICEARRIVAL. Removal is posted only when nothing was added.
    for (const auto& e : now)
        if (!DeviceChanges().known.count(e)) arrived = true;
    // Must come after the loop, which needs the old set, and before WatchPaths, which takes the
    // device folders from the new one.
    DeviceChanges().known = std::move(now);
    WatchPaths();
    PostDeviceChange(arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
}

void StartWatching() {
    if (DeviceChanges().watcher) return;
    EnsureApplication();
    // Seeded before any signal can fire, so ports already present don't count as arrivals.
    DeviceChanges().known = Snapshot();
    DeviceChanges().watcher = new QFileSystemWatcher;
    QObject::connect(DeviceChanges().watcher, &QFileSystemWatcher::directoryChanged, [] { Recheck(); });
    // Some device folders (devpts) report nothing to the watcher; a slow look catches those.
    DeviceChanges().poll = new QTimer;
    QObject::connect(DeviceChanges().poll, &QTimer::timeout, [] { Recheck(); });
    DeviceChanges().poll->start(2000);
    WatchPaths();
}

}  // namespace

// Clearing the pointers lets a later StartWatching begin afresh. Posting handles are not reset, so
// numbers go on rising.
void ForgetWinMsgCallbacks() {
    DeviceChanges().hooks.clear();
    if (DeviceChanges().watcher) {
        delete DeviceChanges().watcher;
        DeviceChanges().watcher = nullptr;
        delete DeviceChanges().poll;
        DeviceChanges().poll = nullptr;
    }
    DeviceChanges().known.clear();
}

}  // namespace tpx::detail

namespace tpx {
using namespace detail;

void PostDeviceChange(unsigned int wParam) {
    EnsureApplication();
    // Queued, so this returns before any callback runs, and the hooks are those installed at
    // delivery time, not at posting time.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [wParam] {
            std::vector<Hook> hooks = DeviceChanges().hooks;   // a callback may add or remove hooks
            for (const Hook& h : hooks) {
                if (h.message != WM_DEVICECHANGE || !FindPanel(h.panel)) continue;
                // Fresh copies for each hook, so a value written through the pointers doesn't
                // reach the next callback.
                unsigned int w = wParam, l = 0;
                h.callback(h.panel, h.message, &w, &l, h.data);
            }
        },
        Qt::QueuedConnection);
}

void CheckPortsNow() {
    if (DeviceChanges().watcher) Recheck();
}

}  // namespace tpx

using namespace tpx::detail;

extern "C" {

int InstallWinMsgCallback(int panel, int message, WinMsgCallbackPtr callback, int callMode, void* callbackData,
                          int* postingHandle) {
    if (!FindPanel(panel)) return UIEHandleInvalid;
    if (!callback || (callMode != VAL_MODE_IN_QUEUE && callMode != VAL_MODE_INTERCEPT)) return UIEValueOutOfRange;
    auto& hooks = DeviceChanges().hooks;
    // A panel and message pair holds one hook at most. Installing it again replaces the old one
    // under a new handle, for example 2 after 1.
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(),
                               [&](const Hook& h) { return h.panel == panel && h.message == message; }),
                hooks.end());
    int handle = DeviceChanges().nextPostingHandle++;
    hooks.push_back({panel, message, callback, callbackData, handle});
    if (postingHandle) *postingHandle = handle;
    if (message == WM_DEVICECHANGE) StartWatching();
    return 0;
}

int RemoveWinMsgCallback(int panel, int message) {
    auto& hooks = DeviceChanges().hooks;
    auto before = hooks.size();
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(),
                               [&](const Hook& h) { return h.panel == panel && h.message == message; }),
                hooks.end());
    // An unchanged size means nothing matched, which is reported as an error. The watcher keeps
    // running even when the last hook goes.
    return hooks.size() == before ? UIEValueOutOfRange : 0;
}

}  // extern "C"
