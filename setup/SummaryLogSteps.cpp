// Each change a step holds is one that the log would save by itself; made together they are saved once. Nothing
// else the run does is seen between them, so the files on disk still go from one whole state to the next.
#include "setup/SummaryLogSteps.h"

#include <utility>
#include <vector>

namespace {

struct OpenStep {
    int depth = 0;
    std::vector<SummaryLogSteps::Change> changes;
};
thread_local OpenStep openStep;

}  // namespace

void SummaryLogSteps::Begin() { ++openStep.depth; }

SummaryLogSteps::Change SummaryLogSteps::End()
{
    if (openStep.depth == 0 || --openStep.depth > 0)
        return {};
    return TakeHeld();
}

bool SummaryLogSteps::Hold(Change& change)
{
    if (openStep.depth == 0)
        return false;
    openStep.changes.push_back(std::move(change));
    return true;
}

SummaryLogSteps::Change SummaryLogSteps::TakeHeld()
{
    auto changes = std::exchange(openStep.changes, {});
    if (changes.empty())
        return {};
    return [changes = std::move(changes)](KovoToolbox::InstallationSummaryLog& log) {
        for (const auto& change : changes)
            change(log);
    };
}
