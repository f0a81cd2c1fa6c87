// The Qt widgets that stand for engine controls which Qt lacks: LEDs and charts.
#pragma once

#include <QWidget>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {

class LedWidget : public QWidget {
    Q_OBJECT
public:
    explicit LedWidget(Control* control, QWidget* parent);
    void Detach() { control_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Control* control_;
};

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    ChartWidget(GraphData* data, bool strip, QWidget* parent);
    void Detach() { data_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GraphData* data_;
    bool strip_;
};

}  // namespace tpx::detail
