// Fuzzing harness for conditions with feature references: mutated condition texts rewritten against a small
// tree whose keys share prefixes, plus the packed form of the same bytes taken as a product code.
// Run by hand under the sanitizers: feature_condition_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "engine/FeatureConditionText.h"
#include "feature/Feature.h"
#include "feature/PartStatus.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    CFeature main;
    main.name = L"Main";
    main.actionState = 3;
    CFeature child;
    child.name = L"Main.Help_1";
    child.installedState = -1;
    main.AddChildSorted(&child);
    std::vector<Bytes> seeds;
    for (const std::string& seed : {std::string("&Main=3 AND !Main.Help_1=2"), std::string("P=\"&Main\" OR &&!!Main"),
                                    std::string("{01234567-89AB-CDEF-0123-456789ABCDEF}"), std::string("&"),
                                    std::string("\"\"\"&Main\"!Main.Help_1&Unknown")})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("feature_condition_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [&](const Bytes& input) {
        std::wstring text;
        for (auto byte : input)
            text += static_cast<wchar_t>(byte);
        ReplaceFeatureStateReferences(text, [&](const std::wstring& key) { return main.FindFeature(key); });
        wchar_t packed[33];
        GuidToPackedCode(text.c_str(), packed);
    });
    return 0;
}
