// The lines of an indicator text box, kept without a text document.
#include "platform/tpxrte/text_box_lines.h"

namespace tpx::detail {

void TextBoxLines::Clear() {
    ++changes_;
    text_.clear();
    origin_ = 0;
    starts_.assign(1, 0);
}

void TextBoxLines::Append(QStringView text) {
    ++changes_;
    const qsizetype base = origin_ + text_.size();
    text_.append(text);
    // A device's short lines: a search call per line cost more than the look at each character.
    const QChar* const chars = text.data();
    for (qsizetype at = 0; at < text.size(); ++at)
        if (chars[at] == QChar('\n')) starts_.push_back(base + at + 1);
}

void TextBoxLines::Remove(qsizetype first, qsizetype count) {
    const qsizetype n = Count();
    if (first < 0 || first >= n) return;
    ++changes_;
    if (count < 0 || first + count >= n) {
        text_.truncate(At(starts_[static_cast<size_t>(first)]));
        starts_.resize(static_cast<size_t>(first) + 1);
        return;
    }
    if (count == 0) return;
    if (first == 0) {
        // The oldest lines: the text before the new first line is given back once it is half of the whole,
        // so that a terminal's steady trimming costs a move of the text now and then, not at every trim.
        starts_.erase(starts_.begin(), starts_.begin() + count);
        const qsizetype dead = At(starts_.front());
        if (dead > text_.size() / 2) {
            text_.remove(0, dead);
            origin_ += dead;
        }
        return;
    }
    const qsizetype from = At(starts_[static_cast<size_t>(first)]);
    const qsizetype removed = At(starts_[static_cast<size_t>(first + count)]) - from;
    text_.remove(from, removed);
    starts_.erase(starts_.begin() + first, starts_.begin() + first + count);
    for (auto it = starts_.begin() + first; it != starts_.end(); ++it) *it -= removed;
}

QStringView TextBoxLines::Line(qsizetype index) const {
    const qsizetype from = At(starts_[static_cast<size_t>(index)]);
    const qsizetype to = index + 1 < Count() ? At(starts_[static_cast<size_t>(index) + 1]) - 1 : text_.size();
    return QStringView(text_).mid(from, to - from);
}

QString TextBoxLines::Joined() const { return text_.mid(At(starts_.front())); }

}  // namespace tpx::detail
