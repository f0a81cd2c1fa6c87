// Fuzzing harness for the pictures a page draws: mutated device-independent bitmaps as a resource holds them
// (header, colour table, bits), decoded as the top bar, the welcome page and a graphics cabinet's files are.
// Run by hand under the sanitizers: page_picture_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "wizard/PagePicture.h"

#include <QGuiApplication>

#include <cstdlib>

namespace {

void Put32(kovo_fuzz::Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A header of the sides and depth, then `data` bytes of colour table and bits.
kovo_fuzz::Bytes Seed(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint32_t compression,
                      std::size_t data)
{
    kovo_fuzz::Bytes bytes(40 + data, 0x5A);
    Put32(bytes, 0, 40);
    Put32(bytes, 4, width);
    Put32(bytes, 8, height);
    Put32(bytes, 12, 1u | (static_cast<std::uint32_t>(bits) << 16));
    Put32(bytes, 16, compression);
    Put32(bytes, 20, 0);
    Put32(bytes, 32, 0);
    Put32(bytes, 36, 0);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    const std::vector<kovo_fuzz::Bytes> seeds = {
        Seed(4, 3, 24, 0, 36),
        Seed(4, 0xFFFFFFFD, 32, 0, 48),
        Seed(8, 2, 8, 0, 256 * 4 + 16),
        Seed(8, 2, 8, 1, 256 * 4 + 8),
        Seed(4, 4, 16, 3, 12 + 32),
        Seed(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, 16),
    };
    kovo_fuzz::RunMutationLoop("page_picture_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const kovo_fuzz::Bytes& input) { DecodeBitmapResource(input.data(), input.size()); });
    return 0;
}
