// Fuzzing harness for the names fonts give themselves: mutated TrueType files, collections and OpenType files,
// and the machine's DejaVu Sans when it is there, read for their faces' names.
// Run by hand under the sanitizers: font_name_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/font_file_names.h"
#include "testing/font_file_builder.h"

#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    using kovo_testing::FontNameRecord;
    const FontNameRecord full{3, 1, 0x409, 4, u"Kovo Sans", ""};
    const FontNameRecord family{3, 1, 0x407, 1, u"Kovo", ""};
    const FontNameRecord style{3, 1, 0x407, 2, u"Fett", ""};
    const FontNameRecord mac{1, 0, 0, 4, u"", "Kovo Mac\x8E"};
    std::vector<kovo_fuzz::Bytes> seeds = {
        kovo_testing::TrueTypeFont({full, family, style, mac}),
        kovo_testing::FontFace(0x4F54544Fu, {family, style}),
        kovo_testing::FontCollection({{full}, {mac}, {family, style}}),
    };
    std::ifstream real("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    kovo_fuzz::Bytes bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
    if (!bytes.empty())
        seeds.push_back(std::move(bytes));
    kovo_fuzz::RunMutationLoop("font_name_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const kovo_fuzz::Bytes& input) {
                                   if (auto name = win32::ReadFontFileName(input))
                                       (void)win32::FontRegistryTitle(*name);
                               });
    return 0;
}
