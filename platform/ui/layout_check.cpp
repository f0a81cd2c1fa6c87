/*
 * Measures the text of visible child controls against their widgets and compares the widgets'
 * rectangles in pairs, giving one line per fault. CheckLayout walks the children, lets CheckText
 * judge each by its widget type, and calls itself for a child that has children of its own.
 * Overlaps are sought only among the children of one window, since geometry() counts from the
 * parent widget. A hidden control is left out together with what it holds.
 */
#include "platform/ui/layout_check.h"

#include "platform/ui/tab_control.h"

#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

namespace ui {
namespace {

std::string Name(const Window& w) { return std::to_string(w.GetDlgCtrlID()) + " (" + QString::fromStdWString(w.Text()).toStdString() + ")"; }

QString Shown(const std::wstring& text)
{
    // The width of a text with mnemonics is that of its letters without the marks.
    QString s = QString::fromStdWString(text);
    // A doubled mark stands for a real ampersand, so it is parked as a private-use character while
    // single marks go: "&Save && E&xit" becomes "Save & Exit".
    s.replace("&&", QChar(0xE000));
    s.remove('&');
    s.replace(QChar(0xE000), '&');
    return s;
}

void CheckText(const Window& w, std::vector<std::string>& faults)
{
    QWidget* widget = w.Widget();
    // isHidden() asks about the control itself; one that is unseen only because its parent is not
    // shown is still checked.
    if (!widget || widget->isHidden()) return;
    const QFontMetrics metrics(widget->font());
    const QString text = Shown(w.Text());
    if (qobject_cast<QPushButton*>(widget)) {
        if (metrics.horizontalAdvance(text) + 6 > widget->width() || metrics.height() + 2 > widget->height())
            faults.push_back(Name(w) + ": button text does not fit");
        return;
    }
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        if (text.isEmpty()) return;
        QStyleOptionButton option;
        option.initFrom(widget);
        const int indicator = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget) +
                              widget->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, widget);
        // The height of 10000 leaves room for any wrapping, so the result's height is what the
        // text really needs. Its width exceeds the room only when a piece that cannot be wrapped,
        // such as a long word, is too wide.
        const QRect needed = metrics.boundingRect(QRect(0, 0, widget->width() - indicator, 10000), Qt::TextWordWrap, text);
        if (needed.width() > widget->width() - indicator || needed.height() > widget->height())
            faults.push_back(Name(w) + ": check box text does not fit");
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (metrics.horizontalAdvance(Shown(group->title().toStdWString())) + 16 > widget->width())
            faults.push_back(Name(w) + ": group title does not fit");
        return;
    }
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        // A read-only box without a scroll bar must show its whole text.
        if (box->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || !(w.Style() & WS_VSCROLL)) {
            const int lineHeight = QFontMetrics(box->font()).lineSpacing();
            const double lines = box->document()->size().height();  // in lines for a plain text layout
            const int room = box->viewport()->height();
            // With 5 lines of 13 pixels and a margin of 4, the text needs 73 pixels; a viewport of
            // 60 is reported as needing 5 lines with room for 4. One pixel too few is tolerated.
            if (lines * lineHeight + 2 * box->document()->documentMargin() > room + 1)
                faults.push_back(Name(w) + ": edit text needs " + std::to_string(static_cast<int>(lines)) +
                                 " lines, has room for " + std::to_string(room / lineHeight));
        }
        return;
    }
    if (qobject_cast<QLineEdit*>(widget)) {
        if (metrics.height() > widget->height()) faults.push_back(Name(w) + ": edit too low for its font");
        return;
    }
    if (dynamic_cast<const StaticControl*>(&w) && !text.isEmpty()) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, widget->width(), 10000), Qt::TextWordWrap, text);
        if (needed.width() > widget->width() || needed.height() > widget->height())
            faults.push_back(Name(w) + ": static text does not fit");
    }
}

// A group box or a tab control holds what lies on its area.
bool IsGroup(const Window& w)
{
    return qobject_cast<QGroupBox*>(w.Widget()) != nullptr || dynamic_cast<const TabControl*>(&w) != nullptr;
}

}  // namespace

std::vector<std::string> CheckLayout(const Window& window)
{
    std::vector<std::string> faults;
    std::vector<const Window*> visible;
    for (Window* child : window.Children()) {
        const Window* front = Window::FromHandle(child->GetSafeHwnd());
        if (!front || !front->Widget() || front->Widget()->isHidden()) continue;
        CheckText(*front, faults);
        visible.push_back(front);
        if (!front->Children().empty()) {
            for (auto& fault : CheckLayout(*front)) faults.push_back(std::move(fault));
        }
    }
    for (size_t i = 0; i < visible.size(); ++i) {
        for (size_t j = i + 1; j < visible.size(); ++j) {
            const QRect a = visible[i]->Widget()->geometry();
            const QRect b = visible[j]->Widget()->geometry();
            // Controls that merely touch pass: one at x 0 with width 10 ends at pixel 9, and its
            // neighbour may start at 10.
            if (!a.intersects(b)) continue;
            // Only full containment excuses an overlap, so a button that sticks out over a group's
            // border is still reported.
            if (IsGroup(*visible[i]) && a.contains(b)) continue;
            if (IsGroup(*visible[j]) && b.contains(a)) continue;
            faults.push_back(Name(*visible[i]) + " overlaps " + Name(*visible[j]));
        }
    }
    return faults;
}

}  // namespace ui
