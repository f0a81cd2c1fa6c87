// The lines an indicator text box shows: one text with an index of where each line starts, so that
// appending costs no layout and dropping the oldest lines moves no text most of the time.
#pragma once

#include <QString>
#include <QStringView>
#include <deque>

namespace tpx::detail {

// Lines are separated by '\n' (the form TextBoxText gives); like a text document there is always at
// least one line, the empty text being one empty line.
class TextBoxLines {
public:
    TextBoxLines() { Clear(); }
    void Clear();
    void Append(QStringView text);
    // Lines [first, first + count) go; count < 0 empties line `first` and drops the lines after it.
    void Remove(qsizetype first, qsizetype count);
    qsizetype Count() const { return static_cast<qsizetype>(starts_.size()); }
    QStringView Line(qsizetype index) const;
    QString Joined() const;
    unsigned long long Changes() const { return changes_; }   // counts every change

private:
    qsizetype At(qsizetype position) const { return position - origin_; }

    QString text_;                  // from position origin_ on; older text is gone
    qsizetype origin_ = 0;          // position of text_[0] in everything ever appended
    std::deque<qsizetype> starts_;  // position where each line starts
    unsigned long long changes_ = 0;
};

}  // namespace tpx::detail
