// Fuzzing harness for the texts a part reads from the merged package: product language lists, subset names
// asked for by dependency rows and version texts. Run by hand under the sanitizers:
// part_text_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "engine/Part.h"
#include "feature/FeatureSubset.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    CPart part;
    std::vector<CFeatureSubset> subsets(3);
    const wchar_t* names[] = {L"Drivers", L".3", L""};
    for (size_t i = 0; i < subsets.size(); ++i) {
        subsets[i].subsetName = names[i];
        part.AddSubset(&subsets[i]);
    }
    std::vector<Bytes> seeds;
    for (const std::string& seed : {std::string("Intel;1033,1031"), std::string("x64;0,,7,65535,99999999999"),
                                    std::string("Drivers.3"), std::string(";"), std::string("1.2.3.4.5.6")})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("part_text_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [&](const Bytes& input) {
        std::wstring text;
        for (auto byte : input)
            text += static_cast<wchar_t>(byte);
        const uint16_t user = input.size() >= 2 ? static_cast<uint16_t>(input[0] | (input[1] << 8)) : 1033;
        CPart::ChooseLanguage(text, user);
        part.HasFeatureSubset(text);
        VersionRange range{0, UINT64_MAX, true, true};
        range.Contains(text.c_str());
    });
    return 0;
}
