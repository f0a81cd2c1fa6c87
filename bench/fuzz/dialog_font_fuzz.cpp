// Fuzzing harness for the font of dialog templates from resource DLLs: mutated classic and extended templates.
// Run by hand under the sanitizers: dialog_font_fuzz [--seconds N] [--seed N].
#include "app/DialogTemplateFont.h"
#include "bench/fuzz/mutation_loop.h"

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    const std::vector<Bytes> seeds = {
        {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 0,
         'T', 0, 0, 0, 9, 0, 0x90, 1, 0, 1, 'F', 0, 0, 0},
        {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0xFF, 0xFF, 7, 0, 'c', 0, 0, 0, 'T', 0, 0, 0,
         8, 0, 'M', 0, 'S', 0, 0, 0},
    };
    kovo_fuzz::RunMutationLoop("dialog_font_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        std::wstring face;
        int points = 0;
        ReadDialogTemplateFont(input.data(), input.size(), face, points);
    });
    return 0;
}
