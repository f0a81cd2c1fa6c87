/*
 * Turns the installer's text records into the positions of two bars. StartPackage places the
 * overall bar at the package's start, Progress opens phases and sets the step and increment,
 * ActionData and progress reports move both bars, and EndPackage closes the package. Between start
 * and end, the overall position moves only through Advance, which holds it inside the running
 * phase's share. The functions at the end, for action titles and cancelled answers, share no state
 * with the model.
 */
#include "wizard/ProgressModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>

namespace {

int ClampToInt(double value)
{
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (std::isnan(value)) return 0;
    value = std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                       static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(value);
}

int ClampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The fields of a progress record; a field that is not given reads 0.
struct ProgressRecord {
    int64_t field[5] = {};
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// "n: value" pairs separated by blanks, read until the record's type has what it needs.
bool ReadProgressRecord(const std::wstring& text, ProgressRecord& record)
{
    size_t at = 0;
    int fieldsNeeded = 4;
    int read = 0;
    while (read < fieldsNeeded) {
        while (at < text.size() && text[at] == L' ') ++at;
        if (at >= text.size()) break;
        size_t colon = text.find(L':', at);
        if (colon == std::wstring::npos) break;
        const std::wstring number = text.substr(at, colon - at);
        // Only the one-digit field numbers 1 to 4 are taken, which also keeps the index inside the
        // array.
        if (number.size() != 1 || number[0] < L'1' || number[0] > L'4') return false;
        const int n = number[0] - L'0';
        at = colon + 1;
        if (at < text.size() && text[at] == L' ') ++at;
        const size_t end = std::min(text.find(L' ', at), text.size());
        const std::wstring value = text.substr(at, end - at);
        at = end;
        // Only the record's type must start with a digit; in the other fields a value that is no
        // number reads 0.
        if (n == 1 && (value.empty() || !IsDigit(value[0]))) return false;
        record.field[n] = std::wcstoll(value.c_str(), nullptr, 10);
        ++read;
        // The type decides how much is read: "1: 2 2: 25" ends after two pairs, and whatever
        // follows them is ignored.
        if (n == 1) {
            switch (record.field[1]) {
            case 2: case 3: fieldsNeeded = 2; break;
            case 1: fieldsNeeded = 3; break;
            default: fieldsNeeded = 4; break;
            }
        }
    }
    // A record that ends early still counts, with its missing fields at 0; a text without a single
    // pair does not.
    return read > 0;
}

}  // namespace

void ProgressBarState::SetRange(int lower, int upper)
{
    low = lower;
    high = upper;
    // The bounds are sorted first because std::clamp needs the lower one first, and a range may be
    // given reversed.
    position = std::clamp(position, std::min(low, high), std::max(low, high));
}

void ProgressBarState::SetPosition(int value) { position = std::clamp(value, std::min(low, high), std::max(low, high)); }

void ProgressBarState::Delta(int amount)
{
    SetPosition(ClampToInt(static_cast<int64_t>(position) + amount));
}

// Wraps in both directions. In a range of 0 to 100, a step of 10 from 95 lands on 5, and a step of
// -10 from 5 lands on 95; the second "+ span" makes the negative remainder positive.
void ProgressBarState::StepIt()
{
    const long long next = static_cast<long long>(position) + step;
    const long long span = static_cast<long long>(high) - low;
    if ((next > high || next < low) && span > 0)
        position = static_cast<int>(low + (((next - low) % span) + span) % span);
    else if (next > high || next < low)
        position = low;
    else
        position = static_cast<int>(next);
}

double ProgressModel::PhaseWeight(int phase)
{
    switch (phase) {
    case 1: return 0.3;
    case 2: return 0.6;
    case 3: return 0.1;
    default: return 0;
    }
}

// The share of a package done once the phase ends: 0.3, 0.9 and 1 for phases 1 to 3. Phases below
// 1 give 0, those above 3 give 1.
double ProgressModel::CumulativeWeight(int phase)
{
    double sum = 0;
    for (int n = 1; n <= std::min(phase, 3); ++n) sum += PhaseWeight(n);
    return sum;
}

void ProgressModel::StartPackage(int index, int packageCount)
{
    total_ = 0;
    phase_ = 0;
    forward_ = true;
    incrementsOn_ = false;
    index_ = index;
    overall_.SetRange(0, ClampToInt(packageCount * kUnitsPerPackage));
    // The second of three packages starts at 1,000,000 in a range of 0 to 3,000,000.
    position_ = (index - 1) * kUnitsPerPackage;
    overall_.SetPosition(ClampToInt(position_));
}

void ProgressModel::EndPackage()
{
    // The bar goes to the package's end however far its records brought it, so the next package
    // starts without a gap.
    position_ = index_ * kUnitsPerPackage;
    overall_.SetPosition(ClampToInt(position_));
}

bool ProgressModel::Progress(const std::wstring& text)
{
    ProgressRecord r;
    if (!ReadProgressRecord(text, r)) return false;
    const int64_t b = r.field[2];
    const int64_t c = r.field[3];
    // Uses the phase before the record acts; a master reset changes the phase and works out its
    // weight anew.
    const double weight = PhaseWeight(phase_) * kUnitsPerPackage;
    switch (r.field[1]) {
    case 0:  // master reset
        total_ = b;
        if (c == 0) {
            ++phase_;
            forward_ = true;
        } else {
            // The first backward reset keeps the phase number, since it undoes the phase that was
            // running; each further one goes down a phase.
            if (!forward_) --phase_;
            forward_ = false;
        }
        // A phase without ticks keeps the increment it had.
        if (b != 0) increment_ = PhaseWeight(phase_) * kUnitsPerPackage * current_.step / static_cast<double>(b);
        current_.SetRange(0, ClampToInt(b));
        current_.SetPosition(forward_ ? 0 : ClampToInt(b));
        break;
    case 1:  // action info
        // A zero here stops action-data messages from moving the bars until a later record turns
        // them on again.
        if (c == 0) {
            incrementsOn_ = false;
            break;
        }
        current_.step = ClampToInt(forward_ ? b : -b);
        if (total_ != 0) increment_ = (forward_ ? 1 : -1) * weight * static_cast<double>(b) / static_cast<double>(total_);
        incrementsOn_ = true;
        break;
    case 2:  // progress report
        if (total_ == 0) break;
        current_.Delta(ClampToInt(forward_ ? b : -b));
        // In phase 1 with a total of 5000, a report of 100 ticks moves the overall bar by 300,000
        // * 100 / 5000 = 6000 units.
        Advance((forward_ ? 1 : -1) * std::trunc(weight * static_cast<double>(b) / static_cast<double>(total_)));
        break;
    case 3: {  // add to total
        const int step = current_.step;
        // Read before SetRange, which may clamp the position to a smaller total.
        const int before = current_.position;
        // A hostile record must not overflow the total.
        if (b > 0 && total_ > std::numeric_limits<int64_t>::max() - b) total_ = std::numeric_limits<int64_t>::max();
        else if (b < 0 && total_ < std::numeric_limits<int64_t>::min() - b) total_ = std::numeric_limits<int64_t>::min();
        else total_ += b;
        current_.SetRange(0, ClampToInt(total_));
        const double left = static_cast<double>(total_) - before;
        // Spreads what is left of the phase's share over the ticks left. With 200,000 units and
        // 2000 ticks to go, a step of 10 is worth 1000 units.
        if (left != 0)
            increment_ = ((CumulativeWeight(phase_) + index_ - 1) * kUnitsPerPackage - position_) * step / left;
        break;
    }
    default:
        break;
    }
    return true;
}

void ProgressModel::ActionData()
{
    if (total_ == 0 || !incrementsOn_) return;
    // The current bar may wrap past its end, while Advance stops the overall bar at the phase's
    // limit.
    current_.StepIt();
    Advance(std::trunc(increment_));
}

void ProgressModel::Advance(double amount)
{
    if (std::isnan(amount)) return;
    // For phase 2 of the second package the limits are 1,300,000 and 1,900,000, so too many ticks
    // cannot run into the next phase's share.
    const double lower = (index_ - 1 + CumulativeWeight(phase_ - 1)) * kUnitsPerPackage;
    const double upper = (index_ - 1 + CumulativeWeight(phase_)) * kUnitsPerPackage;
    position_ = std::clamp(position_ + amount, std::min(lower, upper), std::max(lower, upper));
    overall_.SetPosition(ClampToInt(position_));
}

int ProgressModel::Percent() const
{
    // Before the first package the range is empty, and dividing by it must be avoided.
    if (overall_.high <= 0) return 0;
    const int percent = static_cast<int>(position_ / overall_.high * 100);
    return std::clamp(percent, 0, 99);
}

std::wstring ActionTitleOf(const std::wstring& text, const std::wstring& separator, const std::wstring& sxsTitle)
{
    if (text.find(L"SxsUninstallCA") != std::wstring::npos) return sxsTitle;
    int stampEnd = -1;
    // Skips three numbers with the text before each, then one more character, and notes where it
    // stopped. In "Action 14:05:09: InstallFiles. Copying new files" that is just after the colon
    // behind 09. A text of another shape leaves stampEnd at -1 and is returned whole.
    std::swscanf(text.c_str(), L"%*l[^0-9]%*d%*l[^0-9]%*d%*l[^0-9]%*d%*1ls%n", &stampEnd);
    if (stampEnd < 0) return text;
    if (!separator.empty()) {
        const size_t at = text.find(separator, static_cast<size_t>(stampEnd));
        return at == std::wstring::npos ? text : text.substr(at + separator.size());
    }
    int nameEnd = -1;
    // Skips one word, the action's name, and the blanks after it, which leaves "Copying new files"
    // in that example.
    std::swscanf(text.c_str() + stampEnd, L"%*ls %n", &nameEnd);
    if (nameEnd < 0) return text;
    return text.substr(static_cast<size_t>(stampEnd + nameEnd));
}

int AnswerAfterCancel(bool cancelRequested, unsigned flags, int answer)
{
    // The low three bits tell the button set: after a cancel, flags of 0x34 give 2, while 0x30 has
    // none of them set and keeps its answer.
    if (cancelRequested && (flags == 0 || (flags & 7) != 0)) return 2;
    return answer;
}
