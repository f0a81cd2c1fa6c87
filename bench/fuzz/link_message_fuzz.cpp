// Fuzzing harness for the master-child link: mutated messages sent to a thread endpoint of this process, each on
// its own connection; after every one a valid message must still arrive.
// Run by hand under the sanitizers: link_message_fuzz [--seconds N] [--seed N]. Uses a temporary machine root.
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Sends each mutated input as raw bytes to a message endpoint held open by a second thread, then
// posts a well-formed message through the library to show that the endpoint still answers. The two
// threads share two atomics: the receiver's thread id, which also tells that the endpoint is open,
// and the count of valid messages received. A WM_QUIT and a join end the receiver before that
// count is compared with the posts that succeeded.
int main(int argc, char** argv)
{
    const auto root = std::filesystem::temp_directory_path() / ("link_message_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);

    std::atomic<DWORD> thread{0};
    std::atomic<unsigned> arrived{0};
    std::thread receiver([&] {
        if (!win32::OpenThreadToOtherProcesses())
            std::abort();
        // The id is stored only once the endpoint is open: main spins while it is zero, then
        // connects to the socket named after it.
        thread = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            if (msg.message == WM_USER + 1 && msg.wParam == 0x1234)
                ++arrived;
    });
    while (!thread)
        std::this_thread::yield();
    const std::string name = "t" + std::to_string(thread.load());
    const int folder = ::open((root / "ipc").c_str(), O_PATH | O_DIRECTORY);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds only about a hundred bytes, so a long temporary path is avoided by going
    // through the folder's descriptor, which must stay open until the loop ends.
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());

    // The valid form: marker, kind 2 (to a thread), message, name length, wParam, lParam, then the name.
    kovo_fuzz::Bytes plain(32, 0), named(32, 0);
    const uint32_t header[] = {0x4D58564B, 2, WM_USER + 1, 0};
    std::memcpy(plain.data(), header, sizeof header);
    std::memcpy(named.data(), header, sizeof header);
    // 16 is the length of the name appended below, set in the low byte of the fourth header field,
    // so this form has 32 + 16 = 48 bytes.
    named[12] = 16;
    named.insert(named.end(), {'Q', 'V', 'I', 'n', 's', 't', 'a', 'l', 'l', 'e', 'r', 'S', 'p', 'a', 'w', 'n'});

    unsigned expected = 0;
    kovo_fuzz::RunMutationLoop("link_message_fuzz", {plain, named}, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const kovo_fuzz::Bytes& input) {
                                   const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                   if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                                       [[maybe_unused]] ssize_t n = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
                                       ::shutdown(fd, SHUT_WR);
                                       char reply[16];
                                       // Reading until end of stream or an error holds back the
                                       // valid message until the endpoint is done with this
                                       // connection.
                                       while (::recv(fd, reply, sizeof reply, 0) > 0) {
                                       }
                                   }
                                   ::close(fd);
                                   DWORD error = 0;
                                   if (!win32::PostToOtherProcess(nullptr, thread, WM_USER + 1, 0x1234, 0, error)) {
                                       std::fprintf(stderr, "the endpoint stopped answering: error %u\n", error);
                                       std::abort();
                                   }
                                   ++expected;
                               });
    DWORD error = 0;
    win32::PostToOtherProcess(nullptr, thread, WM_QUIT, 0, 0, error);
    receiver.join();
    ::close(folder);
    std::filesystem::remove_all(root);
    // A mutated input may itself carry WM_USER + 1 with 0x1234, so more may arrive than were
    // posted; only fewer is a failure.
    if (arrived < expected) {
        std::fprintf(stderr, "%u of %u valid messages arrived\n", arrived.load(), expected);
        return 1;
    }
    return 0;
}
