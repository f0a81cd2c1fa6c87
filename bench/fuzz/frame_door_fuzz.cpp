// Fuzzing harness for the wizard frame's door: mutated (message, wParam, lParam, sender) records from other
// processes, each judged by the door. Whatever the bytes, only the pointer-free messages and a spawn message from
// a process this one started may pass, and every refusal is said.
// Run by hand under the sanitizers: frame_door_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/window_table.h"
#include "wizard/FrameMailbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct Record {
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
    std::uint32_t sender;
};

kovo_fuzz::Bytes Seed(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam, std::uint32_t sender)
{
    Record r{message, wParam, lParam, sender};
    kovo_fuzz::Bytes bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const UINT spawn = RegisterWindowMessageW(L"QVInstallerSpawn");
    const auto parent = static_cast<std::uint32_t>(::getppid());
    unsigned long said = 0;
    CFrameMailbox door({nullptr, nullptr, [&](const std::wstring& text) {
                            if (text.empty()) std::abort();
                            ++said;
                        }});
    const std::vector<kovo_fuzz::Bytes> seeds = {
        Seed(spawn, 0, 4242, parent), Seed(1027, 0, 0, parent), Seed(1027, 0, 0x7fff00001000ull, parent),
        Seed(1034, 0, 0, parent), Seed(1039, 0, 0x7f0000000002ull, parent), Seed(1047, 0, 0, 1),
        Seed(1061, 0, 0x1000, parent), Seed(0xC000, 1, 2, 0),
    };
    kovo_fuzz::RunMutationLoop("frame_door_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& input) {
        Record r{};
        if (!input.empty())  // an empty input has no bytes, and memcpy is given none from a null pointer
            std::memcpy(&r, input.data(), std::min(input.size(), sizeof r));
        const unsigned long before = said;
        const bool admitted = door.Admits(r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam), r.sender);
        const bool known = r.message == spawn || r.message == 1027 || r.message == 1034 || r.message == 1039 ||
                           r.message == 1047;
        // A pass is one of the known messages, with no pointer in 1027; a refusal is said exactly once.
        if (admitted && (!known || (r.message == 1027 && (r.wParam || r.lParam)))) std::abort();
        if (admitted && r.message == spawn && !win32::IsDescendantProcess(r.sender)) std::abort();
        if (!admitted && said != before + 1) std::abort();
    });
    std::printf("frame_door_fuzz: %lu refusals said\n", said);
    return 0;
}
