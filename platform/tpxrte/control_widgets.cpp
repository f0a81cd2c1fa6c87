// Painting of LEDs and of graphs and strip charts.
#include "platform/tpxrte/control_widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tpx::detail {

// Paints an LED from its Control and a chart from its GraphData, reading the model anew at every
// paint through a pointer the widget does not own. Detach clears that pointer, and a paint that
// comes later draws nothing. A chart paint gathers its traces or plots into lines, settles the
// range of both axes, and then maps each finite point to a pixel. Colours are integers packed as
// 0xRRGGBB.
static QColor ColorOf(int c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

LedWidget::LedWidget(Control* control, QWidget* parent) : QWidget(parent), control_(control) {}

void LedWidget::paintEvent(QPaintEvent*) {
    if (!control_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    bool on = AsInt(control_->value) != 0;
    p.setBrush(ColorOf(on ? control_->onColor : control_->offColor));
    p.setPen(Qt::black);
    // Leaves a pixel free on each side: a 16 by 16 widget gets a circle 14 across.
    int d = std::min(width(), height()) - 2;
    p.drawEllipse(1, 1, d, d);
    const std::string& text = on ? control_->onText : control_->offText;
    if (!text.empty()) p.drawText(QRect(d + 4, 0, width() - d - 4, height()), Qt::AlignVCenter, ToQt(text));
}

ChartWidget::ChartWidget(GraphData* data, bool strip, QWidget* parent) : QWidget(parent), data_(data), strip_(strip) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

void ChartWidget::paintEvent(QPaintEvent*) {
    if (!data_) return;
    QPainter p(this);
    struct Line {
        std::vector<QPointF> pts;
        int color;
        int style = VAL_THIN_LINE;
    };
    std::vector<Line> lines;
    if (strip_) {
        for (size_t t = 0; t < data_->strip.size(); ++t) {
            // The per-trace settings may be shorter than the strip list; a trace without an entry
            // is visible, red and thin.
            if (t < data_->traceVisible.size() && !data_->traceVisible[t]) continue;
            Line l{{}, t < data_->traceColor.size() ? data_->traceColor[t] : VAL_RED,
                   t < data_->traceStyle.size() ? data_->traceStyle[t] : VAL_THIN_LINE};
            int i = 0;
            for (double y : data_->strip[t]) l.pts.emplace_back(i++, y);
            lines.push_back(std::move(l));
        }
    } else {
        for (const auto& plot : data_->plots) {
            Line l{{}, plot.color};
            for (size_t i = 0; i < plot.xs.size(); ++i) l.pts.emplace_back(plot.xs[i], plot.ys[i]);
            lines.push_back(std::move(l));
        }
    }
    // The limits start inside out, so the first finite point sets both ends of each axis.
    double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
    auto finite = [](QPointF pt) { return std::isfinite(pt.x()) && std::isfinite(pt.y()); };
    for (const auto& l : lines)
        for (const auto& pt : l.pts) {
            if (!finite(pt)) continue;
            x0 = std::min(x0, pt.x()); x1 = std::max(x1, pt.x());
            y0 = std::min(y0, pt.y()); y1 = std::max(y1, pt.y());
        }
    // A strip chart's x is the point's index, so 100 points per screen span 0 to 99 however few
    // have arrived.
    if (strip_) { x0 = 0; x1 = std::max(1, data_->pointsPerScreen - 1); }
    if (data_->scaling[VAL_XAXIS] == VAL_MANUAL && !strip_) { x0 = data_->min[0]; x1 = data_->max[0]; }
    if (data_->scaling[VAL_LEFT_YAXIS] == VAL_MANUAL) { y0 = data_->min[1]; y1 = data_->max[1]; }
    // A flat range would divide by zero in the mapping: a line constant at 5 is drawn on an axis
    // from 5 to 6.
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    auto map = [&](QPointF pt) {
        // Pixel rows grow downwards, so y is turned over: y0 lands on the bottom row and y1 on row
        // 0.
        return QPointF((pt.x() - x0) / (x1 - x0) * (width() - 1), (1 - (pt.y() - y0) / (y1 - y0)) * (height() - 1));
    };
    // A point that is not a finite number leaves a gap in its line.
    for (const auto& l : lines) {
        p.setPen(QPen(ColorOf(l.color), l.style == VAL_FAT_LINE ? 3 : 1));
        QPainterPath path;
        bool drawing = false;
        for (const auto& pt : l.pts) {
            if (!finite(pt)) {
                drawing = false;
                continue;
            }
            if (drawing) path.lineTo(map(pt));
            else path.moveTo(map(pt));
            drawing = true;
        }
        p.drawPath(path);
    }
}

}  // namespace tpx::detail
