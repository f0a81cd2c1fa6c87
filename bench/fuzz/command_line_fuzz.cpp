// Fuzzing harness for setup's command line: mutated texts split at blanks into tokens ('/' or '-' marks a switch)
// and parsed one by one, then the environment expansion of the same text.
// Run by hand under the sanitizers: command_line_fuzz [--seconds N] [--seed N].
#include "app/OrlaCmdLine.h"
#include "app/PathUtilities.h"
#include "bench/fuzz/mutation_loop.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    std::vector<Bytes> seeds;
    for (const std::string seed :
         {"/qb- /acceptlicenses yes /log C:\\x.log", "/prop A=1\\,2,B=3 /disableEULAs X:1;x:2;plain",
          "/VolumePath2 d:\\ /masterhWnd 1A2B /level 3 /lang deu /eulaLang 1041", "/cache:xf c.xml /regdist d",
          "/generatespecfile out.txt /q /installCache:once /cost:msi", "%PATH%%A%B%%%"})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("command_line_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        std::wstring text;
        for (auto byte : input)
            text += static_cast<wchar_t>(byte);
        std::vector<std::wstring> tokens;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find(L' ', start), text.size());
            tokens.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        COrlaCmdLine line;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const bool flag = !tokens[i].empty() && (tokens[i][0] == L'/' || tokens[i][0] == L'-');
            line.ParseParam(tokens[i].c_str() + (flag ? 1 : 0), flag, i + 1 == tokens.size());
        }
        ExpandEnvironmentStringsInPlace(text);
    });
    return 0;
}
