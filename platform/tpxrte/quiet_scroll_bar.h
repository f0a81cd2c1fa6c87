// A scroll bar whose range and position change every frame as a device floods its box: those changes
// repaint it only when its look changes, and then at most a few times a second, since each repaint of the
// style's gradients wakes all of Qt's painting threads. What the user does repaints it at once.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QScrollBar>
#include <QTimer>

namespace tpx::detail {

class QuietScrollBar : public QScrollBar {
    Q_OBJECT
public:
    QuietScrollBar(Qt::Orientation orientation, QWidget* parent);
    // Range and position changes that `change` makes, as text comes and goes, repaint quietly.
    template <class Change>
    void Quietly(Change change) {
        quiet_ = true;
        change();
        quiet_ = false;
    }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Look {
        QRect handle;
        bool atMinimum = false, atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    Look painted_;
    QElapsedTimer sincePaint_;   // invalid until the first paint
    QTimer later_;               // the repaint a change waits for
    bool quiet_ = false;
};

}  // namespace tpx::detail
