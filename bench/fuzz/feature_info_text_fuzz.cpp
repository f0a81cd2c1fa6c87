// Fuzzing harness for the texts a package gives the feature-information pages: mutated RTF texts with nested,
// escaped and unmatched property references expanded and escaped, and the same bytes taken as an installer
// UPDATE statement, whose literal SET values the stand-in turns into parameters.
// Run by hand under the sanitizers: feature_info_text_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/installer/msi_query.h"
#include "wizard/FeatureInfoPage.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    std::vector<Bytes> seeds;
    for (const std::string& seed :
         {std::string("{\\rtf1 {\\b [NAME]} \\[x\\] [[INNER]] [open"), std::string("[A\\]B] [\\[] [[[[]]]] \t{}\\"),
          std::string("UPDATE T SET A=4, B='x', C=? WHERE K=? AND H='y'"), std::string("UPDATE `T` SET A=NULL WHERE ?=?"),
          std::string("UPDATE T SET = WHERE ? SET 1")})
        seeds.emplace_back(seed.begin(), seed.end());
    // The stand-in formatter hands back text with every character RTF must escape.
    const auto format = [](const std::wstring& piece) { return L"{" + piece + L"}\\\t"; };
    kovo_fuzz::RunMutationLoop("feature_info_text_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const Bytes& input) {
                                   std::wstring text;
                                   for (auto byte : input) text += static_cast<wchar_t>(byte);
                                   CFeatureInfoDialog::ExpandRtfReferences(text, format);
                                   CFeatureInfoDialog::EscapeRtf(text);
                                   msi_service::AnalyzeQuery(std::string(input.begin(), input.end()));
                               });
    return 0;
}
