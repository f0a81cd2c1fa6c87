// Fuzzing harness for the dialog-template reader: the program's own templates, mutated, read whole.
// Run by hand under the sanitizers: dialog_template_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/ui/dialog_template.h"
#include "platform/win32/pe_resources.h"

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    std::vector<Bytes> seeds;
    const auto& tree = win32::ProgramResources();
    if (auto dialogs = tree.find(win32::ResourceKey::Id(5)); dialogs != tree.end()) {
        for (const auto& [name, languages] : dialogs->second)
            for (const auto& [language, data] : languages) seeds.emplace_back(data.Bytes().begin(), data.Bytes().end());
    }
    kovo_fuzz::RunMutationLoop("dialog_template_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        if (auto parsed = ui::ParseDialogTemplate(input.data(), input.size())) {
            size_t total = parsed->caption.size() + parsed->face.size();
            for (const auto& item : parsed->items) total += item.title.size() + item.className.size() + item.creationData.size();
            if (total > input.size()) std::abort();  // every character read came from the input
        }
    });
    return 0;
}
