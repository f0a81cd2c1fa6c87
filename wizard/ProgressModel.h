// What the progress page makes of the installer's messages, without a window: the two bars (overall and the
// current phase), the action title, and which answer a message gets once the user has cancelled.
#pragma once

#include <cstdint>
#include <string>

// A progress bar's state, moved by the same rules as the control: a delta is clamped, a step past the end wraps.
struct ProgressBarState {
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 10;

    void SetRange(int lower, int upper);
    void SetPosition(int value);
    void Delta(int amount);
    void StepIt();
};

// Each package (part or patch) owns a million overall units, shared among the installer's phases 0.3, 0.6, 0.1.
class ProgressModel {
public:
    static constexpr double kUnitsPerPackage = 1000000.0;

    // The installer starts a package: index is its 1-based place among all packages to install.
    void StartPackage(int index, int packageCount);
    // The installer ends the package: the overall bar stands at its end.
    void EndPackage();
    // A progress record ("1: 0 2: 5000 3: 0 4: 1"); false when it cannot be read (its answer is 0).
    bool Progress(const std::wstring& record);
    // An action-data message: one step of the current bar and the increment, when increments are on.
    void ActionData();

    const ProgressBarState& Overall() const { return overall_; }
    const ProgressBarState& Current() const { return current_; }
    double OverallPosition() const { return position_; }
    // 0 to 99: an install in progress never claims to be done.
    int Percent() const;
    int Phase() const { return phase_; }
    bool Forward() const { return forward_; }
    int64_t PhaseTotal() const { return total_; }
    int PackageIndex() const { return index_; }
    // A linked child's load takes the current bar: no phase runs.
    void ClearPhaseTotal() { total_ = 0; }

    // W(n) and C(n) of the phases.
    static double PhaseWeight(int phase);
    static double CumulativeWeight(int phase);

private:
    void Advance(double amount);

    ProgressBarState overall_{0, 0, 0, 10};
    ProgressBarState current_;
    double position_ = 0;
    double increment_ = 0;
    int64_t total_ = 0;
    int phase_ = 0;
    int index_ = 0;
    bool forward_ = true;
    bool incrementsOn_ = false;
};

// The title an action-start message shows: the description after the time stamp and the action's name, or, in a
// language with a separator ("。" for Chinese), the text after it. "SxsUninstallCA" shows the run-time upgrade
// text given.
std::wstring ActionTitleOf(const std::wstring& text, const std::wstring& separator, const std::wstring& sxsTitle);

// The answer to an installer message after a confirmed cancel: Cancel (2) for a message without flags or one that
// offers buttons other than OK alone; otherwise the answer it would have had.
int AnswerAfterCancel(bool cancelRequested, unsigned flags, int answer);
