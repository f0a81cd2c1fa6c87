// Fuzzing harness of the progress page's readers of installer messages: mutated texts (UTF-16 units) go through
// the progress-record reader with the bar arithmetic, action data and package starts between them, and through the
// action-title scan. Aborts when a bar leaves its range or a position turns NaN. Run by hand, under the sanitizer
// build:
//   build-asan/bench/progress_record_fuzz --seconds 60 --seed 1
#include "bench/fuzz/mutation_loop.h"

#include "wizard/ProgressModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

kovo_fuzz::Bytes Units(const std::wstring& text)
{
    kovo_fuzz::Bytes bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

void CheckBar(const ProgressBarState& bar, const char* which)
{
    if (bar.position < std::min(bar.low, bar.high) || bar.position > std::max(bar.low, bar.high)) {
        std::fprintf(stderr, "%s bar left its range\n", which);
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const std::vector<kovo_fuzz::Bytes> seeds{
        Units(L"1: 0 2: 1000 3: 0 4: 1"), Units(L"1: 1 2: 20 3: 1"), Units(L"1: 2 2: 100"), Units(L"1: 3 2: 500"),
        Units(L"1: 0 2: 500 3: 1 4: 0"), Units(L"Action 12:34:56: InstallFiles. Copying new files"),
        Units(L"Action 12:34:56: InstallFiles。正在复制新文件")};
    kovo_fuzz::RunMutationLoop("progress_record_fuzz", seeds, options, [](const kovo_fuzz::Bytes& input) {
        std::wstring text;
        for (size_t i = 0; i + 1 < input.size(); i += 2) text += static_cast<wchar_t>(input[i] | (input[i + 1] << 8));
        ProgressModel model;
        model.StartPackage(1 + static_cast<int>(input.size() % 3), 3);
        // The text split at line ends is a sequence of records, each followed by an action-data message.
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find(L'\n', start), text.size());
            model.Progress(text.substr(start, end - start));
            model.ActionData();
            if (std::isnan(model.OverallPosition())) {
                std::fprintf(stderr, "overall position is NaN\n");
                std::abort();
            }
            CheckBar(model.Overall(), "overall");
            CheckBar(model.Current(), "current");
            if (model.Percent() < 0 || model.Percent() > 99) std::abort();
            start = end + 1;
        }
        model.EndPackage();
        ActionTitleOf(text, L"", L"sxs");
        ActionTitleOf(text, L"。", L"sxs");
    });
    return 0;
}
