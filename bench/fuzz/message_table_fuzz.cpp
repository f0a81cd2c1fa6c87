// Fuzzing harness for the message-table reader: mutated tables, every id of their blocks looked up.
// Run by hand under the sanitizers: message_table_fuzz [--seconds N] [--seed N].
#include "app/MessageTableReader.h"
#include "bench/fuzz/mutation_loop.h"

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    const std::vector<Bytes> seeds = {
        {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 'a', 'b', 0, 0, 8, 0, 0, 0, 'c', 'd', 0, 0},
        {2, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 28, 0, 0, 0, 200, 0, 0, 0, 201, 0, 0, 0, 36, 0, 0, 0,
         8, 0, 1, 0, 'x', 0, 0, 0, 8, 0, 1, 0, 'y', 0, 0, 0, 8, 0, 1, 0, 'z', 0, 0, 0},
    };
    kovo_fuzz::RunMutationLoop("message_table_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        std::wstring text;
        for (DWORD id : {0u, 1u, 2u, 3u, 100u, 200u, 201u, 0xFFFFFFFFu})
            CMessageTableReader::FindMessage(input.data(), input.size(), id, text);
    });
    return 0;
}
