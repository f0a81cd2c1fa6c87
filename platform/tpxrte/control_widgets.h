// The Qt widgets that stand for engine controls which Qt lacks: LEDs, charts, and the text box
// that shows appended text once a frame.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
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

// A text box: the program's appends reach the document at most once per screen frame, so a
// device that floods the terminal costs one layout and one repaint a frame, not one per chunk.
// Each line of the engine's text is one block of the document. A read-only box (an indicator)
// never takes typed text or pastes, from the keyboard, the mouse or a drop.
class TextBoxWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBoxWidget(QWidget* parent);
    void Append(const QString& text);           // shown at the next frame
    void ShowPending();                         // shown now, removals included
    void ReplaceAll(const QString& text);
    void RemoveLines(int first, int count);     // count < 0: to the end
    qsizetype PendingSize() const { return pending_.size(); }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QString pending_;
    int dropFront_ = 0;   // lines to take from the front at the next frame, before pending_ goes in
    QTimer frame_;
};

// The text a text box shows for engine bytes: one block break for each line end of the engine's text (LF, CR LF,
// a bare CR), so that its lines and the document's blocks stay one to one; `afterCR`: the bytes go on from a CR.
QString TextBoxText(const std::string& bytes, bool afterCR = false);

}  // namespace tpx::detail
