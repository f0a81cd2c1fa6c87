// The progress page's arithmetic as record sequences: forward and rolled-back phases, increments from action data,
// add-to-total, records before any reset, unreadable and hostile records, the clamp to the phase's share, a
// percentage that never reaches 100, and the answers after a cancel.
#include "wizard/ProgressModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The current action's bar as a case expects it, in ticks; before any reset it stands at 0 in a
// range of 0 to 100.
struct BarSeen {
    int low, high, position;
};

// One table row: the steps run in order on a fresh model, and the fields after them are the state
// the last step leaves.
struct SequenceCase {
    const char* name;
    std::vector<std::wstring> steps;  // a record, or "start i n", "end", "data"
    bool lastReadable;
    double overall;
    int overallHigh;
    BarSeen current;
    int percent;
    int phase;
    bool forward;
};

// Turns one step's text into a model call. Text that is none of the three words goes to the model
// as a record, the empty string included.
void RunStep(ProgressModel& model, const std::wstring& step, bool& readable)
{
    // Only a record can be unreadable, and each step overwrites the flag, so a case learns about
    // its last step alone.
    readable = true;
    if (step == L"data") model.ActionData();
    else if (step == L"end") model.EndPackage();
    else if (step.rfind(L"start ", 0) == 0) {
        int index = 0, count = 0;
        swscanf(step.c_str(), L"start %d %d", &index, &count);
        model.StartPackage(index, count);
    } else readable = model.Progress(step);
}

class ProgressSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ProgressSequences, RecordsMoveTheBars)
{
    const SequenceCase& c = GetParam();
    ProgressModel model;
    bool readable = true;
    for (const auto& step : c.steps) RunStep(model, step, readable);
    EXPECT_EQ(readable, c.lastReadable);
    // A total of zero ticks invites 0/0, and a NaN is reported by name here before the comparisons
    // below.
    EXPECT_FALSE(std::isnan(model.OverallPosition()));
    EXPECT_DOUBLE_EQ(model.OverallPosition(), c.overall);
    // The bar holds what its range allows (nothing without packages).
    EXPECT_EQ(model.Overall().position, c.overallHigh > 0 ? static_cast<int>(c.overall) : 0);
    EXPECT_EQ(model.Overall().high, c.overallHigh);
    EXPECT_EQ(model.Current().low, c.current.low);
    EXPECT_EQ(model.Current().high, c.current.high);
    EXPECT_EQ(model.Current().position, c.current.position);
    // The percentage is cut, not rounded: 1030000 of 2000000 is 51.5 and shows as 51. A full bar
    // shows 99, and no packages show 0.
    EXPECT_EQ(model.Percent(), c.percent);
    EXPECT_EQ(model.Phase(), c.phase);
    EXPECT_EQ(model.Forward(), c.forward);
}

// Pairs of field number and value: field 1 is 0 for a reset, 2 is the total of 1000 ticks, 3 the
// direction, where 0 is forward and 1 a rollback.
const std::wstring kReset1000 = L"1: 0 2: 1000 3: 0 4: 1";

// Each package is worth 1000000, of which the first phase takes 300000 and the second 600000.
// ActionDataAfterActionInfo: 1000 of 1000 ticks give 300000, then 2 times 20 of 200 give 120000,
// so 420000 of 2000000 shows 21. AddToTotalSpreadsWhatIsLeft: 50 of 100 ticks give 150000; with
// 100 more ticks, 150 are left for the other 150000, so a step of 10 adds 10000 and makes 160000.
// RollbackReportMovesBack: 50 of 500 ticks take the 30000 off again.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressSequences,
    ::testing::Values(
        SequenceCase{"ForwardReport", {L"start 1 2", kReset1000, L"1: 2 2: 100"}, true, 30000, 2000000, {0, 1000, 100}, 1, 1, true},
        SequenceCase{"ReportClampedToThePhaseShare", {L"start 1 2", kReset1000, L"1: 2 2: 5000"}, true, 300000, 2000000, {0, 1000, 1000}, 15, 1, true},
        SequenceCase{"SecondPackageStartsAtItsShare", {L"start 2 2", kReset1000, L"1: 2 2: 100"}, true, 1030000, 2000000, {0, 1000, 100}, 51, 1, true},
        SequenceCase{"ActionDataAfterActionInfo",
                     {L"start 1 2", kReset1000, L"1: 2 2: 1000", L"1: 0 2: 200 3: 0", L"1: 1 2: 20 3: 1", L"data", L"data"},
                     true, 420000, 2000000, {0, 200, 40}, 21, 2, true},
        SequenceCase{"ActionInfoOffStopsIncrements",
                     {L"start 1 1", kReset1000, L"1: 1 2: 10 3: 1", L"data", L"1: 1 2: 10 3: 0", L"data"},
                     true, 3000, 1000000, {0, 1000, 10}, 0, 1, true},
        SequenceCase{"RollbackKeepsThePhaseAndFillsTheBar",
                     {L"start 1 1", kReset1000, L"1: 2 2: 100", L"1: 0 2: 500 3: 1"}, true, 30000, 1000000, {0, 500, 500}, 3, 1, false},
        SequenceCase{"RollbackReportMovesBack",
                     {L"start 1 1", kReset1000, L"1: 2 2: 100", L"1: 0 2: 500 3: 1", L"1: 2 2: 50"}, true, 0, 1000000, {0, 500, 450}, 0, 1, false},
        SequenceCase{"SecondRollbackLowersThePhase",
                     {L"start 1 1", kReset1000, L"1: 0 2: 500 3: 1", L"1: 0 2: 500 3: 1"}, true, 0, 1000000, {0, 500, 500}, 0, 0, false},
        SequenceCase{"AddToTotalSpreadsWhatIsLeft",
                     {L"start 1 1", L"1: 0 2: 100 3: 0", L"1: 1 2: 10 3: 1", L"1: 2 2: 50", L"1: 3 2: 100", L"data"},
                     true, 160000, 1000000, {0, 200, 60}, 16, 1, true},
        SequenceCase{"ReportBeforeAnyResetMovesNothing", {L"start 1 1", L"1: 2 2: 50", L"data"}, true, 0, 1000000, {0, 100, 0}, 0, 0, true},
        SequenceCase{"NeverShowsAHundred", {L"start 1 1", kReset1000, L"end"}, true, 1000000, 1000000, {0, 1000, 0}, 99, 1, true},
        SequenceCase{"ZeroTicksLeaveTheBarsAlone",
                     {L"start 1 1", L"1: 0 2: 0 3: 0", L"1: 1 2: 5 3: 1", L"data", L"1: 3 2: 0", L"data", L"1: 2 2: 7"},
                     true, 0, 1000000, {0, 0, 0}, 0, 1, true},
        SequenceCase{"NoPackagesGiveZeroPercent", {L"start 1 0", kReset1000, L"1: 2 2: 10"}, true, 3000, 0, {0, 1000, 10}, 0, 1, true},
        SequenceCase{"FieldOneNotADigit", {L"start 1 1", kReset1000, L"1: x 2: 5"}, false, 0, 1000000, {0, 1000, 0}, 0, 1, true},
        SequenceCase{"UnknownFieldNumber", {L"start 1 1", kReset1000, L"1: 2 7: 5"}, false, 0, 1000000, {0, 1000, 0}, 0, 1, true},
        SequenceCase{"EmptyRecord", {L"start 1 1", L""}, false, 0, 1000000, {0, 100, 0}, 0, 0, true},
        SequenceCase{"HugeTotalsDoNotOverflow",
                     {L"start 1 1", L"1: 0 2: 99999999999999999999999 3: 0", L"1: 3 2: 9223372036854775807", L"1: 2 2: 5", L"data"},
                     true, 0, 1000000, {0, 2147483647, 5}, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The title is what follows the action's name and the separator. An empty separator stands for a
// full stop; with another one given, text that lacks it comes back whole. The leading word may be
// in another language.
TEST(ProgressActionTitles, TimeStampAndNameAreSkipped)
{
    // Handed in by the caller; it replaces the message's own title when the action is
    // SxsUninstallCA.
    const std::wstring sxs = L"Upgrading Microsoft run-time engine (may take several minutes)";
    const struct {
        std::wstring text, separator, title;
    } cases[] = {
        {L"Action 12:34:56: InstallFiles. Copying new files", L"", L"Copying new files"},
        {L"Action 9:05:07: CostFinalize.", L"", L""},
        {L"Action 9:05:07: SxsUninstallCA. Removing", L"", sxs},
        {L"no time stamp here", L"", L"no time stamp here"},
        {L"Action 12:34:56: InstallFiles。正在复制新文件", L"。", L"正在复制新文件"},
        {L"Action 12:34:56: InstallFiles. no separator", L"。", L"Action 12:34:56: InstallFiles. no separator"},
        {L"Aktion 12:34:56: Dateien. Neue Dateien werden kopiert", L"", L"Neue Dateien werden kopiert"},
    };
    for (const auto& c : cases) EXPECT_EQ(ActionTitleOf(c.text, c.separator, sxs), c.title);
}

// After a cancel the button bits decide: a question with 0x04 or 0x05 gets 2 (IDCANCEL), and so
// does a message with no flags at all. With only icon bits, 0x40 or 0x30, the box has just an OK
// button and keeps its own answer.
TEST(ProgressCancelAnswers, OnlyQuestionsAndBareMessagesGetCancel)
{
    const struct {
        bool cancelled;
        unsigned flags;
        int own, answer;
    } cases[] = {
        {false, 0x04, 6, 6},   // Yes/No before a cancel: the user's answer
        {true, 0x04, 6, 2},    // Yes/No after: Cancel
        {true, 0x00, 1, 2},    // no flags: Cancel
        {true, 0x40, 1, 1},    // only an icon: its own answer
        {true, 0x30, 1, 1},    // OK with an exclamation icon: its own answer
        {true, 0x05, 4, 2},    // Retry/Cancel
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerAfterCancel(c.cancelled, c.flags, c.own), c.answer) << c.flags;
}

}  // namespace
