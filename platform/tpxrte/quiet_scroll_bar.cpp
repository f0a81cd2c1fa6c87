// A scroll bar that repaints for quiet changes only when its handle moves or an end is reached or left,
// and then at most every kQuietMilliseconds.
#include "platform/tpxrte/quiet_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace tpx::detail {
namespace {
constexpr int kQuietMilliseconds = 100;
}

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    later_.setSingleShot(true);
    QObject::connect(&later_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QuietScrollBar::Look QuietScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}

void QuietScrollBar::sliderChange(SliderChange change) {
    const bool programs = change == SliderRangeChange || change == SliderValueChange;
    if (!quiet_ || !programs || isSliderDown() || !sincePaint_.isValid() || !isVisible()) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (CurrentLook() == painted_) return;
    const qint64 wait = kQuietMilliseconds - sincePaint_.elapsed();
    if (wait <= 0) QScrollBar::sliderChange(change);
    else if (!later_.isActive()) later_.start(static_cast<int>(wait));
}

void QuietScrollBar::paintEvent(QPaintEvent* e) {
    later_.stop();
    painted_ = CurrentLook();
    sincePaint_.start();
    QScrollBar::paintEvent(e);
}

}  // namespace tpx::detail
