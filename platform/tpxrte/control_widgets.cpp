// Painting of LEDs and of graphs and strip charts.
#include "platform/tpxrte/control_widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tpx::detail {

static QColor ColorOf(int c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

LedWidget::LedWidget(Control* control, QWidget* parent) : QWidget(parent), control_(control) {}

void LedWidget::paintEvent(QPaintEvent*) {
    if (!control_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    bool on = AsInt(control_->value) != 0;
    p.setBrush(ColorOf(on ? control_->onColor : control_->offColor));
    p.setPen(Qt::black);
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
    double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
    auto finite = [](QPointF pt) { return std::isfinite(pt.x()) && std::isfinite(pt.y()); };
    for (const auto& l : lines)
        for (const auto& pt : l.pts) {
            if (!finite(pt)) continue;
            x0 = std::min(x0, pt.x()); x1 = std::max(x1, pt.x());
            y0 = std::min(y0, pt.y()); y1 = std::max(y1, pt.y());
        }
    if (strip_) { x0 = 0; x1 = std::max(1, data_->pointsPerScreen - 1); }
    if (data_->scaling[VAL_XAXIS] == VAL_MANUAL && !strip_) { x0 = data_->min[0]; x1 = data_->max[0]; }
    if (data_->scaling[VAL_LEFT_YAXIS] == VAL_MANUAL) { y0 = data_->min[1]; y1 = data_->max[1]; }
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    auto map = [&](QPointF pt) {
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

static int FrameMilliseconds() {
    QScreen* screen = QGuiApplication::primaryScreen();
    double hz = screen ? screen->refreshRate() : 60.0;
    if (!(hz >= 20.0 && hz <= 240.0)) hz = 60.0;
    return static_cast<int>(std::lround(1000.0 / hz));
}

TextBoxWidget::TextBoxWidget(QWidget* parent) : QPlainTextEdit(parent) {
    // An undo history would keep every byte a device ever sent.
    document()->setUndoRedoEnabled(false);
    frame_.setSingleShot(true);
    frame_.setInterval(FrameMilliseconds());
    QObject::connect(&frame_, &QTimer::timeout, this, [this] { ShowPending(); });
}

void TextBoxWidget::Append(const QString& text) {
    if (text.isEmpty()) return;
    pending_ += text;
    if (!frame_.isActive()) frame_.start();
}

// Index of the character after the n-th line break of `text`, or -1 when it has fewer.
static qsizetype AfterNthBreak(const QString& text, qsizetype n) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < n; ++i) {
        at = text.indexOf(QChar('\n'), at);
        if (at < 0) return -1;
        ++at;
    }
    return at;
}

void TextBoxWidget::ShowPending() {
    frame_.stop();
    if (pending_.isEmpty() && dropFront_ == 0) return;
    QString text = std::move(pending_);
    pending_.clear();
    const int drop = dropFront_;
    dropFront_ = 0;
    QSignalBlocker block(this);
    QTextDocument* doc = document();
    QTextCursor cur(doc);
    const int blocks = doc->blockCount();
    if (drop > 0 && drop < blocks) {
        cur.setPosition(doc->findBlockByNumber(drop).position(), QTextCursor::KeepAnchor);
        cur.removeSelectedText();
    } else if (drop > 0) {
        // The document's last block goes on in the pending text: its rest and the lines after it go too,
        // and never reach the document.
        cur.select(QTextCursor::Document);
        cur.removeSelectedText();
        const qsizetype from = AfterNthBreak(text, static_cast<qsizetype>(drop) - blocks + 1);
        text = from < 0 ? QString() : text.mid(from);
    }
    // The removal at the front and the append at the end stay two edits: as one, the document would take
    // every block between them as changed. Either way there is one layout and one repaint a frame.
    cur.movePosition(QTextCursor::End);
    if (!text.isEmpty()) cur.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TextBoxWidget::ReplaceAll(const QString& text) {
    frame_.stop();
    pending_.clear();
    dropFront_ = 0;
    QSignalBlocker block(this);
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

void TextBoxWidget::RemoveLines(int first, int count) {
    // The oldest lines (a terminal's scroll-back) go at the next frame with what came meanwhile, so that
    // lines dropped before a frame never reach the document.
    if (first == 0 && count > 0) {
        dropFront_ += count;
        if (!frame_.isActive()) frame_.start();
        return;
    }
    ShowPending();
    QTextDocument* doc = document();
    QTextBlock from = doc->findBlockByNumber(first);
    if (!from.isValid()) return;
    QTextBlock after = count < 0 ? QTextBlock() : doc->findBlockByNumber(first + count);
    QTextCursor cur(doc);
    cur.setPosition(from.position());
    if (after.isValid()) cur.setPosition(after.position(), QTextCursor::KeepAnchor);
    else cur.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QSignalBlocker block(this);
    cur.removeSelectedText();
}

void TextBoxWidget::keyPressEvent(QKeyEvent* e) {
    // The user edits the text as the engine holds it, appends not yet shown included.
    if (!isReadOnly()) ShowPending();
    // Pasting takes plain text only: Qt's own paste of the clipboard's data fails when the X
    // clipboard is empty, and an indicator has nothing to paste into.
    if (e->matches(QKeySequence::Paste)) {
        if (isReadOnly()) {
            e->ignore();
            return;
        }
        QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty()) insertPlainText(text);
        e->accept();
        return;
    }
    if (isReadOnly() && e->matches(QKeySequence::Cut)) {
        e->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TextBoxWidget::mouseReleaseEvent(QMouseEvent* e) {
    // The middle button pastes the X selection, as plain text for the same reason as the keys.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            ShowPending();
            QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            if (!text.isEmpty()) {
                setTextCursor(cursorForPosition(e->position().toPoint()));
                insertPlainText(text);
            }
        }
        e->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(e);
}

// Qt's own paste hands on what the X clipboard gives, which is nothing when it is empty.
bool TextBoxWidget::canInsertFromMimeData(const QMimeData* source) const {
    return source && !isReadOnly() && QPlainTextEdit::canInsertFromMimeData(source);
}

void TextBoxWidget::insertFromMimeData(const QMimeData* source) {
    if (!source || isReadOnly()) return;
    ShowPending();
    QPlainTextEdit::insertFromMimeData(source);
}

QString TextBoxText(const std::string& bytes, bool afterCR) {
    // Rewritten in place: received text comes by the megabyte.
    QString text = ToQt(bytes);
    QChar* const begin = text.data();
    QChar* out = begin;
    bool afterInputCR = afterCR;
    for (const QChar* in = begin, *end = begin + text.size(); in != end; ++in) {
        QChar ch = *in;
        // Each line end (LF, CR LF, a bare CR) is one block break of the document.
        if (ch == QChar('\n') && afterInputCR) {
            afterInputCR = false;
            continue;
        }
        afterInputCR = ch == QChar('\r');
        if (afterInputCR) ch = QChar('\n');
        // Characters the document would take as block or frame breaks.
        else if (ch == QChar::ParagraphSeparator || ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1)
            ch = QChar::ReplacementCharacter;
        *out++ = ch;
    }
    text.truncate(out - begin);
    return text;
}

}  // namespace tpx::detail
