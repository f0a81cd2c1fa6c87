// The Qt widgets that stand for engine controls which Qt lacks: LEDs, charts, and the text box.
#pragma once

#include <QCheckBox>
#include <QRadioButton>
#include <QWidget>

#include "platform/tpxrte/engine_state.h"
#include "platform/tpxrte/text_box_widget.h"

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

// Check boxes and round buttons answer a click anywhere in the control's rectangle, as the
// engine's controls do, not only on Qt's box and label text.
class CheckBoxWidget : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class RadioButtonWidget : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace tpx::detail
