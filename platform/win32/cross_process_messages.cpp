// One listener thread serves every endpoint of the process: it accepts a connection, checks the peer's
// credentials, reads one message, delivers it through the local queues and answers with the status (and a sent
// message's result), so a sender learns whether its message arrived.
#include "platform/win32/cross_process_messages.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/code_page.h"
#include "platform/win32/file_system.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

// Carries window and thread messages between processes over Unix stream sockets. An endpoint is a
// socket file whose name is computed from a window handle or thread id, so a sender that knows the
// number can find it without a directory service. Opening one binds the file, enters it in the
// hub's map and wakes the listener's poll; closing reverses this. A sender connects, writes one
// fixed header with an optional name and waits for one fixed reply. The hub's map and the table of
// registered messages each have their own mutex, and neither is held while a message is being
// handled.
constexpr uint32_t kWireMagic = 0x4D58564Bu;  // "KVXM"
constexpr uint32_t kPostToWindow = 1, kPostToThread = 2, kSendToWindow = 3;
constexpr uint32_t kMaxNameBytes = 255;
// Shared handles are the even values from 0x40000000 to 0x7FFFFFFE. RegisterGatedSharedWindow
// draws from this range and IsSharedWindowHandle tests for it, so the two must change together.
constexpr uintptr_t kSharedHandleBase = 0x40000000u;
constexpr int kPeerReadTimeoutSeconds = 5;

// Sent as raw memory, so both processes must agree on field order, sizes and byte order. Four
// 32-bit fields followed by two 64-bit ones make 32 bytes without padding; nameLength bytes of
// UTF-8 follow, without a terminator.
struct LinkWireMessage {
    uint32_t magic;
    uint32_t kind;
    uint32_t message;
    uint32_t nameLength;
    uint64_t wParam;
    uint64_t lParam;
};

// Also raw memory, 16 bytes: reserved fills the gap before the 64-bit result, so no unset padding
// is sent. The status is a Win32 error code, and the result has a meaning only for a sent message.
struct LinkWireReply {
    uint32_t status;
    uint32_t reserved;
    int64_t result;
};

// ---- registered messages ----

struct LinkMessageNames {
    std::mutex lock;
    std::map<std::wstring, UINT> byName;  // upper-cased
    std::map<UINT, std::wstring> names;   // as first registered
    UINT next = 0xC000;
};

LinkMessageNames& LinkRegisteredMessages()
{
    static auto* table = new LinkMessageNames;  // the listener may still use it while the process ends
    return *table;
}

// ---- endpoint paths ----

std::filesystem::path LinkIpcFolder() { return MachineRoot() / "ipc"; }

// Eight hexadecimal digits of the low 32 bits: handle 0x4000000A gives "w4000000a". Opener and
// sender both build the name here, which is how they meet.
std::string LinkWindowSocketName(HWND window)
{
    char name[16];
    std::snprintf(name, sizeof name, "w%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return name;
}

std::string LinkThreadSocketName(DWORD thread) { return "t" + std::to_string(thread); }

// A socket address for a file of the folder that holds whatever long path the machine root has.
struct LinkSocketAddress {
    int folder = -1;
    sockaddr_un address{};
    socklen_t length = 0;

    // The path goes through the open folder's descriptor, for example "/proc/self/fd/7/w4000000a",
    // because sun_path is a short fixed array. The object must therefore outlive the bind or
    // connect that uses it. A folder that cannot be opened leaves folder at -1, which callers test
    // before using the address.
    LinkSocketAddress(const std::filesystem::path& dir, const std::string& name)
    {
        folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());
        // Counts the bytes before sun_path, the text and its terminating zero.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path) + 1);
    }
    ~LinkSocketAddress()
    {
        if (folder >= 0)
            ::close(folder);
    }
    LinkSocketAddress(const LinkSocketAddress&) = delete;
    LinkSocketAddress& operator=(const LinkSocketAddress&) = delete;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// A stream may hand over a message in pieces, so this loops until all bytes are in. End of stream,
// an error or an expired receive timeout gives false, with the buffer possibly part filled.
bool LinkReadAll(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool LinkWriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size) {
        // MSG_NOSIGNAL turns a peer that has already closed into an error return; without it
        // SIGPIPE would end the process by default.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- the peer check ----

// The parent of a process from /proc, 0 when it cannot be read.
pid_t LinkParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const size_t close = line.rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    // After the closing parenthesis come the state letter and the parent's id: for "42 (a) b) S 17
    // ..." the last parenthesis is found and the parent is 17.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return parent;
}

// Climbs from the process towards the root through LinkParentOf. The climb starts at the parent,
// so this process is not its own descendant. It ends at pid 1, at an unreadable entry (0) or after
// 64 steps, which bounds it should the process tree change meanwhile.
bool LinkPeerDescendsFromUs(pid_t pid)
{
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        pid = LinkParentOf(pid);
        if (pid == self)
            return true;
    }
    return false;
}

// Whether the connected process may reach this one's endpoints; a refusal is logged.
bool LinkPeerAllowed(int connection, const std::string& endpoint, pid_t& sender)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel records these credentials when the peer connects, so they do not depend on
    // anything the peer writes.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        LogMachineEvent("cross-process message to " + endpoint + " refused: the sender's credentials are unknown");
        return false;
    }
    if (peer.uid != ::geteuid()) {
        LogMachineEvent("cross-process message to " + endpoint + " refused: process " + std::to_string(peer.pid) +
                        " runs as user " + std::to_string(peer.uid));
        return false;
    }
    // Set once the user matches, before the kinship test; Serve uses it only when the whole check
    // succeeds and hands it to the gate.
    sender = peer.pid;
    if (peer.pid == ::getpid() || peer.pid == ::getppid() || LinkPeerDescendsFromUs(peer.pid))
        return true;
    LogMachineEvent("cross-process message to " + endpoint + " refused: process " + std::to_string(peer.pid) +
                    " is neither a descendant nor the parent");
    return false;
}

// ---- endpoints and the listener ----

struct LinkEndpoint {
    HWND window = nullptr;  // null for a thread endpoint
    DWORD thread = 0;       // the thread that opened it
    std::filesystem::path path;
    std::string name;
    SharedMessageGate gate = nullptr;
    LONG_PTR gateData = 0;
};

// The listener delivers only within its process: a message for a window or thread that has gone from it must not
// travel back to the listener's own socket, where it would wait for itself.
thread_local bool onListenerThread = false;

// Lives as long as the process: threads that end while it exits still close their endpoints through it.
class LinkHub {
public:
    // Binds the socket of the endpoint; errno values come back as Win32 errors.
    bool Open(LinkEndpoint endpoint, DWORD& error)
    {
        std::error_code ec;
        const auto folder = LinkIpcFolder();
        std::filesystem::create_directories(folder, ec);
        // Non-blocking, so that an accept after a wake-up that no connection is behind never stalls the listener.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = ErrorFromErrno(errno);
            return false;
        }
        LinkSocketAddress address(folder, endpoint.name);
        if (address.folder < 0) {
            ::close(fd);
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        int rc = ::bind(fd, address.get(), address.length);
        // A socket file outlives the process that bound it, so a name in use may be a leftover.
        // Only when nobody accepts on it is the file removed and the bind tried once more.
        if (rc != 0 && errno == EADDRINUSE && StaleSocket(address)) {
            ::unlink((folder / endpoint.name).c_str());
            rc = ::bind(fd, address.get(), address.length);
        }
        // Only this user may connect at all; the credential check below still decides about each sender.
        if (rc == 0)
            ::fchmodat(address.folder, endpoint.name.c_str(), 0600, 0);
        // The mode is set before listen, while connection attempts are still refused. A name held
        // by a live listener becomes ERROR_ALREADY_EXISTS, which tells RegisterGatedSharedWindow
        // to draw another handle.
        if (rc != 0 || ::listen(fd, 16) != 0) {
            error = errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        // Kept so that Close can remove the file; closing the descriptor alone would leave it in
        // the folder.
        endpoint.path = folder / endpoint.name;
        std::lock_guard guard(lock_);
        // The map must hold the endpoint before the wake-up, since the listener rebuilds its poll
        // list from the map. From here on the map owns the descriptor.
        endpoints_.emplace(fd, std::move(endpoint));
        StartLocked();
        Wake();
        return true;
    }

    // Closes the endpoints that match; the number closed.
    template <class Match>
    int Close(Match match)
    {
        std::lock_guard guard(lock_);
        int closed = 0;
        // Erasing hands back the next iterator, so the loop advances by itself only past entries
        // that stay. The match runs under the lock and must not call back into the hub.
        for (auto it = endpoints_.begin(); it != endpoints_.end();) {
            if (!match(it->second)) {
                ++it;
                continue;
            }
            ::close(it->first);
            ::unlink(it->second.path.c_str());
            it = endpoints_.erase(it);
            ++closed;
        }
        if (closed)
            Wake();
        return closed;
    }

private:
    // Connects as a probe: ECONNREFUSED means that the file exists but nothing listens behind it.
    // If something does listen, the probe closes without sending a byte and the Serve at the other
    // end drops it.
    static bool StaleSocket(const LinkSocketAddress& address)
    {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return false;
        const bool refused = ::connect(probe, address.get(), address.length) != 0 && errno == ECONNREFUSED;
        ::close(probe);
        return refused;
    }

    // Call with lock_ held. A valid wake_ marks the listener as started, so later endpoints reuse
    // the same thread. It can be detached because the hub it points to is never destroyed.
    void StartLocked()
    {
        if (wake_ >= 0)
            return;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        listener_ = std::thread([this] { Listen(); });
        listener_.detach();
    }

    // Call with lock_ held. The listener may be blocked in poll on an outdated list; the write
    // ends that wait. Several wake-ups before the next read add up in the counter and are cleared
    // together.
    void Wake()
    {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    void Listen()
    {
        onListenerThread = true;
        for (;;) {
            // The list is rebuilt on every round, with the wake descriptor fixed at index 0 and
            // endpoints from index 1. The lock is released before the endless poll, or Open and
            // Close could not get in.
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            {
                std::lock_guard guard(lock_);
                for (const auto& entry : endpoints_)
                    fds.push_back({entry.first, POLLIN, 0});
            }
            // After an interrupting signal the zeroed revents make the rest of the round do
            // nothing, and the loop starts again.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // A copy is taken so that the lock is free while the message is served. A gate or
                // window procedure may open or close endpoints, and would deadlock on the mutex if
                // it were still held.
                LinkEndpoint endpoint;
                {
                    std::lock_guard guard(lock_);
                    auto it = endpoints_.find(fds[i].fd);
                    if (it == endpoints_.end())
                        continue;  // closed meanwhile
                    endpoint = it->second;
                }
                const int connection = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0)
                    continue;
                // Blocking from here on, with a limit: a peer that connects and says nothing cannot stall the rest.
                ::fcntl(connection, F_SETFL, 0);
                timeval limit{kPeerReadTimeoutSeconds, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                Serve(connection, endpoint);
                ::close(connection);
            }
        }
    }

    // Runs on the listener thread, so other endpoints wait until it returns. A plain return
    // without a reply closes the connection, which LinkDeliver reports as ERROR_ACCESS_DENIED.
    static void Serve(int connection, const LinkEndpoint& endpoint)
    {
        pid_t sender = 0;
        if (!LinkPeerAllowed(connection, endpoint.name, sender))
            return;
        LinkWireMessage wire{};
        // The length is checked before the name is allocated, so a header can ask for at most 255
        // bytes.
        if (!LinkReadAll(connection, &wire, sizeof wire) || wire.magic != kWireMagic || wire.nameLength > kMaxNameBytes)
            return;
        std::string name(wire.nameLength, '\0');
        if (wire.nameLength && !LinkReadAll(connection, name.data(), name.size()))
            return;
        // Registered numbers are handed out per process in order of registration. A message that
        // is 0xC003 in the sender may be 0xC001 here, so a name, if present, replaces the number,
        // and is registered here if it was unknown.
        UINT message = wire.message;
        if (!name.empty())
            message = RegisterWindowMessageW(MultiByteToWide(CP_UTF8, name).c_str());
        const auto wParam = static_cast<WPARAM>(wire.wParam);
        const auto lParam = static_cast<LPARAM>(wire.lParam);
        LinkWireReply reply{ERROR_SUCCESS, 0, 0};
        // The gate sees the number as this process knows it, after the name has been resolved.
        if (endpoint.gate && !endpoint.gate(message, wParam, lParam, static_cast<DWORD>(sender), endpoint.gateData)) {
            reply.status = ERROR_ACCESS_DENIED;
            LinkWriteAll(connection, &reply, sizeof reply);
            return;
        }
        const bool toWindow = endpoint.window != nullptr;
        // A post is answered before it is queued: a receiver that ends on the message may be gone before a later
        // answer, and the sender would take the silence for a refusal.
        if (wire.kind == kPostToThread && !toWindow) {
            // A missing queue only sets the status and falls through to the common reply at the
            // end. If the early reply cannot be written, nothing is queued.
            if (!HasThreadQueue(endpoint.thread)) {
                reply.status = ERROR_INVALID_THREAD_ID;
            } else if (LinkWriteAll(connection, &reply, sizeof reply)) {
                PostThreadMessageW(endpoint.thread, message, wParam, lParam);
                return;
            }
        } else if (wire.kind == kPostToWindow && toWindow) {
            const auto binding = FindWindowBinding(endpoint.window);
            if (!binding || !HasThreadQueue(binding->thread)) {
                reply.status = ERROR_INVALID_WINDOW_HANDLE;
            } else if (LinkWriteAll(connection, &reply, sizeof reply)) {
                PostMessageW(endpoint.window, message, wParam, lParam);
                return;
            }
        } else if (wire.kind == kSendToWindow && toWindow) {
            // Unlike a post, a send is answered after the procedure has run, because the reply
            // carries its result.
            if (!FindWindowBinding(endpoint.window))
                reply.status = ERROR_INVALID_WINDOW_HANDLE;
            else
                reply.result = static_cast<int64_t>(SendMessageW(endpoint.window, message, wParam, lParam));
        } else {
            reply.status = ERROR_INVALID_PARAMETER;
        }
        LinkWriteAll(connection, &reply, sizeof reply);
    }

    std::mutex lock_;
    // Keyed by the listening descriptor, which is what poll reports back.
    std::map<int, LinkEndpoint> endpoints_;
    std::thread listener_;
    int wake_ = -1;
};

LinkHub& TheLinkHub()
{
    static auto* hub = new LinkHub;
    return *hub;
}

// Connects to another process's endpoint and exchanges one message; false with the error.
bool LinkDeliver(const std::string& endpointName, DWORD missingError, uint32_t kind, UINT message, WPARAM wParam,
             LPARAM lParam, LRESULT* result, DWORD& error)
{
    // Reports the endpoint as missing without touching a socket.
    if (onListenerThread) {
        error = missingError;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    LinkSocketAddress address(LinkIpcFolder(), endpointName);
    // A missing folder, a missing file and a socket nobody listens on all count as "no such
    // endpoint", hence the caller's own error for a window or a thread.
    if (address.folder < 0 || ::connect(fd, address.get(), address.length) != 0) {
        ::close(fd);
        error = missingError;
        return false;
    }
    // An ordinary message has no registered name; its name stays empty and the number itself is
    // what counts at the receiver.
    const std::wstring registeredName = RegisteredMessageName(message);
    const std::string name = registeredName.empty() ? std::string() : WideToMultiByte(CP_UTF8, registeredName);
    LinkWireMessage wire{kWireMagic, kind, message, static_cast<uint32_t>(name.size()), static_cast<uint64_t>(wParam),
                     static_cast<uint64_t>(lParam)};
    std::vector<char> bytes(sizeof wire + name.size());
    std::memcpy(bytes.data(), &wire, sizeof wire);
    std::memcpy(bytes.data() + sizeof wire, name.data(), name.size());
    LinkWireReply reply{};
    // Waits for the reply, which for a send arrives only when the other side's procedure has
    // finished.
    const bool exchanged = LinkWriteAll(fd, bytes.data(), bytes.size()) && LinkReadAll(fd, &reply, sizeof reply);
    ::close(fd);
    if (!exchanged) {
        error = ERROR_ACCESS_DENIED;  // the receiver closed without answering: it refused us
        return false;
    }
    if (reply.status != ERROR_SUCCESS) {
        error = reply.status;
        return false;
    }
    if (result)
        *result = static_cast<LRESULT>(reply.result);
    error = ERROR_SUCCESS;
    return true;
}

}  // namespace

HWND RegisterSharedWindow(WNDPROC procedure, LONG_PTR userData)
{
    return RegisterGatedSharedWindow(procedure, userData, nullptr, 0);
}

// Ids 0 and 1 are ruled out before the conversion to the signed pid_t.
bool IsDescendantProcess(DWORD process) { return process > 1 && LinkPeerDescendsFromUs(static_cast<pid_t>(process)); }

HWND RegisterGatedSharedWindow(WNDPROC procedure, LONG_PTR userData, SharedMessageGate gate, LONG_PTR gateData)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    static std::mutex pickLock;
    static std::mt19937 pick{std::random_device{}()};
    DWORD error = ERROR_ALREADY_EXISTS;
    // Only ERROR_ALREADY_EXISTS leads to another draw, up to 64 in all; any other error ends the
    // loop. A handle already taken in this process leaves the error as it was and so also retries.
    for (int attempt = 0; attempt < 64 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        uintptr_t value;
        {
            std::lock_guard guard(pickLock);
            // The shift keeps the value even and below the base's bit: a draw of 5 gives
            // 0x4000000A, and the largest, 0x1FFFFFFF, gives 0x7FFFFFFE.
            value = kSharedHandleBase | ((pick() & 0x1FFFFFFFu) << 1);
        }
        const HWND window = reinterpret_cast<HWND>(value);
        // The window is bound before its socket listens, so the first message to arrive already
        // finds it. A failed Open undoes the binding below.
        if (!RegisterWindowAt(window, procedure, userData))
            continue;
        if (TheLinkHub().Open(LinkEndpoint{window, GetCurrentThreadId(), {}, LinkWindowSocketName(window), gate, gateData},
                              error))
            return window;
        UnregisterWindow(window);
    }
    SetLastError(error);
    return nullptr;
}

bool UnregisterSharedWindow(HWND window)
{
    // The endpoint goes first, so no new connection is taken for an unbound window. A message
    // already being served finds no binding and is answered with ERROR_INVALID_WINDOW_HANDLE.
    TheLinkHub().Close([&](const LinkEndpoint& e) { return e.window == window; });
    return UnregisterWindow(window);
}

bool OpenThreadToOtherProcesses()
{
    MSG probe;
    PeekMessageW(&probe, nullptr, 0, 0, PM_NOREMOVE);  // posted messages need the thread's queue
    const DWORD thread = GetCurrentThreadId();
    DWORD error = ERROR_SUCCESS;
    // The gate stays null, so messages to a thread face only the credential check. A second call
    // while the first endpoint is open fails with ERROR_ALREADY_EXISTS.
    if (TheLinkHub().Open(LinkEndpoint{nullptr, thread, {}, LinkThreadSocketName(thread)}, error))
        return true;
    SetLastError(error);
    return false;
}

void CloseThreadToOtherProcesses(DWORD thread)
{
    // Matches on the opening thread, so endpoints of shared windows that this thread registered
    // are closed as well.
    TheLinkHub().Close([&](const LinkEndpoint& e) { return e.thread == thread; });
}

bool IsSharedWindowHandle(HWND window)
{
    const auto value = reinterpret_cast<uintptr_t>(window);
    // Tests only the form of the value; it does not say that such a window exists.
    return value >= kSharedHandleBase && value <= 0x7FFFFFFEu && value % 2 == 0;
}

// A non-null window takes precedence and the thread is then ignored.
bool PostToOtherProcess(HWND window, DWORD thread, UINT message, WPARAM wParam, LPARAM lParam, DWORD& error)
{
    if (window)
        return LinkDeliver(LinkWindowSocketName(window), ERROR_INVALID_WINDOW_HANDLE, kPostToWindow, message, wParam, lParam,
                       nullptr, error);
    return LinkDeliver(LinkThreadSocketName(thread), ERROR_INVALID_THREAD_ID, kPostToThread, message, wParam, lParam, nullptr,
                   error);
}

bool SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD& error)
{
    return LinkDeliver(LinkWindowSocketName(window), ERROR_INVALID_WINDOW_HANDLE, kSendToWindow, message, wParam, lParam,
                   &result, error);
}

std::wstring RegisteredMessageName(UINT message)
{
    LinkMessageNames& table = LinkRegisteredMessages();
    std::lock_guard guard(table.lock);
    const auto it = table.names.find(message);
    return it == table.names.end() ? std::wstring() : it->second;
}

}  // namespace win32

extern "C" UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    win32::LinkMessageNames& table = win32::LinkRegisteredMessages();
    std::wstring key = name;
    // Folding the key makes the comparison ignore case, while the name is stored as first given.
    for (auto& c : key)
        c = static_cast<wchar_t>(std::towupper(c));
    std::lock_guard guard(table.lock);
    // The emplace either claims the next number or finds the earlier entry: "Foo" gets 0xC000, and
    // a later "FOO" gets 0xC000 again and leaves the counter alone. Both maps change under one
    // lock, so RegisteredMessageName sees every number with its name.
    const auto [it, added] = table.byName.emplace(key, table.next);
    if (added) {
        table.names.emplace(table.next, name);
        ++table.next;
    }
    return it->second;
}
